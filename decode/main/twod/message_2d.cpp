/*
 * Collects the bytes of a decoded 2D symbol in the caller's buffer and puts the configured prefix
 * in front. Message2D carries the state between calls: Message2DStart comes first, then the
 * appends, then Format2DLabel once per message. An append that finds the buffer full only sets
 * overflow, which Format2DLabel later reports as -1.
 */
#include "twod/message_2d.h"

#include "engine/output_stage.h"
#include "engine/setup_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qdx {

Message2DRecord Message2D;

namespace {

constexpr std::size_t kIdLengthOffset = 10;
constexpr std::size_t kIdCharsOffset = 12;
constexpr std::size_t kIdMaxChars = 4;

BlockId blockOf(char aimLetter) {
    switch (aimLetter) {
    case 'Q': return BlockId::CodeQr;
    case 'U': return BlockId::Maxicode;
    default: return BlockId::CodeDtm;
    }
}

char usualModifier(char aimLetter) { return aimLetter == 'U' ? '0' : '1'; }

// The prefix of the current message format; its length.
std::size_t buildPrefix(char aimLetter, std::array<std::uint8_t, 4>& prefix) {
    switch (MessageFormatMode()) {
    case PrefixMode::IdentifierString: {
        const BlockId block = blockOf(aimLetter);
        const std::size_t n = std::min<std::size_t>(BlockWord(block, kIdLengthOffset), kIdMaxChars);
        for (std::size_t i = 0; i < n; ++i) {
            // Two characters share a word, the first in the high byte: characters 0 and 1 come
            // from offset 12, character 2 from offset 14.
            const std::uint16_t pair = BlockWord(block, kIdCharsOffset + (i / 2) * 2);
            prefix[i] = static_cast<std::uint8_t>(i % 2 == 0 ? pair >> 8 : pair & 0xFF);
        }
        return n;
    }
    case PrefixMode::AimIdentifier:
        prefix[0] = ']';
        prefix[1] = static_cast<std::uint8_t>(aimLetter);
        prefix[2] = static_cast<std::uint8_t>(Message2D.aimModifier ? Message2D.aimModifier : usualModifier(aimLetter));
        return 3;
    default: return 0;
    }
}

}  // namespace

void Message2DStart(std::uint8_t* data, std::uint32_t capacity) {
    Message2D = {};
    Message2D.data = data;
    // A null buffer gets capacity 0, so an append sets overflow instead of writing through it.
    Message2D.capacity = data ? capacity : 0;
}

void Message2DDiscard() {
    // The buffer and its capacity stay, so appending can start again without Message2DStart.
    Message2D.length = 0;
    Message2D.overflow = false;
    Message2D.aimModifier = 0;
}

void Message2DAppend(std::uint8_t byte) {
    Message2DRecord& m = Message2D;
    if (m.length >= kMessage2DMax) return;
    if (m.length >= m.capacity) {
        m.overflow = true;
        return;
    }
    m.data[m.length++] = byte;
    // The closing zero is written only while there is room; a full buffer has none.
    if (m.length < m.capacity) m.data[m.length] = 0;
}

void Message2DAppendString(const char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) Message2DAppend(static_cast<std::uint8_t>(*text));
}

std::int32_t Format2DLabel(char aimLetter) {
    const Message2DRecord& m = Message2D;
    std::array<std::uint8_t, 4> prefix{};
    const std::size_t p = buildPrefix(aimLetter, prefix);
    if (m.overflow || m.data == nullptr || m.length + p > m.capacity) return -1;
    if (p == 0) return static_cast<std::int32_t>(m.length);
    // The ranges overlap, and the text must move before the prefix overwrites its start.
    // Message2D.length stays without the prefix, so a second call would add another.
    std::memmove(m.data + p, m.data, m.length);
    std::memcpy(m.data, prefix.data(), p);
    return static_cast<std::int32_t>(m.length + p);
}

}  // namespace qdx
