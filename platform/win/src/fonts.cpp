/*
 * Turns font descriptions into one-bit glyph bitmaps and text metrics, using fontconfig to find
 * the files and FreeType to draw. RealFont::get hands out one shared FtFont for each distinct key;
 * constructing it opens the primary face and settles size and metrics before a glyph is asked for.
 * Glyph and advance requests go to the caches first, then along a chain of faces, each opened when
 * first reached, and end in a drawn box if no face has the character. The FreeType handle, file
 * lookups and fonts sit in one process-wide Library, whose functions take no lock except for the
 * attempt made at exit.
 */
#include "fonts.h"

#include "gdi_internal.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace tvr::win::fonts {
namespace {

// The values index Family::styles and are built as 1 for bold plus 2 for italic, so bold italic is
// 3. Reordering them breaks that sum.
enum Style { kRegular, kBold, kOblique, kBoldOblique };

struct Family {
    const char* name;
    const char* styles[4];
};

constexpr Family kSans{"DejaVu Sans Condensed", {"Book", "Bold", "Oblique", "Bold Oblique"}};
constexpr Family kMono{"DejaVu Sans Mono", {"Book", "Bold", "Oblique", "Bold Oblique"}};
// The same style in all four places means bold or italic text still gets regular glyphs from this
// family.
constexpr Family kCjk{"Droid Sans Fallback", {"Regular", "Regular", "Regular", "Regular"}};
constexpr Family kThai{"Loma", {"Regular", "Bold", "Oblique", "Bold Oblique"}};
constexpr Family kThaiMono{"Tlwg Mono", {"Regular", "Bold", "Oblique", "Bold Oblique"}};

// These names select the fixed-width family even when the pitch bits do not ask for it.
constexpr const char16_t* kMonoFaces[] = {u"Courier", u"Courier New", u"Lucida Console"};

struct Library {
    FT_Library ft = nullptr;
    bool fontconfig = false;  // initialised
    // An empty value records a failed search, so neither the search nor its debug message is
    // repeated.
    std::map<std::string, std::optional<std::string>> files;  // "family/style" -> file
    // The key is lower-cased face, height, width, then bold, italic, underline, strike-out and
    // fixed pitch.
    std::map<std::tuple<std::u16string, LONG, LONG, bool, bool, bool, bool, bool>, std::shared_ptr<RealFont>> realised;
};

// Built on first use and not deleted, so finishFontconfig can still reach it at exit.
Library& library() {
    static Library* l = [] {
        auto* lib = new Library;
        FT_Init_FreeType(&lib->ft);
        return lib;
    }();
    return *l;
}

// fontconfig keeps its configuration where leak checkers cannot see it:
// it is handed back at exit, unless a thread is still drawing then.
void finishFontconfig() {
    // Waiting here could hang the exit on a thread that holds the lock, so a failed attempt just
    // leaves the memory to the end of the process.
    std::unique_lock<std::mutex> held(tvr::win::gdi::lock(), std::try_to_lock);
    if (!held.owns_lock()) return;
    Library& lib = library();
    if (lib.fontconfig) FcFini();
    lib.fontconfig = false;
}

std::optional<std::string> findFile(const char* family, const char* style) {
    Library& lib = library();
    const std::string key = std::string(family) + "/" + style;
    if (const auto it = lib.files.find(key); it != lib.files.end()) return it->second;
    std::optional<std::string> found;
    if (!lib.fontconfig) {
        // The static makes the registration happen once, even if FcInit failed and is tried again
        // for a later font.
        static const bool registered = std::atexit(finishFontconfig) == 0;
        (void)registered;
        lib.fontconfig = FcInit() == FcTrue;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, static_cast<char*>(nullptr));
    // FcFontList returns just fonts that have this family and style. FcFontMatch would offer the
    // nearest substitute, and a missing font would go unnoticed.
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        std::vector<std::string> files;
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files.emplace_back(reinterpret_cast<const char*>(file));
        }
        std::sort(files.begin(), files.end());  // the same file on every run
        if (!files.empty()) found = files.front();
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!found) {
        OutputDebugStringA(("tvrwin: font family \"" + std::string(family) + "\" style \"" + style +
                            "\" is not installed; its characters are drawn as boxes\n")
                               .c_str());
    }
    lib.files.emplace(key, found);
    return found;
}

