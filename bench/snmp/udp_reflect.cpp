// udp_reflect: the zero-work floor of the SNMP load runs. Sends every
// datagram back to its sender unchanged, so snmpload matches it by its
// request id as it would an agent's answer.
//
//   udp_reflect --port N
//
// Listens on 127.0.0.1:N (0: any free port) and prints "listening N" once
// bound; SIGTERM or SIGINT ends it. Exit status 0, 1 when the port cannot
// be bound, 2 for bad arguments.
#include "usage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

volatile std::sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

}  // namespace

constexpr const char* kUsage = "usage: udp_reflect --port N\n";

int main(int argc, char** argv) {
    long port = -1;
    if (argc >= 2 && tvr::tools::isHelpOption(argv[1])) return tvr::tools::printHelp(kUsage);
    if (argc >= 2 && std::string_view(argv[1]) != "--port") return tvr::tools::unknownOption(kUsage, argv[1]);
    if (argc == 3 && std::string_view(argv[1]) == "--port") port = std::strtol(argv[2], nullptr, 10);
    if (port < 0 || port > 65535) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "udp_reflect: cannot bind 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::printf("listening %u\n", ntohs(at.sin_port));
    std::fflush(stdout);
    unsigned char buffer[65536];
    while (!stopping) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;  // EINTR on a signal ends the loop above
        sendto(s, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
    close(s);
    return 0;
}
