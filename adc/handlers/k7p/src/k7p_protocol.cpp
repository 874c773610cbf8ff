// The K7P serial link: port, line settings, time-outs, packets and autobaud.
#include "K7PProtocol.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstring>

namespace k7p {

const DWORD kBaudChoices[13] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000};
const DWORD kDataBitsChoices[2] = {7, 8};
const DWORD kStopBitsChoices[2] = {1, 2};
const DWORD kFlowChoices[2] = {0, 1};
const DWORD kParityChoices[5] = {0, 1, 2, 3, 4};

// Fields are baud, data bits, parity, stop bits and RTS control, in DCB values: parity 2 is even,
// stop bits 0 is one and 2 is two. The same four formats repeat at each speed, and
// AutoBaudDetection tries them in this order, replacing the last field.
const Line kFallbackLines[16] = {
    {9600, 8, 0, 2, 0},  {9600, 7, 2, 2, 0},  {9600, 7, 2, 0, 0},  {9600, 8, 0, 0, 0},
    {19200, 8, 0, 2, 0}, {19200, 7, 2, 2, 0}, {19200, 7, 2, 0, 0}, {19200, 8, 0, 0, 0},
    {57600, 8, 0, 2, 0}, {57600, 7, 2, 2, 0}, {57600, 7, 2, 0, 0}, {57600, 8, 0, 0, 0},
    {38400, 8, 0, 2, 0}, {38400, 7, 2, 2, 0}, {38400, 7, 2, 0, 0}, {38400, 8, 0, 0, 0},
};

namespace {

constexpr DWORD kOpenEnter = 0x414C003A, kOpenExit = 0x414C0039, kOpenPort = 0x414C0037;
constexpr DWORD kCloseEnter = 0x414C0036, kCloseExit = 0x414C0035;
constexpr DWORD kReleaseEnter = 0x414C0040, kReleaseExit = 0x414C0041;
constexpr DWORD kReadTimeoutEvent = 0x414C0030;
constexpr DWORD kWriteCounts = 0x414C0026, kWriteTail = 0x414C0027;
constexpr DWORD kNothingRead = 0x414C003C;
constexpr DWORD kProbeAnswerMax = 100;

// Raises a structured exception that cannot be continued, so control never returns to the caller.
// The second parameter is passed on only when count is 2.
[[noreturn]] void raise(DWORD code, std::uintptr_t a, std::uintptr_t b = 0, DWORD count = 1) {
    const std::uintptr_t params[2] = {a, b};
    RaiseException(code, EXCEPTION_NONCONTINUABLE, count, params);
}

// A null name becomes an empty string, and a long one is cut to kNameChars. NameFits tells
// beforehand whether a name would survive uncut.
std::u16string cut(LPCWSTR text) {
    if (text == nullptr) return {};
    std::u16string s(text);
    if (s.size() > kNameChars) s.resize(kNameChars);
    return s;
}

}  // namespace

bool NameFits(LPCWSTR text) { return text != nullptr && tvr::str::length(text) <= kNameChars; }

// Slower lines get a longer wait, from 3100 ms at 300 baud down to 40 ms at 115200. Speeds not
// listed get 100 ms. SetReadTimeout adds a further allowance per byte requested.
DWORD ProbeTimeout(DWORD baud) {
    switch (baud) {
    case 300: return 3100;
    case 600: return 1600;
    case 1200: return 800;
    case 2400: return 500;
    case 4800: return 400;
    case 9600: return 300;
    case 19200: return 200;
    case 38400: return 100;
    case 57600: return 80;
    case 115200: return 40;
    default: return 100;
    }
}

// The third argument is the default as a value, not as an index into the choices, as 38400 and 8
// show. The count before it must match the size of the array.
LineSettings::LineSettings(LPCWSTR key)
    : stopBits(kStopBitsChoices, 2, 1, key, u"StopBits"),
      baud(kBaudChoices, 13, 38400, key, u"Baud"),
      dataBits(kDataBitsChoices, 2, 8, key, u"DataBits"),
      flowControl(kFlowChoices, 2, 0, key, u"FlowControl"),
      parity(kParityChoices, 5, 0, key, u"Parity") {}

void LineSettings::Load() {
    stopBits.Load();
    baud.Load();
    dataBits.Load();
    flowControl.Load();
    parity.Load();
}

