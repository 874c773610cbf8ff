// Request frames: incremental reading, writing, the body's text, the port.
#include "StatLampProtocol.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <cstring>

namespace tvr::statuslight {

// Reads one frame from the unread bytes at start_: a four-byte big-endian length, a two-byte
// big-endian command, then length - 2 bytes of body. Only Result::Frame consumes anything; after
// More the same bytes are looked at again. For example 00 00 00 04 00 07 41 00 gives command 7 and
// body 41 00, and start_ moves by 8.
FrameReader::Result FrameReader::next(StatLampRequest& frame) {
    const std::size_t have = buffer_.size() - start_;
    if (have < 4) return Result::More;
    const std::uint8_t* p = buffer_.data() + start_;
    const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                 (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    if (length == 0) return Result::Closed;
    const bool request = side_ == Side::Requests;
    // The length counts the command, so 2 is the least. An even request length means an even body,
    // as utf16Text needs. Checking before the wait below refuses an oversized frame without
    // collecting it.
    if (length < 2 || (request && length % 2 != 0) || length > (request ? kMaxFrameLength : kMaxAnswerLength))
        return Result::Invalid;
    if (have - 4 < length) return Result::More;
    frame.command = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
    frame.body.assign(p + 6, p + 4 + length);
    start_ += 4 + length;
    // Drop consumed bytes once they are most of the buffer.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        // Less than half of the buffer is left to move, so the copying stays below the number of
        // bytes consumed.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return Result::Frame;
}

std::vector<std::uint8_t> encodeFrame(std::uint16_t command, std::span<const std::uint8_t> body) {
    // The length field leaves out its own four bytes: a body of 4 gives length 6 and 10 bytes in
    // all.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 2);
    std::vector<std::uint8_t> out(6 + body.size());
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    out[4] = static_cast<std::uint8_t>(command >> 8);
    out[5] = static_cast<std::uint8_t>(command);
    if (!body.empty()) std::memcpy(out.data() + 6, body.data(), body.size());
    return out;
}

std::vector<std::uint8_t> utf16Bytes(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Text goes low byte first, unlike the header: u'A' becomes 41 00.
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

std::optional<std::u16string> utf16Text(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

std::uint16_t statLampPort() {
    DWORD port = 0;
    DWORD size = sizeof(port);
    DWORD type = 0;
    // A missing value, another type, 0 or a number above 65535 gives the default port.
    const std::u16string key(kSystemLightKeyPath);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ListenPort", RRF_RT_REG_DWORD, &type, &port, &size) !=
            ERROR_SUCCESS ||
        port == 0 || port > 0xFFFF)
        return static_cast<std::uint16_t>(kDefaultListenPort);
    return static_cast<std::uint16_t>(port);
}

}  // namespace tvr::statuslight