// One font at one size. It owns its FreeType faces; size and metrics stay as the constructor set
// them, while glyphs, advances and fallback faces are filled in on demand.
class FtFont final : public RealFont {
public:
    explicit FtFont(const LOGFONTW& log) {
        log_ = log;
        const std::u16string face = faceOf(log);
        fixed_ = (log.lfPitchAndFamily & 3) == FIXED_PITCH;
        for (const char16_t* m : kMonoFaces) fixed_ = fixed_ || tvr::str::equalsIgnoreCase(face, m);
        const bool bold = log.lfWeight >= FW_SEMIBOLD;
        style_ = (bold ? 1 : 0) + (log.lfItalic != 0 ? 2 : 0);
        chain_ = {fixed_ ? &kMono : &kSans, &kCjk, fixed_ ? &kThaiMono : &kThai};
        faces_.assign(chain_.size(), nullptr);
        opened_.assign(chain_.size(), false);
        // Must come last: it opens face 0 through face(), which needs the chain, the style and
        // both per-face lists in place.
        size();
    }
    ~FtFont() override {
        for (FT_Face f : faces_)
            if (f != nullptr) FT_Done_Face(f);
    }

    // The reference is good until a later call that empties the cache, so a caller must not keep
    // it across calls. Characters without a glyph share the one box and are not cached here.
    const Glyph& glyph(char32_t cp) override {
        if (const auto it = glyphs_.find(cp); it != glyphs_.end()) return it->second;
        std::optional<Glyph> g = render(cp, true);
        if (!g) {
            if (!box_) box_ = box();
            return *box_;
        }
        // Bounded: a large font over a whole script would otherwise keep
        // every bitmap it ever drew.
        if (glyphs_.size() >= kMaxGlyphs || glyphBytes_ > kMaxGlyphBytes) {
            glyphs_.clear();
            glyphBytes_ = 0;
        }
        glyphBytes_ += g->bits.size();
        return glyphs_.emplace(cp, std::move(*g)).first->second;
    }
    // Measures without drawing. The result has its own cache, because a glyph without its bitmap
    // must not be found by glyph().
    int advance(char32_t cp) override {
        if (const auto it = glyphs_.find(cp); it != glyphs_.end()) return it->second.advance;
        if (const auto it = advances_.find(cp); it != advances_.end()) return it->second;
        const std::optional<Glyph> g = render(cp, false);
        if (!box_) box_ = box();
        const int a = g ? g->advance : box_->advance;
        if (advances_.size() >= kMaxGlyphs * 8) advances_.clear();
        advances_.emplace(cp, a);
        return a;
    }
    const Metrics& metrics() const override { return metrics_; }
    std::string family() const override { return chain_[0]->name; }

private:
    FT_Face face(std::size_t i) {
        if (!opened_[i]) {
            // Marked before the attempt, so a face that is missing or fails to open is tried once
            // and stays null.
            opened_[i] = true;
            if (const auto file = findFile(chain_[i]->name, chain_[i]->styles[style_])) {
                FT_Face f = nullptr;
                if (FT_New_Face(library().ft, file->c_str(), 0, &f) == 0) {
                    faces_[i] = f;
                    // Face 0 is opened while its size is still being worked out, and size() sets
                    // it afterwards; later faces take the finished values.
                    if (i > 0) FT_Set_Pixel_Sizes(f, static_cast<FT_UInt>(xppem_), static_cast<FT_UInt>(ppem_));
                }
            }
        }
        return faces_[i];
    }