// Opens nothing: the port stays closed until OpenAndConfigure. The settings under the port key are
// for normal running, while those under the device key are the first guess for autobaud.
CK7PProtocol::CK7PProtocol(LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey)
    : comPort_(cut(comPort)), deviceKey_(cut(deviceKey)), portKey_(cut(portKey)), port_(INVALID_HANDLE_VALUE) {
    portSettings_ = std::make_unique<LineSettings>(portKey_.c_str());
    scannerSettings_ = std::make_unique<LineSettings>(deviceKey_.c_str());
}

CK7PProtocol::~CK7PProtocol() { ReleaseResource(); }

void CK7PProtocol::SetPortText(LPCWSTR name, const std::u16string& text) {
    // Opens the port key without creating it; a missing key raises.
    CRegistry reg;
    reg.Open(HKEY_LOCAL_MACHINE, portKey_.c_str());
    reg.SetValue(name, text.c_str());
}

// Does nothing and returns 0 when the port is already open. A failure is also written as text
// under the port key.
DWORD CK7PProtocol::OpenCommPort() {
    DWORD status = 0;
    if (port_ == INVALID_HANDLE_VALUE) {
        TVRLogString(kInfoText, "K7PDH::OpenCommPort: Call CreateFile");
        // Share mode 0 asks for the port exclusively, so this fails while another handle holds it.
        // Without the overlapped flag, reads and writes block until done or until the time-outs
        // set later end them.
        port_ = CreateFileW(comPort_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port_ == INVALID_HANDLE_VALUE) {
            // Fetched at once, because the logging and registry calls below could change the last
            // error.
            const DWORD error = GetLastError();
            status = kStatusOpen;
            TVRLogEvent(kStatusOpen, error, 0);
            SetPortText(u"Error", tvr::str::format(u"Open %ls error: 0x%08x", comPort_.c_str(), error));
        }
    }
    TVRLogEvent(kOpenPort, status, 0);
    return status;
}

// Works only while needsOpen_ is set, so a repeated call after success returns 0 and touches
// nothing. The flag is cleared as the last step. After a failure the next call goes through the
// whole sequence again, reusing a handle that is still open. The time-out and packet calls can
// also leave by exception.
DWORD CK7PProtocol::OpenAndConfigure(bool skipAutobaud) {
    TVRLogEvent(kOpenEnter, skipAutobaud ? 1 : 0, 0);
    DWORD status = 0;
    if (needsOpen_) {
        status = OpenCommPort();
        if (status == 0) {
            portSettings_->Load();
            SetWriteTimeout(500);
            if (!EscapeCommFunction(port_, CLRDTR)) {
                status = kStatusClearDtr;
                TVRLogEvent(kStatusClearDtr, GetLastError(), 0);
            }
            if (!skipAutobaud) status = StartAutoBaud();
            // Read as a signed value, a status with its top bit set is negative; it skips the line
            // setup and leaves needsOpen_ set.
            if (static_cast<LONG>(status) >= 0) {
                // Autobaud leaves a short read time-out and the line at 19200 baud, so the
                // time-out, the buffers and the line are all set again for normal running.
                SetReadTimeout(kWaitForData);
                PurgeAndSize();
                // Any nonzero flow setting becomes RTS value 2, which is handshake in a DCB; zero
                // disables RTS.
                status = SetLine(portSettings_->baud.value, portSettings_->dataBits.value, portSettings_->parity.value,
                                 portSettings_->stopBits.value, portSettings_->flowControl.value != 0 ? 2 : 0);
                if (status == 0) needsOpen_ = 0;
            }
        }
    }
    TVRLogEvent(kOpenExit, status, 0);
    return status;
}

// Setting needsOpen_ makes the next OpenAndConfigure run in full. With keepVersion the stored
// version text survives the close; without it the registry is written, which raises if the port
// key is missing.
void CK7PProtocol::ClosePort(bool keepVersion) {
    TVRLogEvent(kCloseEnter, 0, 0);
    needsOpen_ = 1;
    ReleaseResource();
    if (!keepVersion) SetPortText(u"Version", u"Unknown");
    TVRLogEvent(kCloseExit, 0, 0);
}

