// What the benchmarks that run SnmpHub beside a sub-agent share: the build's
// program directory, a free UDP port, registry values of the device root,
// SnmpHub started on 127.0.0.1 and that port, and a check that a GET of an
// object is answered with a value of the expected type.
#pragma once

#include "agent_probe.h"
#include "hub_get_bench.h"
#include "registry_values.h"
#include "snmp/snmp_request.h"

#include "UDPProvider.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tvr::bench {

inline std::filesystem::path programDir() {
    std::error_code e;
    return std::filesystem::read_symlink("/proc/self/exe", e).parent_path();
}

inline int freeUdpPort() {
    UDPProvider probe;
    return probe.getLocalPort();
}

// Registry values set under HKLM, the key made when missing.
using broker::test::setRegDword;
using broker::test::setRegText;
using broker::test::setRegValue;

// SnmpHub of the device root listening on 127.0.0.1 and a free port; an
// empty failure once it answers.
struct HubProcess {
    int port = 0;
    std::unique_ptr<tvr::plat::testing::PeerProcess> process;
    std::string failure;

    explicit HubProcess(const std::filesystem::path& root) {
        const std::filesystem::path program = programDir() / "SnmpHub";
        if (!std::filesystem::exists(program)) {
            failure = "SnmpHub is missing";
            return;
        }
        port = freeUdpPort();
        setRegText(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenAddress", u"127.0.0.1");
        setRegDword(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", static_cast<DWORD>(port));
        process = std::make_unique<tvr::plat::testing::PeerProcess>(
            program.string(), std::vector<std::string>{},
            std::vector<std::string>{"TVR_DEVICE_ROOT=" + root.string()});
        if (!process->started() || !tvr::snmp::test::agentAnswers(port, u"rovame", 200, 100))
            failure = "SnmpHub does not answer";
    }
    ~HubProcess() {
        if (process != nullptr) process->kill();
    }
};

// Whether a v2c GET of the object is answered within a second with a value
// of the given tag (not an exception).
inline bool answersWith(int port, std::vector<std::uint32_t> oid, std::uint8_t tag) {
    RequestShape shape;
    shape.community = "rovame";
    shape.oid = std::move(oid);
    std::size_t idAt = 0;
    const std::vector<std::uint8_t> request = encodeRequest(shape, idAt);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool value = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(s, request.data(), request.size(), 0) >= 0) {
        pollfd p{s, POLLIN, 0};
        std::uint8_t in[2048];
        if (::poll(&p, 1, 1000) == 1) {
            const ssize_t n = ::recv(s, in, sizeof in, 0);
            // The request ends with the name (tag 06, length, sub-ids) and
            // NULL; the answer's value follows the same name.
            std::size_t at = request.size() - 2;
            while (at >= 2 && !(request[at - 2] == 0x06 && request[at - 1] == request.size() - 2 - at)) --at;
            const std::vector<std::uint8_t> name(request.begin() + static_cast<std::ptrdiff_t>(at - 2),
                                                 request.end() - 2);
            for (ssize_t i = 0; n > 0 && i + static_cast<ssize_t>(name.size()) < n; ++i) {
                if (std::equal(name.begin(), name.end(), in + i)) value = in[i + name.size()] == tag;
            }
        }
    }
    ::close(s);
    return value;
}

// One GET of the OID per iteration through the hub of a device with a
// `hub` (HubProcess) and a `failure` text, skipped with that text.
template <class Device>
void getThroughHub(benchmark::State& state, const Device& d, const char16_t* oid) {
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    GetThroughHubLoop(state, static_cast<unsigned short>(d.hub.port), oid);
}

}  // namespace tvr::bench