    // Sizes the primary face as the description means its height and width.
    void size() {
        const LONG h = log_.lfHeight;
        FT_Face f = face(0);
        // Without a primary face these numbers still give usable metrics for the box. FreeType's
        // descender is negative below the baseline, hence the sign change.
        const double upem = f != nullptr ? f->units_per_EM : 2048.0;
        const double asc = f != nullptr ? f->ascender : 1901.0;
        const double desc = f != nullptr ? -f->descender : 483.0;
        // A negative height is the em size, a positive one the whole cell. With the fallback
        // numbers, -16 gives 16 pixels per em and a cell of 15 + 4 = 19; 16 gives 16 * 2048 /
        // 2384, rounded to 14, in a cell of 13 + 3.
        if (h < 0)
            ppem_ = static_cast<int>(-h);
        else if (h > 0)
            ppem_ = std::max(1, static_cast<int>(std::lround(h * upem / (asc + desc))));
        else
            ppem_ = kDefaultCharHeight;
        const TT_OS2* os2 = f != nullptr ? static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)) : nullptr;
        const double avgUnits = os2 != nullptr && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
        double advUnits = avgUnits;
        // For a fixed-width font the requested width means the advance, so it is measured on '0'
        // in font units instead of taken from the average.
        if (fixed_ && f != nullptr && FT_Load_Char(f, '0', FT_LOAD_NO_SCALE) == 0) advUnits = f->glyph->advance.x;
        xppem_ = ppem_;
        // With 2048 units per em and 1024 to a character, a width of 8 gives 16 horizontal pixels
        // per em. A width of zero or less keeps the horizontal size equal to the vertical.
        if (log_.lfWidth > 0) xppem_ = std::max(1, static_cast<int>(std::lround(log_.lfWidth * upem / advUnits)));
        if (f != nullptr) FT_Set_Pixel_Sizes(f, static_cast<FT_UInt>(xppem_), static_cast<FT_UInt>(ppem_));

        Metrics& m = metrics_;
        if (h > 0) {
            m.height = static_cast<int>(h);
            m.ascent = static_cast<int>(std::lround(h * asc / (asc + desc)));
            m.descent = m.height - m.ascent;
        } else {
            m.ascent = static_cast<int>(std::lround(asc * ppem_ / upem));
            m.descent = static_cast<int>(std::lround(desc * ppem_ / upem));
            m.height = m.ascent + m.descent;
        }
        m.internalLeading = std::max(0, m.height - ppem_);
        m.aveCharWidth = log_.lfWidth > 0 ? static_cast<int>(log_.lfWidth)
                                          : std::max(1, static_cast<int>(std::lround(avgUnits * xppem_ / upem)));
        m.maxCharWidth = f != nullptr ? static_cast<int>(std::lround(f->max_advance_width * xppem_ / upem)) : m.aveCharWidth;
        m.lineThickness = std::max(1, f != nullptr ? static_cast<int>(std::lround(f->underline_thickness * ppem_ / upem)) : 1);
        m.underlinePosition = std::max(1, f != nullptr ? static_cast<int>(std::lround(-f->underline_position * ppem_ / upem)) : 1);
        // Keeps the underline inside the cell: a descent of 3 and a thickness of 1 allow position
        // 2 at most.
        m.underlinePosition = std::min(m.underlinePosition, std::max(0, m.descent - m.lineThickness));
        const double strike = os2 != nullptr && os2->yStrikeoutPosition > 0 ? os2->yStrikeoutPosition : upem * 0.26;
        m.strikeOutPosition = static_cast<int>(std::lround(strike * ppem_ / upem));
    }

    static constexpr std::size_t kMaxGlyphs = 8192;
    static constexpr std::size_t kMaxGlyphBytes = 16u << 20;

    // The glyph from the first face that has it (without its bitmap unless
    // `bitmap`); nullopt when none does.
    std::optional<Glyph> render(char32_t cp, bool bitmap) {
        // Surrogate code points and values past 0x10FFFF skip the loop and so end up as the box.
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        for (std::size_t i = 0; i < chain_.size() && !surrogate && cp <= 0x10FFFF; ++i) {
            FT_Face f = face(i);
            if (f == nullptr) continue;
            const FT_UInt index = FT_Get_Char_Index(f, cp);
            // Index 0 is FreeType's answer for a character the face lacks; the next face gets its
            // turn.
            if (index == 0) continue;
            const FT_Int32 flags = FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME | (bitmap ? FT_LOAD_RENDER : 0);
            if (FT_Load_Glyph(f, index, flags) != 0) continue;
            const FT_GlyphSlot slot = f->glyph;
            Glyph g;
            // The advance is in 1/64 pixel and is rounded: 480, which is 7.5 pixels, becomes 8.
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            // Rounding the pixel size can put the advance a pixel off the requested width; this
            // keeps columns exact for the primary face.
            if (i == 0 && fixed_ && log_.lfWidth > 0 && g.advance > 0) g.advance = static_cast<int>(log_.lfWidth);
            if (!bitmap) return g;
            if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO && slot->bitmap.width != 0) continue;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int>(slot->bitmap.width);
            g.height = static_cast<int>(slot->bitmap.rows);
            g.pitch = (g.width + 7) / 8;
            g.bits.assign(static_cast<std::size_t>(g.pitch) * g.height, 0);
            // Copied row by row because FreeType's rows may be padded to a different length than
            // the packed ones here, where 10 pixels take 2 bytes.
            for (int y = 0; y < g.height; ++y)
                std::memcpy(g.bits.data() + static_cast<std::size_t>(y) * g.pitch,
                            slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch,
                            static_cast<std::size_t>(g.pitch));
            return g;
        }
        return std::nullopt;
    }

    // An empty box of the average width for what no face draws.
    Glyph box() const {
        Glyph g;
        // At least 3, so one column stays blank on each side and one remains to draw. An average
        // width of 7 and an ascent of 13 give a box 5 wide and 9 high, standing on the baseline.
        g.advance = std::max(3, metrics_.aveCharWidth);
        g.left = 1;
        g.width = g.advance - 2;
        g.height = std::max(2, (metrics_.ascent * 2 + 2) / 3);
        g.top = g.height;
        g.pitch = (g.width + 7) / 8;
        g.bits.assign(static_cast<std::size_t>(g.pitch) * g.height, 0);
        // The high bit is the leftmost pixel: x = 10 sets 0x20 in the row's second byte.
        auto set = [&](int x, int y) { g.bits[static_cast<std::size_t>(y) * g.pitch + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); };
        for (int x = 0; x < g.width; ++x) {
            set(x, 0);
            set(x, g.height - 1);
        }
        for (int y = 0; y < g.height; ++y) {
            set(0, y);
            set(g.width - 1, y);
        }
        return g;
    }

    std::vector<const Family*> chain_;
    std::vector<FT_Face> faces_;
    // Tells a face not yet tried from one that failed; both are null in faces_.
    std::vector<bool> opened_;
    int style_ = kRegular;
    int ppem_ = kDefaultCharHeight;
    int xppem_ = kDefaultCharHeight;
    Metrics metrics_;
    std::unordered_map<char32_t, Glyph> glyphs_;
    // Sum of the bitmap sizes in glyphs_, to be reset whenever that map is cleared.
    std::size_t glyphBytes_ = 0;
    std::unordered_map<char32_t, int> advances_;
    std::optional<Glyph> box_;
};

}  // namespace

std::u16string faceOf(const LOGFONTW& log) {
    std::u16string face;
    // The bound matters for a name that fills the array without a terminator.
    for (int i = 0; i < LF_FACESIZE && log.lfFaceName[i] != 0; ++i) face.push_back(log.lfFaceName[i]);
    return face;
}

std::shared_ptr<RealFont> RealFont::get(const LOGFONTW& log) {
    Library& lib = library();
    std::u16string face = faceOf(log);
    // Only ASCII letters are folded, so "Courier" and "COURIER" share a font.
    for (char16_t& c : face)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    // Weight counts just as bold or not: 700 and 900 share one font, built from whichever
    // description came first.
    const auto key = std::make_tuple(face, log.lfHeight, log.lfWidth, log.lfWeight >= FW_SEMIBOLD, log.lfItalic != 0,
                                     log.lfUnderline != 0, log.lfStrikeOut != 0, (log.lfPitchAndFamily & 3) == FIXED_PITCH);
    auto& slot = lib.realised[key];
    // The map keeps its own reference, so a font and its caches outlive the callers that drop it.
    if (!slot) slot = std::make_shared<FtFont>(log);
    return slot;
}

}  // namespace tvr::win::fonts