void CK7PProtocol::ReleaseResource() {
    TVRLogEvent(kReleaseEnter, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(port_)), 0);
    if (port_ != INVALID_HANDLE_VALUE) {
        TVRLogString(kInfoText, "K7PDH::ReleaseResource: Close %ls", comPort_.c_str());
        // The member is reset before the handle is closed, so port_ never names a closed handle
        // and a second call finds nothing to close.
        HANDLE h = port_;
        port_ = INVALID_HANDLE_VALUE;
        CloseHandle(h);
    }
    TVRLogEvent(kReleaseExit, 0, 0);
}

// Returns 0 without changing anything when no port is open or its state cannot be read. UpdateLine
// can therefore save new settings while the port is closed.
DWORD CK7PProtocol::SetLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD rtsControl) {
    DCB dcb{};
    // Reading the current state first keeps the driver's values in the fields that are not
    // assigned below.
    if (port_ == INVALID_HANDLE_VALUE || !GetCommState(port_, &dcb)) return 0;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fParity = parity != 0 ? 1 : 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    // With parity checking on, a byte received with a parity error is replaced by 'X'.
    dcb.fErrorChar = 1;
    dcb.ErrorChar = 'X';
    dcb.fNull = 0;
    // Line errors then do not block further reads and writes until ClearCommError is called.
    dcb.fAbortOnError = 0;
    // The DCB field is two bits wide.
    dcb.fRtsControl = rtsControl & 3;
    dcb.XonLim = 1;
    dcb.XoffLim = 10;
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parity != 0 ? parity : 0);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    dcb.EvtChar = 3;
    TVRLogString(kInfoText, "K7PDH - SetCommState is called with: Baud:%d,Parity:%d,Stop:%d,Size:%d,Rts:%d\n\r",
                 baud, parity, stopBits, dataBits, rtsControl);
    if (!SetCommState(port_, &dcb)) {
        TVRLogEvent(kStatusSetLine, GetLastError(), 0);
        return kStatusSetLine;
    }
    return 0;
}

// The settings are stored even if the line could not be set, and the returned status speaks only
// of the line. The flow value is stored as given, not as the RTS value made from it.
DWORD CK7PProtocol::UpdateLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) {
    const DWORD status = SetLine(baud, dataBits, parity, stopBits, flow != 0 ? 2 : 0);
    portSettings_->baud.Set(baud);
    portSettings_->dataBits.Set(dataBits);
    portSettings_->stopBits.Set(stopBits);
    portSettings_->parity.Set(parity);
    portSettings_->flowControl.Set(flow);
    return status;
}

// Loads the settings again and reports those, not what the open port is using at the moment.
void CK7PProtocol::GetLine(DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits, DWORD* flow) {
    portSettings_->Load();
    *baud = portSettings_->baud.value;
    *dataBits = portSettings_->dataBits.value;
    *parity = portSettings_->parity.value;
    *stopBits = portSettings_->stopBits.value;
    *flow = portSettings_->flowControl.value;
}

// Sets how later reads end, and raises if the port refuses. The new value is remembered only after
// the port has accepted it.
void CK7PProtocol::SetReadTimeout(DWORD ms) {
    TVRLogEvent(kReadTimeoutEvent, ms, 0);
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port_, &t)) raise(kStatusGetTimeouts, GetLastError());
    if (ms == kWaitForData) {
        // With both totals at 0 there is no overall limit: a read waits for its first byte and
        // then ends after a gap of 100 ms, or when the buffer is full.
        t.ReadIntervalTimeout = 100;
        t.ReadTotalTimeoutConstant = 0;
        t.ReadTotalTimeoutMultiplier = 0;
    } else {
        // Without an interval limit, a read ends when the buffer is full or the total time is up.
        // The total is ms plus 10 ms per byte requested: 300 ms for a 5-byte reply is 350 ms, and
        // for a 100-byte probe answer it is 1300 ms.
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutConstant = ms;
        t.ReadTotalTimeoutMultiplier = 10;
    }
    if (!SetCommTimeouts(port_, &t)) raise(kStatusSetTimeouts, GetLastError());
    readTimeout_ = ms;
}

// Returns a Win32 error code where SetReadTimeout raises. The early exit saves two driver calls
// when the value is unchanged.
DWORD CK7PProtocol::SetWriteTimeout(DWORD ms) {
    if (ms == writeTimeout_) return 0;
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port_, &t)) return GetLastError();
    t.WriteTotalTimeoutConstant = ms;
    // Adds 20 ms per byte, so 500 ms allows a 10-byte packet 700 ms.
    t.WriteTotalTimeoutMultiplier = ms == kWaitForData ? 0 : 20;
    if (!SetCommTimeouts(port_, &t)) return GetLastError();
    writeTimeout_ = ms;
    return 0;
}

