// The status light's request framing, used in both directions over TCP:
//   u32 big-endian length L (bytes after this field: 2 + body)
//   u16 big-endian command (an answer repeats the request's command)
//   body: UTF-16LE text without NUL, or ASCII decimal digits in answers
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::statuslight {

enum class StatLampCommand : std::uint16_t {
    addRule = 0,
    removeRule = 1,
    setOrderedRuleList = 2,
    setStateList = 3,
    setRuleValue = 4,
    getOrderedRuleList = 5,
    getAllAvailableRules = 6,
    getStateList = 7,
};

inline constexpr DWORD kDefaultListenPort = 8888;
inline constexpr std::u16string_view kSystemLightKeyPath = u"Software\\Travenor\\SystemLight";

// Largest L the server accepts: far above any 20-entry list or rule; larger
// lengths (and odd ones, or below 2) close the connection.
inline constexpr std::uint32_t kMaxFrameLength = 64 * 1024;
// Largest answer a client accepts.
inline constexpr std::uint32_t kMaxAnswerLength = 16 * 1024 * 1024;

struct StatLampRequest {
    std::uint16_t command = 0;
    std::vector<std::uint8_t> body;
};

// Collects the frames of one connection from pieces of any size.
class FrameReader {
public:
    // Requests: even lengths up to kMaxFrameLength. Answers carry ASCII
    // digits (any length) or lists of every available rule.
    enum class Side { Requests, Answers };
    explicit FrameReader(Side side = Side::Requests) : side_(side) {}

    enum class Result {
        More,     // no whole frame yet
        Frame,    // a frame is in the argument
        Closed,   // a frame of length 0: counts as end of stream
        Invalid,  // a length that cannot be a frame
    };
    // Appends bytes; call next() until it answers More.
    void feed(std::span<const std::uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
    Result next(StatLampRequest& frame);
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    Side side_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

std::vector<std::uint8_t> encodeFrame(std::uint16_t command, std::span<const std::uint8_t> body);
std::vector<std::uint8_t> utf16Bytes(std::u16string_view text);
// UTF-16LE bytes as text; nullopt for an odd count.
std::optional<std::u16string> utf16Text(std::span<const std::uint8_t> bytes);

// The listen port from the registry (REG_DWORD ListenPort under the
// SystemLight key), 8888 when missing, of another type or out of range.
std::uint16_t statLampPort();

}  // namespace tvr::statuslight
