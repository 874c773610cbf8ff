// Code 93 symbol reading: a whole symbol from either margin, or parts of
// the error-correcting form joined over passes.
#include "linear/code93.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/setup_blocks.h"
#include "engine/utilities.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using namespace code93;

// Module flags.
enum Flag : std::uint16_t {
    kFormBits = 0x0003,
    kForwardPart = 0x0004,  // a forward-pass part is being read
    kNoStitch = 0x0040,     // the first part is kept; no label from backward passes
};

struct ModuleState {
    std::uint16_t flags = 0;
    bool haveFirst = false;
    Code93Part firstPart;
} State;

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

}  // namespace

void Code93Reset() { State = ModuleState{}; }
void Code93StartLine() { State = ModuleState{}; }

std::uint16_t Code93MinElements() {
    const unsigned n = 6u * BlockByte(BlockId::Code93, kMinLength) + 26u;
    return static_cast<std::uint16_t>(std::max(n, 32u));
}

namespace {

enum ReadResult : std::uint16_t { kReadNothing = 0, kReadRecognised = 1, kReadPartial = 2, kReadComplete = 3 };

struct ReadAttempt {
    std::uint16_t error = 2;
    Code93Part part;
    int margin = 0;  // the trailing margin element of a complete read
};

// Reads a symbol from the cursor in the pass direction (step -1 backwards,
// +1 forwards), from its start (its start character first) or mirrored
// (from its end: a termination bar, then the stop character).
ReadAttempt readSymbol(int c, int step, bool mirrored) {
    ReadAttempt r;
    Code93Part& p = r.part;
    p.mirrored = mirrored;
    p.first = c;
    std::uint32_t w = 0;
    int at = mirrored ? c + step : c;
    auto readAt = [&](int from, std::uint32_t& width) {
        return mirrored ? Code93ReadChar(from + 5 * step, -step, width) : Code93ReadChar(from, step, width);
    };
    const int first = readAt(at, w);
    if (first != kStartStop && first != kExtendedStartStop) return r;
    if (mirrored) {
        // The termination bar with the stop character's last five elements
        // reads as 51 behind the stop 54 (a one-module bar) and as 42 behind
        // the stop 53 (a two-module bar).
        std::uint32_t leadWidth = 0;
        const int lead = Code93ReadChar(c, step, leadWidth);
        if (lead != (first == kStartStop ? 51 : 42)) return r;
    }
    // Leading margin against the narrow elements of the first character.
    const std::uint32_t factor = step < 0 ? 5 : 3;
    const std::uint32_t lead = Code93ElementWidth(c - step);
    if (lead < factor * (w / 9) && lead < factor * Code93ElementWidth(c + step)) {
        r.error = 3;
        return r;
    }
    p.values[static_cast<std::size_t>(p.count++)] = static_cast<std::uint8_t>(first);
    at += 6 * step;
    std::uint32_t prevWidth = w;
    int last = -1;
    while (p.count <= kMaxChars) {
        std::uint32_t cw = 0;
        const int v = readAt(at, cw);
        if (v < 0 || cw <= prevWidth - prevWidth / 4 || cw >= prevWidth + prevWidth / 4) break;
        p.values[static_cast<std::size_t>(p.count++)] = static_cast<std::uint8_t>(v);
        at += 6 * step;
        prevWidth = cw;
        if (v >= kExtendedStartStop) {
            last = v;
            break;
        }
    }
    p.lastWidth = prevWidth;
    p.next = at;
    if (last < 0) {
        r.error = 5;
        return r;
    }
    r.margin = at;
    if (!mirrored) {
        // The termination bar: one module behind the stop 54, measured
        // against the stop's third element, and visibly not one module
        // (two) behind the stop 53, measured against its fifth.
        if (at < 0 || at >= Stream.count) {
            r.error = 10;
            return r;
        }
        const std::uint32_t bar = Code93ElementWidth(at);
        const std::uint32_t ref = Code93ElementWidth(at - (last == kStartStop ? 4 : 2) * step);
        const std::uint32_t diff = bar > ref ? bar - ref : ref - bar;
        const bool good = last == kStartStop ? 2 * diff <= ref : 2 * diff > ref;
        if (!good) {
            r.error = 10;
            return r;
        }
        r.margin = at + step;
    }
    r.error = p.count < 5 ? kErrNoLabel : 0;
    return r;
}

// Form bits of a read: the start decides bit 1, the stop bit 0.
unsigned formOf(const Code93Part& p, bool complete) {
    const std::uint8_t a = p.values[0];
    const std::uint8_t b = complete ? p.values[static_cast<std::size_t>(p.count - 1)] : kStartStop;
    const std::uint8_t start = p.mirrored ? b : a, stop = p.mirrored ? a : b;
    if (!complete && p.mirrored) return stop == kExtendedStartStop ? 1u : 0u;
    return (start == kExtendedStartStop ? 2u : 0u) | (stop == kExtendedStartStop ? 1u : 0u);
}

// A part that may belong to the error-correcting form: read from its
// start 53 or from its stop 54.
bool joinable(const Code93Part& p) {
    return p.values[0] == (p.mirrored ? kStartStop : kExtendedStartStop);
}

// Code93ReadPart: a complete read, a part for stitching, a symbol that was
// recognised but not read, or nothing.
std::uint16_t readPart(int c, int step, std::uint16_t minimum, ReadAttempt& out) {
    const int available = step < 0 ? c + 1 : Stream.count - c;
    if (available < minimum) {
        LinearDecodeError = kErrNoLabel;
        return kReadNothing;
    }
    // The two ways can look alike over the first elements, so both are tried.
    ReadAttempt normal = readSymbol(c, step, false);
    ReadAttempt mirrored = normal.error == 0 ? ReadAttempt{} : readSymbol(c, step, true);
    const ReadAttempt* pick = &normal;
    if (normal.error != 0) {
        if (mirrored.error == 0) pick = &mirrored;
        else if (mirrored.error == 5 && (normal.error != 5 || mirrored.part.count > normal.part.count)) pick = &mirrored;
        else if (normal.error == 2 && mirrored.error != 2) pick = &mirrored;
    }
    out = *pick;
    const Code93Part& p = out.part;
    if (out.error == 0) {
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | formOf(p, true));
        return kReadComplete;
    }
    LinearDecodeError = out.error;
    if (out.error == 5 && p.count >= 3) {
        // After a first part that cannot be joined the other end is only
        // recognised.
        if (step > 0 && State.haveFirst && !joinable(State.firstPart)) return kReadRecognised;
        const unsigned form = formOf(p, false);
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | form);
        return form == 0 || form == 2 ? kReadPartial : kReadRecognised;
    }
    return out.error == kErrNoLabel ? kReadRecognised : kReadNothing;
}

