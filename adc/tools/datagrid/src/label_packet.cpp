/*
 * Reads a label packet's header, hands out its text and identifier as UTF-16, and writes a new
 * packet around a replacement text. All lengths are checked once in parse, the only way to get an
 * object, and the other methods index the bytes on the strength of those checks. The object only
 * views the input, which must outlive it.
 */
#include "label_packet.h"

#include "AdcDataPacket.h"
#include "IAdcFilterGrids.h"

#include "tvr/platform/strings.h"

#include <cstring>

namespace datagrid {

using namespace devicelib::packet;
using devicelib::readLe32;
using devicelib::writeLe32;

std::optional<LabelPacket> LabelPacket::parse(std::span<const BYTE> input) {
    if (input.size() < kHeaderSize) return std::nullopt;
    LabelPacket p(input);
    const BYTE* b = input.data();
    p.body_ = readLe32(b + kBodyLength);
    p.preamble_ = readLe32(b + kPreambleLength);
    p.textBytes_ = readLe32(b + kIdAndDataLength);
    p.postamble_ = readLe32(b + kPostambleLength);
    p.type_ = readLe32(b + kDataType);
    p.idBytes_ = readLe32(b + kSymbologyIdLength);
    // The size test above keeps this subtraction from wrapping. Bytes beyond the body are allowed
    // and ignored.
    if (p.body_ > input.size() - kHeaderSize) return std::nullopt;
    // Summed in 64 bits, so huge lengths cannot wrap to a small total. The sum may be less than
    // the body.
    if (std::uint64_t(p.preamble_) + p.textBytes_ + p.postamble_ > p.body_) return std::nullopt;
    if (p.idBytes_ > 8) return std::nullopt;
    if (p.wide() && p.textBytes_ % 2 != 0) return std::nullopt;
    return p;
}

bool LabelPacket::wide() const { return type_ == kDataTypeUtf16; }

DWORD LabelPacket::packetLength() const { return DWORD(kHeaderSize) + body_; }

// Combines little-endian byte pairs. An odd last byte is dropped, which only an identifier can
// have, since parse refuses odd texts.
static std::u16string utf16(const BYTE* p, std::size_t bytes) {
    std::u16string s(bytes / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

std::u16string LabelPacket::text() const {
    const BYTE* t = bytes_.data() + kHeaderSize + preamble_;
    if (wide()) return utf16(t, textBytes_);
    return tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(t), textBytes_));
}

std::u16string LabelPacket::identifier() const {
    const BYTE* id = bytes_.data() + kSymbologyId;
    if (type_ == kDataTypeAscii) return tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(id), idBytes_));
    if (wide()) return utf16(id, idBytes_);
    return {};
}

// Input and output must not overlap, because the postamble is read from the input after the new
// text is written.
HRESULT LabelPacket::rebuild(const std::u16string& text, BYTE* output, DWORD* outputLength) const {
    std::string encoded;
    if (wide()) {
        encoded.resize(text.size() * 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            encoded[2 * i] = char(text[i] & 0xFF);
            encoded[2 * i + 1] = char(text[i] >> 8);
        }
    } else {
        encoded = tvr::str::toCp1252(text);
    }
    const std::uint64_t body = std::uint64_t(preamble_) + encoded.size() + postamble_;
    const std::uint64_t total = kHeaderSize + body;
    if (total > *outputLength) {
        *outputLength = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(total);
        return ADCGRID_E_BUFFER_TOO_SMALL;
    }
    const BYTE* in = bytes_.data();
    // Copies the whole header first, so fields not rewritten below keep the input's values.
    std::memcpy(output, in, kHeaderSize + preamble_);
    BYTE* textAt = output + kHeaderSize + preamble_;
    if (!encoded.empty()) std::memcpy(textAt, encoded.data(), encoded.size());
    // The postamble is taken from the end of the body, not from behind the old text. With a body
    // of 20, preamble 2, text 10 and postamble 3, it starts at body offset 17, and the 5 bytes
    // before it are dropped.
    if (postamble_ != 0) std::memcpy(textAt + encoded.size(), in + kHeaderSize + body_ - postamble_, postamble_);

    const DWORD textLength = DWORD(encoded.size());
    // An empty text has position 0 rather than an offset behind the preamble.
    const DWORD textPosition = textLength == 0 ? 0 : DWORD(kHeaderSize + preamble_);
    writeLe32(output + kBodyLength, DWORD(body));
    // The new text replaces identifier and data alike: it is all data now.
    writeLe32(output + kIdAndDataLength, textLength);
    writeLe32(output + kDataLength, textLength);
    writeLe32(output + kAfterPreamblePosition, textPosition);
    writeLe32(output + kDataPosition, textPosition);
    *outputLength = DWORD(total);
    return S_OK;
}

}  // namespace datagrid
