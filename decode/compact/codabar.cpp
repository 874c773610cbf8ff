// Codabar, decoder number 5: narrow/wide thresholds chosen per character
// in two passes, three forms of start/stop transmission, and two labels
// joined at a D stop and a D start.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <string_view>

namespace zel {

namespace {

using namespace field;

// For '0', 0x09 is bars 0001 and spaces 001: the last bar and the last space are wide.
struct CodabarRow {
    std::uint8_t pattern;  // 4 bar bits, then 3 space bits, first element most significant
    char character;
};
constexpr CodabarRow kTable[] = {
    {0x09, '0'}, {0x11, '1'}, {0x0A, '2'}, {0x44, '3'}, {0x21, '4'}, {0x41, '5'}, {0x0C, '6'},
    {0x14, '7'}, {0x24, '8'}, {0x42, '9'}, {0x12, '-'}, {0x22, '$'}, {0x58, ':'}, {0x68, '/'},
    {0x70, '.'}, {0x38, '+'}, {0x23, 'A'}, {0x0E, 'B'}, {0x0B, 'C'}, {0x13, 'D'},
};

// The pattern of the same elements read from the other end.
constexpr std::uint8_t mirror(std::uint8_t p) {
    // A character starts and ends with a bar, so read backwards its bars stay bars and each group
    // can be reversed by itself. 0x23 is bars 0100, spaces 011; reversed they are 0010 and 110,
    // giving 0x16.
    std::uint8_t bars = 0, spaces = 0;
    for (int i = 0; i < 4; ++i) bars = static_cast<std::uint8_t>(bars << 1 | (p >> (3 + i) & 1));
    for (int i = 0; i < 3; ++i) spaces = static_cast<std::uint8_t>(spaces << 1 | (p >> i & 1));
    return static_cast<std::uint8_t>(bars << 3 | spaces);
}
// None of these four values occurs in kTable, so a start pattern fits one direction only and
// startCheck can tell the direction from it.
static_assert(mirror(0x23) == 0x16 && mirror(0x0E) == 0x43 && mirror(0x0B) == 0x46 && mirror(0x13) == 0x26);

// Direction 1 compares with the table as it stands, direction 2 with the mirrored patterns. 0
// means no match.
char characterOf(std::uint32_t pattern, int direction) {
    for (const CodabarRow& row : kTable)
        if ((direction == 1 ? row.pattern : mirror(row.pattern)) == pattern) return row.character;
    return 0;
}

bool isStartStop(char c) { return c >= 'A' && c <= 'D'; }

// 0.44 x sum, as 15118284885 / 2^35.
std::uint32_t share044(std::uint64_t sum) { return static_cast<std::uint32_t>(sum * 15118284885ull >> 35); }

// One instance serves all labels of a CodabarDecode call, so a later label must run in the
// direction of the first and respect its stop.
struct LineState {
    int direction = 0;      // set by the first start of the line
    char lastStop = 0;      // of the previous label on the line
};

struct StartContext {
    LineState* line;
    const StartSearch* search;
    char start = 0;
    bool notAfterD = false;
};

// Called by FindStartPattern for a candidate position; returns 1 to accept it. The line's
// direction is written only on acceptance, so a refused candidate cannot fix it.
int startCheck(ZelElementStream& s, ZelDecoderState& st, void* context) {
    auto& ctx = *static_cast<StartContext*>(context);
    const std::uint32_t position = s.cursor;
    if (!LeadingQuietZoneSeen(s, *ctx.search, position)) return 0;
    StreamSeek(s, position);
    if (ReadCharacter(st, s, 7) != kDecoded) return 0;
    // Each start letter has exactly one wide bar, so only bars close to the widest count as wide:
    // with 10 and 30 the threshold is 30 - 2 = 28. The spaces use 0.44 x 40, cut to 17.
    st.barThreshold = st.barMax - st.barMin / 4;
    st.spaceThreshold = share044(static_cast<std::uint64_t>(st.spaceMin) + st.spaceMax);
    std::uint32_t pattern = 0;
    if (WidthsToPattern(st, 7, pattern) != kDecoded) return 0;
    for (int direction : {1, 2}) {
        const char c = characterOf(pattern, direction);
        if (!isStartStop(c)) continue;
        if (ctx.line->direction != 0 && ctx.line->direction != direction) continue;
        // After a D stop only a D start may follow. The flag lets readLabel report this refusal
        // apart from an ordinary pattern failure.
        if (ctx.line->lastStop == 'D' && c != 'D') {
            ctx.notAfterD = true;
            return 0;
        }
        ctx.line->direction = direction;
        st.direction = direction;
        st.previousWidth = st.characterWidth;
        ctx.start = c;
        return 1;
    }
    return 0;
}

// Form '1' sends the letter itself, form '2' the control codes 0x11 for A to 0x14 for D; '0' adds
// nothing.
void transmit(ZelLabel& label, char c, std::uint8_t form) {
    if (form == '1') LabelAppend(label, static_cast<std::uint8_t>(c));
    else if (form == '2') LabelAppend(label, static_cast<std::uint8_t>(0x11 + (c - 'A')));
}

// Added in 64 bits, because the sum of two 32-bit widths can overflow.
std::uint32_t midpoint(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) + b) / 2); }

