// The command-packet parser of the simulated K7P scanner over any bytes,
// and command packets built from any commands read back whole.
#include "K7PCmdSet.h"
#include "tvr/sim/k7p_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class Recorder final : public k7p::PacketWriter {
public:
    void WritePacket(const BYTE* bytes, DWORD count) override { packets.emplace_back(bytes, bytes + count); }
    std::vector<std::vector<BYTE>> packets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Any bytes as a packet: parsed or refused, never read past.
    std::vector<tvr::sim::K7PCommand> commands;
    if (tvr::sim::parseK7PPacket(data, size, commands)) {
        std::size_t total = 0;
        for (const auto& c : commands) total += c.size();
        if (total > size) std::abort();
    }
    tvr::sim::splitK7PCommands(data, size);

    // The same bytes as commands (each byte's low six bits a length, then
    // symbol values below FNC3): every packet built parses with its check.
    if (size < 2) return 0;
    Recorder link;
    k7p::CK7PCmdSet set(link, 16 + data[0], 0);
    for (std::size_t at = 1; at < size;) {
        const std::size_t n = std::min<std::size_t>(1 + (data[at] & 0x3F), size - at - 1);
        std::vector<BYTE> command;
        for (std::size_t i = 0; i < n; ++i) command.push_back(BYTE(data[at + 1 + i] % k7p::kFnc3));
        at += 1 + n;
        if (command.empty()) break;
        set.AddAndProcess({command.data(), DWORD(command.size())});
    }
    set.Send();
    for (const auto& p : link.packets) {
        if (p.size() > k7p::kPacketBuffer) std::abort();
        if (!tvr::sim::parseK7PPacket(p.data(), p.size(), commands)) std::abort();
    }
    return 0;
}
