// CCommContainer: the serial-port settings of a handler's COM port as KWAL
// items of group 0x63 (baud 40, data bits 42, parity 43, stop bits 44, flow
// control 4B): setup reads answer them, setup writes change them and Finish
// applies the changes to the line and its registry values. The K7P and the
// wedge handlers use it with their own codes and log prefix.
//
// A port value that has no KWAL code (115200 and up, 110) is left out of a
// read answer rather than answered as code 0, which would read back as 75
// baud; baud codes 0 and 1 (75 and 150) are no allowed port setting and
// are refused like any out-of-range value.
#pragma once

#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <array>

namespace k7p {

struct CommFlavour {
    DWORD infoText;
    DWORD errorText;
    DWORD responseTooSmall;  // status of a setup read whose response area is too small
    DWORD unsupported;       // warning event for an item that is not in the table
    const char* prefix;      // "K7PDH::" or "WedgeDH::"
    bool logInitialValues;   // the wedge logs the five values at construction
};
extern const CommFlavour kK7PComm;
extern const CommFlavour kWedgeComm;

inline constexpr BYTE kCommGroup = 0x63;
inline constexpr DWORD kNoKwalCode = 0xFFFFFFFF;

class CCommContainer {
public:
    CCommContainer(CommLine& link, const CommFlavour& flavour = kK7PComm);

    // record: a {0x63, function} pair (function 0: all five). Writes 3-byte
    // {0x63, function, value} records; 0 or the flavour's too-small status.
    DWORD HandleSetupRead(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes);
    // record: {0x63, function, value}. A record not taken is echoed when it
    // fits. Returns 0.
    DWORD HandleSetupWrite(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes);
    bool CommandValid(const BYTE* record) const;
    // Applies changed members to the line; UpdateLine's status or 0.
    DWORD Finish();
    DWORD UpdateCommState(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow);

    // The KWAL value of an item (kNoKwalCode when the port value has none).
    DWORD member(BYTE function) const;
    bool updatePending() const { return update_ != 0; }

private:
    struct Item {
        BYTE function;
        DWORD minimum, maximum;
        DWORD CCommContainer::*member;
    };
    const Item* find(BYTE function) const;
    void fromPortValues(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow);

    CommLine& link_;
    const CommFlavour& flavour_;
    DWORD update_ = 0;
    DWORD baudRate_ = kNoKwalCode, byteSize_ = kNoKwalCode, parity_ = kNoKwalCode, stopBits_ = kNoKwalCode,
          flow_ = kNoKwalCode;
    static const std::array<Item, 5> kItems;
};

}  // namespace k7p
