// One SNMP GET of an OID through the hub on 127.0.0.1 per iteration, timed
// at the client; the median in microseconds as the counter "median_us",
// and the hub's own share of each round trip (from the request reaching
// its socket to the answer leaving it, from the kernel's loopback time
// stamps) as "server_median_us" and "server_p99_us".
#pragma once

#include "snmp/loopback_stamps.h"
#include "snmp/snmp_request.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

inline void GetThroughHubLoop(benchmark::State& state, unsigned short port, const char16_t* oid) {
    tvr::bench::RequestShape shape;
    shape.community = "rovame";
    std::uint32_t arc = 0;
    bool digits = false;
    for (const char16_t* c = oid; *c != 0; ++c) {
        if (*c == u'.') {
            if (digits) shape.oid.push_back(arc);
            arc = 0;
            digits = false;
        } else {
            arc = arc * 10 + static_cast<std::uint32_t>(*c - u'0');
            digits = true;
        }
    }
    if (digits) shape.oid.push_back(arc);
    std::size_t idAt = 0;
    std::vector<std::uint8_t> request = tvr::bench::encodeRequest(shape, idAt);

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (s >= 0) ::close(s);
        state.SkipWithError("no socket");
        return;
    }
    const bool stamped = tvr::bench::enableLoopbackStamps(s);
    // The kernel turns receive stamping on a moment after the first socket
    // asks (from a work queue): the first answers would go unstamped.
    if (stamped) ::usleep(20000);
    std::uint32_t sends = 0;
    std::vector<double> times, shares;
    std::uint32_t nextId = 0x40000000u;
    std::uint8_t in[2048];
    for (auto _ : state) {
        const std::uint32_t id = nextId++;
        for (int i = 0; i < 4; ++i) request[idAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
        const auto start = std::chrono::steady_clock::now();
        if (::send(s, request.data(), request.size(), 0) < 0) {
            state.SkipWithError("send failed");
            break;
        }
        const std::uint32_t mine = sends++;
        std::int64_t sentNs = -1;
        std::uint32_t number = 0;
        std::int64_t ns = 0;
        while (stamped && tvr::bench::takeTransmitStamp(s, number, ns)) {
            if (number == mine) sentNs = ns;
        }
        bool answered = false;
        while (!answered) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            std::int64_t receivedNs = -1;
            const ssize_t n = tvr::bench::receiveStamped(s, in, sizeof in, receivedNs);
            std::int64_t got = 0;
            if (n <= 0 || !tvr::bench::requestId(in, static_cast<std::size_t>(n), got) || got != id) continue;
            answered = true;
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (sentNs >= 0 && receivedNs >= sentNs) shares.push_back(static_cast<double>(receivedNs - sentNs) / 1000.0);
        }
        if (!answered) {
            state.SkipWithError("no answer");
            break;
        }
    }
    ::close(s);
    std::sort(times.begin(), times.end());
    std::sort(shares.begin(), shares.end());
    if (!times.empty()) state.counters["median_us"] = times[times.size() / 2];
    if (!shares.empty() && shares.size() * 10 >= times.size() * 9) {
        state.counters["server_median_us"] = shares[shares.size() / 2];
        state.counters["server_p99_us"] = shares[std::min(shares.size() - 1, shares.size() * 99 / 100)];
    }
}
