// Typing labels into the focus window without a reader: the order of key
// presses and posted runs, the escapes, the limits and the code pages; and
// the registry settings with values of the wrong type.
#include "VirtualWedge.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class WedgeTyping : public ::testing::Test {
protected:
    void SetUp() override {
        focus_ = tvr::win::FocusInput::claim();
        ASSERT_NE(focus_, nullptr);
        port_.Init(nullptr, 1);
    }
    // What reached the focus window: "posted TEXT" (8-bit characters only),
    // "down VK", "up VK". A marker posted behind what was typed ends it:
    // the inputs arrive in order, so what comes before the marker is all
    // that was typed, however late a loaded machine delivers it.
    std::vector<std::string> typed() {
        UINT marker = kMarker;
        while (!PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 1, nullptr, &marker)) {
            if (GetLastError() != ERROR_BUSY) {
                ADD_FAILURE() << "the marker was not posted: " << GetLastError();
                return {};
            }
            Sleep(10);  // the window thread has fallen behind: it catches up
        }
        std::vector<std::string> out;
        // The bound only ends the wait for a marker that never comes.
        while (auto in = focus_->next(60000)) {
            if (in->kind == tvr::win::KeyInput::Kind::Characters) {
                std::u32string characters = in->characters;
                const bool last = !characters.empty() && characters.back() == kMarker;
                if (last) characters.pop_back();
                std::string text;
                for (char32_t c : characters) text += c < 0x100 ? static_cast<char>(c) : '?';
                if (!last || !text.empty()) out.push_back("posted " + text);
                if (last) return out;
            } else {
                out.push_back((in->kind == tvr::win::KeyInput::Kind::KeyDown ? "down " : "up ") +
                              std::to_string(in->virtualKey));
            }
        }
        ADD_FAILURE() << "the marker never came";
        return out;
    }
    // A private-use character no label or amble of these tests holds.
    static constexpr char32_t kMarker = 0xE000;
    DWORD typeRaising(const std::string& label) {
        try {
            port_.TypeLabel(reinterpret_cast<const BYTE*>(label.data()), label.size());
        } catch (const tvr::plat::StructuredException& e) {
            return e.code();
        }
        return 0;
    }
    void amble(const std::u16string& pre, const std::u16string& post) {
        port_.SetPreamble(pre.data(), pre.size());
        port_.SetPostamble(post.data(), post.size());
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    std::unique_ptr<tvr::win::FocusInput> focus_;
    CVirtualWedgePort port_;
};

TEST_F(WedgeTyping, PreambleAndPostambleEscapesPressKeysAroundTheLabel) {
    amble(u"\\x41\\r", u"\\t");
    ASSERT_EQ(typeRaising("123"), 0u);
    EXPECT_EQ(typed(), (std::vector<std::string>{"posted A", "down 13", "up 13", "posted 123", "down 9", "up 9"}));
}

TEST_F(WedgeTyping, EscapesResolveToCharacters) {
    struct Case {
        std::u16string preamble;
        std::u32string wanted;
    } cases[] = {
        {u"\\x1B41", U"\x1B41"},
        {u"\\q", U"q"},
        {u"\\xZ", std::u32string(U"\0Z", 2)},
        {u"\\X7e\\a\\\\", U"~\a\\"},
        {u"\\b\\f\\n\\v", U"\b\f\n\v"},
    };
    for (const Case& c : cases) {
        amble(c.preamble, u"");
        ASSERT_EQ(typeRaising(""), 0u);
        EXPECT_EQ(port_.keystrokes(), c.wanted);
        typed();
    }
    // 0 joins a run: "\xZ" is one posted run of the two characters.
    amble(u"\\xZ", u"");
    ASSERT_EQ(typeRaising("1"), 0u);
    EXPECT_EQ(typed(), (std::vector<std::string>{std::string("posted \0Z1", 10)}));
}

TEST_F(WedgeTyping, ControlBytesOfTheLabelAreGlyphsAndPressNoKey) {
    ASSERT_EQ(typeRaising("01\x1D" "17\r"), 0u);
    EXPECT_EQ(port_.keystrokes(), U"01\u219417\u266A");
    const auto t = typed();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, 7), "posted ");
}

