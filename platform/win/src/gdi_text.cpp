// Text: colours and modes, ExtTextOutW and its kin, DrawTextW's layout, and
// the metrics programs lay out their screens by.
#include "fonts.h"
#include "gdi_internal.h"
#include "gdi_raster.h"
#include "gdi_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace tvr::win::gdi;
using tvr::win::fonts::Glyph;
using tvr::win::fonts::RealFont;

namespace {

// A character of a UTF-16 text: its code point and how many units it takes.
struct Char {
    // A whole code point, or the bare value of an unpaired surrogate.
    char32_t cp;
    // 1 or 2. Steps through arrays that hold one entry a UTF-16 unit, such as the caller's
    // advances.
    int units;
};

// `count` is in UTF-16 units, so the result can be shorter. With a count of 0 the text is not read
// and may be null.
std::vector<Char> decode(const char16_t* text, std::size_t count) {
    std::vector<Char> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        // The test of i + 1 comes before the read of the next unit, so a pair cut in half by
        // `count` counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600.
            out.push_back(Char{0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2});
            ++i;
        } else {
            out.push_back(Char{c, 1});  // an unpaired surrogate stays one, and draws as a box
        }
    }
    return out;
}

// The real font is looked up on first use and kept in the Font object, so later calls with the
// same font skip the lookup. The DC's selected font must be a live Font.
RealFont& realFont(Dc& d) {
    Font* f = findAs<Font>(d.state.font, Kind::Font);
    if (!f->real) f->real = RealFont::get(f->log);
    return *f->real;
}

// Advances of each character: from the caller's array (one entry a UTF-16
// unit) or from the font.
std::vector<int> advancesOf(RealFont& font, const std::vector<Char>& chars, const int* dx) {
    std::vector<int> out;
    out.reserve(chars.size());
    std::size_t unit = 0;
    for (const Char& c : chars) {
        if (dx != nullptr) {
            int a = dx[unit];
            // A surrogate pair moves the pen by both of its entries: 4 and 3 give 7.
            if (c.units == 2) a += dx[unit + 1];
            out.push_back(a);
        } else {
            out.push_back(font.advance(c.cp));
        }
        unit += static_cast<std::size_t>(c.units);
    }
    return out;
}

// Summed in 64 bits: kMaxText advances of any int value cannot overflow it.
long long sum(const std::vector<int>& v) {
    long long s = 0;
    for (int a : v) s += a;
    return s;
}

