// A console reporter that keeps each benchmark's time per iteration (the
// least over repetitions) and, at the end, prints the ratio of pairs: "<their>/<our> <what>: r", above 1
// when ours is faster. Used where our code is timed beside an outside
// implementation in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tvrbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        std::string ours;    // benchmark names as reported
        std::string theirs;
        std::string what;    // "net-snmp/ours <what>"
    };
    // realTime: compare wall-clock times (for exchanges that wait), else
    // processor times.
    RatioReporter(std::vector<Pair> pairs, bool realTime) : pairs_(std::move(pairs)), realTime_(realTime) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the fastest repetition counts: on a
        // shared machine it is the one other load disturbed least.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            const double t = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            const auto [at, added] = times_.emplace(r.benchmark_name(), t);
            if (!added && t < at->second) at->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const {
        for (const Pair& p : pairs_) {
            const auto ours = times_.find(p.ours);
            const auto theirs = times_.find(p.theirs);
            if (ours == times_.end() || theirs == times_.end() || ours->second <= 0) continue;
            std::printf("%s: %.2f (above 1: ours is faster)\n", p.what.c_str(), theirs->second / ours->second);
        }
    }

private:
    std::vector<Pair> pairs_;
    bool realTime_;
    std::map<std::string, double> times_;
};

}  // namespace tvrbench
