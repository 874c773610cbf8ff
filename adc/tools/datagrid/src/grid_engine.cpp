/*
 * Keeps an ordered list of compiled grids and offers each label packet to them in turn. Compiling
 * takes the text directly or from a file, splits it and builds one grid per segment. Matching
 * checks the buffer size, parses the packet, lets the first accepting grid write a new text and
 * has the packet rebuilt around it. There is no locking here; callers must keep the two from
 * overlapping.
 */
#include "grid_engine.h"
#include "grid_file.h"
#include "grid_text.h"
#include "label_packet.h"

#include "IAdcFilterGrids.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <new>

namespace datagrid {

HRESULT ADCDataGridsEngine::compileGrids(std::u16string_view text) {
    // Cleared first, so a file that cannot be read leaves no grids.
    grids_.clear();
    std::u16string fileText;
    const bool fromFile = text.starts_with(kFilePrefix);
    if (fromFile) {
        try {
            if (readGridFile(text.substr(kFilePrefix.size()), &fileText) != S_OK) return E_FAIL;
        } catch (const std::bad_alloc& e) {
            OutputDebugStringW(
                tvr::str::format(u"ADCDataGridsEngine::CompileGrids Buffer Creation Error: %s", e.what()).c_str());
            return E_FAIL;
        }
        // text is only a view, so fileText is declared outside the block to outlive the loop
        // below.
        text = fileText;
    }
    HRESULT status = S_OK;
    for (const std::u16string& segment : splitGrids(text, fromFile)) {
        auto grid = std::make_unique<CADCBcDataGrid>();
        status = grid->compile(segment);
        // Stored before the status is tested, so a failing grid stays as the last entry. The list
        // is then not empty, and labels do not pass unchanged.
        grids_.push_back(std::move(grid));
        if (FAILED(status)) break;
    }
    return status;
}

HRESULT ADCDataGridsEngine::matchGrids(std::span<const BYTE> input, BYTE* output, DWORD* outputLength) {
    // Computed in 64 bits: an input of 0x40000000 bytes would wrap to 0 in 32 bits and pass the
    // test.
    const std::uint64_t needed = 4 * std::uint64_t(input.size());
    if (*outputLength < needed) {
        *outputLength = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(needed);
        return ADCGRID_E_BUFFER_TOO_SMALL;
    }
    const std::optional<LabelPacket> label = LabelPacket::parse(input);
    if (!label) return E_FAIL;
    if (grids_.empty()) {
        // Without grids the label passes as it came.
        std::memcpy(output, input.data(), label->packetLength());
        *outputLength = label->packetLength();
        return S_OK;
    }

    const std::u16string text = label->text();
    const std::u16string identifier = label->identifier();
    // The grid output gets the room that the output packet leaves beside
    // the header, preamble and postamble; the final length is checked
    // against the buffer again once it is encoded.
    const std::uint64_t fixed = label->packetLength() - label->textBytes();
    // Halved because a UTF-16 character takes two bytes: a 480-byte buffer with 110 fixed bytes
    // leaves room for 185 characters.
    const std::uint64_t room = *outputLength > fixed ? (*outputLength - fixed) / 2 : 0;
    const DWORD capacity = static_cast<DWORD>(room > 0x100000 ? 0x100000 : room);
    std::u16string out(std::size_t(capacity) + 1, u'\0');

    HRESULT status = E_FAIL;
    DWORD written = 0;
    const GridInput offer{text, identifier, out.data(), capacity};
    for (const auto& grid : grids_) {
        status = grid->match(offer, &written);
        if (status == S_OK) break;
    }
    if (status != S_OK) return status;
    out.resize(written);
    return label->rebuild(out, output, outputLength);
}

}  // namespace datagrid
