// The wedge handler's COM port.
#include "WedgeSerialPort.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/serial.h"

namespace wedge {

namespace {

// Owns one COM port: opens and sets it up, reads bursts from it, and closes it from any thread.
// Open, Close and UpdateLine take lock_, but Read does not, since it may block for long and Close
// must be able to end it. The two sides meet in handle_ and closed_: Close marks the port closed
// before it closes the handle, and a failing Read checks that mark. Opening and line setup report
// failures as status codes, while read and read-timeout failures are raised as structured
// exceptions through this helper.
[[noreturn]] void raise(DWORD code, std::uintptr_t a, std::uintptr_t b = 0, std::uintptr_t c = 0, DWORD count = 1) {
    const std::uintptr_t params[3] = {a, b, c};
    RaiseException(code, EXCEPTION_NONCONTINUABLE, count, params);
}

// A null name becomes an empty string and a long one is shortened to kNameChars without any error.
std::u16string cut(LPCWSTR text) {
    if (text == nullptr) return {};
    std::u16string s(text);
    if (s.size() > k7p::kNameChars) s.resize(k7p::kNameChars);
    return s;
}

}  // namespace

WedgeSerialPort::WedgeSerialPort(LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey)
    : comPort_(cut(comPort)), deviceKey_(cut(deviceKey)), portKey_(cut(portKey)), handle_(INVALID_HANDLE_VALUE) {
    settings_ = std::make_unique<k7p::LineSettings>(portKey_.c_str());
}

WedgeSerialPort::~WedgeSerialPort() { Close(); }

DWORD WedgeSerialPort::OpenHandle() {
    DWORD status = 0;
    // A handle left from an earlier Open whose setup failed is used again, not opened twice.
    if (handle_.load() == INVALID_HANDLE_VALUE) {
        TVRLogEvent(0x4164001B, 0, 0);
        // Share mode 0 keeps other openers out. Without the overlapped flag ReadFile blocks its
        // thread, which is why Close has to end it.
        HANDLE h = CreateFileW(comPort_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            TVRLogEvent(kStatusOpen, GetLastError(), 0);
            return kStatusOpen;
        }
        handle_ = h;
    }
    TVRLogEvent(0x4164001A, status, 0);
    return status;
}

DWORD WedgeSerialPort::SetPortState() {
    HANDLE h = handle_.load();
    DCB dcb{};
    // With no open handle this succeeds, so UpdateLine can be called while the port is closed.
    if (h == INVALID_HANDLE_VALUE || !GetCommState(h, &dcb)) return 0;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings_->baud.value;
    dcb.ByteSize = static_cast<BYTE>(settings_->dataBits.value);
    dcb.Parity = static_cast<BYTE>(settings_->parity.value);
    dcb.StopBits = static_cast<BYTE>(settings_->stopBits.value);
    dcb.fBinary = 1;
    dcb.fParity = settings_->parity.value != 0 ? 1 : 0;
    // Flow control covers only the receiving side: the driver drops RTS as its input buffer fills,
    // while sending is not held back by CTS.
    dcb.fRtsControl = settings_->flowControl.value != 0 ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    // DTR must not be in handshake mode, or the CLRDTR call in Open would be an error.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    dcb.ErrorChar = 0x58;
    if (!SetCommState(h, &dcb)) {
        TVRLogEvent(kStatusSetLine, GetLastError(), 0);
        return kStatusSetLine;
    }
    return 0;
}

DWORD WedgeSerialPort::Open(bool writeVersion) {
    std::lock_guard held(lock_);
    TVRLogEvent(0x4164001D, writeVersion ? 1 : 0, 0);
    DWORD status = 0;
    // On a port that is already open nothing below runs, not even the version write, and the
    // result is 0.
    if (closed_) {
        status = OpenHandle();
        if (status == 0) {
            HANDLE h = handle_.load();
            // SetPortState takes its values from settings_, so they are loaded first.
            settings_->Load();
            status = SetPortState();
            SetWriteTimeout(500);
            SetReadTimeout(kWaitForData);
            // Throws away bytes that came in before this point, so the first Read does not return
            // old data.
            PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
            SetupComm(h, 4096, 1024);
            if (!EscapeCommFunction(h, CLRDTR)) {
                TVRLogEvent(kStatusClearDtr, GetLastError(), 0);
                status = kStatusClearDtr;
            } else if (static_cast<LONG>(status) >= 0) {
                // Reached only when the line setup succeeded as well; otherwise closed_ stays true
                // and the next Open goes through the setup again.
                closed_ = false;
            }
        }
        if (writeVersion) {
            const DWORD failed = tvr::plat::callGuarded(
                [&] {
                    CRegistry reg;
                    reg.Open(HKEY_LOCAL_MACHINE, portKey_.c_str());
                    reg.SetValue(u"Version", u"Unknown");
                },
                [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
            // A failed version write is only logged; the port's status is unaffected.
            if (failed != 0) TVRLogString(kInfoText, "WEDGEDH::Open. Version not written: 0x%x", failed);
        }
    }
    TVRLogEvent(0x4164001C, status, 0);
    return status;
}

void WedgeSerialPort::Close() {
    std::lock_guard held(lock_);
    TVRLogEvent(0x41640019, 0, 0);
    closed_ = true;
    // The exchange leaves no handle behind, so a second Close, such as the destructor's, does not
    // close it twice.
    HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) {
        TVRLogEvent(0x41640023, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h)), 0);
        // Closing the handle ends a read blocked on it in another thread.
        CloseHandle(h);
    }
    TVRLogEvent(0x41640018, 0, 0);
}

