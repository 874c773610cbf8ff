// The benchmarks' main: Google Benchmark's, with the processors this
// process may run on in the report's context. The benches that time
// hand-offs between processes depend on it: on a virtual machine, waking
// a thread on an idle processor costs far more than on a busy one, so a
// run on two processors and a run on eight differ in their tails (run
// them under `taskset -c 0,1` for the two-processor figures).
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <string>

namespace tvr::bench {

// "2 of 8 (0,1)": the processors of this process's affinity mask among
// those online.
inline std::string AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
    std::string list;
    int count = 0, total = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        ++count;
        total = cpu + 1;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::to_string(count) + " of " + std::to_string(online > total ? online : total) + " (" + list + ")";
}

}  // namespace tvr::bench

#define TVR_BENCHMARK_MAIN()                                                        \
    int main(int argc, char** argv) {                                               \
        ::benchmark::AddCustomContext("processors", ::tvr::bench::AllowedProcessors()); \
        ::benchmark::Initialize(&argc, argv);                                       \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;         \
        ::benchmark::RunSpecifiedBenchmarks();                                      \
        ::benchmark::Shutdown();                                                    \
        return 0;                                                                   \
    }