// Returns only when all bytes have been written; a failed or short write raises after the packet's
// tail has been logged.
void CK7PProtocol::WritePacket(const BYTE* bytes, DWORD count) {
    DWORD written = 0;
    const BOOL ok = WriteFile(port_, bytes, count, &written, nullptr);
    // Saved before logging, which could change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    TVRLogEvent(kWriteCounts, written, count);
    // The last 32 bytes, zero-padded in front, as eight big-endian words
    // over four events: printed in hexadecimal they read in packet order.
    BYTE tail[32] = {};
    // A 10-byte packet fills the last 10 places of tail, after 22 zeros; of a 40-byte packet the
    // first 8 bytes are left out.
    const DWORD shown = std::min<DWORD>(count, 32);
    std::memcpy(tail + 32 - shown, bytes + count - shown, shown);
    for (int e = 0; e < 4; ++e) {
        const BYTE* w = tail + 8 * e;
        TVRLogEvent(kWriteTail, DWORD(w[0]) << 24 | DWORD(w[1]) << 16 | DWORD(w[2]) << 8 | w[3],
                    DWORD(w[4]) << 24 | DWORD(w[5]) << 16 | DWORD(w[6]) << 8 | w[7]);
    }
    if (!ok) {
        TVRLogString(kErrorText, "CK7PProtocol::WritePacket WriteFile error:0x%08x", error);
        raise(kStatusWrite, error);
    }
    // A serial write that runs into its time-out can still report success, so the count has to be
    // compared as well.
    if (written < count) {
        TVRLogString(kErrorText,
                     "CK7PProtocol::WritePacket WriteFile Timeout error: # bytes to write: %d, # bytes written: %d",
                     count, written);
        raise(kStatusWriteTimeout, count, written, 2);
    }
}

// A time-out is a normal result with *read at 0; only a failed read raises.
void CK7PProtocol::ReadPacket(BYTE* buffer, DWORD size, DWORD* read) {
    TVRLogString(kInfoText, "K7PDH::ReadPacket Entry.\n\r");
    *read = 0;
    if (!ReadFile(port_, buffer, size, read, nullptr)) {
        const DWORD error = GetLastError();
        DWORD errors = 0;
        // Clears the port's error state, so that it can be used again if the exception is handled.
        // The read's own error was saved above.
        ClearCommError(port_, &errors, nullptr);
        raise(kStatusRead, error);
    }
    if (*read == 0) TVRLogEvent(kNothingRead, readTimeout_, 0);
    TVRLogString(kInfoText, "K7PDH::ReadPacket Exit.\n\r");
}

DWORD CK7PProtocol::readSome(BYTE* buffer, DWORD size) {
    DWORD read = 0;
    ReadPacket(buffer, size, &read);
    return read;
}

// Throws away unread input and unsent output. In TryBaud this keeps late bytes from an earlier
// probe from passing as the answer to the next.
void CK7PProtocol::PurgeAndSize() {
    PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    SetupComm(port_, 4096, 1024);
}

DWORD CK7PProtocol::StartAutoBaud() {
    TVRLogString(kInfoText, "K7PDH::StartAutoBaud Entry\n\r");
    scannerSettings_->Load();
    const DWORD status = AutoBaudDetection(scannerSettings_->baud.value, scannerSettings_->dataBits.value,
                                           scannerSettings_->parity.value, scannerSettings_->stopBits.value,
                                           scannerSettings_->flowControl.value != 0 ? 2 : 0);
    TVRLogString(kInfoText, "K7PDH::StartAutoBaud Exit\n\r");
    return status;
}

// Returns the number of answer bytes, with 0 meaning that the next line should be tried; a line
// the port rejects counts as no answer. The purge must come after the line change and before the
// probe is written, or it could discard the answer itself.
DWORD CK7PProtocol::TryBaud(const Line& line, DWORD timeoutMs, BYTE* answer, DWORD capacity) {
    ++probes_;
    if (SetLine(line.baud, line.dataBits, line.parity, line.stopBits, line.rtsControl) != 0) return 0;
    SetReadTimeout(timeoutMs);
    PurgeAndSize();
    WritePacket(kAutobaudProbe, sizeof kAutobaudProbe);
    const DWORD got = readSome(answer, std::min(capacity, kProbeAnswerMax));
    if (got == 0) return 0;
    // Any answer at all is acknowledged and accepted; its content is not checked here.
    WritePacket(&kAcknowledge, 1);
    TVRLogString(kInfoText, "K7PDH::Autobauded at:(baud:%d,p:%d,size:%d,s:%d,Rts:%d)\n\r", line.baud, line.parity,
                 line.dataBits, line.stopBits, line.rtsControl);
    return got;
}

