// libFuzzer target for the 2D grid decoding: Data Matrix module matrices
// through the matrix entry, data codeword streams, and Reed-Solomon blocks.
//
// Input: byte 0 selects the path (low 3 bits), the rest is its input:
//   0 matrix: byte 1 rows, byte 2 columns, byte 3 result capacity beyond
//     the record header; then the modules row-major, 8 to a byte, most
//     significant first, 1 dark.
//   1 data: bytes 1-2 the message capacity; then data codewords (bytes).
//   2 correction: byte 1 data count, byte 2 error-correction count; then
//     the block's codewords (bytes).
//   3 QR matrix: byte 1 the side, byte 2 result capacity; then the
//     modules as for 0 (a QR symbol without quiet zone).
//   4 QR data: byte 1 model (bit 7: Model 1) and version (low 4 bits),
//     byte 2 the message capacity; then data codewords (bytes).
//   5 Maxicode matrix: byte 1 result capacity; then the 33 x 30 modules as
//     for 0 (odd rows shifted by half a module).
//   6 Maxicode codewords: byte 1 bit 0 set corrects the buffer first; then
//     up to 144 codewords (bytes).
// Checked: a label or message never passes the caller's capacity, and the
// result buffers are exactly as large as the capacities given.
#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "twod/datamatrix_data.h"
#include "twod/datamatrix_grid.h"
#include "twod/matrix_entry.h"
#include "twod/maxicode.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_data.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() { return n ? (--n, *p++) : 0; }
    bool empty() const { return n == 0; }
};

void check(bool ok) {
    if (!ok) std::abort();
}

void matrix(Reader& in, std::uint32_t symbology) {
    const std::uint32_t rows = in.byte(), columns = symbology == qdx::kSymQrCode ? rows : in.byte();
    const std::uint32_t capacity = in.byte();
    std::vector<std::uint8_t> modules(rows * columns);
    for (std::size_t k = 0; k < modules.size(); k += 8) {
        const std::uint8_t bits = in.byte();
        for (std::size_t b = 0; b < 8 && k + b < modules.size(); ++b) modules[k + b] = bits >> (7 - b) & 1;
    }
    std::vector<std::uint8_t> result(qdx::kResultReserve + capacity);
    const std::uint32_t r = qdx::DecodeModuleMatrix(symbology, modules.data(), rows, columns, result.data(),
                                                    static_cast<std::uint32_t>(result.size()));
    if (r == qdx::kDecodeDone && qdx::readLe32(result.data() + qdx::result::kLabelCount) == 1) {
        const std::uint32_t length = qdx::readLe32(result.data() + qdx::result::kLabel + qdx::label::kLength);
        check(length > 0 && length <= capacity);
    }
    check(qdx::ModuleMatrixRefusedCalls() == 0 || rows > 180 || columns > 180);
}

void data(Reader& in) {
    const std::uint32_t capacity = in.byte() | static_cast<std::uint32_t>(in.byte()) << 8;
    std::vector<std::uint16_t> cw;
    while (!in.empty() && cw.size() < qdx::kDtmCodewordMax) cw.push_back(in.byte());
    std::vector<std::uint8_t> area(capacity);
    qdx::Message2DStart(area.data(), capacity);
    qdx::CodeDtmDecodeData(cw);
    check(qdx::Message2D.length <= capacity && qdx::Message2D.length <= qdx::kMessage2DMax);
}

void qrData(Reader& in) {
    const std::uint8_t header = in.byte();
    const std::uint32_t capacity = in.byte();
    std::vector<std::uint8_t> cw;
    while (!in.empty() && cw.size() < 1000) cw.push_back(in.byte());
    std::vector<std::uint8_t> area(capacity);
    qdx::Message2DStart(area.data(), capacity);
    qdx::CodeQrDecodeData(cw, header & 0x80 ? 1 : 2, header & 0x0F);
    check(qdx::Message2D.length <= capacity);
}

void maxicodeMatrix(Reader& in) {
    const std::uint32_t capacity = in.byte();
    std::vector<std::uint8_t> modules(qdx::kMaxicodeRows * qdx::kMaxicodeColumns);
    for (std::size_t k = 0; k < modules.size(); k += 8) {
        const std::uint8_t bits = in.byte();
        for (std::size_t b = 0; b < 8 && k + b < modules.size(); ++b) modules[k + b] = bits >> (7 - b) & 1;
    }
    std::vector<std::uint8_t> result(qdx::kResultReserve + capacity);
    const std::uint32_t r = qdx::DecodeModuleMatrix(qdx::kSymMaxicode, modules.data(), qdx::kMaxicodeRows,
                                                    qdx::kMaxicodeColumns, result.data(),
                                                    static_cast<std::uint32_t>(result.size()));
    if (r == qdx::kDecodeDone && qdx::readLe32(result.data() + qdx::result::kLabelCount) == 1) {
        const std::uint32_t length = qdx::readLe32(result.data() + qdx::result::kLabel + qdx::label::kLength);
        check(length > 0 && length <= capacity);
    }
    check(qdx::ModuleMatrixRefusedCalls() == 0);
}

void maxicodeCodewords(Reader& in) {
    const bool correct = in.byte() & 1;
    std::array<std::uint8_t, qdx::kMaxicodeBufferBytes> buffer{};
    for (std::size_t i = 0; i < qdx::kMaxicodeCodewords && !in.empty(); ++i) buffer[i] = in.byte();
    if (correct && qdx::MaxicodeRsCorrect(buffer) == 0) return;
    std::vector<std::uint8_t> area(2000);
    qdx::Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
    qdx::MaxicodeDecodeMessage(buffer);
    check(qdx::Message2D.length <= qdx::kMessage2DMax);
}

void correction(Reader& in) {
    const std::int32_t d = in.byte(), e = in.byte();
    std::vector<std::uint16_t> block;
    while (!in.empty()) block.push_back(in.byte());
    const std::vector<std::uint16_t> before = block;
    if (qdx::CodeDtmRsCorrect(block, d, e) == 0) {
        check(block == before);
    } else {
        for (std::size_t i = static_cast<std::size_t>(d); i < block.size(); ++i) check(block[i] == before[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        const bool ok = qdx::Initialize(nullptr, &matched) == 0;
        qdx::SetBlockWord(qdx::BlockId::CodeQr, 0, 1);
        return ok;
    }();
    if (!initialised || size == 0) return 0;
    Reader in{bytes + 1, size - 1};
    qdx::ResetModuleMatrixRefusedCalls();
    switch (bytes[0] & 7) {
    case 0: matrix(in, qdx::kSymDataMatrix); break;
    case 1: data(in); break;
    case 2: correction(in); break;
    case 3: matrix(in, qdx::kSymQrCode); break;
    case 4: qrData(in); break;
    case 5: maxicodeMatrix(in); break;
    case 6: maxicodeCodewords(in); break;
    default: break;
    }
    return 0;
}
