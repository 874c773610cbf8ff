/*
 * Enciphers bytes by XOR with a key stream from three shift registers, which are filled from the
 * first five key bytes. Since XOR undoes itself, decrypt simply calls encrypt. The registers move
 * on with every byte, so data split into blocks must pass through the same Registers in order, and
 * each new message starts from LFSRsetKey.
 */
#include "tvr_CompressEncrypt.h"

#include "tvr_SnmpSettings.h"

#include <algorithm>
#include <cstring>

namespace s = tvr::snmp::settings;

namespace {

// One step of a register: with the low bit set, feedback and the top bit;
// else a plain shift kept within the width. Returns the bit shifted out.
template <std::uint32_t Mask, std::uint32_t Rot1, std::uint32_t Rot0>
inline std::uint32_t clock(std::uint32_t& r) {
    const std::uint32_t out = r & 1u;
    r = out != 0 ? ((r ^ Mask) >> 1) | Rot1 : (r >> 1) & Rot0;
    return out;
}

}  // namespace

tvr_CompressEncrypt::Registers tvr_CompressEncrypt::LFSRsetKey(const BYTE* key, int length) {
    if (key == nullptr || length <= 0) {
        key = reinterpret_cast<const BYTE*>(s::kCipherDefaultKey);
        length = static_cast<int>(std::strlen(s::kCipherDefaultKey));
    }
    BYTE k[5];
    // A shorter key repeats, so two bytes x y are used as x y x y x; bytes behind the fifth have
    // no effect.
    for (int i = 0; i < 5; ++i) k[i] = key[i % length];
    Registers r;
    // Cuts the five bytes into 19 bits for a (8 + 8 + 3), 13 for b (5 + 8) and 7 for c; the lowest
    // bit of the last byte is dropped.
    r.a = static_cast<std::uint32_t>(k[0]) << 11 | static_cast<std::uint32_t>(k[1]) << 3 | k[2] >> 5;
    r.b = static_cast<std::uint32_t>(k[2] & 0x1F) << 8 | k[3];
    r.c = k[4] >> 1;
    // A register at zero would stay at zero, since its low bit is never set and the feedback never
    // enters, so each gets a fill value.
    if (r.a == 0) r.a = s::kCipherFillA;
    if (r.b == 0) r.b = s::kCipherFillB;
    if (r.c == 0) r.c = s::kCipherFillC;
    return r;
}

tvr_CompressEncrypt::Registers tvr_CompressEncrypt::LFSRsetKey(const tvr_buffer& key) {
    return LFSRsetKey(key.toByteArray(), key.getLength());
}

BYTE tvr_CompressEncrypt::LFSRtransformByte(Registers& registers, BYTE byte) {
    std::uint32_t a = registers.a, b = registers.b, c = registers.c;
    // Only one of b and c steps per bit. The other contributes its last output, and before its
    // first step its current low bit.
    std::uint32_t bOut = b & 1u, cOut = c & 1u;
    std::uint32_t k = 0;
    for (int i = 0; i < 8; ++i) {
        // The bit shifted out of a picks the register that steps: b on 1, c on 0.
        if (clock<s::kCipherMaskA, s::kCipherRot1A, s::kCipherRot0A>(a) != 0)
            bOut = clock<s::kCipherMaskB, s::kCipherRot1B, s::kCipherRot0B>(b);
        else
            cOut = clock<s::kCipherMaskC, s::kCipherRot1C, s::kCipherRot0C>(c);
        // The first bit made ends up as the highest of the eight.
        k = (k << 1) | (bOut ^ cOut);
    }
    registers = {a, b, c};
    return static_cast<BYTE>(byte ^ k);
}

void tvr_CompressEncrypt::LFSRtransformBlock(Registers& registers, BYTE* bytes, int length) {
    if (bytes == nullptr || length <= 0) return;
    for (int i = 0; i < length; ++i) bytes[i] = LFSRtransformByte(registers, bytes[i]);
}

bool tvr_CompressEncrypt::transformInPlace(BYTE* bytes, int length, const tvr_buffer& key, int type) {
    // Any other type leaves the bytes as they are and reports false; encrypt answers it with null.
    if (type != LFSR_TRANSFORM) return false;
    Registers r = LFSRsetKey(key);
    LFSRtransformBlock(r, bytes, length);
    return true;
}

std::unique_ptr<tvr_buffer> tvr_CompressEncrypt::encrypt(const BYTE* bytes, int length, const tvr_buffer& key,
                                                         int type) {
    if (type != LFSR_TRANSFORM) return nullptr;
    const int n = std::max(length, 0);
    auto out = std::make_unique<tvr_buffer>(n);
    // The length must be set before the copy, because a direct write through toByteArray does not
    // advance it.
    out->setLength(n);
    if (bytes != nullptr && n > 0) std::memcpy(out->toByteArray(), bytes, static_cast<std::size_t>(n));
    transformInPlace(out->toByteArray(), n, key, type);
    return out;
}

std::unique_ptr<tvr_buffer> tvr_CompressEncrypt::decrypt(const BYTE* bytes, int length, const tvr_buffer& key,
                                                         int type) {
    return encrypt(bytes, length, key, type);
}
