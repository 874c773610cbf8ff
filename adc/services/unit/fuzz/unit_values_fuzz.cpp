// libFuzzer target: the Unit sub-agent's text values. The first byte picks
// the road: date-time texts through GetSetDateTime (set, get, undo), the
// control-character text form (the read form of any text, and the written
// form reading back to itself), or the serial byte settings through their
// handlers (set, get, undo) against the registry of the run's device root
// (TVR_DEVICE_ROOT, set by tools/fuzz-unit-values).
#include "ControlText.h"
#include "UnitGroups.h"
#include "UnitHandlers.h"

#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr char16_t kSerialKey[] = u"\\Software\\Travenor\\WQS\\SerialPort\\2";

void writeByte(const char16_t* name, BYTE value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        std::abort();
    RegSetValueExW(key, name, 0, REG_BINARY, &value, 1);
    RegCloseKey(key);
}

struct Groups {
    CTerminalCfgAccess terminal;
    CWinCETerAccess winceter;
    CSerialAccess serial;
    Groups() {
        for (CUnitSubAgentAccess* g : {static_cast<CUnitSubAgentAccess*>(&terminal),
                                       static_cast<CUnitSubAgentAccess*>(&winceter),
                                       static_cast<CUnitSubAgentAccess*>(&serial)}) {
            g->Initialize(nullptr);
            g->InitMibTree(nullptr);
        }
    }
};

Groups* groups = nullptr;

// Set, get and undo of one object with the octets as its value.
void roundOf(CUnitSubAgentAccess& group, const char16_t* relative, const std::string& octets) {
    const tvr_SnmpOID oid(group.getOID(), tvr_SnmpOID(relative));
    for (const int op : {SNMP_OP_QUERY, SNMP_OP_SET, SNMP_OP_GET, SNMP_OP_CLEANUP}) {
        tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>());
        auto vb = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid));
        vb->bindOctStr(reinterpret_cast<const BYTE*>(octets.data()), static_cast<int>(octets.size()));
        msg.getPDU()->addVarBind(std::move(vb));
        tvr_SnmpVarBind& first = *msg.getPDU()->getVarBind(1);
        switch (op) {
        case SNMP_OP_QUERY: group.query(msg, first, tvr_SnmpOID(), 1); break;
        case SNMP_OP_SET: group.set(msg, first, tvr_SnmpOID(), 1); break;
        case SNMP_OP_GET: group.get(msg, first, tvr_SnmpOID(), 1); break;
        default: group.cleanup(msg, first, tvr_SnmpOID(), 1, CLEANUP_UNDO); break;
        }
    }
    if (group.PendingUndoCount() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    groups = new Groups;
    const std::pair<const char16_t*, BYTE> bytes[] = {{u"SOM", 2}, {u"EOM1", 13}, {u"EOM2", 10}, {u"XON", 17},
                                                      {u"XOFF", 19}};
    for (const auto& [name, value] : bytes) writeByte(name, value);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (data[0] % 3) {
    case 0: {
        static const char16_t* const kDates[] = {u"1.0"};
        const DateTimeMode mode = static_cast<DateTimeMode>(data[1] % 3);
        std::u16string text;
        for (const char c : rest) text += static_cast<char16_t>(static_cast<unsigned char>(c));
        SYSTEMTIME t{};
        // The year is written without padding, so a parsed text reads back
        // as it came only for four-digit years (and always in time mode).
        if (ParseDateTimeText(mode, text, t) == 0 && (mode == kTimeOnly || (t.wYear >= 1000 && t.wYear <= 9999)) &&
            DateTimeText(mode, t) != text)
            std::abort();
        if (mode == kDateAndTime) roundOf(groups->terminal, kDates[0], rest);
        else roundOf(groups->winceter, mode == kDateOnly ? u"2.1.0" : u"2.2.0", rest);
        break;
    }
    case 1: {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                          static_cast<unsigned char>(rest[i + 1]) << 8);
        UnescapeControlText(text);
        if (UnescapeControlText(EscapeControlText(text)) != text) std::abort();
        break;
    }
    default: {
        static const char16_t* const kColumns[] = {u"2.1.11.2", u"2.1.12.2", u"2.1.13.2", u"2.1.18.2", u"2.1.19.2"};
        roundOf(groups->serial, kColumns[data[1] % 5], rest);
        break;
    }
    }
    return 0;
}
