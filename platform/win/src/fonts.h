// Fonts as the GDI draws them: a LOGFONTW realised on DejaVu faces through
// FreeType, monochrome, with the fallback faces for CJK and Thai and an
// empty box for what no face has. Realised fonts and their glyphs are kept
// for the life of the process (lock of the GDI held on every call).
//
// The face table: "Courier", "Courier New", "Lucida Console" and every
// fixed-pitch request draw DejaVu Sans Mono; everything else ("Tahoma",
// "System", "MS Sans Serif", "Arial", unknown faces) DejaVu Sans Condensed.
// Weight 600 and above takes the bold face, italic the oblique one.
// Fallbacks in order: Droid Sans Fallback, then Loma (Tlwg Mono for
// fixed-pitch requests). Families are found by fontconfig by exact family
// and style; one that is not installed is written to the debug output
// (once), and its characters are drawn as boxes, never by another family.
#pragma once

#include "tvr/platform/gdi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvr::win::fonts {

struct Glyph {
    int advance = 0;
    int left = 0;  // from the pen position to the bitmap's left column
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0;
    int height = 0;
    int pitch = 0;                    // bytes a row, 1 bit a pixel, high bit first
    std::vector<std::uint8_t> bits;
};

struct Metrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int underlinePosition = 0;  // rows below the baseline
    int strikeOutPosition = 0;  // rows above the baseline
    int lineThickness = 1;
};

class RealFont {
public:
    // The realised font of a description (shared by equal descriptions).
    static std::shared_ptr<RealFont> get(const LOGFONTW& log);
    virtual ~RealFont() = default;

    // The glyph of a code point: from the first face that has it, else an
    // empty box of the average width.
    // The reference holds until the next call on this font.
    virtual const Glyph& glyph(char32_t codePoint) = 0;
    // The advance alone, without rendering (measuring a range of a large
    // font costs no bitmaps).
    virtual int advance(char32_t codePoint) = 0;
    virtual const Metrics& metrics() const = 0;
    // The family drawn ("DejaVu Sans Condensed", "DejaVu Sans Mono").
    virtual std::string family() const = 0;
    const LOGFONTW& log() const { return log_; }
    bool fixedPitch() const { return fixed_; }

protected:
    LOGFONTW log_{};
    bool fixed_ = false;
};

// The face name of a description, up to its terminator.
std::u16string faceOf(const LOGFONTW& log);

// The character height of a font whose height is 0.
inline constexpr int kDefaultCharHeight = 12;

}  // namespace tvr::win::fonts
