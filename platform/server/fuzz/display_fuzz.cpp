// libFuzzer target for the display service's requests: a sequence of
// requests from three clients, each u8 client (low 2 bits; 3 disconnects
// the client named by the next byte), u8 op, u16 length (little-endian) and
// that many payload bytes. A Register request gets a socket pair's end and
// an idle page as its descriptors when its length is even. Whatever the
// bytes, the service answers or refuses; it never crashes, never answers
// beyond the wire's bounds, and a client that leaves leaves no window.
#include "display/display_service.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/server_protocol.h"
#include "tvr/win/display_wire.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using namespace tvr::plat;
using namespace tvr::plat::server;

namespace {

struct Harness {
    std::filesystem::path next = std::filesystem::temp_directory_path() / ("tvrdisplayfuzz-" + std::to_string(::getpid()));
    std::unique_ptr<display::DisplayService> service;
    std::unique_ptr<Client> clients[3];
    std::uint64_t nextId = 1;
    Harness() { reset(); }
    void reset() {
        service = std::make_unique<display::DisplayService>([] { return std::optional<DWORD>(3); }, next);
        for (auto& c : clients) c = std::make_unique<Client>(nextId++, ::getpid(), ::geteuid());
    }
    void leave(int which) {
        service->clientDisconnected(*clients[which]);
        clients[which]->dropStates();
        clients[which] = std::make_unique<Client>(nextId++, ::getpid(), ::geteuid());
    }
};

Harness& harness() {
    static auto* h = new Harness;
    return *h;
}

std::vector<UniqueFd> registerFds() {
    std::vector<UniqueFd> fds;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return fds;
    // The service's end; ours is closed, so input to this client fails cleanly.
    fds.emplace_back(pair[1]);
    ::close(pair[0]);
    UniqueFd page(::memfd_create("fuzz-idle", MFD_CLOEXEC));
    if (page && ::ftruncate(page.get(), tvr::win::wire::kIdlePageBytes) == 0) fds.push_back(std::move(page));
    return fds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    std::span<const std::uint8_t> in(data, size);
    while (in.size() >= 4) {
        const int which = in[0] & 3;
        if (which == 3) {
            h.leave(in[1] % 3);
            in = in.subspan(2);
            continue;
        }
        const std::uint16_t op = in[1];
        std::size_t length = static_cast<std::size_t>(in[2]) | static_cast<std::size_t>(in[3]) << 8;
        in = in.subspan(4);
        if (length > in.size()) length = in.size();
        std::vector<UniqueFd> fds;
        if (op == static_cast<std::uint16_t>(tvr::win::wire::Op::Register) && length % 2 == 0) fds = registerFds();
        Request request{op, in.first(length), fds};
        Reply reply;
        h.service->handle(*h.clients[which], request, reply);
        if (reply.payload.size() > wire::kMaxPayload) std::abort();
        in = in.subspan(length);
    }
    for (int i = 0; i < 3; ++i) h.leave(i);
    // Every client gone: no window may be left.
    std::vector<UniqueFd> none;
    Request list{static_cast<std::uint16_t>(tvr::win::wire::Op::List), {}, none};
    Reply reply;
    h.service->handle(*h.clients[0], list, reply);
    tvr::win::wire::WireReader r(reply.payload);
    (void)r.u32();
    if (r.u32() != 0) std::abort();
    return 0;
}
