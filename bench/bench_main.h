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

#include <cstdio>
#include <cstring>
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

// The library's options, answered as every tool answers its command line:
// --help (the library's own) and -h list them with exit status 0; an
// option the library does not take is named with the usage on standard
// error and exit status 2. Returns -1 when the benchmark goes on.
inline int Initialize(int* argc, char** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0) {
            ::benchmark::PrintDefaultHelp();
            return 0;
        }
    }
    ::benchmark::Initialize(argc, argv);
    if (*argc <= 1) return -1;
    const char* name = std::strrchr(argv[0], '/') != nullptr ? std::strrchr(argv[0], '/') + 1 : argv[0];
    std::fprintf(stderr,
                 "%s: unknown option \"%s\"\n"
                 "usage: %s [--benchmark_filter=REGEX] [--benchmark_repetitions=N] [--benchmark_format=console|json|csv]\n"
                 "       [--benchmark_out=FILE] [--benchmark_min_time=SECONDS] ... (--help lists every option)\n",
                 name, argv[1], name);
    return 2;
}

}  // namespace tvr::bench

#define TVR_BENCHMARK_MAIN()                                                        \
    int main(int argc, char** argv) {                                               \
        ::benchmark::AddCustomContext("processors", ::tvr::bench::AllowedProcessors()); \
        if (const int answered = ::tvr::bench::Initialize(&argc, argv); answered >= 0) \
            return answered;                                                        \
        ::benchmark::RunSpecifiedBenchmarks();                                      \
        ::benchmark::Shutdown();                                                    \
        return 0;                                                                   \
    }
