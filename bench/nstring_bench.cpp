// The N-string conversion of "CA02": one set (parameter to N-string) and
// one query (N-string back to the parameter), without the router's time.
#include "bench_main.h"
#include "kwal_conversion.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void setCA02(benchmark::State& state) {
    const tvrcom::kwal::Table& table = *tvrcom::kwal::tableFor('A');
    std::string nstring;
    for (auto _ : state) {
        auto result = tvrcom::kwal::toNString(table, "02", nstring);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(nstring.data());
    }
}
BENCHMARK(setCA02)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

void queryCA02(benchmark::State& state) {
    const tvrcom::kwal::Table& table = *tvrcom::kwal::tableFor('A');
    std::string param;
    for (auto _ : state) {
        auto result = tvrcom::kwal::fromNString(table, "1NNN002NNNNNN1", param);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(param.data());
    }
}
BENCHMARK(queryCA02)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

}  // namespace

TVR_BENCHMARK_MAIN()