// Element index range [lo, hi] that a part covers.
void partExtent(const Code93Part& p, int& lo, int& hi) {
    const int endElement = p.next + (p.first > p.next ? 1 : -1);
    lo = std::min(p.first, endElement);
    hi = std::max(p.first, endElement);
}

}  // namespace

std::uint16_t Code93Decode(CharBuffer& buffer) {
    auto& s = Stream;
    auto& l = CurrentLabel;
    l.extraRedundancy = 0;
    l.kind = kKindOrdinary;
    LinearDecodeError = kErrNone;
    const int c = s.cursor;
    const bool forward = ScanPass.passDirection == 1;
    if (!forward && (State.flags & kNoStitch)) return failed(kErrNoLabel);
    const int step = forward ? 1 : -1;
    if (forward) State.flags |= kForwardPart;
    else State.flags &= static_cast<std::uint16_t>(~kFormBits);

    ReadAttempt read;
    const std::uint16_t r = readPart(c, step, forward ? 0 : Code93MinElements(), read);
    if (r == kReadNothing) return 0;
    if (r == kReadRecognised) return failed(5, 1);

    // The symbol in symbol order (start first).
    std::array<std::uint8_t, kMaxChars + 1> values{};
    int count = 0, lo = 0, hi = 0;
    bool joined = false, reduced = false;
    int expected = -1;
    if (r == kReadPartial) {
        const Code93Part* second = nullptr;
        if (!forward) {
            State.firstPart = read.part;
            State.haveFirst = true;
        } else if (State.haveFirst) {
            second = &read.part;
            if (!joinable(State.firstPart) || !joinable(read.part) || State.firstPart.mirrored == read.part.mirrored)
                return failed(5, 1);
        } else {
            State.firstPart = read.part;  // a lone part from the forward pass
        }
        const Code93Part& first = State.firstPart;
        if (!joinable(first) || !Code93PartsComplete(first, second, expected)) {
            if (forward) return failed(5, 1);
            // Kept for the forward passes; other decoders may read the line.
            State.flags |= kNoStitch;
            return failed(5, 0);
        }
        count = Code93AssembleParts(first, second, expected, values);
        if (count == 0) return failed(5, 1);
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | 2u);
        joined = true;
        partExtent(first, lo, hi);
        if (second) {
            int lo2 = 0, hi2 = 0;
            partExtent(*second, lo2, hi2);
            lo = std::min(lo, lo2);
            hi = std::max(hi, hi2);
        }
    } else {
        const Code93Part& p = read.part;
        count = p.count;
        DebugPrint("Taille: %02d,  ", count);
        for (int i = 0; i < count; ++i) DebugPrint("%02x ", p.values[static_cast<std::size_t>(i)]);
        DebugPrint("\r\n");
        for (int i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = p.values[static_cast<std::size_t>(p.mirrored ? count - 1 - i : i)];
        const unsigned form = State.flags & kFormBits;
        const int margin = read.margin;
        const bool inLine = margin >= 0 && margin < s.count;
        const std::uint32_t trailing = inLine ? Code93ElementWidth(margin) : 0xFFFF;
        const std::uint32_t lastElement = Code93ElementWidth(margin - step);
        reduced = form != 2 && trailing < 3 * lastElement;
        if (trailing < 2 * lastElement && form != 2) return failed(4, 1);
        lo = std::min(c, margin - step);
        hi = std::max(c, margin - step);
    }
    const unsigned form = State.flags & kFormBits;

    l.symbology = kSymCode93;
    const Code93Text text =
        Code93Interpret(std::span<const std::uint8_t>(values.data() + 1, static_cast<std::size_t>(count - 2)), form);
    if (!text.valid) return failed(6);
    // A joined symbol must carry the length it was joined to.
    if (joined && text.lengthIndicator != expected) return failed(6);
    // Up to 255 values may produce more text than the character buffer
    // holds: such a label is refused. The raw values are kept behind the
    // text when they fit, for reread suppression.
    if (text.data.size() > static_cast<std::size_t>(kCharBufferLast)) return failed(5, 1);
    for (std::size_t i = 0; i < text.data.size(); ++i) buffer[i] = static_cast<std::uint8_t>(text.data[i]);
    const std::size_t raw = text.data.size();
    const bool rawFits = raw + static_cast<std::size_t>(count) <= static_cast<std::size_t>(kCharBufferLast);
    for (int i = 0; rawFits && i < count; ++i)
        buffer[raw + static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(text.data.size());
    l.rawData = static_cast<int>(raw);
    l.rawDirection = 1;
    l.rawLength = static_cast<std::uint16_t>(rawFits ? count : 0);

    unsigned index = text.modifierIndex;
    if (form != 0) index = index < 32 ? index + 1 : index - 7;
    l.aimLetter = 'G';
    l.aimModifier = static_cast<std::uint8_t>(Code93ModifierChar(index));
    l.aimExtraCount = static_cast<std::uint16_t>(std::min<std::size_t>(text.aimExtra.size(), 6));
    l.aimExtra = {};
    for (std::size_t i = 0; i < l.aimExtraCount; ++i) {
        const auto ch = static_cast<std::uint16_t>(static_cast<unsigned char>(text.aimExtra[i]));
        l.aimExtra[i / 2] = static_cast<std::uint16_t>(l.aimExtra[i / 2] | (i % 2 == 0 ? ch << 8 : ch));
    }
    ClaimLabel({.symbology = kSymCode93,
                .format = Code93Format,
                .startElement = lo,
                .endElement = hi,
                .kind = text.wide ? kKindWide : kKindOrdinary});
    LinearDecodeError = reduced ? kErrReducedMargin : kErrNone;
    return 1;
}

std::uint16_t Code93Format(std::uint16_t) {
    auto& l = CurrentLabel;
    if (l.symbology == kSymCode93 && !LabelLengthAtLeast(BlockByte(BlockId::Code93, kMinLength))) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    CopyIdString(BlockId::Code93, kIdString);
    return 1;
}

}  // namespace qdx
