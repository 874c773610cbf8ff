// Reads the two dialog template forms field by field from a bounded byte span.
#include "dialog_template.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/resources.h"

#include <span>

namespace tvr::win::dlg {

namespace {

// Turns the raw bytes of a dialog resource into a DialogTemplateData. A cursor walks the bytes
// once, front to back, and keeps the first error; after that its reads yield zeros or empty
// values, so the parser can read whole runs of fields and test for failure at a few points. The
// header comes first, then the font block if the style announces one, then the items, each brought
// to a DWORD boundary. The resource lookup only finds the bytes and their size and hands them to
// the parser.
constexpr DWORD kDsSetFont = 0x40;  // DS_SETFONT (DS_SHELLFONT includes it)
constexpr WORD kExSignature = 0xFFFF;
// The smallest item each form can hold: fixed fields, empty class and
// text, no creation data. An item count that cannot fit is refused before
// anything is allocated for it.
constexpr std::size_t kMinPlainItem = 18 + 2 + 2 + 2;
// 24 is three dwords, four coordinates and a dword id (12 + 8 + 4); the plain form's 18 is two
// dwords, four coordinates and a word id (8 + 8 + 2).
constexpr std::size_t kMinExItem = 24 + 2 + 2 + 2;

// Keeps pos_ <= bytes_.size() at all times, so remaining() cannot wrap below zero.
class TemplateReader {
public:
    explicit TemplateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // The first failure wins, with the cursor position at that moment; for a dword cut in half
    // that is the offset of its upper half.
    void fail(std::string what) {
        if (error_.empty()) error_ = std::move(what) + " at offset " + std::to_string(pos_);
    }