std::string utf8(const std::vector<Char>& chars) {
    std::string out;
    for (const Char& ch : chars) {
        const char32_t c = ch.cp;
        if (c < 0x80) {
            // Quotes and backslashes are escaped because the listing puts the text between quotes.
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9, for example, becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Draws one run with its baseline at target row `baseline` from target
// column `x`: background (when `background`), glyphs, underline and
// strike-out. `underlined` marks characters underlined on their own (the
// DrawTextW prefix).
void drawRun(Dc& d, const Rects* clip, long long x, long long baseline, const std::vector<Char>& chars,
             const std::vector<int>& advances, const RECT* background, const std::vector<bool>* underlined = nullptr) {
    RealFont& font = realFont(d);
    const auto& m = font.metrics();
    // Clips each span to the DC's region and to `clip`, so the tests against `box` below serve
    // only to skip work.
    Painter p(d, clip);
    // Filled before the glyphs, which would otherwise be painted over.
    if (background != nullptr) p.fill(*background, Op::Copy, d.state.bkColour);
    const RECT box = bounds(p.clip());
    if (empty(box)) return;
    const COLORREF colour = d.state.textColour;
    // A rule of the font's line thickness from row `top` (underline, strike-out).
    auto rule = [&](long long left, long long right, long long top) {
        p.fill(RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                    static_cast<LONG>(top + m.lineThickness)},
               Op::Copy, colour);
    };
    // Held in 64 bits, since the caller's advances can carry it far outside the target.
    long long pen = x;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const long long start = pen;
        // Moved on before any test, so a glyph outside the clip still takes its room.
        pen += advances[i];
        // Starts well right of the clip end the run; the margin leaves room for glyphs that reach
        // left of their pen position. With box.right 100 and a maxCharWidth of 12, the run stops
        // at starts beyond 188.
        if (start > box.right + 2 * m.maxCharWidth + 64) break;
        const Glyph& g = font.glyph(chars[i].cp);
        const long long gx = start + g.left, gy = baseline - g.top;
        // A glyph's box is placed by its bearings: `left` from the pen, `top` upwards from the
        // baseline.
        if (gx + g.width < box.left || gx >= box.right || gy + g.height < box.top || gy >= box.bottom) {
            // still draw the underline below
        } else {
            for (int row = 0; row < g.height; ++row) {
                // One bit a pixel, the leftmost in the high bit of each byte, with rows `pitch`
                // bytes apart.
                const std::uint8_t* bits = g.bits.data() + static_cast<std::size_t>(row) * g.pitch;
                const int y = static_cast<int>(gy + row);
                int col = 0;
                while (col < g.width) {
                    if (!(bits[col / 8] & (0x80 >> (col % 8)))) {
                        ++col;
                        continue;
                    }
                    // Neighbouring set bits are drawn as one span: the row 01110000 gives a single
                    // span over columns 1 to 3.
                    int end = col;
                    while (end < g.width && (bits[end / 8] & (0x80 >> (end % 8)))) ++end;
                    p.span(y, static_cast<int>(gx + col), static_cast<int>(gx + end), Op::Copy, colour);
                    col = end;
                }
            }
        }
        // Covers the character's full advance, not its glyph, so spacing from the caller's array
        // is underlined too.
        if (underlined != nullptr && (*underlined)[i]) rule(start, pen, baseline + m.underlinePosition);
    }
    // Cut to one pixel beyond the clip's bounds, which keeps a very long run within LONG. It also
    // makes up for a loop that stopped early: `pen` is then already past the right edge.
    const long long left = std::max<long long>(x, box.left - 1), right = std::min<long long>(pen, box.right + 1);
    if (font.log().lfUnderline) rule(left, right, baseline + m.underlinePosition);
    if (font.log().lfStrikeOut) rule(left, right, baseline - m.strikeOutPosition);
}

// Limits a coordinate to plus or minus 16,777,216, which leaves room to add font metrics before
// the value goes into a LONG.
long long clampCoord(long long v) { return std::clamp<long long>(v, -(1LL << 24), 1LL << 24); }

// In UTF-16 units (1,048,576). ExtTextOutW and the extent calls refuse more; DrawTextW cuts the
// text there.
constexpr std::size_t kMaxText = 1 << 20;

// Needs a recorder on the DC; callers test for one first.
std::string fontName(const Dc& d) { return d.recorder->name(d.state.font); }

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    // The top byte is dropped, so a colour set here can never read back as CLR_INVALID.
    return onDc(dc, CLR_INVALID, [&](Dc& d) { return std::exchange(d.state.textColour, colour & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC dc) {
    return onDc(dc, CLR_INVALID, [](Dc& d) { return d.state.textColour; });
}
COLORREF SetBkColor(HDC dc, COLORREF colour) {
    return onDc(dc, CLR_INVALID, [&](Dc& d) { return std::exchange(d.state.bkColour, colour & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC dc) {
    return onDc(dc, CLR_INVALID, [](Dc& d) { return d.state.bkColour; });
}
int SetBkMode(HDC dc, int mode) {
    return onDc(dc, 0, [&](Dc& d) {
        // Neither mode is 0, so a return of 0 stands clearly for failure.
        if (mode != OPAQUE && mode != TRANSPARENT) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return std::exchange(d.state.bkMode, mode);
    });
}
int GetBkMode(HDC dc) {
    return onDc(dc, 0, [](Dc& d) { return d.state.bkMode; });
}
UINT SetTextAlign(HDC dc, UINT align) {
    // Stored as given; ExtTextOutW picks out the bits it uses.
    return onDc(dc, GDI_ERROR, [&](Dc& d) { return std::exchange(d.state.textAlign, align); });
}
UINT GetTextAlign(HDC dc) {
    return onDc(dc, GDI_ERROR, [](Dc& d) { return d.state.textAlign; });
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* advances) {
    return onDc(dc, FALSE, [&](Dc& d) -> BOOL {
        // Null text passes with a count of 0, which with ETO_OPAQUE makes the call a plain
        // rectangle fill.
        if ((count > 0 && text == nullptr) || count > kMaxText) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (rect == nullptr) options &= ~(ETO_OPAQUE | ETO_CLIPPED);  // as the device: no rectangle, no flags
        RealFont& font = realFont(d);
        const auto& m = font.metrics();
        const std::vector<Char> chars = decode(text, count);
        const std::vector<int> adv = advancesOf(font, chars, advances);
        const long long width = sum(adv);
        // Noted before drawing and in the caller's logical coordinates, so text that ends up
        // clipped away is listed as well.
        if (d.recorder != nullptr) {
            std::string line = "ExtTextOutW " + std::to_string(x) + "," + std::to_string(y);
            if (options & ETO_OPAQUE) line += " ETO_OPAQUE";
            if (options & ETO_CLIPPED) line += " ETO_CLIPPED";
            if (rect != nullptr) line += " " + describeRect(*rect);
            line += " " + fontName(d) + " text " + describe(d.state.textColour) + " bk " + describe(d.state.bkColour) +
                    (d.state.bkMode == OPAQUE ? " opaque" : " transparent") + " \"" + utf8(chars) + "\"";
            if (advances != nullptr) {
                line += " dx";
                // One number a UTF-16 unit, so a surrogate pair shows two.
                for (UINT i = 0; i < count; ++i) line += (i == 0 ? " " : ",") + std::to_string(advances[i]);
            }
            d.recorder->note(d, line);
        }
        long long left = clampCoord(static_cast<long long>(x) + d.origin.x);
        // TA_CENTER contains the TA_RIGHT bit, so the masked value is compared whole; testing for
        // TA_RIGHT alone would also catch centred text. A width of 50 at x 100 starts at 75 when
        // centred and at 50 when right-aligned.
        const UINT horizontal = d.state.textAlign & TA_CENTER;
        if (horizontal == TA_CENTER)
            left -= width / 2;
        else if (horizontal == TA_RIGHT)
            left -= width;
        long long baseline = clampCoord(static_cast<long long>(y) + d.origin.y);
        // TA_BASELINE contains the TA_BOTTOM bit in the same way. With y 10, ascent 11 and descent
        // 3, the baseline falls on 21 for TA_TOP, 7 for TA_BOTTOM and 10 for TA_BASELINE.
        const UINT vertical = d.state.textAlign & TA_BASELINE;
        if (vertical == TA_TOP)
            baseline += m.ascent;
        else if (vertical == TA_BOTTOM)
            baseline -= m.descent;
        // Declared out here because `extra` points to it until drawRun returns.
        Rects clip;
        const Rects* extra = nullptr;
        if (options & ETO_CLIPPED) {
            clip = Rects{toTarget(d, *rect)};
            extra = &clip;
        }
        // Must come before drawRun, or it would cover the text.
        if (options & ETO_OPAQUE) Painter(d).fill(toTarget(d, *rect), Op::Copy, d.state.bkColour);
        RECT cell{0, 0, 0, 0};
        const RECT* background = nullptr;
        // With ETO_OPAQUE the rectangle is the whole background; text that sticks out of it gets
        // none of its own.
        if (d.state.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
            cell = RECT{static_cast<LONG>(clampCoord(left)), static_cast<LONG>(clampCoord(baseline - m.ascent)),
                        static_cast<LONG>(clampCoord(left + width)), static_cast<LONG>(clampCoord(baseline + m.descent))};
            background = &cell;
        }
        drawRun(d, extra, left, baseline, chars, adv, background);
        return TRUE;
    });
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    // Refused before the cast, which would turn a negative count into a huge one.
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

namespace {

// A line of DrawTextW after prefixes and tabs: its characters, their
// advances and which are underlined.
struct Line {
    // `chars`, `advances` and `underlined` run in parallel, one entry a character.
    std::vector<Char> chars;
    std::vector<int> advances;
    std::vector<bool> underlined;
    // The sum of `advances`, to be kept in step with it.
    long long width = 0;
};

// Splits at line ends first, resolving prefixes and tabs, then breaks at words if DT_WORDBREAK
// asks for it. `maxWidth` matters only to that second pass.
std::vector<Line> layout(RealFont& font, const char16_t* text, std::size_t count, UINT format, long long maxWidth) {
    const std::vector<Char> all = decode(text, count);
    const bool single = format & DT_SINGLELINE;
    // Tab stops lie eight average characters apart. At least 1, since it is used as a divisor
    // below.
    const int tab = 8 * std::max(1, font.metrics().aveCharWidth);
    // Starts with one line, so empty text still counts as one line high.
    std::vector<Line> lines(1);
    bool prefix = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Char c = all[i];
        // The CR of a CR LF is skipped and the LF breaks the line, so the pair makes one break. A
        // CR on its own breaks too.
        if (!single && c.cp == u'\r' && i + 1 < all.size() && all[i + 1].cp == u'\n') continue;
        if (!single && (c.cp == u'\n' || c.cp == u'\r')) {
            lines.emplace_back();
            continue;
        }
        // The mark itself is not drawn: "&File" gives "File" with the F underlined. In "&&" the
        // second one gets past this test and is drawn, without an underline.
        if (!(format & DT_NOPREFIX) && c.cp == u'&' && !prefix) {
            prefix = true;
            continue;
        }
        Line& line = lines.back();
        int advance = 0;
        if (c.cp == u'\t' && (format & DT_EXPANDTABS)) {
            advance = static_cast<int>(tab - line.width % tab);
            // Drawn as a space, which also lets the line break there.
            c.cp = u' ';
        } else {
            advance = font.advance(c.cp);
        }
        line.chars.push_back(c);
        line.advances.push_back(advance);
        line.underlined.push_back(prefix && c.cp != u'&');
        line.width += advance;
        prefix = false;
    }
    if (!(format & DT_WORDBREAK) || single) return lines;
    // Breaks between words where a line is wider than the rectangle; a word
    // wider than it stands alone on its line.
    std::vector<Line> broken;
    for (Line& line : lines) {
        std::size_t start = 0;
        const std::size_t n = line.chars.size();
        // Runs at least once, so an empty line yields an empty piece and blank lines survive.
        // Spaces at a break are skipped, but those that open the original line are kept.
        do {
            while (start < n && start > 0 && line.chars[start].cp == u' ') ++start;
            long long width = 0;
            // lastBreak equal to `start` means no usable space has been found.
            std::size_t end = start, lastBreak = start;
            while (end < n) {
                // Noted before the width test, so a word that just fills the line can break at the
                // space after it.
                if (line.chars[end].cp == u' ') lastBreak = end;
                // The first character is accepted whatever its width, so every pass moves forward.
                if (width + line.advances[end] > maxWidth && end > start) break;
                width += line.advances[end];
                ++end;
            }
            // For "ab cd" with advances of 5 and a maxWidth of 18, the d would reach 25 and the c
            // already reaches 20, so `end` falls back to the space: "ab", then "cd".
            if (end < n && lastBreak > start) end = lastBreak;
            else if (end < n) {
                // A long word: runs to its end.
                while (end < n && line.chars[end].cp != u' ') ++end;
            }
            Line piece;
            // Trailing spaces are left out of the piece, so they do not shift centred or
            // right-aligned text.
            std::size_t trimmed = end;
            while (trimmed > start && line.chars[trimmed - 1].cp == u' ') --trimmed;
            for (std::size_t i = start; i < trimmed; ++i) {
                piece.chars.push_back(line.chars[i]);
                piece.advances.push_back(line.advances[i]);
                piece.underlined.push_back(line.underlined[i]);
                piece.width += line.advances[i];
            }
            broken.push_back(std::move(piece));
            start = end;
        } while (start < n);
    }
    return broken;
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
    return onDc(dc, 0, [&](Dc& d) -> int {
        // A count of -1 means null-terminated text; null text is accepted only with a count of 0.
        if (rect == nullptr || (text == nullptr && count != 0) || count < -1) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::size_t n = 0;
        if (count == -1)
            while (n < kMaxText && text[n] != 0) ++n;
        else
            n = static_cast<std::size_t>(count);
        n = std::min(n, kMaxText);
        RealFont& font = realFont(d);
        const auto& m = font.metrics();
        // Copied because DT_CALCRECT writes back through `rect`.
        const RECT r = *rect;
        std::vector<Line> lines = layout(font, text, n, format, static_cast<long long>(r.right) - r.left);
        long long widest = 0;
        for (const Line& l : lines) widest = std::max(widest, l.width);
        const long long height = static_cast<long long>(lines.size()) * m.height;
        if (d.recorder != nullptr) {
            std::string all;
            // The text as laid out, with prefix marks gone; lines are joined by a written-out \n
            // so the note stays on one line.
            for (std::size_t i = 0; i < lines.size(); ++i) all += (i ? "\\n" : "") + utf8(lines[i].chars);
            char flags[16];
            std::snprintf(flags, sizeof flags, "%04x", format);
            d.recorder->note(d, "DrawTextW " + describeRect(r) + " " + flags + " " + fontName(d) + " text " +
                                    describe(d.state.textColour) + " \"" + all + "\"");
        }
        // Measures without drawing. Left and top stay; the right edge can move either way, since a
        // long word may be wider than the rectangle.
        if (format & DT_CALCRECT) {
            rect->right = static_cast<LONG>(clampCoord(r.left + widest));
            rect->bottom = static_cast<LONG>(clampCoord(r.top + height));
            return static_cast<int>(std::min<long long>(height, 1 << 24));
        }
        long long top = r.top;
        // Vertical placement applies to a single line only. In a rectangle from 10 to 40 with a
        // height of 14, the line starts at 18 when centred and at 26 at the bottom.
        if (format & DT_SINGLELINE) {
            if (format & DT_VCENTER)
                top = r.top + (static_cast<long long>(r.bottom) - r.top - m.height) / 2;
            else if (format & DT_BOTTOM)
                top = static_cast<long long>(r.bottom) - m.height;
        }
        Rects clip{toTarget(d, r)};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            long long x = r.left;
            if (format & DT_CENTER)
                x = r.left + (static_cast<long long>(r.right) - r.left - line.width) / 2;
            else if (format & DT_RIGHT)
                x = static_cast<long long>(r.right) - line.width;
            const long long lineTop = clampCoord(top + static_cast<long long>(i) * m.height + d.origin.y);
            const long long left = clampCoord(x + d.origin.x);
            // Each line's background is as wide as its own text, not the rectangle.
            RECT cell{static_cast<LONG>(left), static_cast<LONG>(lineTop), static_cast<LONG>(clampCoord(left + line.width)),
                      static_cast<LONG>(lineTop + m.height)};
            drawRun(d, (format & DT_NOCLIP) ? nullptr : &clip, left, lineTop + m.ascent, line.chars, line.advances,
                    d.state.bkMode == OPAQUE ? &cell : nullptr, &line.underlined);
        }
        // Measured from the rectangle's top to the text's lower edge: in the example above, 22
        // when centred and 30 at the bottom.
        if (format & (DT_VCENTER | DT_BOTTOM) && format & DT_SINGLELINE)
            return static_cast<int>(std::clamp<long long>(top + height - r.top, 0, 1 << 24));
        return static_cast<int>(std::min<long long>(height, 1 << 24));
    });
}

// Counts are in UTF-16 units, and `partial` needs room for `count` entries. The limit affects only
// `fit`: advances of 6, 7 and 5 with a limit of 14 give a fit of 2, partials of 6, 13 and 18, and
// a size of 18.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* partial, SIZE* size) {
    return onDc(dc, FALSE, [&](Dc& d) -> BOOL {
        if (count < 0 || (count > 0 && text == nullptr) || static_cast<std::size_t>(count) > kMaxText) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        RealFont& font = realFont(d);
        const std::vector<Char> chars = decode(text, static_cast<std::size_t>(count));
        long long extent = 0;
        int fitting = 0;
        // Stays set after the first character that does not fit, so `fit` is the length of an
        // unbroken beginning of the text.
        bool full = false;
        std::size_t unit = 0;
        for (const Char& c : chars) {
            extent += font.advance(c.cp);
            if (!full && extent <= maxExtent)
                fitting += c.units;
            else
                full = true;
            if (partial != nullptr) {
                const int e = static_cast<int>(std::min<long long>(extent, 1 << 30));
                // Both halves of a surrogate pair get the extent after the whole character.
                partial[unit] = e;
                if (c.units == 2) partial[unit + 1] = e;
            }
            unit += static_cast<std::size_t>(c.units);
        }
        if (fit != nullptr) *fit = fitting;
        if (size != nullptr) *size = SIZE{static_cast<LONG>(std::min<long long>(extent, 1 << 30)), font.metrics().height};
        return TRUE;
    });
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A limit of 0 does no harm, as the size covers the whole text anyway.
    return GetTextExtentExPointW(dc, text, count, 0, nullptr, nullptr, size);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    return onDc(dc, FALSE, [&](Dc& d) -> BOOL {
        if (metrics == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        RealFont& font = realFont(d);
        const auto& m = font.metrics();
        const LOGFONTW& log = font.log();
        // Zeroed first, so the fields not set below, such as tmExternalLeading, read as 0.
        TEXTMETRICW t{};
        t.tmHeight = m.height;
        t.tmAscent = m.ascent;
        t.tmDescent = m.descent;
        t.tmInternalLeading = m.internalLeading;
        t.tmAveCharWidth = m.aveCharWidth;
        t.tmMaxCharWidth = m.maxCharWidth;
        // Reports one of two weights: 600 and up gives 700, anything lighter gives 400.
        t.tmWeight = log.lfWeight >= FW_SEMIBOLD ? FW_BOLD : FW_NORMAL;
        t.tmDigitizedAspectX = t.tmDigitizedAspectY = 96;
        t.tmFirstChar = 0x20;
        t.tmLastChar = 0xFFFC;
        t.tmDefaultChar = 0x20;
        t.tmBreakChar = 0x20;
        t.tmItalic = log.lfItalic != 0;
        t.tmUnderlined = log.lfUnderline != 0;
        t.tmStruckOut = log.lfStrikeOut != 0;
        // As on the device, the low bit set means a variable pitch.
        t.tmPitchAndFamily = static_cast<BYTE>((font.fixedPitch() ? FF_MODERN : FF_SWISS) | (font.fixedPitch() ? 0 : 1) | 0x06);
        t.tmCharSet = log.lfCharSet;
        *metrics = t;
        return TRUE;
    });
}

BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, int* widths) {
    return onDc(dc, FALSE, [&](Dc& d) -> BOOL {
        // The upper bound also keeps ++c below from wrapping round. `widths` needs last - first +
        // 1 entries.
        if (widths == nullptr || last < first || last > 0x10FFFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        RealFont& font = realFont(d);
        for (UINT c = first; c <= last; ++c) widths[c - first] = font.advance(c);
        return TRUE;
    });
}

int GetTextFaceW(HDC dc, int count, LPWSTR face) {
    return onDc(dc, 0, [&](Dc& d) -> int {
        const Font* f = findAs<Font>(d.state.font, Kind::Font);
        const std::u16string name = tvr::win::fonts::faceOf(f->log);
        // Without a buffer, the size needed including the terminator: 7 for "Tahoma".
        if (face == nullptr) return static_cast<int>(name.size()) + 1;
        if (count <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Leaves room for the terminator, which the returned length does not count: "Tahoma" with
        // a count of 4 gives "Tah" and 3.
        const std::size_t n = std::min(name.size(), static_cast<std::size_t>(count - 1));
        std::copy_n(name.begin(), n, face);
        face[n] = 0;
        return static_cast<int>(n);
    });
}
