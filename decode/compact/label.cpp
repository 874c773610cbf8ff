/*
 * Edits a label's text in place in its fixed buffer. Growing operations test the room left and
 * silently drop the bytes that do not fit, so a full label is cut short without any error to the
 * caller. Every change of length ends in terminate, which keeps the text readable as a C string.
 */
#include "label.h"

#include <algorithm>

namespace zel {

namespace {

void terminate(ZelLabel& label) { label.text[static_cast<std::size_t>(label.length)] = 0; }

int room(const ZelLabel& label) { return label.capacity - label.length; }

}  // namespace

// Only the first text byte is cleared; form, flag, high and prefix keep their values.
void LabelReset(ZelLabel& label) {
    label.length = 0;
    label.capacity = kLabelCapacity;
    label.status = 500;
    label.word3 = 502;
    label.word1 = 0;
    label.word2 = 0;
    label.decoder = 1;
    terminate(label);
}

void LabelAppend(ZelLabel& label, std::uint8_t byte) {
    if (room(label) <= 0) return;
    label.text[static_cast<std::size_t>(label.length++)] = byte;
    terminate(label);
}

void LabelAppendText(ZelLabel& label, std::string_view text) {
    for (char c : text) LabelAppend(label, static_cast<std::uint8_t>(c));
}

void LabelAppendLabel(ZelLabel& label, const ZelLabel& other) {
    const int n = std::min<int>(other.length, room(label));
    if (n <= 0) return;
    std::copy_n(other.text.begin(), n, label.text.begin() + label.length);
    label.length = static_cast<std::int16_t>(label.length + n);
    terminate(label);
}

void LabelInsert(ZelLabel& label, std::uint8_t byte, int position) {
    if (room(label) <= 0) return;
    // A position past the end is held to length, so the byte is appended. ABC with X at position 2
    // becomes AXBC.
    const int at = std::clamp(position - 1, 0, static_cast<int>(label.length));
    std::copy_backward(label.text.begin() + at, label.text.begin() + label.length,
                       label.text.begin() + label.length + 1);
    label.text[static_cast<std::size_t>(at)] = byte;
    ++label.length;
    terminate(label);
}

void LabelInsertText(ZelLabel& label, std::string_view text, int position) {
    // Lifted to 1 so that the bytes keep their order: AB at position 0 would otherwise put A in
    // front, then B at 1 before it, giving BA.
    const int at = std::max(position, 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        LabelInsert(label, static_cast<std::uint8_t>(text[i]), at + static_cast<int>(i));
}

void LabelInsertZeros(ZelLabel& label, int position, int n) {
    for (int i = 0; i < n; ++i) LabelInsert(label, '0', position);
}

void LabelSetChar(ZelLabel& label, std::uint8_t byte, int position) {
    if (position >= 1 && position <= label.length) label.text[static_cast<std::size_t>(position - 1)] = byte;
}

void LabelDelete(ZelLabel& label, int position, int n) {
    if (position < 1 || position > label.length || n <= 0) return;
    const int from = position - 1;
    // With ABCDEF and position 3, n = 2 leaves ABEF, and n = 4 or more leaves AB.
    if (label.length - from <= n) {
        label.length = static_cast<std::int16_t>(from);
    } else {
        std::copy(label.text.begin() + from + n, label.text.begin() + label.length, label.text.begin() + from);
        label.length = static_cast<std::int16_t>(label.length - n);
    }
    terminate(label);
}

void LabelReverse(ZelLabel& label) {
    if (label.length < 2 || label.length >= 2000) return;
    std::reverse(label.text.begin(), label.text.begin() + label.length);
}

std::uint16_t LabelWeightedSum(const ZelLabel& label, std::span<const std::uint8_t> weights) {
    // Also keeps the remainder below from dividing by 0. The sum wraps at 65536; 123 with weights
    // 3 and 1 gives 3 + 2 + 9 = 14.
    if (weights.empty()) return 0;
    std::uint16_t sum = 0;
    for (int i = 0; i < label.length; ++i)
        sum = static_cast<std::uint16_t>(sum + (label.text[static_cast<std::size_t>(i)] & 0x0F) *
                                                   weights[static_cast<std::size_t>(i) % weights.size()]);
    return sum;
}

}  // namespace zel
