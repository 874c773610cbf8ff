// snmpload: an SNMP load generator for agents on this host.
//
//   snmpload --target 127.0.0.1:PORT [--version 1|2c] [--community C]
//            [--oid OID] [--outstanding 1..256] [--count N] [--seconds S]
//            [--agent-pid PID] [--set TEXT] [--encipher KEY|-]
//
// Sends Get requests for one OID (sysDescr.0 by default), or with --set
// Set requests giving the OID the octet string TEXT (at most 255 octets),
// pre-encoded once and patched with a fresh request id each time. With
// --encipher every request is enciphered with the device's packet cipher
// under KEY ("-": the cipher's default key, as an agent without a packet
// key uses) and enciphered answers are deciphered. Keeps `outstanding`
// requests in flight. An answer is matched by its request id; a request
// unanswered after 1 s is lost and replaced. Ends after `count` answers or
// lost requests, or after `seconds`, whichever comes first. Refuses any
// target outside 127.0.0.0/8. Prints one line:
//
//   requests=N answered=N lost=N seconds=S req_per_s=R p50_us=A p99_us=B
//   p999_us=C agent_cpu_us_per_req=D server_p50_us=E server_p99_us=F
//   server_p999_us=G
//
// (agent_cpu_us_per_req from the agent's /proc/PID/stat, "-" without
// --agent-pid). p50/p99/p999 are round trips timed at the client; the
// server_ figures are the agent's own share of each, from the kernel's
// loopback time stamps of the request entering and the answer leaving
// (loopback_stamps.h), "-" when the kernel gives no stamps. Exit status 0,
// 1 when nothing was answered, 2 for bad arguments or a refused target.
#include "tvr_CompressEncrypt.h"
#include "tvr_buffer.h"

#include "loopback_stamps.h"
#include "snmp_request.h"
#include "usage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    sockaddr_in target{};
    int version = 1;  // 0: v1, 1: v2c
    std::string community = "public";
    std::vector<std::uint32_t> oid{1, 3, 6, 1, 2, 1, 1, 1, 0};
    int outstanding = 1;
    long long count = 100000;
    double seconds = 10;
    long agentPid = 0;
    bool set = false;
    std::string setValue;
    bool encipher = false;
    std::string key;  // empty: the cipher's default key
};

bool parseOid(const std::string& text, std::vector<std::uint32_t>& oid) {
    oid.clear();
    std::stringstream in(text.front() == '.' ? text.substr(1) : text);
    for (std::string arc; std::getline(in, arc, '.');) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(arc.c_str(), &end, 10);
        if (arc.empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
        oid.push_back(static_cast<std::uint32_t>(v));
    }
    return oid.size() >= 2 && oid[0] <= 2 && (oid[0] == 2 || oid[1] < 40) && oid.size() <= 128;
}

bool parseTarget(const std::string& text, sockaddr_in& at) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    at = {};
    at.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &at.sin_addr) != 1) return false;
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) return false;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    return true;
}

// The agent's user + system time in clock ticks, or -1.
long long agentTicks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atoll(f.c_str());
        if (i == 15) stime = std::atoll(f.c_str());
    }
    return utime + stime;
}

constexpr const char* kUsageText =
    "usage: snmpload --target 127.0.0.1:PORT [--version 1|2c] [--community C] [--oid OID]\n"
    "                [--outstanding N] [--count N] [--seconds S] [--agent-pid PID]\n"
    "                [--set TEXT] [--encipher KEY|-]\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

