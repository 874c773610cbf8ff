// CompileGrids texts and MatchGrids packets over any input. The input is a
// flag byte, a 16-bit grid text length, the grid text (one character per
// byte) and a packet: taken raw, or built around the bytes with lengths
// that add up so that the grids themselves are reached. Every output
// packet must lie inside its buffer and, from a sound input, be sound.
#include "AdcDataPacket.h"
#include "IAdcFilterGrids.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Created once and used for every input. CompileGrids replaces all grids, so one input's grids do
// not carry over to the next.
IAdcFilterGrids* g_grids = nullptr;

void registerServer(const char16_t* name) {
    HMODULE m = LoadLibraryW(name);
    if (m == nullptr) std::abort();
    auto reg = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer"));
    if (reg == nullptr || reg() != S_OK) std::abort();
}

// The first three bytes choose the preamble length (0 to 7), the postamble length (0 to 7) and the
// identifier length (0 to 8); the remaining bytes fill both the identifier and the body. With 2,
// 3, 3 and ten more bytes, the text gets 10 - 2 - 3 = 5 bytes and the body all ten.
std::vector<BYTE> buildPacket(BYTE flags, const BYTE* p, std::size_t n) {
    using namespace devicelib::packet;
    const DWORD pre = n > 0 ? p[0] % 8 : 0, post = n > 1 ? p[1] % 8 : 0, idLength = n > 2 ? p[2] % 9 : 0;
    const std::size_t skip = n < 3 ? n : 3;
    std::vector<BYTE> rest(p + skip, p + n);
    std::vector<BYTE> id(8, 0);
    for (DWORD i = 0; i < idLength && i < rest.size(); ++i) id[i] = rest[i];
    const bool wide = (flags & 2) != 0;
    // With fewer bytes than preamble and postamble need, the unsigned subtraction would wrap, so
    // the text is empty and the body's missing bytes stay 0.
    std::size_t text = rest.size() > pre + post ? rest.size() - pre - post : 0;
    // LabelPacket::parse refuses a UTF-16 text of an odd byte count, so the odd byte is dropped
    // and the body shrinks with it.
    if (wide) text &= ~std::size_t(1);
    const DWORD body = DWORD(pre + text + post);
    std::vector<BYTE> packet(kHeaderSize + body, 0);
    devicelib::writeLe32(&packet[kFormat], 1);
    devicelib::writeLe32(&packet[kBodyLength], body);
    devicelib::writeLe32(&packet[kDataType], wide ? kDataTypeUtf16 : kDataTypeAscii);
    devicelib::writeLe32(&packet[kIdAndDataLength], DWORD(text));
    devicelib::writeLe32(&packet[kDataLength], DWORD(text));
    devicelib::writeLe32(&packet[kAfterPreamblePosition], text ? DWORD(kHeaderSize + pre) : 0);
    devicelib::writeLe32(&packet[kDataPosition], text ? DWORD(kHeaderSize + pre) : 0);
    devicelib::writeLe32(&packet[kPreambleLength], pre);
    devicelib::writeLe32(&packet[kPostambleLength], post);
    devicelib::writeLe32(&packet[kSymbologyIdLength], idLength);
    std::copy(id.begin(), id.end(), packet.begin() + kSymbologyId);
    for (std::size_t i = 0; i < body && i < rest.size(); ++i) packet[kHeaderSize + i] = rest[i];
    return packet;
}

}  // namespace

// libFuzzer calls this once before the first input. The grids create their expression objects
// through COM, so the servers must be registered before anything is compiled.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    registerServer(u"RxMatch.dll");
    registerServer(u"IAdcFilterGrid.dll");
    if (CoCreateInstance(CLSID_ADCDataGrids, nullptr, CLSCTX_INPROC_SERVER, IID_IAdcFilterGrids,
                         reinterpret_cast<void**>(&g_grids)) != S_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const BYTE flags = data[0];
    std::size_t textLength = data[1] | (data[2] << 8);
    data += 3;
    size -= 3;
    if (textLength > size) textLength = size;
    std::u16string text(data, data + textLength);
    // CompileGrids takes a 0-terminated text, so a 0 inside would hide everything after it.
    for (char16_t& c : text)
        if (c == 0) c = u'?';
    // A failed compile does not end the run, because MatchGrids must cope with whatever grids it
    // left.
    const HRESULT compiled = g_grids->CompileGrids(text.c_str());
    (void)compiled;

    const bool built = (flags & 1) != 0;
    std::vector<BYTE> in = built ? buildPacket(flags, data + textLength, size - textLength)
                                 : std::vector<BYTE>(data + textLength, data + size);
    // Four times the input is the least that MatchGrids accepts. Flag 4 goes one byte below that
    // to reach the too-small answer, flag 8 adds slack, and both together leave 299 bytes more.
    std::size_t outSize = 4 * in.size();
    if ((flags & 4) && outSize > 0) outSize -= 1;
    if (flags & 8) outSize += 300;
    // The extra byte keeps out.data() non-null even at size 0. It also stands in for an empty
    // input, whose own data() may be null and would give E_POINTER.
    std::vector<BYTE> out(outSize + 1);
    DWORD length = DWORD(outSize);
    const HRESULT hr = g_grids->MatchGrids(in.empty() ? out.data() : in.data(), DWORD(in.size()), out.data(), &length);
    if (hr == S_OK) {
        if (length > outSize) std::abort();
        // Raw packets are not checked here: parse looks only at the lengths it uses, so other
        // inconsistent header fields can be copied through to the output.
        if (built && devicelib::checkAdcPacket(std::span<const BYTE>(out.data(), length), length) != nullptr)
            std::abort();
    }
    return 0;
}