// One label from the cursor on, appended to label; its stop in stop and
// the number of characters with start and stop in characters.
ZelStatus readLabel(ZelDecoderState& st, ZelElementStream& s, LineState& line, ZelLabel& label, char& stop,
                    int& characters) {
    const std::uint8_t form = WorkingSettings()[kCodabarStartStop];
    const StartSearch search{15, 7, 50, 2, false, 1};
    StartContext ctx{&line, &search};
    switch (FindStartPattern(s, search, startCheck, st, &ctx)) {
    case StartResult::Found: break;
    case StartResult::NoQuietZone: return kNoStart;
    case StartResult::PatternFailed: return ctx.notAfterD ? kNotAfterD : kStartFailed;
    }
    transmit(label, ctx.start, form);
    characters = 1;
    StreamReadSpace(s);
    std::uint32_t barMin = st.barMin, spaceMin = st.spaceMin;
    for (;;) {
        // A bar follows a space, so the limit after a space comes from the narrowest bar of the
        // last character, and the other way round. A narrowest bar of 12 gives 4; the clamp keeps
        // the value within 16 bits.
        s.mergeAfterSpace = static_cast<std::uint16_t>(std::min<std::uint32_t>(barMin / 3, 0xFFFF));
        s.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(spaceMin / 3, 0xFFFF));
        const ZelStatus read = ReadCharacter(st, s, 7);
        if (read != kDecoded) return read;
        if (CheckCharacterRatio(st, 416) != kDecoded) return kWidthRatio;
        // First pass: no wide bar, spaces against 21/32 of the widest.
        st.barThreshold = st.barMax + 1;
        st.spaceThreshold = static_cast<std::uint32_t>(21ull * st.spaceMax / 32);
        std::uint32_t pattern = 0;
        if (WidthsToPattern(st, 7, pattern) != kDecoded) return kNoCharacter;
        const std::uint32_t spaces = pattern & 7;
        // Two adjacent wide spaces occur only in the start/stop letters. Spaces of 10, 30, 30
        // against 21 x 30 / 32 = 19 give 011, which is 3; the second pass then uses 17 for them.
        if (spaces == 3 || spaces == 6) {
            st.barThreshold = midpoint(st.barMin, st.barMax);
            st.spaceThreshold = share044(static_cast<std::uint64_t>(st.spaceMin) + st.spaceMax);
        } else if (spaces == 7) {
            // All three spaces passed 21/32 of the widest, so they are about equal. In the table
            // that means all narrow, as in ':', '/', '.' and '+', which have three wide bars. The
            // threshold above spaceMax turns their bits to 0.
            st.barThreshold = share044(static_cast<std::uint64_t>(st.barMin) + st.barMax);
            st.spaceThreshold = st.spaceMax + 1;
        } else {
            // What remains are the digits, '-' and '$', each with one wide bar and one wide space,
            // so plain midpoints separate them.
            st.barThreshold = midpoint(st.barMin, st.barMax);
            st.spaceThreshold = midpoint(st.spaceMin, st.spaceMax);
        }
        if (WidthsToPattern(st, 7, pattern) != kDecoded) return kNoCharacter;
        const char c = characterOf(pattern, line.direction);
        if (c == 0) return kNoCharacter;
        st.previousWidth = st.characterWidth;
        barMin = st.barMin;
        spaceMin = st.spaceMin;
        ++characters;
        if (isStartStop(c)) {
            transmit(label, c, form);
            stop = c;
            line.lastStop = c;
            // The space after the stop must be at least half a character wide; for a width of 100,
            // 49 is refused. At the end of the stream there is nothing to measure.
            if (s.cursor < s.end && s.widths[s.cursor] < st.characterWidth / 2) return kNoQuietZone;
            return kDecoded;
        }
        LabelAppend(label, static_cast<std::uint8_t>(c));
        // Past this check at least three positions are free, so the next character fits, be it
        // data or stop. With a capacity of 50, a length of 48 is refused.
        if (label.length >= label.capacity - 2) return kTooLong;
        StreamReadSpace(s);
    }
}