struct Pending {
    std::int64_t id = -1;
    Clock::time_point sent;
    // The socket's number of this send and its transmit stamp (-1: none yet).
    std::uint32_t sendNumber = 0;
    std::int64_t sentNs = -1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (tvr::tools::isHelpOption(a)) return tvr::tools::printHelp(kUsageText);
        if (a != "--target" && a != "--version" && a != "--community" && a != "--oid" && a != "--outstanding" &&
            a != "--count" && a != "--seconds" && a != "--agent-pid" && a != "--set" && a != "--encipher")
            return tvr::tools::unknownOption(kUsageText, a);
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--target") {
            if (!parseTarget(v, o.target)) return usage();
            haveTarget = true;
        } else if (a == "--version") {
            if (v != "1" && v != "2c") return usage();
            o.version = v == "1" ? 0 : 1;
        } else if (a == "--community") {
            if (v.size() > 100) return usage();
            o.community = v;
        } else if (a == "--oid") {
            if (!parseOid(v, o.oid)) return usage();
        } else if (a == "--outstanding") {
            o.outstanding = std::atoi(v.c_str());
            if (o.outstanding < 1 || o.outstanding > 256) return usage();
        } else if (a == "--count") {
            o.count = std::atoll(v.c_str());
            if (o.count < 1) return usage();
        } else if (a == "--seconds") {
            o.seconds = std::atof(v.c_str());
            if (!(o.seconds > 0 && o.seconds <= 3600)) return usage();
        } else if (a == "--agent-pid") {
            o.agentPid = std::atol(v.c_str());
            if (o.agentPid <= 0) return usage();
        } else if (a == "--set") {
            if (v.size() > 255) return usage();
            o.set = true;
            o.setValue = v;
        } else if (a == "--encipher") {
            if (v.empty() || v.size() > 20) return usage();
            o.encipher = true;
            o.key = v == "-" ? std::string() : v;
        } else {
            return usage();
        }
    }
    if (!haveTarget) return usage();
    // A load generator aimed elsewhere is a flood: only this host's agents.
    if ((ntohl(o.target.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "snmpload: refusing a target outside 127.0.0.0/8\n");
        return 2;
    }

    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&o.target), sizeof o.target) != 0) {
        std::fprintf(stderr, "snmpload: cannot reach the target: %s\n", std::strerror(errno));
        return 2;
    }
    int buf = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    const bool stamped = tvr::bench::enableLoopbackStamps(s);
    // The kernel turns receive stamping on a moment after the first socket
    // asks (from a work queue): the first answers would go unstamped.
    if (stamped) ::usleep(20000);
    std::uint32_t sends = 0;  // successful sends, as the kernel numbers them

    std::size_t idAt = 0;
    const tvr::bench::RequestShape shape{o.version, o.community, o.oid, o.set, o.setValue};
    std::vector<std::uint8_t> packet = tvr::bench::encodeRequest(shape, idAt);
    std::vector<std::uint8_t> wire(packet.size());
    tvr_buffer key;
    if (!o.key.empty()) key.write(reinterpret_cast<const BYTE*>(o.key.data()), 0, static_cast<int>(o.key.size()));
    std::vector<Pending> pending(static_cast<std::size_t>(o.outstanding));
    std::vector<std::uint32_t> latencies;
    latencies.reserve(static_cast<std::size_t>(std::min<long long>(o.count, 50000000)));
    std::vector<std::uint32_t> serverShares;
    if (stamped) serverShares.reserve(latencies.capacity());
    std::uint32_t nextId = 0;
    long long sent = 0, answered = 0, lost = 0;
    const long long ticksBefore = o.agentPid ? agentTicks(o.agentPid) : -1;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));

    const auto sendOne = [&](Pending& p) {
        const std::uint32_t id = 0x40000000u | (nextId++ & 0x3FFFFFFFu);
        packet[idAt] = static_cast<std::uint8_t>(id >> 24);
        packet[idAt + 1] = static_cast<std::uint8_t>(id >> 16);
        packet[idAt + 2] = static_cast<std::uint8_t>(id >> 8);
        packet[idAt + 3] = static_cast<std::uint8_t>(id);
        p.id = id;
        p.sent = Clock::now();
        p.sentNs = -1;
        ++sent;
        ssize_t out = 0;
        if (o.encipher) {
            std::memcpy(wire.data(), packet.data(), packet.size());
            tvr_CompressEncrypt::transformInPlace(wire.data(), static_cast<int>(wire.size()), key, 1);
            out = send(s, wire.data(), wire.size(), 0);
        } else {
            out = send(s, packet.data(), packet.size(), 0);
        }
        if (out >= 0) p.sendNumber = sends++;
        // The loopback stamps a datagram inside the send call: its stamp
        // is queued by now.
        std::uint32_t number = 0;
        std::int64_t ns = 0;
        while (stamped && tvr::bench::takeTransmitStamp(s, number, ns)) {
            for (Pending& q : pending) {
                if (q.id >= 0 && q.sendNumber == number && q.sentNs < 0) q.sentNs = ns;
            }
        }
    };
    const auto done = [&] { return answered + lost >= o.count; };
    for (Pending& p : pending) {
        if (sent < o.count) sendOne(p);
    }

    std::uint8_t in[65536];
    while (!done()) {
        const auto now = Clock::now();
        if (now >= until) break;
        pollfd fd{s, POLLIN, 0};
        poll(&fd, 1, 10);
        for (;;) {
            std::int64_t receivedNs = -1;
            const ssize_t n = tvr::bench::receiveStamped(s, in, sizeof in, receivedNs);
            if (n <= 0) break;
            // Enciphered answers to enciphered requests; a clear one counts too.
            if (o.encipher && in[0] != 0x30)
                tvr_CompressEncrypt::transformInPlace(in, static_cast<int>(n), key, 1);
            std::int64_t id = 0;
            if (!tvr::bench::requestId(in, static_cast<std::size_t>(n), id)) continue;
            const auto at = Clock::now();
            for (Pending& p : pending) {
                if (p.id != id) continue;
                latencies.push_back(static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(at - p.sent).count()));
                if (p.sentNs >= 0 && receivedNs >= p.sentNs)
                    serverShares.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(receivedNs - p.sentNs, 0xFFFFFFFF)));
                ++answered;
                p.id = -1;
                if (sent < o.count) sendOne(p);
                break;
            }
        }
        // Lost: unanswered after a second; its slot carries a new request.
        const auto check = Clock::now();
        for (Pending& p : pending) {
            if (p.id >= 0 && check - p.sent >= std::chrono::seconds(1)) {
                ++lost;
                p.id = -1;
                if (sent < o.count) sendOne(p);
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long ticksAfter = o.agentPid ? agentTicks(o.agentPid) : -1;
    close(s);

    std::sort(latencies.begin(), latencies.end());
    std::sort(serverShares.begin(), serverShares.end());
    const auto pctOf = [](const std::vector<std::uint32_t>& v, double q) {
        if (v.empty()) return 0.0;
        const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
        return v[i] / 1000.0;
    };
    const auto pct = [&](double q) { return pctOf(latencies, q); };
    // Server figures only when nearly every answer had both stamps.
    const bool haveServer = !serverShares.empty() && serverShares.size() * 10 >= latencies.size() * 9;
    char server[96] = "server_p50_us=- server_p99_us=- server_p999_us=-";
    if (haveServer)
        std::snprintf(server, sizeof server, "server_p50_us=%.1f server_p99_us=%.1f server_p999_us=%.1f",
                      pctOf(serverShares, 0.5), pctOf(serverShares, 0.99), pctOf(serverShares, 0.999));
    char cpu[32] = "-";
    if (ticksBefore >= 0 && ticksAfter >= ticksBefore && answered > 0) {
        const double us = static_cast<double>(ticksAfter - ticksBefore) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::snprintf(cpu, sizeof cpu, "%.2f", us / static_cast<double>(answered));
    }
    std::printf("requests=%lld answered=%lld lost=%lld seconds=%.3f req_per_s=%.0f p50_us=%.1f p99_us=%.1f "
                "p999_us=%.1f agent_cpu_us_per_req=%s %s\n",
                sent, answered, lost, elapsed, static_cast<double>(answered) / elapsed, pct(0.5), pct(0.99), pct(0.999),
                cpu, server);
    return answered > 0 ? 0 : 1;
}
