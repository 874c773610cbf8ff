// Data grids: MatchGrids per 20-character label with 1, 5 and 20 grids
// (only the last accepts it, so every grid runs), beside glibc's regexec on
// the same patterns and label as a reference ratio.
#include "bench_main.h"
#include "AdcDataPacket.h"
#include "IAdcFilterGrids.h"
#include "ratio_reporter.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace devicelib::packet;

// Created by main once both servers are registered and released before their modules are freed.
// OursMatchGrids relies on it being set.
IAdcFilterGrids* g_grids = nullptr;
const std::string kLabel = "AB1234567890CDEFGH42";  // 20 characters

// n patterns; only the last matches the label.
std::vector<std::string> patterns(int n) {
    // For n = 5 this gives ^Z0 to ^Z3 and then the AB pattern; for n = 1 the loop adds nothing and
    // the AB pattern stands alone. The Z patterns fail on the label's first character, so added
    // grids measure quick rejections, not long partial matches.
    std::vector<std::string> p;
    for (int i = 0; i < n - 1; ++i) p.push_back("^Z" + std::to_string(i) + "([0-9]+)[A-Z]*$");
    // On kLabel the groups take 1234567890, CDEFGH and 42, which with the leading AB make up the
    // 20 characters.
    p.push_back("^AB([0-9]+)([A-Z]+)([0-9]{2})$");
    return p;
}

std::vector<BYTE> packet() {
    // Zero-filled, so header fields not written below stay 0. All three length fields get the
    // label's 20 bytes.
    std::vector<BYTE> p(kHeaderSize + kLabel.size(), 0);
    devicelib::writeLe32(&p[kFormat], 1);
    devicelib::writeLe32(&p[kBodyLength], DWORD(kLabel.size()));
    devicelib::writeLe32(&p[kDataType], kDataTypeAscii);
    devicelib::writeLe32(&p[kIdAndDataLength], DWORD(kLabel.size()));
    devicelib::writeLe32(&p[kDataLength], DWORD(kLabel.size()));
    std::copy(kLabel.begin(), kLabel.end(), p.begin() + kHeaderSize);
    return p;
}

void OursMatchGrids(benchmark::State& state) {
    std::string text;
    // Joins the grids with semicolons, each with the same output part naming group 2 and then
    // group 1. Every pattern must therefore have at least two groups in the AB case; the Z
    // patterns have one but never match this label.
    for (const std::string& p : patterns(int(state.range(0)))) text += (text.empty() ? "" : ";") + p + "=>\\2\\1";
    if (g_grids->CompileGrids(tvr::str::fromUtf8(text).c_str()) != S_OK) {
        state.SkipWithError("grids do not compile");
        return;
    }
    const std::vector<BYTE> in = packet();
    std::vector<BYTE> out(4 * in.size());
    for (auto _ : state) {
        // The call takes the length by address, so it is set to the full buffer size again in each
        // pass.
        DWORD length = DWORD(out.size());
        if (g_grids->MatchGrids(in.data(), DWORD(in.size()), out.data(), &length) != S_OK) {
            state.SkipWithError("label rejected");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(OursMatchGrids)->Arg(1)->Arg(5)->Arg(20);

void GlibcRegexec(benchmark::State& state) {
    std::vector<regex_t> compiled;
    for (const std::string& p : patterns(int(state.range(0)))) {
        compiled.emplace_back();
        regcomp(&compiled.back(), p.c_str(), REG_EXTENDED);
    }
    // Room for the whole match and nine groups; the AB pattern fills the first four entries.
    regmatch_t found[10];
    for (auto _ : state) {
        // Stops at the first match, as a grid list would. The matching pattern is last, so all n
        // expressions are run in each pass.
        for (regex_t& re : compiled)
            if (regexec(&re, kLabel.c_str(), 10, found, 0) == 0) break;
        benchmark::DoNotOptimize(found);
    }
    for (regex_t& re : compiled) regfree(&re);
}
BENCHMARK(GlibcRegexec)->Arg(1)->Arg(5)->Arg(20);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        std::vector<HMODULE> modules;
        bool registered = true;
        for (const char16_t* name : {u"RxMatch.dll", u"IAdcFilterGrid.dll"}) {
            HMODULE m = LoadLibraryW(name);
            auto reg = m ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
            // Once one server fails, registered stays false and later ones are not registered, but
            // each module that loaded is still kept for the FreeLibrary loop below.
            registered = registered && reg != nullptr && reg() == S_OK;
            if (m) modules.push_back(m);
        }
        if (!registered || CoCreateInstance(CLSID_ADCDataGrids, nullptr, CLSCTX_INPROC_SERVER, IID_IAdcFilterGrids,
                                            reinterpret_cast<void**>(&g_grids)) != S_OK) {
            std::fputs("datagrid_bench: the grid servers cannot be registered\n", stderr);
            status = 1;
        } else {
            // The names must equal those Google Benchmark builds from function and Arg, such as
            // OursMatchGrids/5 with GlibcRegexec/5. A new Arg needs an entry here to get a ratio.
            std::vector<tvrbench::RatioReporter::Pair> pairs;
            for (const char* n : {"1", "5", "20"})
                pairs.push_back({std::string("OursMatchGrids/") + n,
                                 std::string("GlibcRegexec/") + n,
                                 std::string("glibc/ours ") + n + " grids"});
            tvrbench::RatioReporter reporter(pairs, false);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            reporter.print();
            // The object goes before the modules, since its code lives in one of them.
            g_grids->Release();
        }
        for (HMODULE m : modules) FreeLibrary(m);
        CoFreeUnusedLibraries();
        tvr::plat::testing::stopPlatformServer();
    }
    benchmark::Shutdown();
    return status;
}
