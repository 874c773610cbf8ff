// Registry calls between this process and the platform server of a fresh
// device root: a get (RegQueryValueExW of a DWORD and of a string; answered
// from the read cache while nothing changes, and with the cache off from
// the server), a set (RegSetValueExW, journalled before the answer), an
// open/close and a typed read by path (RegGetValueW).
#include "bench_main.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

void BM_GetDwordFromServer(benchmark::State& state) {
    HKEY key = fixture().key;
    tvr::plat::setRegistryReadCache(false);
    for (auto _ : state) {
        DWORD value = 0, size = 4, type = 0;
        if (RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(value);
    }
    tvr::plat::setRegistryReadCache(true);
}
BENCHMARK(BM_GetDwordFromServer)->Repetitions(5)->ReportAggregatesOnly(true);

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
    fixture();
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Bench", 0, KEY_READ, &key) != 0)
            state.SkipWithError("open failed");
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenClose)->Repetitions(5)->ReportAggregatesOnly(true);

// A typed read of a DWORD by its key's path from a root key, as the device's
// programs read their settings.
void BM_GetValueByPath(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        DWORD value = 0, size = 4, type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Bench", u"Number", RRF_RT_REG_DWORD, &type, &value,
                         &size) != 0)
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetValueByPath)->Repetitions(5)->ReportAggregatesOnly(true);

// The key at path, created and, when new, filled with the DWORD values
// "Value0" .. "Value<count-1>" (each its own number); null on failure.
HKEY filledKey(const std::u16string& path, std::size_t count) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != 0)
        return nullptr;
    for (std::size_t i = 0; disposition == REG_CREATED_NEW_KEY && i < count; ++i) {
        const std::u16string name = u"Value" + tvr::str::fromUtf8(std::to_string(i));
        const auto value = static_cast<DWORD>(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0) {
            RegCloseKey(key);
            return nullptr;
        }
    }
    return key;
}

// Sets of new values into a key that already holds state.range(0) values:
// the rate at 1 000 and at 100 000 values should be about the same.
constexpr std::size_t kLargeKeySizes[] = {1000, 100000};
void BM_SetIntoLargeKey(benchmark::State& state) {
    fixture();  // the bench's own device root, also when run alone
    const auto count = static_cast<std::size_t>(state.range(0));
    HKEY key = filledKey(u"Software\\Travenor\\Large" + tvr::str::fromUtf8(std::to_string(count)), count);
    if (key == nullptr) {
        state.SkipWithError("create or fill failed");
        return;
    }
    auto set = [&](const std::string& name, DWORD value) {
        const std::u16string wide = tvr::str::fromUtf8(name);
        return RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == 0;
    };
    static std::size_t next = 0;
    for (auto _ : state) {
        if (!set("Added" + std::to_string(next++), 1)) state.SkipWithError("set failed");
    }
    state.counters["sets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    RegCloseKey(key);
}
BENCHMARK(BM_SetIntoLargeKey)
    ->Arg(kLargeKeySizes[0])
    ->Arg(kLargeKeySizes[1])
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same sets into the two keys above in turns of 200, so that a load
// that comes and goes on the machine weighs on both alike: the ratio of
// the two rates is printed (flat is near 1).
void BM_SetRateRatio(benchmark::State& state) {
    fixture();
    HKEY keys[2] = {};
    for (int k = 0; k < 2; ++k) {
        const std::u16string path =
            u"Software\\Travenor\\Large" + tvr::str::fromUtf8(std::to_string(kLargeKeySizes[k]));
        keys[k] = filledKey(path, kLargeKeySizes[k]);  // already filled when BM_SetIntoLargeKey ran
        if (keys[k] == nullptr) {
            state.SkipWithError("create or fill failed");
            return;
        }
    }
    constexpr int kTurn = 200;
    std::vector<double> turns[2];  // seconds per turn, by key
    static std::size_t next = 0;
    int turn = 0;
    for (auto _ : state) {
        // Either key first in turn, so that neither always follows the other.
        for (int k : {turn % 2, 1 - turn % 2}) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kTurn; ++i) {
                const std::u16string name = u"Turn" + tvr::str::fromUtf8(std::to_string(next++));
                const DWORD value = 1;
                if (RegSetValueExW(keys[k], name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0)
                    state.SkipWithError("set failed");
            }
            turns[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        ++turn;
    }
    for (HKEY key : keys) RegCloseKey(key);
    // Medians: a compaction of the whole registry (shared by both keys)
    // lands in one turn, whichever key it was.
    const auto rate = [&](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return kTurn / v[v.size() / 2];
    };
    const double small = rate(turns[0]), large = rate(turns[1]);
    state.counters["ratio"] = large / small;
    std::printf("sets per second (median of turns of %d): %.0f at %zu values, %.0f at %zu values, ratio %.2f\n",
                kTurn, small, kLargeKeySizes[0], large, kLargeKeySizes[1], large / small);
}
BENCHMARK(BM_SetRateRatio)->Iterations(41)->UseRealTime();

// A server restart under a key of 100 000 values: the time from the first
// call after the server ended to the answer of the first get (the new
// server loads the whole store before it answers). The target on this
// machine is 2 s; the figure and the verdict are printed.
void BM_FirstGetAfterRestart(benchmark::State& state) {
    fixture();
    constexpr std::size_t kValues = 100000;
    const std::u16string path = u"Software\\Travenor\\Restart";
    if (HKEY key = filledKey(path, kValues)) {
        RegCloseKey(key);
    } else {
        state.SkipWithError("create or fill failed");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        if (!tvr::plat::testing::stopPlatformServer()) {
            state.SkipWithError("the server did not end");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        HKEY key = nullptr;
        DWORD value = 0, size = 4;
        const bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == 0 &&
                        RegQueryValueExW(key, u"Value99999", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                         &size) == 0 &&
                        value == 99999;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        RegCloseKey(key);
        if (!ok) state.SkipWithError("first get failed");
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
    }
    state.counters["worst_ms"] = worst * 1000;
    std::printf("first get after a restart with %zu values: worst %.0f ms (target 2000 ms): %s\n", kValues,
                worst * 1000, worst <= 2.0 ? "within" : "OVER");
}
BENCHMARK(BM_FirstGetAfterRestart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

TVR_BENCHMARK_MAIN()
