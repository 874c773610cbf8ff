// libFuzzer target for what the platform server decodes from outside: the
// framing of a client's message, the registry requests inside it, and the
// hive and journal records it loads from disk.
//
// Input: byte 0 picks the path (low 2 bits):
//   0  the rest is one datagram on a client socket: framing, then the
//      registry service's answer to it (against a store that keeps the
//      state of earlier runs);
//   1  the rest is a sequence of requests: u8 op, u16 length (little-
//      endian), that many payload bytes; each is handed to the service;
//   2  the rest is a hive image;
//   3  the rest is one journal change record, checked and applied.
// Whatever the bytes, the server answers or refuses; it never crashes,
// and a refused hive leaves the tree it was given untouched.
#include "registry/hive_format.h"
#include "registry/registry_service.h"
#include "registry/registry_tree.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/server_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tvr::plat;
using namespace tvr::plat::server;

namespace {

struct Harness {
    fs::path dir;
    std::unique_ptr<registry::RegistryService> service;
    Client client{1, ::getpid(), ::geteuid()};
    int sockets[2] = {-1, -1};

    Harness() {
        std::string tmpl = (fs::temp_directory_path() / "tvrregfuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        service = std::make_unique<registry::RegistryService>(dir / "registry");
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) std::abort();
        wire::sizeSocketBuffers(sockets[0]);
        wire::sizeSocketBuffers(sockets[1]);
    }
    ~Harness() {
        service.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void handle(std::uint16_t op, std::span<const std::uint8_t> payload, std::vector<UniqueFd>& fds) {
        Request request{op, payload, fds};
        Reply reply;
        service->handle(client, request, reply);
        if (reply.status == ERROR_SUCCESS && reply.payload.size() > wire::kMaxPayload) std::abort();
    }
};

Harness& harness() {
    static auto* h = new Harness;
    return *h;
}

void datagram(std::span<const std::uint8_t> bytes) {
    Harness& h = harness();
    if (bytes.size() > wire::kMaxMessage) bytes = bytes.first(wire::kMaxMessage);
    if (::send(h.sockets[0], bytes.data(), bytes.size(), MSG_DONTWAIT) < 0) return;
    wire::Message message;
    if (wire::receiveMessage(h.sockets[1], message) != wire::RecvResult::Ok) return;
    if (message.payload.size() > wire::kMaxPayload) std::abort();
    if (message.service == static_cast<std::uint16_t>(wire::ServiceId::Registry))
        h.handle(message.op, message.payload, message.fds);
}

void requests(std::span<const std::uint8_t> bytes) {
    Harness& h = harness();
    while (bytes.size() >= 3) {
        const std::uint16_t op = bytes[0];
        const std::size_t length = std::min<std::size_t>(bytes[1] | bytes[2] << 8, bytes.size() - 3);
        std::vector<UniqueFd> fds;
        h.handle(op, bytes.subspan(3, length), fds);
        bytes = bytes.subspan(3 + length);
    }
}

void hive(std::span<const std::uint8_t> bytes) {
    registry::Tree tree;
    std::uint64_t sequence = 0;
    std::string reason;
    if (registry::decodeHive(bytes, tree, sequence, reason)) {
        // What loads encodes and loads again to the same image.
        const auto again = registry::encodeHive(tree, sequence);
        registry::Tree second;
        std::uint64_t secondSequence = 0;
        if (!registry::decodeHive(again, second, secondSequence, reason) || secondSequence != sequence ||
            registry::encodeHive(second, secondSequence) != again)
            std::abort();
    } else if (reason.empty()) {
        std::abort();
    }
}

void change(std::span<const std::uint8_t> bytes) {
    static auto* tree = new registry::Tree;
    registry::Mutation m;
    if (!registry::decodeMutation(bytes, m)) return;
    if (tree->check(m) == ERROR_SUCCESS) tree->apply(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] & 3) {
    case 0: datagram(rest); break;
    case 1: requests(rest); break;
    case 2: hive(rest); break;
    case 3: change(rest); break;
    }
    return 0;
}
