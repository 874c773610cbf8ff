/*
 * Loads a decode library, looks up its entry points by name and forwards each request to it as a
 * plain function call. The calls into the library run under one shared recursive lock, so threads
 * take turns. A library status counts as success when its low 16 bits are zero, except for the
 * signature capture, whose whole status must be zero. An entry point that was not found leaves a
 * null pointer, which each wrapper tests before use. The constructor binds, Initialize starts the
 * engine and then writes its settings through SetConfig, and the destructor stops the engine
 * before unloading it.
 */
#include "DecodeEngine.h"
#include "HdiLabelRecord.h"
#include "KwalRouting.h"
#include "engine_lock.h"

#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tvr::drv {

// The lock is created on first use, so it does not depend on the order in which static objects are
// built. Being recursive, it lets a thread that already holds it enter another wrapper without
// deadlock.
std::recursive_mutex& MainDecoderLock() {
    static std::recursive_mutex lock;
    return lock;
}

// A null module skips the lookup and gives null. The library name serves the log line only; the
// lookup itself goes by module and function name.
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

// The pointer type is deduced from the slot, so the member's declared signature must match the
// export: the cast checks nothing.
template <class Fn>
void Bind(Fn& slot, HMODULE module, const char16_t* function) {
    slot = reinterpret_cast<Fn>(BindEntryPoint(module, u"QDXDecodeCE.dll", function));
}

constexpr std::uint32_t kResultBytes = 16972;

// Lets the error logs print the leading command bytes of a short or null buffer: a one-byte
// command 05 prints as 05 00 00.
std::uint8_t At(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t i) {
    return bytes && i < length ? bytes[i] : 0;
}

}  // namespace

CCarvenneDecodeDLL::CCarvenneDecodeDLL(const char16_t* libraryName) {
    // A failed load does not throw. It leaves module_ null, which IsLoaded reports and the
    // destructor tests.
    module_ = LoadLibraryW(libraryName);
    if (!module_) {
        TVRLogString(kLogError, "CCarvenneDecodeDLL. Error Loading QDXDecodeCE.dll: %x", GetLastError());
        return;
    }
    // Each lookup stands alone: one missing export leaves its own slot null and the others usable.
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
        // The lock makes Deinitialize wait for a call in progress on another thread. It must run
        // before FreeLibrary, after which the code behind these pointers is gone.
        std::lock_guard lock(MainDecoderLock());
        if (deinitialize_) deinitialize_();
    }
    FreeLibrary(module_);
}

