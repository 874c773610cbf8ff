// The Unit sub-agent's handlers in process, without the master: a GET of the
// keypad type (the platform library and its registry read), the serial baud
// rate (two registry calls), the date and time (the device clock) and the
// main battery text, each a whole request through the group's access
// object. run-agent-bench --unit measures the same keypad GET through
// SnmpHub.
#include "bench_main.h"
#include "UnitGroups.h"

#include "tvr_SnmpPDU.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void writeDword(const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

template <class Group>
void getOf(benchmark::State& state, const char16_t* relative) {
    tvr::plat::testing::ScopedDeviceRoot root;
    writeDword(u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", 3);
    writeDword(u"\\Software\\Travenor\\WQS\\SerialPort\\2", u"Baud", 7);
    for (const char16_t* n : {u"BattSystemIdle", u"BattUserIdle", u"BattSuspend"})
        writeDword(u"System\\CurrentControlSet\\Control\\Power\\Timeouts", n, 60);
    Group group;
    group.Initialize(nullptr);
    group.InitMibTree(nullptr);
    const tvr_SnmpOID oid(group.getOID(), tvr_SnmpOID(relative));
    for (auto _ : state) {
        tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>());
        msg.getPDU()->addVarBind(std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid)));
        if (group.get(msg, *msg.getPDU()->getVarBind(1), tvr_SnmpOID(), 1) != 0) state.SkipWithError("get failed");
        benchmark::DoNotOptimize(msg);
    }
}

void BM_UnitGetKeypadType(benchmark::State& s) { getOf<CKeyPadAccess>(s, u"3.0"); }
void BM_UnitGetSerialBaud(benchmark::State& s) { getOf<CSerialAccess>(s, u"2.1.2.2"); }
void BM_UnitGetDateTime(benchmark::State& s) { getOf<CTerminalCfgAccess>(s, u"1.0"); }
void BM_UnitGetMainBattery(benchmark::State& s) { getOf<CWinCETerAccess>(s, u"5.1.0"); }

BENCHMARK(BM_UnitGetKeypadType);
BENCHMARK(BM_UnitGetSerialBaud);
BENCHMARK(BM_UnitGetDateTime);
BENCHMARK(BM_UnitGetMainBattery);

}  // namespace

TVR_BENCHMARK_MAIN()
