// The extension agents' own share of a request: SnmpExtensionQuery of
// DeviceInfoAgent's model text (LoadKVZPAL look-up and PALSysinfo call) and
// of LampAgent's light mode (a ping answered by a thread of this process
// playing StatLampMgr, then the shared memory under its mutex), in the
// process that loads them, as ExtAgentHost's request thread calls them.
#include "bench_main.h"
#include "DeviceInfoAgent.h"
#include "LampAgent.h"
#include "snmp_util.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/hal.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

void getOnce(benchmark::State& state, BOOL (*query)(BYTE, SnmpVarBindList*, LONG*, LONG*),
             const std::vector<UINT>& oid) {
    for (auto _ : state) {
        SnmpVarBind binding{};
        binding.name.ids = static_cast<UINT*>(snmp_mem_alloc(oid.size() * sizeof(UINT)));
        std::memcpy(binding.name.ids, oid.data(), oid.size() * sizeof(UINT));
        binding.name.count = static_cast<UINT>(oid.size());
        binding.value.type = ASN_NULL;
        SnmpVarBindList list{&binding, 1};
        LONG status = 0, index = 0;
        query(SNMP_EXTENSION_GET, &list, &status, &index);
        if (status != 0) state.SkipWithError("the get failed");
        snmp_oid_free(&binding.name);
        snmp_any_free(&binding.value);
    }
}

void BM_DeviceInfoModelGet(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    tvr::devinfoagent::init(0, &trap, &view);
    getOnce(state, tvr::devinfoagent::query, {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 2, 0});
}
BENCHMARK(BM_DeviceInfoModelGet)->UseRealTime();

void BM_LampModeGetWithPing(benchmark::State& state) {
    using namespace tvr::lampagent;
    tvr::plat::testing::ScopedDeviceRoot root;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShMemSize, kShMemName);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kAccessMutexName);
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, kPingEventName);
    HANDLE response = CreateEventW(nullptr, FALSE, FALSE, kPingResponseEventName);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread manager([&] {
        const HANDLE waits[2] = {stop, ping};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(response);
    });
    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    if (init(0, &trap, &view) == TRUE)
        getOnce(state, query, {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 2, 1});
    else
        state.SkipWithError("LampAgent did not start");
    close();
    SetEvent(stop);
    manager.join();
    for (HANDLE h : {mapping, mutex, ping, response, stop}) CloseHandle(h);
}
BENCHMARK(BM_LampModeGetWithPing)->UseRealTime();

}  // namespace

TVR_BENCHMARK_MAIN()