TEST_F(WedgeTyping, APreambleOver31CharactersIsRefusedAndTheOldOneStays) {
    amble(u"ab", u"");
    const std::u16string tooLong(32, u'x');
    try {
        port_.SetPreamble(tooLong.data(), tooLong.size());
        FAIL() << "no exception";
    } catch (const tvr::plat::StructuredException& e) {
        EXPECT_EQ(e.code(), VW_E_TOO_LONG);
        EXPECT_EQ(e.parameter(0), 32u);
        EXPECT_EQ(e.parameter(1), 31u);
    }
    EXPECT_EQ(port_.GetPreamble(), u"ab");
    const std::u16string longest(31, u'x');
    port_.SetPostamble(longest.data(), longest.size());
    EXPECT_EQ(port_.GetPostamble(), longest);
}

TEST_F(WedgeTyping, RefusedLabelsTypeNothing) {
    // The largest label fits alone, not with a preamble.
    const std::string largest(VW_LABEL_MAX, '7');
    ASSERT_EQ(typeRaising(largest), 0u);
    std::size_t posted = 0;
    for (const std::string& t : typed()) posted += t.size() - 7;
    EXPECT_EQ(posted, VW_LABEL_MAX);
    amble(u"P", u"");
    EXPECT_EQ(typeRaising(largest), VW_E_TOO_LONG);
    EXPECT_TRUE(typed().empty());
    // A preamble that fills the buffer leaves no room for the postamble.
    EXPECT_EQ(typeRaising(std::string(VW_LABEL_MAX - 1, '7')), 0u);
    typed();
    amble(u"P", u"Q");
    EXPECT_EQ(typeRaising(std::string(VW_LABEL_MAX - 1, '7')), VW_E_TOO_LONG);
    EXPECT_TRUE(typed().empty());

    // 0x81 is not a character of page 1252; a cut-off lead byte of 932.
    amble(u"", u"");
    EXPECT_EQ(typeRaising("ab\x81"), VW_E_NOT_CONVERTIBLE);
    port_.SetCodePage(932);
    EXPECT_EQ(typeRaising("ab\x82"), VW_E_NOT_CONVERTIBLE);
    EXPECT_TRUE(typed().empty());
    EXPECT_EQ(typeRaising("\x82\xA0"), 0u);
    EXPECT_EQ(port_.keystrokes(), U"\u3042");
    typed();
    // A page that does not exist converts nothing: only the ambles are typed.
    port_.SetCodePage(4242);
    amble(u"<", u">");
    EXPECT_EQ(typeRaising("abc"), 0u);
    EXPECT_EQ(typed(), (std::vector<std::string>{"posted <>"}));
}

class WedgeSettings : public ::testing::Test {
protected:
    static void raw(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  0);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), 0);
        RegCloseKey(key);
    }
    static bool present(const char16_t* name) {
        DWORD type = 0, size = 0;
        return RegGetValueW(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, name, 0xFFFF, &type, nullptr, &size) == 0;
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(WedgeSettings, DefaultsWriteBackAndEmptyTextsDelete) {
    EXPECT_EQ(VirtualWedgeSettings::GetCodePage(), 1252u);
    EXPECT_EQ(VirtualWedgeSettings::GetEnableStatus(), 1u);
    EXPECT_EQ(VirtualWedgeSettings::GetPreamble(), u"");
    VirtualWedgeSettings::SetPreamble(u"\\r");
    VirtualWedgeSettings::SetCodePage(437);
    EXPECT_EQ(VirtualWedgeSettings::GetPreamble(), u"\\r");
    EXPECT_EQ(VirtualWedgeSettings::GetCodePage(), 437u);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, u"Preamble", 0xFFFF, &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 4u);
    VirtualWedgeSettings::SetPreamble(u"");
    EXPECT_FALSE(present(u"Preamble"));
    VirtualWedgeSettings::SetPreamble(u"");
}

TEST_F(WedgeSettings, ValuesOfTheWrongShapeReadAsAbsent) {
    raw(u"CodePage", REG_SZ, u"437", 8);
    raw(u"EnableStatus", REG_BINARY, "\0\0", 2);
    raw(u"Preamble", REG_BINARY, "abc", 3);
    raw(u"Postamble", REG_SZ, u"x", 4);
    const std::u16string tooLong(251, u'f');
    raw(u"Filter", REG_BINARY, tooLong.data(), 502);
    EXPECT_EQ(VirtualWedgeSettings::GetCodePage(), 1252u);
    EXPECT_EQ(VirtualWedgeSettings::GetEnableStatus(), 1u);
    EXPECT_EQ(VirtualWedgeSettings::GetPreamble(), u"");
    EXPECT_EQ(VirtualWedgeSettings::GetPostamble(), u"");
    EXPECT_EQ(VirtualWedgeSettings::GetFilter(), u"");
}

}  // namespace