    WORD word(const char* what) {
        if (failed()) return 0;
        if (remaining() < 2) {
            fail(std::string(what) + " runs past the end of the template");
            return 0;
        }
        // Built byte by byte, so odd offsets are fine: 34 12 gives 0x1234.
        const WORD v = static_cast<WORD>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    DWORD dword(const char* what) {
        // Low half first: 78 56 34 12 reads as 0x5678, then 0x1234, and gives 0x12345678.
        const DWORD lo = word(what);
        const DWORD hi = word(what);
        return lo | (hi << 16);
    }
    short coord(const char* what) { return static_cast<short>(word(what)); }
    BYTE byte(const char* what) {
        if (failed()) return 0;
        if (remaining() < 1) {
            fail(std::string(what) + " runs past the end of the template");
            return 0;
        }
        return bytes_[pos_++];
    }

    // A zero-terminated UTF-16 string; the terminator must lie inside the span.
    std::u16string string(const char* what) {
        std::u16string s;
        // Each pass consumes two bytes or fails, so a missing terminator ends at the span's end.
        for (;;) {
            const WORD c = word(what);
            if (failed() || c == 0) return s;
            s.push_back(static_cast<char16_t>(c));
        }
    }

    // 0x0000: none; 0xFFFF then a number; otherwise a string.
    NameOrId nameOrId(const char* what) {
        NameOrId n;
        if (failed()) return n;
        if (remaining() < 2) {
            fail(std::string(what) + " runs past the end of the template");
            return n;
        }
        // Only peeked at: unless it is the 0xFFFF marker, this word is the string's first
        // character and string() must read it again. A 0x0000 also goes there and is consumed as
        // the terminator of an empty name.
        const WORD first = static_cast<WORD>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        if (first == 0xFFFF) {
            pos_ += 2;
            n.isId = true;
            n.id = word(what);
        } else {
            n.name = string(what);
        }
        return n;
    }

    std::vector<std::uint8_t> bytes(std::size_t count, const char* what) {
        if (failed()) return {};
        // Compared with what is left instead of adding count to pos_, so a large count cannot
        // overflow.
        if (remaining() < count) {
            fail(std::string(what) + " runs past the end of the template");
            return {};
        }
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
        pos_ += count;
        return out;
    }

    // Items start on a DWORD boundary counted from the template's start.
    void alignDword() {
        // Rounds up to a multiple of 4: 18 becomes 20, and 20 stays 20.
        const std::size_t aligned = (pos_ + 3) & ~std::size_t{3};
        if (aligned > bytes_.size()) {
            fail("item alignment runs past the end of the template");
            return;
        }
        pos_ = aligned;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Class, text and creation data, the same in both forms. The size word
// counts the creation bytes that follow it.
void readItemTail(TemplateReader& r, ItemTemplate& item) {
    item.cls = r.nameOrId("item class");
    item.text = r.nameOrId("item text");
    const WORD extra = r.word("item creation data size");
    item.creationData = r.bytes(extra, "item creation data");
}

}  // namespace

std::optional<DialogTemplateData> parseDialogTemplate(const void* data, std::size_t size, std::string* error) {
    // Every refusal leaves through here, which makes a null `error` acceptable.
    auto refuse = [error](std::string why) -> std::optional<DialogTemplateData> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    if (data == nullptr) return refuse("no template");
    TemplateReader r({static_cast<const std::uint8_t*>(data), size});
    DialogTemplateData t;

    // Read as two words because the second decides what they are: version and signature, or the
    // low and high halves of the plain form's style.
    const WORD first = r.word("template header");
    const WORD second = r.word("template header");
    if (r.failed()) return refuse(r.error());
    WORD count = 0;
    if (second == kExSignature) {
        if (first != 1) return refuse("unknown extended template version " + std::to_string(first));
        t.extended = true;
        t.helpId = r.dword("dialog help id");
        t.exStyle = r.dword("dialog extended style");
        t.style = r.dword("dialog style");
    } else {
        t.style = first | (DWORD{second} << 16);
        t.exStyle = r.dword("dialog extended style");
    }
    // From here to the caption both forms have the same layout.
    count = r.word("dialog item count");
    t.x = r.coord("dialog position");
    t.y = r.coord("dialog position");
    t.cx = r.coord("dialog size");
    t.cy = r.coord("dialog size");
    t.menu = r.nameOrId("dialog menu");
    t.cls = r.nameOrId("dialog class");
    t.caption = r.string("dialog caption");
    // Without this bit no font block exists, and reading one would eat the first item's bytes.
    if ((t.style & kDsSetFont) != 0) {
        t.hasFont = true;
        t.pointSize = r.word("font point size");
        if (t.extended) {
            t.weight = r.word("font weight");
            t.italic = r.byte("font italic flag");
            t.charset = r.byte("font character set");
        }
        t.face = r.string("font face");
    }
    // Tested before the count is used, so a cut-off header is reported as such and not as a bad
    // item count.
    if (r.failed()) return refuse(r.error());

    const std::size_t minItem = t.extended ? kMinExItem : kMinPlainItem;
    // With 100 bytes left, the extended form allows 100 / 30 = 3 items, so a count of 4 is
    // refused. Padding and longer names are not counted here; the reads below catch those.
    if (count > 0 && r.remaining() / minItem < count)
        return refuse("item count " + std::to_string(count) + " does not fit in " + std::to_string(size) + " bytes");
    t.items.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        // Aligned before an item, not after it, so the last one needs no trailing padding.
        r.alignDword();
        ItemTemplate item;
        if (t.extended) {
            item.helpId = r.dword("item help id");
            item.exStyle = r.dword("item extended style");
            item.style = r.dword("item style");
        } else {
            // The plain form puts style before extended style, the reverse of the extended one,
            // and has no help id.
            item.style = r.dword("item style");
            item.exStyle = r.dword("item extended style");
        }
        item.x = r.coord("item position");
        item.y = r.coord("item position");
        item.cx = r.coord("item size");
        item.cy = r.coord("item size");
        // A plain id is zero-extended: 0xFFFF becomes 65535.
        item.id = t.extended ? r.dword("item id") : r.word("item id");
        readItemTail(r, item);
        // One test per item is enough, since reads after a failure do no harm.
        if (r.failed()) return refuse("item " + std::to_string(i) + ": " + r.error());
        t.items.push_back(std::move(item));
    }
    return t;
}

std::optional<DialogTemplateData> loadDialogTemplate(HMODULE module, LPCWSTR name, std::string* error) {
    HRSRC found = FindResourceW(module, name, RT_DIALOG);
    if (found == nullptr) {
        if (error != nullptr) *error = "no dialog template (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    // The result owns its strings and bytes, so it does not depend on the resource memory
    // afterwards.
    return parseDialogTemplate(LockResource(LoadResource(module, found)), SizeofResource(module, found), error);
}

std::u16string_view atomClassName(WORD atom) {
    switch (atom) {
    case 0x80: return u"BUTTON";
    case 0x81: return u"EDIT";
    case 0x82: return u"STATIC";
    case 0x83: return u"LISTBOX";
    case 0x84: return u"SCROLLBAR";
    case 0x85: return u"COMBOBOX";
    default: return {};
    }
}

}  // namespace tvr::win::dlg
