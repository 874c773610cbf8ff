// The port settings as KWAL items of group 0x63.
#include "CommContainer.h"

#include "TVREventLog.h"

#include <cstring>
#include <string>

namespace k7p {

// The initialisers are positional and follow CommFlavour: info, error, response too small,
// unsupported item, prefix, logging of initial values.
const CommFlavour kK7PComm = {0x414C0000, 0xC14C0000, 0xC14C0037, 0x814C000A, "K7PDH::", false};
const CommFlavour kWedgeComm = {0x41640000, 0xC1640000, 0xC1640030, 0x8164000A, "WedgeDH::", true};

namespace {

// kwal is the code in the setup records, port the value that CommLine takes, so 9600 baud is the
// pair {7, 9600}.
struct Pair {
    DWORD kwal, port;
};
// Baud codes 0 and 1 (75 and 150 baud) are left out: the port takes neither.
constexpr Pair kBaudPairs[] = {{2, 300},   {3, 600},    {4, 1200},   {5, 2400},  {6, 4800},
                               {7, 9600},  {8, 19200},  {9, 38400},  {10, 57600}};
// The codes run against the sizes: 0 means 8 data bits and 1 means 7.
constexpr Pair kByteSizePairs[] = {{0, 8}, {1, 7}};
// Codes 1 and 2 are crossed over, since the platform has odd parity as 1 and even as 2: KWAL 1 is
// even, KWAL 2 is odd. Mark and space parity have no code.
constexpr Pair kParityPairs[] = {{0, 0}, {1, 2}, {2, 1}};
// Port value 1 is one and a half stop bits and has no code; two stop bits are port value 2.
constexpr Pair kStopPairs[] = {{0, 0}, {1, 2}};
constexpr Pair kFlowPairs[] = {{0, 0}, {1, 1}};

template <std::size_t N>
DWORD toKwal(const Pair (&pairs)[N], DWORD port) {
    for (const Pair& p : pairs)
        if (p.port == port) return p.kwal;
    return kNoKwalCode;
}
// The fallback is returned for a code without a pair, including kNoKwalCode; Finish passes the
// line's present value there.
template <std::size_t N>
DWORD toPort(const Pair (&pairs)[N], DWORD kwal, DWORD fallback) {
    for (const Pair& p : pairs)
        if (p.kwal == kwal) return p.port;
    return fallback;
}

// This order is the order of the records in an answer to function 0. Each function here also needs
// a row in kItems, or the answer leaves it out.
constexpr BYTE kAllItems[] = {0x40, 0x42, 0x43, 0x44, 0x4B};

}  // namespace

// The limits are KWAL codes, not port values, and must stay within the pair tables: a code
// accepted here without a pair would be stored, yet Finish would keep the line's old value. Baud 2
// to 10 are the first and last codes of kBaudPairs.
const std::array<CCommContainer::Item, 5> CCommContainer::kItems = {{
    {0x40, 2, 10, &CCommContainer::baudRate_},
    {0x42, 0, 1, &CCommContainer::byteSize_},
    {0x43, 0, 2, &CCommContainer::parity_},
    {0x44, 0, 1, &CCommContainer::stopBits_},
    {0x4B, 0, 1, &CCommContainer::flow_},
}};

// link and flavour are kept as references, so both must outlive the container. The members start
// from the line's present settings, converted to KWAL codes.
CCommContainer::CCommContainer(CommLine& link, const CommFlavour& flavour) : link_(link), flavour_(flavour) {
    DWORD baud = 0, dataBits = 0, parity = 0, stopBits = 0, flow = 0;
    link_.GetLine(&baud, &dataBits, &parity, &stopBits, &flow);
    fromPortValues(baud, dataBits, parity, stopBits, flow);
    if (flavour_.logInitialValues) {
        TVRLogString(flavour_.infoText, "WEDGEDH::Initialize. KwalBaud:%d, dwBaud:%d\r\n", baudRate_, baud);
        TVRLogString(flavour_.infoText, "WEDGEDH::Initialize. KwalByteSize:%d, dwByteSize:%d\r\n", byteSize_,
                     dataBits);
        TVRLogString(flavour_.infoText, "WEDGEDH::Initialize. KwalParity:%d, dwParity:%d\r\n", parity_, parity);
        TVRLogString(flavour_.infoText, "WEDGEDH::Initialize. KwalStopbits:%d, dwStopbits:%d\r\n", stopBits_,
                     stopBits);
        TVRLogString(flavour_.infoText, "WEDGEDH::Initialize. KwalXon:%d, dwXon:%d\r\n", flow_, flow);
    }
}

void CCommContainer::fromPortValues(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) {
    baudRate_ = toKwal(kBaudPairs, baud);
    byteSize_ = toKwal(kByteSizePairs, dataBits);
    parity_ = toKwal(kParityPairs, parity);
    stopBits_ = toKwal(kStopPairs, stopBits);
    flow_ = toKwal(kFlowPairs, flow);
}

const CCommContainer::Item* CCommContainer::find(BYTE function) const {
    for (const Item& item : kItems)
        if (item.function == function) return &item;
    return nullptr;
}

// An unknown function and a known item whose port value has no code give the same result,
// kNoKwalCode.
DWORD CCommContainer::member(BYTE function) const {
    const Item* item = find(function);
    return item != nullptr ? this->*(item->member) : kNoKwalCode;
}

// The record must hold at least two bytes. Function 0 is not in kItems and fails here, which is
// why HandleSetupRead tests for it beforehand.
bool CCommContainer::CommandValid(const BYTE* record) const {
    if (record == nullptr) {
        TVRLogString(flavour_.errorText, "%sCCommContainer::CommandValid Error! pCurInLoc is NULL\r\n",
                     flavour_.prefix);
        return false;
    }
    if (record[0] == kCommGroup && find(record[1]) != nullptr) return true;
    TVRLogString(flavour_.infoText, "%sCommandValid. Does not support: dwGidFid:0x%X\r\n", flavour_.prefix,
                 DWORD(record[0]) << 8 | record[1]);
    return false;
}

DWORD CCommContainer::HandleSetupRead(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes) {
    TVRLogString(flavour_.infoText, "%sHandleSetupRead Entry, In Buff Size %d, OutBufSize %d\n\r", flavour_.prefix,
                 length, space);
    *bytes = 0;
    if (record == nullptr || length < 2) return 0;
    BYTE list[2 * sizeof kAllItems];
    DWORD listLength = 0;
    if (record[0] == kCommGroup && record[1] == 0) {
        for (BYTE f : kAllItems) {
            list[listLength++] = kCommGroup;
            list[listLength++] = f;
        }
    } else if (CommandValid(record)) {
        list[0] = record[0];
        list[1] = record[1];
        listLength = 2;
    } else {
        // An unsupported item is no error for the caller: it leaves an event, zero response bytes
        // and status 0.
        TVRLogEvent(flavour_.unsupported, DWORD(record[0]) << 8 | record[1], 0);
        return 0;
    }
    // Each 2-byte pair grows into a 3-byte record: one item needs 2 + 1 = 3 bytes, all five need
    // 10 + 5 = 15. The test counts items without a code too, so 12 bytes are refused for function
    // 0 even when only four items would be answered.
    const DWORD expected = listLength + listLength / 2;
    if (space < expected) {
        TVRLogString(flavour_.errorText, "%sHandleSetupRead - Resp buffer Too Small, Resp Buff Size:%d, Expected:%d\n\r",
                     flavour_.prefix, space, expected);
        return flavour_.responseTooSmall;
    }
    // GetCommSettings: one 3-byte record per known item.
    for (DWORD i = 0; i < listLength; i += 2) {
        const Item* item = find(list[i + 1]);
        const DWORD value = item != nullptr ? this->*(item->member) : kNoKwalCode;
        if (item == nullptr || value == kNoKwalCode) {
            TVRLogString(flavour_.infoText, "%sGetCommSettings, dwGidFid: %0x not found in KwalTable.\n\r",
                         flavour_.prefix, DWORD(list[i]) << 8 | list[i + 1]);
            continue;
        }
        response[(*bytes)++] = list[i];
        response[(*bytes)++] = list[i + 1];
        response[(*bytes)++] = static_cast<BYTE>(value);
    }
    return 0;
}

DWORD CCommContainer::HandleSetupWrite(const BYTE* record, DWORD length, BYTE* response, DWORD space,
                                       DWORD* bytes) {
    *bytes = 0;
    if (record == nullptr || length < 2) return 0;
    const DWORD item = DWORD(record[0]) << 8 | record[1];
    // A record without a value byte is logged with kNoKwalCode; the length test in the loop keeps
    // it from being stored.
    const DWORD value = length >= 3 ? record[2] : kNoKwalCode;
    TVRLogString(flavour_.infoText, "CCommContainer::HandleSetupWrite: To Set: dwGidFid:%0x, value: %d\r\n", item,
                 value);
    for (const Item& entry : kItems) {
        if (record[0] != kCommGroup || entry.function != record[1] || length < 3) continue;
        // A value out of range ends in the echo below, like an unknown item. {0x63, 0x40, 0x01} is
        // echoed because 1 is below the minimum 2, while {0x63, 0x40, 0x07} stores 7 and leaves
        // *bytes at 0.
        if (value < entry.minimum || value > entry.maximum) continue;
        this->*(entry.member) = value;
        // Only the member changes here. The line is left alone until Finish, so several records
        // take effect in a single UpdateLine.
        update_ = 1;
        TVRLogString(flavour_.infoText, "CCommContainer::HandleSetupWrite: New *pdwMember:%d", value);
        TVRLogString(flavour_.infoText,
                     "CCommContainer::HandleSetupWrite: m_dwBaudRate:%d, m_dwByteSize:%d, m_dwParity:%d, "
                     "m_dwStopBits:%d",
                     baudRate_, byteSize_, parity_, stopBits_);
        return 0;
    }
    TVRLogString(flavour_.infoText, "%sHandleSetupWrite: No matching dwGidFid in the defined table:0x%X",
                 flavour_.prefix, item);
    // An echo that does not fit is dropped whole; the caller then sees 0 bytes and status 0, just
    // as after an accepted write.
    if (length <= space) {
        std::memcpy(response, record, length);
        *bytes = length;
    }
    return 0;
}

DWORD CCommContainer::Finish() {
    TVRLogString(flavour_.infoText, "%sCCommContainer::Finish Entry, m_fUpdate:%d\n\r", flavour_.prefix, update_);
    if (!update_) return 0;
    // A member without a KWAL code keeps the port's present value.
    DWORD baud = 0, dataBits = 0, parity = 0, stopBits = 0, flow = 0;
    // The line is read afresh to supply the fallbacks. With the line at 115200 baud and a parity
    // write of 1, UpdateLine gets 115200 unchanged together with port parity 2.
    link_.GetLine(&baud, &dataBits, &parity, &stopBits, &flow);
    baud = toPort(kBaudPairs, baudRate_, baud);
    dataBits = toPort(kByteSizePairs, byteSize_, dataBits);
    parity = toPort(kParityPairs, parity_, parity);
    stopBits = toPort(kStopPairs, stopBits_, stopBits);
    flow = toPort(kFlowPairs, flow_, flow);
    TVRLogString(flavour_.infoText,
                 "CCommContainer::Finish: m_dwBaudRate:%d, m_dwByteSize:%d, m_dwParity:%d, m_dwStopBits:%d", baud,
                 dataBits, parity, stopBits);
    const DWORD status = link_.UpdateLine(baud, dataBits, parity, stopBits, flow);
    // The flag is cleared whatever status came back, so another Finish does nothing until a new
    // write is accepted. If UpdateLine raises an exception, this line is not reached and the
    // change stays pending.
    update_ = 0;
    return status;
}

// Takes port values, not KWAL codes, and hands them to the line unconverted: 115200 reaches the
// line although baudRate_ becomes kNoKwalCode. All five members are overwritten, including writes
// still waiting for Finish, and update_ is left as it is.
DWORD CCommContainer::UpdateCommState(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) {
    fromPortValues(baud, dataBits, parity, stopBits, flow);
    return link_.UpdateLine(baud, dataBits, parity, stopBits, flow);
}

}  // namespace k7p
