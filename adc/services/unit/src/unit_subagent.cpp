/*
 * Builds the six object groups and the sub-agent that owns them. Each group names its root OID,
 * and its InitMibTree installs a static handler table and then maps cells to entries of that table
 * by index, so the order within a table and the numbers given to AddCell or HandlerEntries must
 * change together. For the serial group Initialize has to come before InitMibTree, which reads the
 * row list made there. CUnitSubAgent::Initialize creates the groups once and then passes control
 * to the base class.
 */
#include "CUnitSubAgent.h"

#include "UnitGroups.h"
#include "UnitHandlers.h"
#include "UnitSupport.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <new>

namespace {

const UnitObjectHandler kBeeperHandlers[] = {tvrBeeperVolume};
const UnitObjectHandler kTerminalCfgHandlers[] = {tvrTmDateTime, tvrTmAutomaticShutOff, tvrTmResume};
const UnitObjectHandler kKeyPadHandlers[] = {tvrTmKeypadClicker, tvrTmKeypadCapsLock, tvrTmKeypadType};
// Cells 1.0, 3.0, 2.0 and 4.0 name entries 0 to 3.
const UnitObjectHandler kDisplayHandlers[] = {tvrTmBacklightTimeout, tvrTmDisplayContrast, tvrTmBacklightCtrl,
                                              tvrTmDisplayHeater};
const UnitObjectHandler kWinCETerHandlers[] = {tvrWinCEDate, tvrWinCETime, tvrWinCEMainBattery, tvrWinCEBackupBattery,
                                               tvrTmBacklightLevel};
const UnitObjectHandler kSerialHandlers[] = {
    tvrSerialBaudRate, tvrSerialParity,   tvrSerialDataBits, tvrSerialStopBits, tvrSerialFlowControl,
    tvrSerialRecieveBuffer, tvrSerialTransmitBuffer, tvrSerialInterface, tvrSerialProtocol, tvrSerialEOM1,
    tvrSerialEOM2, tvrSerialSOM, tvrSerialRdrCmd, tvrSerialLrc, tvrSerialHandshaking, tvrSerialTimeout,
    tvrSerialXON, tvrSerialXOFF};
static_assert(sizeof kSerialHandlers / sizeof kSerialHandlers[0] == 18);

// Needs a real array: the reference parameter keeps the array type, whereas a pointer would give
// the size of the pointer divided by that of one entry.
constexpr int count(const auto& table) { return static_cast<int>(sizeof table / sizeof table[0]); }

const tvr_SnmpOID& enterprise() {
    static const tvr_SnmpOID oid(u"1.3.6.1.4.1.32473");
    return oid;
}
tvr_SnmpOID groupRoot(const char16_t* relative) { return tvr_SnmpOID(enterprise(), tvr_SnmpOID(relative)); }

void copyText(char16_t* to, std::size_t size, const char16_t* from) {
    std::size_t i = 0;
    // Stops one short of size to leave room for the terminator, which is written even for a cut
    // text; size must therefore be at least 1. With size 5, "EOM1" fits whole; with size 4 it
    // would become "EOM".
    for (; i + 1 < size && from[i] != 0; ++i) to[i] = from[i];
    to[i] = 0;
}

template <class Group>
std::unique_ptr<CSubAgentAccess> make() {
    auto* group = new (std::nothrow) Group;
    if (group == nullptr) RaiseException(CUnitSubAgentAccess::E_NO_MEMORY, 0, 0, nullptr);
    return std::unique_ptr<CSubAgentAccess>(group);
}

}  // namespace

CBeeperAccess::CBeeperAccess() : CUnitSubAgentAccess(groupRoot(u"15.3.1.3")) {}

void CBeeperAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"15.3.1.3"));
    SetHandlers(kBeeperHandlers, count(kBeeperHandlers));
    AddCell(u"0", 0);
    UnitSubAgentLog(this, kUnitSuccess, "Beeper -  MIB tree initialized");
}

CTerminalCfgAccess::CTerminalCfgAccess() : CUnitSubAgentAccess(groupRoot(u"15.11")) {}

void CTerminalCfgAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"15.11"));
    SetHandlers(kTerminalCfgHandlers, count(kTerminalCfgHandlers));
    AddCell(u"1.0", 0);
    AddCell(u"3.0", 1);
    AddCell(u"8.0", 2);
    UnitSubAgentLog(this, kUnitSuccess, "TerminalCfg - MIB tree initialized \r\n");
}

CKeyPadAccess::CKeyPadAccess() : CUnitSubAgentAccess(groupRoot(u"15.12")) {}

void CKeyPadAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"15.12"));
    SetHandlers(kKeyPadHandlers, count(kKeyPadHandlers));
    AddCell(u"1.0", 0);
    AddCell(u"2.0", 1);
    AddCell(u"3.0", 2);
    UnitSubAgentLog(this, kUnitSuccess, "KeyPad - MIB tree initialized\r\n");
}

CDisplayAccess::CDisplayAccess() : CUnitSubAgentAccess(groupRoot(u"15.13")) {}

void CDisplayAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"15.13"));
    SetHandlers(kDisplayHandlers, count(kDisplayHandlers));
    AddCell(u"1.0", 0);
    AddCell(u"3.0", 1);
    AddCell(u"2.0", 2);
    // The heater's object exists only on a device that reports one now.
    if (unitpal::PALDISPIsHeaterInstalled() >= 0) AddCell(u"4.0", 3);
    UnitSubAgentLog(this, kUnitSuccess, "Display - MIB tree initialized\r\n");
}

