// The kit's entry points over libzbar. This library stands in for the
// outside imager decoder kit, which is not on this machine: it meets the
// call sites of the system's wrapper and engine, and says what it is in the
// event log when it is loaded.
#include "kit_state.h"

#include "tvr/platform/module.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#define OEM_EXPORT extern "C" __attribute__((visibility("default")))

namespace oem {
namespace {

constexpr std::uint32_t kMaxSide = 8192;

template <class T>
T* As(Word w) {
    return reinterpret_cast<T*>(w);
}

// The flags of an array of kSymbologyCount u32 words; a non-zero word selects.
template <class Fn>
Status ForFlagged(Word flags, Fn&& fn) {
    const auto* f = As<const std::uint32_t>(flags);
    if (!f) return kBadArgument;
    for (std::uint32_t i = 0; i < kSymbologyCount; ++i)
        if (f[i] != 0) fn(i);
    return kOk;
}

// Brings zbar's switches in line with the kit's; false when nothing zbar
// reads is switched on (the frame need not be scanned then).
bool Configure(KitState& s) {
    if (!s.scanner) s.scanner = zbar_image_scanner_create();
    if (!s.scanner) return false;
    if (s.scannerDirty) {
        zbar_image_scanner_set_config(s.scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        std::size_t count = 0;
        const KitSymbology* table = KitSymbologies(&count);
        s.anyReadable = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!s.enabled[table[i].number]) continue;
            zbar_image_scanner_set_config(s.scanner, table[i].zbarType, ZBAR_CFG_ENABLE, 1);
            s.anyReadable = true;
        }
        s.scannerDirty = false;
    }
    return s.anyReadable;
}

// zbar's text as UTF-16: UTF-8 where it is valid (zbar converts 2D data to
// UTF-8), each other byte as the Latin-1 character of its value.
std::uint32_t ToUtf16(const unsigned char* in, std::size_t n, char16_t* out, std::uint32_t room) {
    std::uint32_t w = 0;
    std::size_t i = 0;
    auto put = [&](char32_t c) {
        if (c >= 0x10000) {
            if (w + 2 > room) return false;
            c -= 0x10000;
            out[w++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[w++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            return true;
        }
        if (w + 1 > room) return false;
        out[w++] = static_cast<char16_t>(c);
        return true;
    };
    while (i < n) {
        const unsigned char b = in[i];
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((in[i + k] & 0xC0) != 0x80) valid = false;
            c = c << 6 | (in[i + k] & 0x3F);
        }
        if (valid && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                      (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            c = b;
            len = 1;
        }
        if (!put(c)) break;
        i += len;
    }
    return w;
}

// Centre, height across the reading direction and orientation of a symbol.
LastSymbol Geometry(const zbar_symbol_t* sym) {
    LastSymbol g;
    const unsigned n = zbar_symbol_get_loc_size(sym);
    if (n == 0) return g;
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (unsigned i = 0; i < n; ++i) {
        const double x = zbar_symbol_get_loc_x(sym, i), y = zbar_symbol_get_loc_y(sym, i);
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // The points are pixel indices: a pixel's centre lies half a pixel in,
    // and the outermost pixels count whole.
    g.centreX = (x0 + x1) / 2 + 0.5;
    g.centreY = (y0 + y1) / 2 + 0.5;
    g.orientation = zbar_symbol_get_orientation(sym);
    const bool sideways = g.orientation == ZBAR_ORIENT_LEFT || g.orientation == ZBAR_ORIENT_RIGHT;
    g.height = (sideways ? x1 - x0 : y1 - y0) + 1;
    if (g.orientation == ZBAR_ORIENT_UNKNOWN) g.orientation = ZBAR_ORIENT_UP;
    return g;
}

// The kit says what it is in the system's event log, when that is there.
// The log library is held until the kit goes: letting it go at once would
// detach it while the record may still be on its way.
HMODULE g_eventLog = nullptr;

void Announce(HMODULE, tvr::plat::ModuleEvent event) {
    if (event != tvr::plat::ModuleEvent::ProcessAttach) {
        if (g_eventLog) FreeLibrary(g_eventLog);
        g_eventLog = nullptr;
        return;
    }
    g_eventLog = LoadLibraryW(u"TVREventLog.dll");
    if (!g_eventLog) return;
    using LogFn = LONG (*)(DWORD, const char*, ...);  // TVRLogString's own type
    if (auto fn = reinterpret_cast<LogFn>(GetProcAddressW(g_eventLog, u"TVRLogString")))
        fn(0x43F50000, "%s", "OEMDECODECE stand-in loaded: decodes with libzbar, not the imager vendor's kit");
}

}  // namespace

KitState& State() {
    static KitState* s = new KitState;  // callers may run during static destruction
    return *s;
}

}  // namespace oem

TVR_MODULE_HOOK(oem::Announce)

using namespace zbar;
using oem::As;
using oem::Word;

OEM_EXPORT std::int32_t OemOrdinal4(Word value, Word second, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    s.code128Value = static_cast<std::uint32_t>(value);
    s.code128Second = static_cast<std::uint32_t>(second);
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal22(Word flags, Word, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    s.scannerDirty = true;
    return oem::ForFlagged(flags, [&](std::uint32_t i) { s.enabled[i] = true; });
}

OEM_EXPORT std::int32_t OemOrdinal23(Word flags, Word, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    s.scannerDirty = true;
    return oem::ForFlagged(flags, [&](std::uint32_t i) { s.enabled[i] = false; });
}

// Defaults of the flagged symbologies: only Code 128 has settings here.
OEM_EXPORT std::int32_t OemOrdinal24(Word flags, Word, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    return oem::ForFlagged(flags, [&](std::uint32_t i) {
        if (i == 4) s.code128Value = 6, s.code128Second = 80;
    });
}

OEM_EXPORT std::int32_t OemOrdinal34(Word count, Word, Word, Word) {
    auto* out = As<std::uint16_t>(count);
    if (!out) return oem::kBadArgument;
    *out = oem::kMaxMessageChars;
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal45(Word, Word, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    s.enabled.fill(false);
    s.scannerDirty = true;
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal46(Word, Word, Word, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    s.enabled.fill(true);
    s.scannerDirty = true;
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal54(Word capacity, Word pixels, Word bytes, Word) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    auto* count = As<std::uint32_t>(bytes);
    if (!count) return oem::kBadArgument;
    if (!s.havePicture) return oem::kNoImage;
    *count = static_cast<std::uint32_t>(s.picture.size());
    if (s.picture.size() <= static_cast<std::uint32_t>(capacity) && pixels)
        std::memcpy(As<std::uint8_t>(pixels), s.picture.data(), s.picture.size());
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal64(Word block, Word, Word, Word) {
    const auto* b = As<const std::uint32_t>(block);
    if (!b) return oem::kBadArgument;
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    return oem::CutPicture(s, b);
}

OEM_EXPORT std::int32_t OemOrdinal73(Word, Word value, Word second, Word reserved) {
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    if (auto* v = As<std::uint32_t>(value)) *v = s.code128Value;
    if (auto* v = As<std::uint32_t>(second)) *v = s.code128Second;
    if (auto* v = As<std::uint32_t>(reserved)) *v = 0;
    return oem::kOk;
}

OEM_EXPORT std::int32_t OemOrdinal118(Word width, Word height, Word pixels, Word bitsPerPixel, Word message,
                                      Word codeLetter, Word aimModifier, Word aimLetter, Word length) {
    auto* text = As<char16_t>(message);
    auto* letter = As<std::uint16_t>(codeLetter);
    auto* modifier = As<std::uint16_t>(aimModifier);
    auto* aim = As<std::uint16_t>(aimLetter);
    auto* chars = As<std::uint32_t>(length);
    const auto* image = As<const std::uint8_t>(pixels);
    if (!text || !letter || !modifier || !aim || !chars || !image || bitsPerPixel != 8 || width == 0 ||
        height == 0 || width > oem::kMaxSide || height > oem::kMaxSide)
        return oem::kNoMessage;
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    auto& s = oem::State();
    std::lock_guard l(s.lock);
    if (!oem::Configure(s)) return oem::kNoMessage;
    zbar_image_t* img = zbar_image_create();
    zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(img, w, h);
    zbar_image_set_data(img, image, static_cast<unsigned long>(w) * h, nullptr);
    std::int32_t result = oem::kNoMessage;
    if (zbar_scan_image(s.scanner, img) > 0) {
        for (const zbar_symbol_t* sym = zbar_image_first_symbol(img); sym; sym = zbar_symbol_next(sym)) {
            const oem::KitSymbology* k = oem::FindKitSymbology(zbar_symbol_get_type(sym));
            if (!k || !s.enabled[k->number]) continue;
            const auto* data = reinterpret_cast<const unsigned char*>(zbar_symbol_get_data(sym));
            *chars = oem::ToUtf16(data, zbar_symbol_get_data_length(sym), text, oem::kMaxMessageChars);
            *letter = k->codeLetter;
            *aim = k->aimLetter;
            const bool gs1 = zbar_symbol_get_modifiers(sym) >> ZBAR_MOD_GS1 & 1;
            char16_t m = k->aimModifier;
            if (gs1 && k->aimLetter == u'C') m = u'1';  // FNC1 first: GS1-128
            if (gs1 && k->aimLetter == u'Q') m = u'3';  // FNC1 in first position
            *modifier = m;
            s.symbol = oem::Geometry(sym);
            s.haveSymbol = true;
            s.image.assign(image, image + static_cast<std::size_t>(w) * h);
            s.imageWidth = w;
            s.imageHeight = h;
            result = oem::kOk;
            break;
        }
    }
    zbar_image_destroy(img);
    return result;
}