void WedgeSerialPort::SetReadTimeout(DWORD ms) {
    TVRLogEvent(0x41640013, ms, 0);
    HANDLE h = handle_.load();
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t)) raise(kStatusGetTimeouts, GetLastError());
    // A gap of 100 ms ends a read, which is what makes one burst one result. For kWaitForData both
    // totals are 0, so the read waits without limit for the first byte. Otherwise ms = 1000 with a
    // 64-byte buffer allows 64 * 50 + 1000 = 4200 ms in total.
    t.ReadIntervalTimeout = 100;
    t.ReadTotalTimeoutMultiplier = ms == kWaitForData ? 0 : 50;
    t.ReadTotalTimeoutConstant = ms == kWaitForData ? 0 : ms;
    if (!SetCommTimeouts(h, &t)) raise(kStatusSetTimeouts, GetLastError());
    readTimeout_ = ms;
}

DWORD WedgeSerialPort::SetWriteTimeout(DWORD ms) {
    if (ms == writeTimeout_) return 0;
    HANDLE h = handle_.load();
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t)) return GetLastError();
    // The limit grows with the data: at 500 ms, ten bytes may take 10 * 20 + 500 = 700 ms.
    // Failures are returned here, not raised as in SetReadTimeout.
    t.WriteTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutMultiplier = ms == kWaitForData ? 0 : 20;
    if (!SetCommTimeouts(h, &t)) return GetLastError();
    writeTimeout_ = ms;
    return 0;
}

void WedgeSerialPort::Read(BYTE* buffer, DWORD size, DWORD* bytes) {
    *bytes = 0;
    HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) return;
    if (!ReadFile(h, buffer, size, bytes, nullptr)) {
        const DWORD error = GetLastError();
        *bytes = 0;
        // Close ended the read (or the port was closed as it began): no bytes.
        if (closed_) return;
        // Gathers the line error flags and the bytes still queued, so the exception carries them
        // beside the read error.
        DWORD errors = 0;
        COMSTAT stat{};
        ClearCommError(h, &errors, &stat);
        raise(kStatusRead, error, errors, stat.cbInQue, 3);
    }
    // A successful read of no bytes means the timeout ran out.
    if (*bytes == 0) TVRLogEvent(0x4164001F, readTimeout_, 0);
}

void WedgeSerialPort::GetLine(DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits, DWORD* flow) {
    settings_->Load();
    *baud = settings_->baud.value;
    *dataBits = settings_->dataBits.value;
    *parity = settings_->parity.value;
    *stopBits = settings_->stopBits.value;
    *flow = settings_->flowControl.value;
}

DWORD WedgeSerialPort::UpdateLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) {
    // Holding the lock keeps Close from taking the handle away while SetPortState is using it.
    std::lock_guard held(lock_);
    settings_->baud.Set(baud);
    settings_->dataBits.Set(dataBits);
    settings_->stopBits.Set(stopBits);
    settings_->parity.Set(parity);
    settings_->flowControl.Set(flow);
    return SetPortState();
}

}  // namespace wedge