// Tries the given line first and then the fallback lines until one answers, at most 17 probes.
// After success it sends two commands at a fixed line and records the version text. The result is
// kStatusAutobaud if nothing answered, otherwise the status of that fixed SetLine.
DWORD CK7PProtocol::AutoBaudDetection(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD rtsControl) {
    probes_ = 0;
    BYTE answer[kProbeAnswerMax + 1] = {};
    DWORD got = TryBaud({baud, dataBits, parity, stopBits, rtsControl}, ProbeTimeout(baud), answer, kProbeAnswerMax);
    for (std::size_t i = 0; got == 0 && i < std::size(kFallbackLines); ++i) {
        Line line = kFallbackLines[i];
        // Fallback lines keep the caller's RTS control in place of the 0 in the table.
        line.rtsControl = rtsControl;
        got = TryBaud(line, ProbeTimeout(line.baud), answer, kProbeAnswerMax);
    }
    if (got == 0) {
        TVRLogString(kErrorText, "K7PDH::Autobaud detect failed.\n\r");
        SetPortText(u"Version", u"Unknown");
        SetPortText(u"Error", u"Scanner Communication Failure");
        return kStatusAutobaud;
    }

    // From here on the exchange runs at 19200 baud, 8 data bits, no parity and two stop bits,
    // whichever line answered the probe.
    const DWORD status = SetLine(19200, 8, 0, 2, rtsControl);
    SetReadTimeout(300);
    PurgeAndSize();
    BYTE reply[5] = {};
    WritePacket(kSlaveModeRequest, sizeof kSlaveModeRequest);
    DWORD n = readSome(reply, sizeof reply);
    // A missing or unexpected reply is only logged: the second command is still sent, and the
    // returned status does not change.
    if (n > 0) {
        WritePacket(&kAcknowledge, 1);
        if (n == sizeof reply && std::memcmp(reply, kExpectedAnswer, sizeof reply) == 0)
            TVRLogString(kInfoText, "K7PDH::Received response for Slave Mode request: %d byte\n\r", n);
        else
            TVRLogString(kWarningText,
                         "K7PDH::Warning! Incorrect High level Ack to EndMaprolaMode, dwBytesReturned %d\n\r", n);
    } else {
        TVRLogString(kInfoText, "K7PDH::AutoBaudDetection: *No response when Slave Mode Req is Sent*");
    }
    // Clears the first reply, because the same buffer takes the second.
    std::memset(reply, 0, sizeof reply);
    WritePacket(kEndMaprolaMode, sizeof kEndMaprolaMode);
    n = readSome(reply, sizeof reply);
    if (n > 0) {
        WritePacket(&kAcknowledge, 1);
        TVRLogBinary(kInfoText, static_cast<WORD>(n), 1, reply, "K7PDH: AutoBaudDetection: Response from Scanner");
        if (n == sizeof reply && std::memcmp(reply, kExpectedAnswer, sizeof reply) == 0)
            TVRLogString(kInfoText, "K7PDH::Received response for EndMaprolaMode, dwBytesReturned %d\n\r", n);
        else
            TVRLogString(kWarningText,
                         "K7PDH::Warning! Incorrect High level Ack to EndMaprolaMode, dwBytesReturned %d\n\r", n);
    } else {
        TVRLogString(kInfoText, "K7PDH::AutoBaudDetection: ** No response to reset the scanner **");
    }
    // The answer as text in the device's code page, up to its first zero byte.
    const std::size_t textLength = std::find(answer, answer + got, BYTE{0}) - answer;
    const std::string version(reinterpret_cast<const char*>(answer), textLength);
    TVRLogString(kInfoText, "K7PDH::Autobaud detected: %s.\n\r", version.c_str());
    SetPortText(u"Version", tvr::str::fromCp1252(version));
    // Removes the text left by an earlier failure.
    SetPortText(u"Error", u"");
    return status;
}

}  // namespace k7p
