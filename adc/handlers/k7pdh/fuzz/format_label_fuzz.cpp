// FormatLabel of the K7P message format over any ambles, identifier mode,
// custom identifier and received label: the header always describes the
// body within the packet, or the label is kept whole for a larger packet.
#include "K7PMsgFormat.h"

#include "AdcDataPacket.h"
#include "CodeMark.h"
#include "CustomIdMgr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns each fuzz input into a message format setup, a label and a packet of limited room, then
// aborts if FormatLabel breaks its promises. Six control bytes come first, followed by preamble,
// postamble, identifier and label. Discard swallows whatever the objects write to a link, so no
// port is needed.
class Discard final : public k7p::PacketWriter {
public:
    void WritePacket(const BYTE*, DWORD) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    namespace pk = devicelib::packet;
    const BYTE mode = data[0] % 4;
    const DWORD pre = data[1] % 41, post = data[2] % 41, idLength = data[3] % 5, extra = data[4];
    const BYTE enable = data[5];
    data += 6;
    size -= 6;
    // Ensures that the pieces cut from the input exist and that the label length below cannot wrap
    // around.
    if (size < pre + post + idLength) return 0;
    static Discard link;
    static CCodeMark marks;
    // Built once and kept across inputs; the enables and the identifier are set anew for each one.
    static k7p::CCustomIdMgr ids(u"Software\\Travenor\\ADCPorts\\9\\DevConfig", link, 22, 0, &marks);
    k7pdh::CMsgFormat format(u"Software\\Travenor\\ADCPorts\\9\\DevConfig", link, 22, 0, &ids, &marks);
    for (BYTE group = 0x40; group <= 0x4C; ++group) {
        // For example, enable 0x82 gives function 0x42 with value 1.
        const BYTE item[3] = {group, BYTE(0x40 + (enable & 3)), BYTE(enable >> 7)};
        marks.SetSymbologyEnable(item, 3);
    }
    format.StorePreamble(data, pre);
    format.StorePostamble(data + pre, post);
    std::vector<BYTE> record = {0x42, 0xC0, 0x00, BYTE(idLength)};
    record.insert(record.end(), data + pre + post, data + pre + post + idLength);
    BYTE scratch[16];
    DWORD n = 0;
    ids.SetUserId(record.data(), DWORD(record.size()), scratch, sizeof scratch, &n, false);
    const BYTE modeRecord[3] = {0x60, 0x40, mode};
    format.HandleIdXmit(modeRecord, 3, scratch, sizeof scratch, &n, false, false);
    const std::uint8_t* label = data + pre + post + idLength;
    const std::size_t labelLength = std::min<std::size_t>(size - pre - post - idLength, 4096);

    // Only 0 to 7 spare bytes, so longer ambles or identifiers force the overflow path.
    std::vector<BYTE> packet(pk::kHeaderSize + labelLength + extra % 8);
    devicelib::AdcPacket p(packet.data(), DWORD(packet.size()));
    p.initialise();
    std::memcpy(p.body(), label, labelLength);
    DWORD needed = 0;
    const DWORD body = format.FormatLabel(p, DWORD(labelLength), &needed);
    if (body == pk::kBodyOverflow) {
        // On overflow the size asked for must exceed the packet, and the label must be untouched
        // so that it can be formatted again.
        if (needed <= packet.size() || std::memcmp(p.body(), label, labelLength) != 0) std::abort();
        return 0;
    }
    if (pk::kHeaderSize + body > packet.size()) std::abort();
    // A null result means that the header agrees with the body.
    if (devicelib::checkAdcPacket(packet, DWORD(pk::kHeaderSize) + body) != nullptr) std::abort();
    return 0;
}
