// Registry round trips between this process and the platform server of a
// fresh device root: a get (RegQueryValueExW of a DWORD and of a string),
// a set (RegSetValueExW, journalled before the answer) and an open/close.
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One device root and key for the whole run.
struct Fixture {
    tvr::plat::testing::ScopedDeviceRoot root;
    HKEY key = nullptr;
    Fixture() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        const DWORD value = 42;
        RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        const std::u16string text = u"\\Flash File Store\\Travenor\\config.xml";
        RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
    }
    ~Fixture() {
        RegCloseKey(key);
        tvr::plat::testing::stopPlatformServer();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GetDword(benchmark::State& state) {
    HKEY key = fixture().key;
    for (auto _ : state) {
        DWORD value = 0, size = 4, type = 0;
        if (RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetDword)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetString(benchmark::State& state) {
    HKEY key = fixture().key;
    char16_t buffer[128];
    for (auto _ : state) {
        DWORD size = sizeof buffer;
        if (RegQueryValueExW(key, u"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != 0)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_GetString)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SetDword(benchmark::State& state) {
    HKEY key = fixture().key;
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0)
            state.SkipWithError("set failed");
    }
}
BENCHMARK(BM_SetDword)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenClose(benchmark::State& state) {
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Bench", 0, KEY_READ, &key) != 0)
            state.SkipWithError("open failed");
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenClose)->Repetitions(5)->ReportAggregatesOnly(true);

// Sets of new values into a key that already holds state.range(0) values:
// the rate at 1 000 and at 100 000 values should be about the same.
void BM_SetIntoLargeKey(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::u16string path = u"Software\\Travenor\\Large" + tvr::str::fromUtf8(std::to_string(count));
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    auto set = [&](const std::string& name, DWORD value) {
        const std::u16string wide = tvr::str::fromUtf8(name);
        return RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == 0;
    };
    if (disposition == REG_CREATED_NEW_KEY) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!set("Value" + std::to_string(i), static_cast<DWORD>(i))) {
                state.SkipWithError("fill failed");
                RegCloseKey(key);
                return;
            }
        }
    }
    static std::size_t next = 0;
    for (auto _ : state) {
        if (!set("Added" + std::to_string(next++), 1)) state.SkipWithError("set failed");
    }
    state.counters["sets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    RegCloseKey(key);
}
BENCHMARK(BM_SetIntoLargeKey)->Arg(1000)->Arg(100000)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
