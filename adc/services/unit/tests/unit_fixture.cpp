/*
 * Prepares a device and six object groups for each test and runs single requests against them.
 * SetUp writes the settings first, restarts the platform library's power part and only then builds
 * the groups and their trees. run packs the bindings into a new message kept in `last`, picks the
 * group by the first OID and calls the operation; number, text and isNull then read the answer
 * from that message. The registry helpers go round the groups, so a test can compare what a
 * handler did with what is stored.
 */
#include "unit_fixture.h"

#include "tvr/sim/device_state.h"

namespace unit_test {

namespace {
constexpr char16_t kTimeouts[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";

HKEY openKey(HKEY root, const char16_t* key) {
    // Creates the key if it is missing, which is why the two readers below open keys themselves: a
    // read must not make the key whose absence a test checks.
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    return k;
}
}  // namespace

void UnitTest::SetUp() {
    writeDword(kTimeouts, u"BattSystemIdle", 60);
    writeDword(kTimeouts, u"BattUserIdle", 48);
    writeDword(kTimeouts, u"BattSuspend", 60);
    HKEY backlight = openKey(HKEY_CURRENT_USER, u"ControlPanel\\BackLight");
    const DWORD thirty = 30;
    RegSetValueExW(backlight, u"BatteryTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&thirty), 4);
    RegCloseKey(backlight);
    writeDword(u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", 2);
    keyboard_ = std::make_unique<tvr::sim::DriverEvent>(tvr::sim::kKeypadTypeEvent);
    // An earlier case in the same process may have left the library initialised, so it is ended
    // first and that result is ignored. The initialisation must follow the registry writes above,
    // whose values it needs.
    pal(u"PALPWRTerm");
    ASSERT_EQ(pal(u"PALPWRInit"), 0);

    groups_.push_back(std::make_unique<CBeeperAccess>());
    groups_.push_back(std::make_unique<CTerminalCfgAccess>());
    groups_.push_back(std::make_unique<CKeyPadAccess>());
    groups_.push_back(std::make_unique<CDisplayAccess>());
    groups_.push_back(std::make_unique<CWinCETerAccess>());
    groups_.push_back(std::make_unique<CSerialAccess>());
    for (auto& g : groups_) {
        // Initialize before InitMibTree: the serial group's tree is built from the row list that
        // Initialize allocates.
        g->Initialize(nullptr);
        g->InitMibTree(nullptr);
    }
}

CUnitSubAgentAccess& UnitTest::groupOf(const std::u16string& oid) {
    const tvr_SnmpOID full(tvr_SnmpOID(u"1.3.6.1.4.1.32473"), tvr_SnmpOID(oid.c_str()));
    for (auto& g : groups_)
        if (full.inFamily(g->getOID())) return *g;
    ADD_FAILURE() << "no group for " << tvr::str::toUtf8(oid);
    // A reference has to be returned even when no group matches; the failure is already recorded,
    // so the first group merely stands in.
    return *groups_.front();
}

tvr_SnmpStatus UnitTest::run(int op, std::vector<Binding> bindings, tvr_SnmpCleanupType type) {
    // Replaces the previous message, so references obtained from answer() before this call are no
    // longer valid.
    last = std::make_unique<tvr_SnmpMsg>(std::make_unique<tvr_SnmpRRPDU>());
    const tvr_SnmpOID base(u"1.3.6.1.4.1.32473");
    for (auto& b : bindings) {
        auto vb = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(base, tvr_SnmpOID(b.oid.c_str())));
        if (b.value) vb->setVar(std::move(b.value));
        else vb->bindNull();
        last->getPDU()->addVarBind(std::move(vb));
    }
    // Only the first binding chooses the group, and the list must not be empty. Its value has been
    // moved into the message by now, but its oid is still intact.
    CUnitSubAgentAccess& g = groupOf(bindings.front().oid);
    tvr_SnmpVarBind& vb = answer(1);
    switch (op) {
    case SNMP_OP_GET: return g.get(*last, vb, tvr_SnmpOID(), 1);
    case SNMP_OP_GETNEXT: return g.getNext(*last, vb, tvr_SnmpOID(), 1);
    case SNMP_OP_QUERY: return g.query(*last, vb, tvr_SnmpOID(), 1);
    case SNMP_OP_SET: return g.set(*last, vb, tvr_SnmpOID(), 1);
    case SNMP_OP_CLEANUP: return g.cleanup(*last, vb, tvr_SnmpOID(), 1, type);
    default: return g.DoOidLookups(op, *last, vb, tvr_SnmpOID(), 1, type);
    }
}

LONG UnitTest::number(int position) {
    auto* v = dynamic_cast<tvr_SnmpInt32*>(answer(position).getVar());
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(v != nullptr ? v->getType() : 0, SNMP_TYPE_INTEGER);
    // Returned after a recorded failure, so that the test goes on instead of following a null
    // pointer.
    return v != nullptr ? v->getValue() : -99999;
}

std::string UnitTest::text(int position) {
    auto* v = dynamic_cast<tvr_SnmpOctStr*>(answer(position).getVar());
    EXPECT_NE(v, nullptr);
    return v != nullptr ? std::string(reinterpret_cast<const char*>(v->data()), v->getLength()) : "<none>";
}

bool UnitTest::isNull(int position) {
    const tvr_SnmpVar* v = answer(position).getVar();
    return v == nullptr || v->getType() == SNMP_TYPE_NULL;
}

void UnitTest::writeDword(const char16_t* key, const char16_t* name, DWORD value, DWORD type) {
    HKEY k = openKey(HKEY_LOCAL_MACHINE, key);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(k);
}

void UnitTest::writeBytes(const char16_t* key, const char16_t* name, const std::string& bytes) {
    HKEY k = openKey(HKEY_LOCAL_MACHINE, key);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

bool UnitTest::readDword(const char16_t* key, const char16_t* name, DWORD& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD size = 4, type = 0;
    const LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS;
}

std::string UnitTest::readBytes(const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    // Holds at most 16 bytes; a longer value makes the query fail and reads as "<no value>". The
    // marker texts let a comparison show whether the key or the value was absent.
    BYTE data[16] = {};
    DWORD size = sizeof data, type = 0;
    const LONG e = RegQueryValueExW(k, name, nullptr, &type, data, &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? std::string(reinterpret_cast<const char*>(data), size) : "<no value>";
}

}  // namespace unit_test