// Shared by all calls of CodabarDecode, so calls must not overlap. Reset before each use, because
// readLabel only appends.
ZelLabel gSecond;

}  // namespace

ZelStatus CodabarDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    if (cfg[kCodabarEnable] != 1) return kNoLabel;
    std::uint32_t region = 0;
    if (!FindUniformRegion(stream, 4, 7, 3, 7, 15, region)) return kNoUniformRegion;
    const std::uint8_t concat = cfg[kCodabarConcat];
    const bool sent = cfg[kCodabarStartStop] != '0';

    LineState line;
    char stop = 0;
    int characters = 0;
    ZelStatus status = readLabel(state, stream, line, label, stop, characters);
    if (status != kDecoded) return status;
    if (concat == '1') {
        // The count includes start and stop even when they are not sent, so 5 means three data
        // characters.
        if (characters < 5) return kLengthRule;
        while (stop == 'D' && StreamRemaining(stream) > 0) {
            LabelReset(gSecond);
            char secondStop = 0;
            int secondCharacters = 0;
            const std::uint16_t resume = stream.cursor;
            // Joining is optional here: if no further label can be read, the cursor goes back and
            // the label so far stands. A second label that reads but is too short fails the whole
            // decode.
            if (readLabel(state, stream, line, gSecond, secondStop, secondCharacters) != kDecoded) {
                StreamSeek(stream, resume);
                break;
            }
            if (secondCharacters < 5) return kLengthRule;
            // The D stop and the D start at the joint go.
            if (sent) LabelDelete(label, label.length, 1);
            if (sent) LabelDelete(gSecond, 1, 1);
            LabelAppendLabel(label, gSecond);
            // The joined label's stop decides whether yet another label may follow.
            stop = secondStop;
        }
    } else if (concat == '3') {
        // Here the second label is compulsory: an exhausted stream or a missing start breaks the
        // length rule, while other failures are passed on. The first stop need not be D.
        if (StreamRemaining(stream) == 0) return kLengthRule;
        LabelReset(gSecond);
        char secondStop = 0;
        int secondCharacters = 0;
        status = readLabel(state, stream, line, gSecond, secondStop, secondCharacters);
        if (status == kNoStart) return kLengthRule;
        if (status != kDecoded) return status;
        if (sent) LabelDelete(label, label.length, 1);
        if (sent) LabelDelete(gSecond, 1, 1);
        LabelAppendLabel(label, gSecond);
    }
    // Reversed only after joining, which puts characters and labels right together. A1D D2B
    // scanned backwards gives B2D and D1A, joined B21A, reversed A12B.
    if (line.direction == 2) LabelReverse(label);
    // Refuses a start directly followed by a stop: at least one data character must remain,
    // besides the two letters when they are sent.
    if (label.length < (sent ? 3 : 1)) return kNoUniformRegion;
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Codabar), concat == '1' ? "]F1" : "]F0");
    return kDecoded;
}

}  // namespace zel
