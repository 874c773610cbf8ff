// The wedge handler's KWAL requests: setup reads and writes of the preamble
// and postamble (60 C0, 60 C1), the scanner enable (70 41) and the port
// settings (group 63). Nothing is sent to the device; accepted settings are
// kept in memory, applied to the port and stored in the port's settings
// store (port key\DevConfig) for the next handler instance.
#pragma once

#include "CommContainer.h"
#include "DhPlatform.h"
#include "WedgeSerialPort.h"

#include "tvr/platform/types.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace wedge {

inline constexpr DWORD kAmbleMax = 20;

// Item categories by group byte.
enum class ItemCategory : DWORD {
    Symbology = 0,    // 40 to 4D: not supported
    Unsupported72 = 1,
    MessageFormat = 2,
    ScannerEnable = 3,
    Other = 4,
    CommSettings = 5,
};

class WedgeAmbles {
public:
    // Loads the stored preamble and postamble (a stored value longer than
    // 20 bytes is not taken).
    explicit WedgeAmbles(LPCWSTR storePath);

    void SetPreamble(const BYTE* bytes, DWORD length);
    void SetPostamble(const BYTE* bytes, DWORD length);
    // 1 when the record was refused and echoed, else 0 or the store's status.
    DWORD ApplyAmbleItem(const BYTE* item, DWORD itemLength, BYTE* response, DWORD capacity, DWORD* bytes,
                         bool save);
    // Puts the ambles around the label at the packet's body and fills the
    // header; returns the body length. The caller leaves room for both.
    DWORD AddAmbles(BYTE* packet, DWORD labelLength);

    DWORD preambleLength() const;
    DWORD postambleLength() const;
    // Copies of the current values.
    std::array<BYTE, 40> preamble(DWORD* length) const;
    std::array<BYTE, 40> postamble(DWORD* length) const;

private:
    std::u16string storePath_;
    mutable std::mutex lock_;  // the reader takes the ambles without the request lock
    DWORD postLength_ = 0;
    std::array<BYTE, 40> post_{};
    DWORD preLength_ = 0;
    std::array<BYTE, 40> pre_{};
};

class WedgeRequestEngine {
public:
    WedgeRequestEngine(LPCWSTR portKey, LPCWSTR subkey, WedgeSerialPort& port, LPCWSTR storePath,
                       WedgeAmbles& ambles);

    void SetTrigger(devicelib::DecodedTethTrigger* trigger) { trigger_ = trigger; }

    DWORD ProcessRequest(DWORD sequence, const BYTE* message, DWORD length, BYTE* response, DWORD size,
                         DWORD* bytes);
    static bool IsSetupWrite(const BYTE* message) { return message[1] == 0x41; }
    static DWORD GetCurItemLen(const BYTE* item, DWORD remaining, bool withValue, ItemCategory* category);
    DWORD HandleSetupRead(const BYTE* records, DWORD length, BYTE* response, DWORD capacity, DWORD* bytes);
    DWORD HandleSetupWrite(const BYTE* records, DWORD length, BYTE* response, DWORD capacity, DWORD* bytes);
    DWORD ApplyHwTriggerSetting(DWORD enable);

    k7p::CCommContainer& comm() { return *comm_; }

private:
    std::u16string portKey_, subkey_, storePath_;
    DWORD save_ = 1;
    BYTE sequenceByte_ = 1;
    WedgeSerialPort& port_;
    WedgeAmbles& ambles_;
    std::unique_ptr<k7p::CCommContainer> comm_;
    devicelib::DecodedTethTrigger* trigger_ = nullptr;
};

}  // namespace wedge