CWinCETerAccess::CWinCETerAccess() : CUnitSubAgentAccess(groupRoot(u"15.501")) {}

void CWinCETerAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"15.501"));
    SetHandlers(kWinCETerHandlers, count(kWinCETerHandlers));
    const ULONG row[] = {0};
    auto dateTime = HandlerEntries(0, 2);
    // One row and two columns. Without a column list the cells come out as 2.1.0 for the date and
    // 2.2.0 for the time, matching entries 0 and 1; the batteries below get 5.1.0 and 5.2.0 from
    // entries 2 and 3 in the same way.
    BuildMibTreeTable(1, 2, row, dateTime.get(), u"2.1.0", nullptr, 2);
    auto batteries = HandlerEntries(2, 2);
    BuildMibTreeTable(1, 2, row, batteries.get(), u"5.1.0", nullptr, 2);
    AddCell(u"4.1.0", 4);
    UnitSubAgentLog(this, kUnitSuccess, "WinCETer - MIB tree initialized\r\n");
}

CSerialAccess::CSerialAccess() : CUnitSubAgentAccess(groupRoot(u"10.7.3")) {
    copyText(m_keyPath, kPathSize, u"\\Software\\Travenor\\WQS\\SerialPort");
    copyText(m_eom1Name, kNameSize, u"EOM1");
    copyText(m_eom2Name, kNameSize, u"EOM2");
    copyText(m_somName, kNameSize, u"SOM");
    copyText(m_xonName, kNameSize, u"XON");
    copyText(m_xoffName, kNameSize, u"XOFF");
}

void CSerialAccess::Initialize(const char16_t*) {
    m_rowCount = 1;
    m_rowIndexes = std::make_unique<ULONG[]>(1);
    // The single row is number 2. It becomes the last part of each serial OID and, through
    // PortKey, the name of the registry subkey.
    m_rowIndexes[0] = 2;
}

void CSerialAccess::InitMibTree(const char16_t*) {
    setOID(groupRoot(u"10.7.3"));
    SetHandlers(kSerialHandlers, count(kSerialHandlers));
    ULONG columns[18];
    // Columns run from 2 to 19, so entry k of the handler table serves column k + 2: baud rate is
    // 2, XOFF is 19.
    for (int k = 0; k < 18; ++k) columns[k] = static_cast<ULONG>(k + 2);
    auto entries = HandlerEntries(0, 18);
    BuildMibTreeTable(static_cast<int>(m_rowCount), 18, m_rowIndexes.get(), entries.get(), u"2.1.2.2", columns, 2);
    UnitSubAgentLog(this, kUnitSuccess, "Serial - MIB tree initialized\r\n");
}

// Takes the last sub-identifier as the port, which getIDAt finds at index countSubIDs() because it
// counts from 1. For 10.7.3.2.1.5.2 that is 2, and the key is m_keyPath followed by \2. A missing
// or empty OID gives port 0.
std::u16string CSerialAccess::PortKey(const tvr_SnmpVarBind& vb) const {
    const tvr_SnmpOID* oid = vb.getOID();
    const ULONG port = oid != nullptr && oid->countSubIDs() > 0 ? oid->getIDAt(oid->countSubIDs()) : 0;
    std::u16string key(m_keyPath);
    key += u'\\';
    key += tvr::str::fromUtf8(tvr::str::formatNarrow("%u", static_cast<unsigned>(port)));
    return key;
}

CUnitSubAgent::CUnitSubAgent() : CSubAgent(kTimeoutMs) {}

void CUnitSubAgent::Initialize(const char16_t* mib, const char16_t*, const char16_t*, DWORD) {
    TVRLogEvent(kUnitInfo, 0, 0);
    // Once only: the groups of a first call may be registered already.
    if (!m_access.empty()) {
        TVRLogString(kUnitWarning, "CUnitSubAgent::Initialize - already initialized");
        return;
    }
    try {
        // Room for all six is taken here, so the push_backs below never reallocate and the
        // vector's only allocation failure is turned into E_NO_MEMORY. A seventh group needs a
        // larger number.
        m_access.reserve(6);
    } catch (const std::bad_alloc&) {
        RaiseException(CUnitSubAgentAccess::E_NO_MEMORY, 0, 0, nullptr);
    }
    // The order of these lines fixes the index that group() takes: 0 is the beeper, 5 the serial
    // group.
    m_access.push_back(make<CBeeperAccess>());
    m_access.push_back(make<CTerminalCfgAccess>());
    m_access.push_back(make<CKeyPadAccess>());
    m_access.push_back(make<CDisplayAccess>());
    m_access.push_back(make<CWinCETerAccess>());
    m_access.push_back(make<CSerialAccess>());
    TVRLogEvent(kUnitSuccess, 0, 0);
    // Only mib comes from the caller; the names are fixed here, which is why StartUnitSubAgent can
    // pass null for them.
    CSubAgent::Initialize(mib, u"UnitSubAgent", u"Unit Sub-Agent", 1);
}

// The sub-agent keeps ownership of the group returned; an index outside the list, or a call before
// Initialize, gives null.
CSubAgentAccess* CUnitSubAgent::group(int index) const {
    return index >= 0 && index < static_cast<int>(m_access.size()) ? m_access[static_cast<std::size_t>(index)].get()
                                                                    : nullptr;
}

std::unique_ptr<CUnitSubAgent> MakeUnitSubAgent() { return std::make_unique<CUnitSubAgent>(); }

void StartUnitSubAgent(CUnitSubAgent& agent) { agent.Initialize(nullptr, nullptr, nullptr, 1); }
