// CK7PProtocol: the serial link of the K7P handler to its scanner. It owns
// the COM port handle, keeps the port's line settings as registry values
// under the port key (and the scanner's own under the device key), opens and
// configures the port, finds the scanner's serial settings by autobaud and
// puts it into slave mode, writes command packets and reads labels.
//
// Statuses are returned for open, line and DTR failures; serial read, write
// and time-out failures are raised as structured exceptions that reach the
// handler's interface method.
#pragma once

#include "DhPlatform.h"

#include "tvr/platform/types.h"

#include <array>
#include <memory>
#include <string>

namespace k7p {

// Status codes of the link (facility 0x14C).
inline constexpr DWORD kStatusSetLine = 0xC14C0002;          // the platform refused the line state
inline constexpr DWORD kStatusSetTimeouts = 0xC14C0004;      // raised: writing the time-outs failed
inline constexpr DWORD kStatusGetTimeouts = 0xC14C0005;      // raised: reading the time-outs failed
inline constexpr DWORD kStatusRead = 0xC14C0006;             // raised: a serial read failed
inline constexpr DWORD kStatusWrite = 0xC14C0008;            // raised: a serial write failed
inline constexpr DWORD kStatusOpen = 0xC14C002C;             // the COM port cannot be opened
inline constexpr DWORD kStatusAutobaud = 0xC14C0032;         // no scanner answered the probe
inline constexpr DWORD kStatusWriteTimeout = 0xC14C0035;     // raised: fewer bytes written than asked
inline constexpr DWORD kStatusClearDtr = 0xC14C003C;         // clearing DTR failed
inline constexpr DWORD kInfoText = 0x414C0000;
inline constexpr DWORD kWarningText = 0x814C0000;
inline constexpr DWORD kErrorText = 0xC14C0000;

// Names and keys hold at most this many characters.
inline constexpr std::size_t kNameChars = 100;
bool NameFits(LPCWSTR text);

inline constexpr DWORD kWaitForData = 0xFFFFFFFF;  // read time-out: block until data, end 100 ms after the last byte
inline constexpr DWORD kInitialTimeout = 65450;

// The fixed byte strings of the link.
inline constexpr BYTE kAutobaudProbe[15] = {0x5C, 0x34, 0x37, 0x5C, 0x35, 0x35, 0x5C, 0x30,
                                            0x30, 0x5C, 0x30, 0x30, 0x5C, 0x36, 0x30};
inline constexpr BYTE kAcknowledge = 0x06;
inline constexpr BYTE kSlaveModeRequest[8] = {0xE8, 0x41, 0x4A, 0x01, 0x29, 0x60, 0x25, 0xEA};
inline constexpr BYTE kEndMaprolaMode[6] = {0xE8, 0x4C, 0x41, 0x60, 0x53, 0xEA};
inline constexpr BYTE kExpectedAnswer[5] = {0x06, 0xE8, 0x86, 0x20, 0xEA};

// The allowed values of the five line settings.
extern const DWORD kBaudChoices[13];
extern const DWORD kDataBitsChoices[2];
extern const DWORD kStopBitsChoices[2];
extern const DWORD kFlowChoices[2];
extern const DWORD kParityChoices[5];

// The five line settings under one key.
struct LineSettings {
    explicit LineSettings(LPCWSTR key);
    void Load();
    // Port key first in the order StopBits, Baud, DataBits, FlowControl, Parity.
    devicelib::RegDwordSetting stopBits, baud, dataBits, flowControl, parity;
};

// One line setting as the platform takes it.
struct Line {
    DWORD baud = 0;
    DWORD dataBits = 8;
    DWORD parity = 0;    // NOPARITY .. SPACEPARITY
    DWORD stopBits = 0;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    DWORD rtsControl = 0;
};

// Probe time-out by baud rate.
DWORD ProbeTimeout(DWORD baud);
// The 16 fallback candidates in the order they are tried (RTS control 0).
extern const Line kFallbackLines[16];

// Where the command packets go (the link, or a recorder in tests).
class PacketWriter {
public:
    virtual void WritePacket(const BYTE* bytes, DWORD count) = 0;

protected:
    ~PacketWriter() = default;
};

// The settings container reads and writes the line through this.
class CommLine {
public:
    virtual void GetLine(DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits, DWORD* flow) = 0;
    virtual DWORD UpdateLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) = 0;

protected:
    ~CommLine() = default;
};

class CK7PProtocol final : public PacketWriter, public CommLine {
public:
    // The strings must satisfy NameFits (the handler's Initialize refuses
    // longer ones); longer strings are cut.
    CK7PProtocol(LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey);
    ~CK7PProtocol();
    CK7PProtocol(const CK7PProtocol&) = delete;
    CK7PProtocol& operator=(const CK7PProtocol&) = delete;

    DWORD OpenAndConfigure(bool skipAutobaud);
    void ClosePort(bool keepVersion);
    void ReleaseResource();

    DWORD SetLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD rtsControl);
    DWORD UpdateLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) override;
    void GetLine(DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits, DWORD* flow) override;

    void SetReadTimeout(DWORD ms);
    DWORD SetWriteTimeout(DWORD ms);

    void WritePacket(const BYTE* bytes, DWORD count) override;
    void ReadPacket(BYTE* buffer, DWORD size, DWORD* read);

    DWORD StartAutoBaud();
    DWORD AutoBaudDetection(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD rtsControl);
    // The scanner's answer to one probe at this line (0 bytes: none).
    DWORD TryBaud(const Line& line, DWORD timeoutMs, BYTE* answer, DWORD capacity);

    bool needsOpen() const { return needsOpen_ != 0; }
    HANDLE handle() const { return port_; }
    DWORD readTimeout() const { return readTimeout_; }
    // Probes sent by the last autobaud.
    DWORD probesTried() const { return probes_; }
    const char16_t* comPort() const { return comPort_.c_str(); }
    const char16_t* portKey() const { return portKey_.c_str(); }

private:
    DWORD OpenCommPort();
    void PurgeAndSize();
    DWORD readSome(BYTE* buffer, DWORD size);
    void SetPortText(LPCWSTR name, const std::u16string& text);

    std::u16string comPort_, deviceKey_, portKey_;
    DWORD needsOpen_ = 1;
    HANDLE port_;
    std::unique_ptr<LineSettings> portSettings_, scannerSettings_;
    DWORD readTimeout_ = kInitialTimeout;
    DWORD writeTimeout_ = kInitialTimeout;
    DWORD probes_ = 0;
};

}  // namespace k7p
