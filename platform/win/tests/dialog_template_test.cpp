// The dialog template parser over templates windres compiled into this
// test (dialog_template_test.rc): every field of both forms, and bad
// templates made from them (cut short, counts that do not fit, an unknown
// version, texts without an end) refused with a reason, never read past.
#include "dialog_template.h"

#include "tvr/platform/resources.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvr::win::dlg {
namespace {

// The template's bytes, copied so that a read past them is one past a heap block.
std::vector<std::uint8_t> templateBytes(WORD id) {
    // A null module means the running executable, so the ids asked for here are those linked into
    // the test itself.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
    // An id without a dialog resource gives an empty vector, so a test can assert on that instead
    // of a range being built from null.
    if (found == nullptr) return {};
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
    return {data, data + SizeofResource(nullptr, found)};
}

std::optional<DialogTemplateData> parse(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr) {
    return parseDialogTemplate(bytes.data(), bytes.size(), error);
}

// Maps a class stored as an atom to its name, so the expected tables can write "STATIC" however
// the template stores it. An atom outside the standard ones gives an empty string and so fails the
// comparison.
std::u16string className(const NameOrId& cls) {
    return cls.isId ? std::u16string(atomClassName(cls.id)) : cls.name;
}

struct ExpectedItem {
    DWORD id;
    std::u16string cls;
    std::u16string text;
    WORD textId;  // when the text is a resource number
    DWORD style, exStyle, helpId;
    short x, y, cx, cy;
};

// Compares the items in template order. A wrong count leaves this helper at once, because the loop
// indexes t.items by the position in the expected list. The trace names the item's id, since the
// position alone says little in a failure.
void expectItems(const DialogTemplateData& t, const std::vector<ExpectedItem>& expected) {
    ASSERT_EQ(t.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ItemTemplate& item = t.items[i];
        const ExpectedItem& e = expected[i];
        SCOPED_TRACE("item " + std::to_string(e.id));
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(className(item.cls), e.cls);
        // A textId of 0 means that the text is a string. The parser's isId flag has to agree with
        // that before the matching half of the name or number pair is compared.
        EXPECT_EQ(item.text.isId, e.textId != 0);
        if (e.textId != 0) {
            EXPECT_EQ(item.text.id, e.textId);
        } else {
            EXPECT_EQ(item.text.name, e.text);
        }
        EXPECT_EQ(item.style, e.style);
        EXPECT_EQ(item.exStyle, e.exStyle);
        EXPECT_EQ(item.helpId, e.helpId);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
    }
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST(DialogTemplate, ThePlainFormGivesEveryField) {
    const auto bytes = templateBytes(200);
    ASSERT_FALSE(bytes.empty());
    std::string error;
    const auto t = parse(bytes, &error);
    ASSERT_TRUE(t) << error;
    EXPECT_FALSE(t->extended);
    // Compared as a whole value rather than bit by bit, so a style bit that should not be there
    // fails the test too.
    EXPECT_EQ(t->style, 0x40u | 0x80u | WS_POPUP | WS_CAPTION | WS_SYSMENU);  // DS_SETFONT | DS_MODALFRAME
    EXPECT_EQ(t->exStyle, 0u);
    EXPECT_EQ(t->x, 10);
    EXPECT_EQ(t->y, 20);
    EXPECT_EQ(t->cx, 160);
    EXPECT_EQ(t->cy, 100);
    EXPECT_TRUE(t->menu.empty());
    EXPECT_TRUE(t->cls.empty());
    EXPECT_EQ(t->caption, u"Plain form");
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->face, u"DejaVu Sans");
    // What each statement adds to the style is windres's (and the
    // resource compiler's) rule: LTEXT a group, EDITTEXT a border and a
    // tab stop, LISTBOX a border, the buttons a tab stop.
    expectItems(*t, {
                        {101, u"STATIC", u"Name:", 0, kChild | WS_GROUP, 0, 0, 5, 5, 40, 10},
                        {102, u"EDIT", u"", 0, kChild | WS_BORDER | WS_TABSTOP | 0x80, 0, 0, 50, 5, 100, 12},
                        {103, u"LISTBOX", u"", 0, kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | 0x1, 0, 0, 5, 20,
                         150, 40},
                        {104, u"SCROLLBAR", u"", 0, kChild, 0, 0, 5, 62, 150, 8},
                        {105, u"STATIC", u"", 300, kChild | 0xE, 0, 0, 5, 72, 16, 16},
                        {106, u"TVRCUSTOMCLASS", u"Custom", 0, kChild | WS_TABSTOP, 0, 0, 30, 72, 40, 12},
                        {107, u"COMBOBOX", u"", 0, kChild | 0x3, 0, 0, 75, 72, 40, 30},
                        {IDOK, u"BUTTON", u"OK", 0, kChild | WS_TABSTOP | 0x1, 0, 0, 50, 84, 50, 14},
                        {IDCANCEL, u"BUTTON", u"Cancel \u20AC", 0, kChild | WS_TABSTOP, 0, 0, 105, 84, 50, 14},
                    });
    // Creation data is checked apart from the table, as none of the nine items of this form has
    // any.
    for (const ItemTemplate& item : t->items) EXPECT_TRUE(item.creationData.empty());
}

TEST(DialogTemplate, TheExtendedFormGivesEveryField) {
    const auto bytes = templateBytes(201);
    ASSERT_FALSE(bytes.empty());
    std::string error;
    const auto t = parse(bytes, &error);
    ASSERT_TRUE(t) << error;
    EXPECT_TRUE(t->extended);
    EXPECT_EQ(t->helpId, 4711u);
    EXPECT_EQ(t->style, 0x40u | 0x800u | WS_POPUP | WS_CAPTION);  // DS_SETFONT | DS_CENTER
    EXPECT_EQ(t->exStyle, WS_EX_TOPMOST);
    // Positions are signed 16-bit numbers: -4 is stored as 0xFFFC, and read without its sign it
    // would come out as 65532.
    EXPECT_EQ(t->x, -4);
    EXPECT_EQ(t->y, 6);
    EXPECT_EQ(t->cx, 120);
    EXPECT_EQ(t->cy, 80);
    // The menu is given by number and the class by name, so this one template takes both branches
    // of the name or number fields in the header.
    EXPECT_TRUE(t->menu.isId);
    EXPECT_EQ(t->menu.id, 500);
    EXPECT_FALSE(t->cls.isId);
    // Put in upper case first, so that the check does not depend on the case in which the resource
    // stores the class name. Window class names are matched without regard to case.
    EXPECT_EQ(tvr::str::toUpper(t->cls.name), u"TVRDIALOGCLASS");
    EXPECT_EQ(t->caption, u"Extended form");
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->pointSize, 9);
    // Weight, italic and charset exist in the extended form alone; the plain form's font is just a
    // point size and a face.
    EXPECT_EQ(t->weight, 700);
    EXPECT_EQ(t->italic, 1);
    EXPECT_EQ(t->charset, 2);
    EXPECT_EQ(t->face, u"DejaVu Sans Mono");
    // Ids are 32 bits in this form.
    expectItems(*t, {
                        {70000, u"BUTTON", u"Check", 0, kChild | WS_TABSTOP | 0x3, 0x20000u /* WS_EX_STATICEDGE */, 77, 5, 5, 60,
                         10},
                        {111, u"STATIC", u"Data", 0, kChild | 0x1, 0, 0, 5, 20, 60, 10},
                        {112, u"STATIC", u"", 0, kChild | WS_GROUP | 0x2, 0, 0, 5, 35, 60, 10},
                    });
    // The bytes belong to the second item, id 111, and come without their length. The third item
    // is compared above too, so data skipped by the wrong amount would show up there.
    EXPECT_EQ(t->items[1].creationData, (std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

TEST(DialogTemplate, ATemplateWithoutCaptionOrFontHasNeither) {
    const auto bytes = templateBytes(202);
    const auto t = parse(bytes);
    ASSERT_TRUE(t);
    // DS_SETFONT is not among the bits, and that bit is what says whether a font follows the
    // caption in the template.
    EXPECT_EQ(t->style, WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(t->caption, u"");
    EXPECT_FALSE(t->hasFont);
    EXPECT_EQ(t->face, u"");
    EXPECT_TRUE(t->items.empty());
    EXPECT_EQ(t->cx, 240);
    EXPECT_EQ(t->cy, 320);
}

TEST(DialogTemplate, EveryTemplateCutShortIsRefused) {
    for (WORD id : {200, 201, 202}) {
        const auto whole = templateBytes(id);
        ASSERT_FALSE(whole.empty());
        // The whole template has to parse first; otherwise a refusal of the shorter copies would
        // prove nothing about the cut.
        ASSERT_TRUE(parse(whole));
        for (std::size_t n = 0; n < whole.size(); ++n) {
            // Exactly as long as the cut: ASan sees any read past it.
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            std::string error;
            // At n = 0 a null pointer is passed outright, since data() of an empty vector may or
            // may not be null. A refusal also has to leave a reason in the error text.
            EXPECT_FALSE(parseDialogTemplate(cut.empty() ? nullptr : cut.data(), n, &error))
                << "template " << id << " cut to " << n;
            EXPECT_FALSE(error.empty());
        }
    }
}

// Overwrites a 16-bit value in the low byte first order of templates: 0x9000 becomes 0x00, 0x90.
// Both at and at + 1 must lie inside the vector, as nothing is checked or grown here.
void putWord(std::vector<std::uint8_t>& b, std::size_t at, WORD v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(DialogTemplate, BadHeadersAreRefusedWithAReason) {
    const auto plain = templateBytes(200);
    const auto extended = templateBytes(201);
    // One damaged header: a good template, the byte offset of the word to overwrite, its new
    // value, and a part of the reason the parser has to give.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t at;
        WORD value;
        const char* reason;
    };
    // Two different refusals of a wrong count are expected. 65535 items cannot fit into the bytes
    // that are left, whatever they hold. The plain template has nine items, so a count of 10 is
    // still plausible by size and fails when the tenth item is read.
    const Case cases[] = {
        // The plain form's count is at 8, the extended form's at 16.
        {"an item count the plain template cannot hold", plain, 8, 0xFFFF, "does not fit"},
        {"an item count the extended template cannot hold", extended, 16, 2000, "does not fit"},
        {"one item more than there are", plain, 8, 10, "runs past"},
        {"an extended template of version 2", extended, 0, 2, "unknown extended template version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.bytes;
        putWord(bytes, c.at, c.value);
        std::string error;
        EXPECT_FALSE(parse(bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    // A null pointer is refused even when the size claims 100 bytes. The next call has no error
    // string to fill, which must be allowed on a refusal as well.
    EXPECT_FALSE(parseDialogTemplate(nullptr, 100, &error));
    EXPECT_FALSE(parseDialogTemplate(plain.data(), 0, nullptr));
    EXPECT_FALSE(loadDialogTemplate(nullptr, MAKEINTRESOURCEW(999), &error));
    // 1814 is ERROR_RESOURCE_NAME_NOT_FOUND, so the reason has to carry the system's error number
    // for a missing resource.
    EXPECT_NE(error.find("1814"), std::string::npos) << error;
    EXPECT_TRUE(loadDialogTemplate(nullptr, MAKEINTRESOURCEW(201), nullptr));
}

// A plain template made by hand around one caption of `length` characters.
std::vector<std::uint8_t> captionTemplate(std::size_t length, bool terminated) {
    // The zeros also mean no items and no DS_SETFONT, so the caption is the last thing in the
    // template and an unterminated one runs right up to the end of the buffer.
    std::vector<std::uint8_t> b(18 + 4, 0);  // header, empty menu and class
    // Offset 2 is the high half of the 32-bit style, so the style becomes 0x90000000.
    putWord(b, 2, 0x9000);                   // WS_POPUP | WS_VISIBLE
    // UTF-16 with the low byte first. The letters run from A to Z and start again, so no character
    // is zero and the text cannot end early.
    for (std::size_t i = 0; i < length; ++i) {
        b.push_back('A' + i % 26);
        b.push_back(0);
    }
    if (terminated) b.insert(b.end(), {0, 0});
    return b;
}

TEST(DialogTemplate, TextsOf64KCharactersAreReadAndTextsWithoutAnEndRefused) {
    // With its end the template takes 22 + 131070 + 2 = 131094 bytes, so neither a size nor an
    // offset in it fits into 16 bits.
    const auto whole = parse(captionTemplate(65535, true));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->caption.size(), 65535u);
    std::string error;
    EXPECT_FALSE(parse(captionTemplate(65535, false), &error));
    EXPECT_NE(error.find("caption"), std::string::npos) << error;
}

TEST(DialogTemplate, AtomsNameTheStandardClasses) {
    // The standard atoms run from 0x80 to 0x85. The values just outside, 0x7F and 0x86, and zero
    // have to give an empty name.
    const std::pair<WORD, std::u16string_view> atoms[] = {
        {0x80, u"BUTTON"},    {0x81, u"EDIT"},     {0x82, u"STATIC"}, {0x83, u"LISTBOX"},
        {0x84, u"SCROLLBAR"}, {0x85, u"COMBOBOX"}, {0x86, u""},       {0x7F, u""},
        {0, u""},
    };
    for (const auto& [atom, name] : atoms) EXPECT_EQ(atomClassName(atom), name) << atom;
}

}  // namespace
}  // namespace tvr::win::dlg
