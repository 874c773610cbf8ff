// The net-snmp side of the GET benchmarks: GETs of sysUpTime.0 through a
// net-snmp session to an agent on 127.0.0.1:port, skipped with a reason
// when the agent or the session is not there.
#pragma once

#include "snmp_codec_netsnmp.h"

#include <benchmark/benchmark.h>

namespace netsnmpbench {

inline void RunSessionGets(benchmark::State& state, bool agentUp, int port) {
    if (!agentUp) {
        state.SkipWithError("snmpd is not available");
        return;
    }
    Session session(port);
    if (!session.open()) {
        state.SkipWithError("net-snmp could not open a session");
        return;
    }
    for (auto _ : state) {
        if (!session.get()) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

}  // namespace netsnmpbench
