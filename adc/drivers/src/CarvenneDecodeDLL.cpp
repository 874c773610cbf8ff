#include "DecodeEngine.h"
#include "KwalRouting.h"
#include "engine_lock.h"

#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

#include <string>

namespace tvr::drv {

std::recursive_mutex& MainDecoderLock() {
    static std::recursive_mutex lock;
    return lock;
}

FARPROC BindEntryPoint(HMODULE module, const char16_t* libraryName, const char16_t* function) {
    FARPROC fn = module ? GetProcAddressW(module, function) : nullptr;
    if (fn) {
        TVRLogString(kLogInfo, "GetProcAddr DLL: %ls; Func: %ls", libraryName, function);
    } else {
        TVRLogString(kLogError, "GetProcAddr DLL Err: %x: %ls; Func: %ls", GetLastError(), libraryName, function);
    }
    return fn;
}

namespace {

template <class Fn>
void Bind(Fn& slot, HMODULE module, const char16_t* function) {
    slot = reinterpret_cast<Fn>(BindEntryPoint(module, u"QDXDecodeCE.dll", function));
}

std::uint8_t At(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t i) {
    return bytes && i < length ? bytes[i] : 0;
}

}  // namespace

CCarvenneDecodeDLL::CCarvenneDecodeDLL(const char16_t* libraryName) {
    module_ = LoadLibraryW(libraryName);
    if (!module_) {
        TVRLogString(kLogError, "CCarvenneDecodeDLL. Error Loading QDXDecodeCE.dll: %x", GetLastError());
        return;
    }
    Bind(initialize_, module_, u"Initialize");
    Bind(decode_, module_, u"DecodeBuffer");
    Bind(setupWrite_, module_, u"SetupWrite");
    Bind(setupRead_, module_, u"SetupRead");
    Bind(deinitialize_, module_, u"Deinitialize");
    Bind(getStatistics_, module_, u"GetStatistics");
    Bind(monitorControl_, module_, u"MonitorControl");
    Bind(statusRead_, module_, u"StatusRead");
    Bind(controlCommand_, module_, u"ControlCommand");
    Bind(sngCapture_, module_, u"SngCapture");
}

CCarvenneDecodeDLL::~CCarvenneDecodeDLL() {
    if (!module_) return;
    {
        std::lock_guard lock(MainDecoderLock());
        if (deinitialize_) deinitialize_();
    }
    FreeLibrary(module_);
}

std::int32_t CCarvenneDecodeDLL::DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                              KwalReplyBuffer* reply, const std::uint8_t* newSession,
                                              const DecodeOptions* options) {
    if (!decode_) return kEngineFailed;
    std::lock_guard lock(MainDecoderLock());
    try {
        const std::uint32_t status = decode_(raw, result, resultBytes, reply, newSession, options);
        return (status & 0xFFFF) == 0 ? 0 : kEngineFailed;
    } catch (...) {
        OutputDebugStringA("Img: CRV Decode Engine generated an exception\r\n");
        return kEngineFailed;
    }
}

std::int32_t CCarvenneDecodeDLL::Initialize(const char16_t* driverKey) {
    TVRLogString(kLogInfo, "CCarvenneDecodeDLL::Initialize Entry");
    std::int32_t result = kEngineFailed;
    if (initialize_) {
        std::u16string key = driverKey ? driverKey : u"";
        key += u"\\ID1Config";
        std::uint8_t versionMatched = 0;
        std::int32_t r = 0;
        {
            std::lock_guard lock(MainDecoderLock());
            r = initialize_(key.c_str(), &versionMatched);
        }
        if ((r & 0xFFFF) == 0) {
            // Switch off the symbology groups this engine does not own.
            for (const AcceptanceRow& row : EngineAcceptanceTable()) {
                if (row.accepts[kEngineMain] != 0) continue;
                const std::uint8_t off[3] = {row.group, 0x40, 0};
                SetConfig(off, 3);
            }
            result = 0;
        }
    }
    TVRLogString(kLogInfo, "CCarvenneDecodeDLL::Initialize Exit: 0x%x", result);
    return result;
}

std::int32_t CCarvenneDecodeDLL::SetConfig(const std::uint8_t* commands, std::uint32_t length) {
    std::uint32_t status = 0xFFFF;
    if (setupWrite_) {
        std::uint32_t bytes = 0;
        std::lock_guard lock(MainDecoderLock());
        status = setupWrite_(commands, length, setupReply_, sizeof setupReply_, &bytes);
    }
    if ((status & 0xFFFF) == 0) return 0;
    TVRLogString(kLogError, "CRV SetupWrite Failed. wQDXStatus: 0x%08x; Bytes: %d; KWALCmd: %02X %02X %02X", status,
                 length, At(commands, length, 0), At(commands, length, 1), At(commands, length, 2));
    return kEFail;
}

std::int32_t CCarvenneDecodeDLL::IsLoaded() { return module_ ? 0 : kEFail; }

std::int32_t CCarvenneDecodeDLL::GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                           std::uint32_t capacity, std::uint32_t* bytesWritten) {
    std::uint32_t status = 0xFFFF;
    if (setupRead_) {
        std::lock_guard lock(MainDecoderLock());
        status = setupRead_(requests, length, reply, capacity, bytesWritten);
    }
    if ((status & 0xFFFF) == 0) return 0;
    TVRLogString(kLogError, "CRV GetConfig. wQDXStatus: 0x%08x; KWALCmd: %02X %02X", status,
                 At(requests, length, 0), At(requests, length, 1));
    return kEFail;
}

std::int32_t CCarvenneDecodeDLL::StatusRead(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                            std::uint32_t capacity, std::uint32_t* bytesWritten) {
    std::uint32_t status = 0xFFFF;
    if (statusRead_) {
        std::lock_guard lock(MainDecoderLock());
        status = statusRead_(requests, length, reply, capacity, bytesWritten);
    }
    if ((status & 0xFFFF) == 0) return 0;
    TVRLogString(kLogError, "CRV StatusRead. wQDXStatus: 0x%08x; Status Read: %02X %02X", status,
                 At(requests, length, 0), At(requests, length, 1));
    return kEFail;
}

std::int32_t CCarvenneDecodeDLL::MonitorControl(const std::uint8_t* requests, std::uint32_t length,
                                                std::uint8_t* reply, std::uint32_t capacity,
                                                std::uint32_t* bytesWritten) {
    std::uint32_t status = 0xFFFF;
    if (monitorControl_) {
        std::lock_guard lock(MainDecoderLock());
        status = monitorControl_(requests, length, reply, capacity, bytesWritten);
    }
    if ((status & 0xFFFF) == 0) return 0;
    TVRLogString(kLogError, "CRV MonitorControl Failed. hrStatus: 0x%08x; Bytes: %d; KWALCmd: %02X %02X %02X",
                 static_cast<std::uint32_t>(kEFail), length, At(requests, length, 0), At(requests, length, 1),
                 At(requests, length, 2));
    return kEFail;
}

bool CCarvenneDecodeDLL::GetStatistics(std::uint8_t* out, std::uint32_t size, std::uint32_t* bytesReturned) {
    if (!getStatistics_) return true;
    std::lock_guard lock(MainDecoderLock());
    return (getStatistics_(out, size, bytesReturned) & 0xFFFF) == 0;
}

// The signature path belongs with the outside imager kit's signature
// capture; without the capture export it fails as logged.
std::int32_t CCarvenneDecodeDLL::GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) {
    if (!sngCapture_) {
        TVRLogString(kLogError, "SngCapture Function pointer NULL");
        return kEFail;
    }
    return kENotImpl;
}

}  // namespace tvr::drv
