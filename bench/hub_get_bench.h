// One SNMP GET of an OID through the hub on 127.0.0.1 per iteration, timed
// at the client; the median in microseconds as the counter "median_us".
#pragma once

#include "tvr_SnmpPDU.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

inline void GetThroughHubLoop(benchmark::State& state, unsigned short port, const char16_t* oid) {
    tvr_SnmpTarget target(u"127.0.0.1", 0, port);
    target.setInitialTimeout(30000);
    target.setRetryCount(0);
    UDPProvider socket;
    std::vector<double> times;
    for (auto _ : state) {
        auto pdu = std::make_unique<tvr_SnmpRRPDU>();
        pdu->setType(SNMP_PDU_GET);
        tvr_SnmpMsg msg(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(u"rovame"));
        auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid));
        b->bindNull();
        msg.addVarBind(std::move(b));
        const auto start = std::chrono::steady_clock::now();
        auto answer = target.sendAndWait(msg, socket.getSocket());
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (answer == nullptr) {
            state.SkipWithError("no answer");
            return;
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["median_us"] = times[times.size() / 2];
}
