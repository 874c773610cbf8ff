// snmpengine-demo: a small SNMPv1/v2c agent over the SNMP engine, for the
// peer tests and benchmarks.
//
//   snmpengine-demo --port N [--leaves N]
//
// Listens on 127.0.0.1:N (UDP). Communities "public" (read) and "private"
// (read-write). Serves the system group, a writable group of every SET
// type under 1.3.6.1.4.1.32473.99.1, a table under .99.2 and, with
// --leaves, that many more leaves under .99.3. Prints "listening N" once
// bound; SIGTERM or SIGINT ends it. Exit status 0, 1 when the port cannot
// be bound, 2 for bad arguments.
#include "demo_tree.h"
#include "usage.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

struct Reply {
    int socket;
    const sockaddr_in* to;
};

}  // namespace

constexpr const char* kUsage = "usage: snmpengine-demo --port N [--leaves N]\n";

int main(int argc, char** argv) {
    long port = -1;
    long leaves = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--leaves" && i + 1 < argc) {
            leaves = std::strtol(argv[++i], nullptr, 10);
        } else if (tvr::tools::isHelpOption(a)) {
            return tvr::tools::printHelp(kUsage);
        } else if (a != "--port" && a != "--leaves") {
            return tvr::tools::unknownOption(kUsage, a);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (port < 0 || port > 65535 || leaves < 0 || leaves > 10000000) {
        std::fprintf(stderr, "snmpengine-demo: bad port or leaf count\n");
        return 2;
    }

    tvr::snmpengine::demo::DemoTree tree(static_cast<std::size_t>(leaves));
    tvr::snmpengine::demo::DemoPort demoPort;
    tvr::snmpengine::Engine engine(demoPort, tree.space);

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "snmpengine-demo: cannot bind 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof at;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::printf("listening %u\n", ntohs(at.sin_port));
    std::fflush(stdout);

    std::uint8_t buffer[65536];
    while (!stopping) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;  // EINTR on a signal; the loop condition ends it
        Reply reply{s, &from};
        tvr::snmpengine::Completion done;
        done.cookie = &reply;
        done.send = [](void* c, std::span<const std::uint8_t> r) {
            const auto* to = static_cast<Reply*>(c);
            ::sendto(to->socket, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(to->to), sizeof *to->to);
        };
        engine.receive(std::span(buffer, static_cast<std::size_t>(n)), done);
    }
    ::close(s);
    return 0;
}
