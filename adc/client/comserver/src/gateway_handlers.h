// The handlers of the agent gateway: for each configuration command the
// gateway serves, how a set's parameter text becomes the values of the
// agent's set operation and how the values of its get operation become the
// reply text. Pure functions over text and values; the reader-command
// object does the agent calls, the reply writing and the raising.
#pragma once

#include "IReaderCommandAgent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tvrcom::gateway {

// The most values one operation passes ("CH").
inline constexpr std::size_t kMaxValues = 8;
using Values = std::array<DWORD, kMaxValues>;

// Refusals of the gateway path.
inline constexpr DWORD kNoReplyRoom = 0xC1470019;
inline constexpr DWORD kBadCharacter = 0xC147001A;  // position, character or value, id
inline constexpr DWORD kTooShort = 0xC147001B;      // limit, length, id
inline constexpr DWORD kTooLong = 0xC147001C;       // limit, length, id
inline constexpr DWORD kNoHandler = 0xC147001D;     // id
inline constexpr DWORD kGetFailed = 0xC147001E;     // id, agent's status
inline constexpr DWORD kSetFailed = 0xC147001F;     // id, agent's status
inline constexpr DWORD kBadAgentValue = 0xC1470020; // id, position, value
inline constexpr DWORD kBadCombination = 0xC1470021;  // id
inline constexpr DWORD kNoAgentInterface = 0xC1470023;
inline constexpr DWORD kNullAgent = 0xC1470024;
inline constexpr DWORD kBadAgentCombination = 0xC1470025;  // id
inline constexpr DWORD kBadFieldLength = 0xC1470026;       // first, last position, length, id

// A refusal and its exception parameters; code 0 is none.
struct Refusal {
    DWORD code = 0;
    DWORD count = 0;
    std::array<std::uintptr_t, 4> params{};
    explicit operator bool() const { return code != 0; }
};

// The reply of one query after the command letters: at most eleven
// characters ("CH").
struct ReplyText {
    char text[12] = {};
    std::size_t length = 0;
    std::string_view view() const { return {text, length}; }
};

struct Handler {
    std::uint32_t id;  // the rows' gatewayId
    char command[3];
    DWORD event;        // logged when the handler starts
    std::uint8_t setSlot;  // the agent's set operation; the get is the next slot
    HRESULT (*set)(IReaderCommandAgent& agent, const Values& values);
    HRESULT (*get)(IReaderCommandAgent& agent, Values& values);
    // Parameter text to the set's values (positions not given filled in).
    Refusal (*parse)(std::string_view param, std::uint32_t id, Values& values);
    // The get's values to the reply text.
    Refusal (*format)(const Values& values, std::uint32_t id, ReplyText& reply);
};

// The nineteen handlers, by id; null for an id without one.
std::span<const Handler> handlers();
const Handler* findHandler(std::uint32_t id);

}  // namespace tvrcom::gateway
