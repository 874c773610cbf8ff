// A label packet as the grids see it: the header's lengths checked against
// the bytes given, the label text and identifier widened, and the output
// packet rebuilt around a new text.
#pragma once

#include "tvr/platform/types.h"

#include <optional>
#include <span>
#include <string>

namespace datagrid {

class LabelPacket {
public:
    // Nothing when the packet is shorter than its header, or its body,
    // preamble, text, postamble or identifier lengths do not fit the
    // bytes given (a data-type-2 text of an odd byte count included).
    static std::optional<LabelPacket> parse(std::span<const BYTE> input);

    // Header and body as the body length gives them.
    DWORD packetLength() const;
    DWORD textBytes() const { return textBytes_; }
    // Data type 2: the UTF-16 text as it is; otherwise Windows-1252 widened.
    std::u16string text() const;
    // Data type 1: the identifier's bytes widened; data type 2: its UTF-16
    // units; any other type has none.
    std::u16string identifier() const;

    // Writes header, preamble, text (encoded as the label's data type) and
    // postamble into output; the body length and the text lengths and
    // positions describe the new text. ADCGRID_E_BUFFER_TOO_SMALL with the
    // size needed when it does not fit into *outputLength bytes.
    HRESULT rebuild(const std::u16string& text, BYTE* output, DWORD* outputLength) const;

private:
    explicit LabelPacket(std::span<const BYTE> input) : bytes_(input) {}
    bool wide() const;

    std::span<const BYTE> bytes_;
    DWORD body_ = 0, preamble_ = 0, textBytes_ = 0, postamble_ = 0, type_ = 0, idBytes_ = 0;
};

}  // namespace datagrid