std::int32_t CCarvenneDecodeDLL::DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                              KwalReplyBuffer* reply, const std::uint8_t* newSession,
                                              const DecodeOptions* options) {
    // Without the entry point the caller gets the same kEngineFailed as for a failed decode.
    if (!decode_) return kEngineFailed;
    std::lock_guard lock(MainDecoderLock());
    try {
        const std::uint32_t status = decode_(raw, result, resultBytes, reply, newSession, options);
        // Only the low 16 bits decide: 0x00010000 returns 0, 0x00010001 returns kEngineFailed. The
        // upper bits are dropped here, so callers cannot see them.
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
        // A null driver key counts as an empty one. A key of Drivers\Scan makes the engine read
        // its settings from Drivers\Scan\ID1Config.
        std::u16string key = driverKey ? driverKey : u"";
        key += u"\\ID1Config";
        std::uint8_t versionMatched = 0;
        std::int32_t r = 0;
        {
            // Held for the library call alone; the SetConfig calls further down take the lock for
            // themselves.
            std::lock_guard lock(MainDecoderLock());
            r = initialize_(key.c_str(), &versionMatched);
        }
        if ((r & 0xFFFF) == 0) {
            // Switch off the symbology groups this engine does not own, so
            // it reads none of another engine's labels. A table that gives
            // it no group at all means the driver decodes with another
            // engine alone (the laser with Selection 3): switching every
            // group off would then only overwrite the settings this engine
            // keeps for the next time it is chosen.
            const AcceptanceTable& table = EngineAcceptanceTable();
            // An empty table also gives false here, and then no group is written.
            const bool owns = std::any_of(table.begin(), table.end(),
                                          [](const AcceptanceRow& row) { return row.accepts[kEngineMain] != 0; });
            for (const AcceptanceRow& row : table) {
                if (!owns || row.accepts[kEngineMain] != 0) continue;
                // One three-byte command per group: the group, 0x40 and the value 0. SetConfig
                // logs a refused write, but its result is not used here, so Initialize still
                // returns 0.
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
    // The starting value has non-zero low bits, so a missing entry point takes the same logged
    // failure path as a refused command.
    std::uint32_t status = 0xFFFF;
    if (setupWrite_) {
        std::uint32_t bytes = 0;
        std::lock_guard lock(MainDecoderLock());
        // The reply goes into a member buffer that the next SetConfig overwrites, so it is written
        // only while the lock is held.
        status = setupWrite_(commands, length, setupReply_, sizeof setupReply_, &bytes);
    }
    if ((status & 0xFFFF) == 0) return 0;
    TVRLogString(kLogError, "CRV SetupWrite Failed. wQDXStatus: 0x%08x; Bytes: %d; KWALCmd: %02X %02X %02X", status,
                 length, At(commands, length, 0), At(commands, length, 1), At(commands, length, 2));
    return kEFail;
}

// Tells only that the library was loaded; single entry points may still be missing.
std::int32_t CCarvenneDecodeDLL::IsLoaded() { return module_ ? 0 : kEFail; }

std::int32_t CCarvenneDecodeDLL::GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                           std::uint32_t capacity, std::uint32_t* bytesWritten) {
    std::uint32_t status = 0xFFFF;
    // With no entry point, reply and bytesWritten stay as the caller passed them, so they mean
    // something only after a return of 0.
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
    // Follows the pattern of GetConfig, with failure as the starting status and the lock held for
    // the library call only.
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
    // The hrStatus in this line is the value returned to the caller, not the status that came from
    // the library.
    TVRLogString(kLogError, "CRV MonitorControl Failed. hrStatus: 0x%08x; Bytes: %d; KWALCmd: %02X %02X %02X",
                 static_cast<std::uint32_t>(kEFail), length, At(requests, length, 0), At(requests, length, 1),
                 At(requests, length, 2));
    return kEFail;
}

bool CCarvenneDecodeDLL::GetStatistics(std::uint8_t* out, std::uint32_t size, std::uint32_t* bytesReturned) {
    // Unlike the other wrappers, a missing entry point counts as success here, with out and
    // bytesReturned left untouched.
    if (!getStatistics_) return true;
    std::lock_guard lock(MainDecoderLock());
    return (getStatistics_(out, size, bytesReturned) & 0xFFFF) == 0;
}

// Decodes the frame again with this library and cuts the area beside the
// label, both under one hold of the library lock so the cut reads the
// decoder's state of this very label.
std::int32_t CCarvenneDecodeDLL::GetSignatureImage(const RawDesc* raw, const TVR_IMAGE_SPEC* request,
                                                   TVR_IMAGE_SPEC* output) {
    // Tested ahead of the arguments so that a library without this function shows up in the log;
    // the argument check below fails without a log line.
    if (!sngCapture_) {
        TVRLogString(kLogError, "SngCapture Function pointer NULL");
        return kEFail;
    }
    if (!raw || !request || !output || !decode_) return kEFail;
    // The request is read as numbered words. The offsets x and y are signed values carried in
    // unsigned words.
    const std::uint32_t ratio = SignatureRequestWord(request, 0), x = SignatureRequestWord(request, 1),
                        y = SignatureRequestWord(request, 2), width = SignatureRequestWord(request, 3),
                        height = SignatureRequestWord(request, 4), scale = SignatureRequestWord(request, 5);
    // Filled before the range check, so the log lines below show the narrowed values even for a
    // request that is then refused.
    SigCapParams params{};
    params.Ratio = ratio;
    params.XOffset = static_cast<std::int16_t>(x);
    params.YOffset = static_cast<std::int16_t>(y);
    params.SCWidth = static_cast<std::uint16_t>(width);
    params.SCHeight = static_cast<std::uint16_t>(height);
    params.Resolution = static_cast<std::uint8_t>(scale & 0xFF);
    params.RefPosition = 0;
    TVRLogString(kLogInfo, "GetSignatureImage .Ratio: %d, .RefPosition: %d, .Resolution: %d", params.Ratio,
                 params.RefPosition, params.Resolution);
    TVRLogString(kLogInfo, "GetSignatureImage .SCHeight: %d, .SCWidth: %d, .XOffset %d, .YOffset %d", params.SCHeight,
                 params.SCWidth, params.XOffset, params.YOffset);
    TVRLogString(kLogInfo, "GetSignatureImage RawDesc.pRawData: 0x%x, .nWidth: %d, .nHeight: %d, rawBufferFormat: %d, "
                 "polarity %d", static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(raw->pRawData)),
                 raw->nWidth, raw->nHeight, raw->rawBufferFormat, raw->polarity);
    // Words that do not survive their 16-bit (or 8-bit) fields would cut
    // another area than the one asked for.
    const bool wraps = width > 0xFFFF || height > 0xFFFF || scale > 0xFF ||
                       static_cast<std::int32_t>(x) != params.XOffset || static_cast<std::int32_t>(y) != params.YOffset;
    // A width of 65537 would shrink to 1 and is refused. An x of 0xFFFFFFFF is -1 in both 32 and
    // 16 bits and passes, while 40000 would turn into -25536 and is refused.
    if (wraps) {
        TVRLogString(kLogError, "GetSignatureImage parameters out of range");
        return kEFail;
    }
    constexpr std::uint32_t kPictureBytes = 307200;
    std::vector<std::uint8_t> result(kResultBytes);
    std::vector<std::uint8_t> picture(kPictureBytes);
    SigCapImage image{};
    // Word 8 equal to 1 asks for black and white; any other value gives grey.
    image.format = SignatureRequestWord(request, 8) == 1 ? qdx::kSigCapBlackWhite : qdx::kSigCapGrey;
    image.nMaxBytes = kPictureBytes;
    // The library writes through this pointer, so picture has to live until the copy at the end.
    image.buffer = picture.data();
    // Declared outside the locked block so that checking, logging and copying happen after the
    // lock is released.
    std::uint32_t capture = 0;
    {
        std::lock_guard lock(MainDecoderLock());
        // Starts as a failure: if the decoder throws, status keeps 0xFFFF and the check below
        // returns kEFail.
        std::uint32_t status = 0xFFFF;
        try {
            // The same frame again: reread suppression would hide its label.
            std::uint8_t replyBytes[256];
            KwalReplyBuffer reply{sizeof replyBytes, replyBytes, 0, 0};
            const std::uint8_t newSession = 1;
            DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
            status = decode_(raw, result.data(), kResultBytes, &reply, &newSession, &options);
        } catch (...) {
            OutputDebugStringA("Img: CRV Decode Engine generated an exception\r\n");
        }
        // The vector starts zeroed, so a decoder that wrote nothing reads as zero labels.
        const std::uint32_t labels = hdi::GetU32(result.data() + qdx::result::kLabelCount);
        if ((status & 0xFFFF) != 0 || labels == 0) {
            TVRLogString(kLogError, "GetSignatureImage DecodeBuffer no labels decoded. hr: %x, nLabels: %d", status,
                         labels);
            return kEFail;
        }
        // Passes the first label of the fresh result, whose position the cut is measured against.
        capture = sngCapture_(raw, result.data() + qdx::result::kLabel, &image, &params);
    }
    if (capture != 0) {
        TVRLogString(kLogError, "SngCapture Error: %d", capture);
        return kEFail;
    }
    // Counts one byte per pixel for either format: 200 columns by 100 rows are 20000 bytes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(image.columns) * image.rows;
    // Set before the capacity test, so a return of 0 does not prove that pixels were copied. The
    // caller must compare imageBytes with capacity; when it is larger, width and height stay
    // unchanged.
    output->imageBytes = bytes;
    if (bytes > output->capacity) return 0;  // the caller sees the size it needs
    // The pixels follow the header in the same block. Capacity therefore counts picture bytes
    // only, and the block must hold kImageHeaderBytes more.
    std::memcpy(reinterpret_cast<std::uint8_t*>(output) + kImageHeaderBytes, picture.data(), bytes);
    output->width = image.columns;
    output->height = image.rows;
    TVRLogString(0x03F50000, "GetSignatureImage Success. Row#: %d, Column#: %d, Format: %d, nMaxBytes: %d", image.rows,
                 image.columns, image.format, output->capacity);
    return 0;
}

}  // namespace tvr::drv
