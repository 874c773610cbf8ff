// Keyboard input into the device's focus window: key presses, releases and
// posted runs arrive in order; without a focus window posting fails.
#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using tvr::win::FocusInput;
using tvr::win::KeyInput;

class KeyboardTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test and destroys it after the body, so the FocusInput
    // claims, being locals of the body, are released while this device root still exists.
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(KeyboardTest, InputArrivesInTheOrderItWasMade) {
    auto focus = FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    // Each UINT holds a whole code point, so 0x1F600 takes one element and not a surrogate pair;
    // the count of 3 below must give three characters in the u32string.
    UINT run[] = {U'1', U'2', 0x1F600};
    keybd_event(13, 0, 0, 0);
    keybd_event(13, 0, KEYEVENTF_KEYUP, 0);
    ASSERT_TRUE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 3, nullptr, run));
    auto a = focus->next(2000);
    auto b = focus->next(2000);
    auto c = focus->next(2000);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->kind, KeyInput::Kind::KeyDown);
    EXPECT_EQ(a->virtualKey, 13u);
    EXPECT_EQ(b->kind, KeyInput::Kind::KeyUp);
    EXPECT_EQ(c->kind, KeyInput::Kind::Characters);
    EXPECT_EQ(c->characters, U"12\U0001F600");
    // A timeout of 0 asks without waiting: the three characters came as a single input, so nothing
    // may be left after the third next().
    EXPECT_FALSE(focus->next(0).has_value());
}

TEST_F(KeyboardTest, ALongRunArrivesWhole) {
    auto focus = FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    std::vector<UINT> run(20000, U'x');
    // Posting runs on its own thread while this one reads, so the test does not depend on whether
    // the call waits for its reader.
    std::thread sender([&] { EXPECT_TRUE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 20000, nullptr, run.data())); });
    std::u32string got;
    // Counts characters rather than inputs, so the run may come in one piece or in several.
    while (got.size() < run.size()) {
        auto in = focus->next(5000);
        ASSERT_TRUE(in.has_value());
        got += in->characters;
    }
    sender.join();
    EXPECT_EQ(got, std::u32string(20000, U'x'));
}

TEST_F(KeyboardTest, PostingNeedsTheFocusWindow) {
    UINT run[] = {U'a'};
    EXPECT_FALSE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 1, nullptr, run));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    auto focus = FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(PostKeybdMessage(nullptr, 0, 0, 1, nullptr, run));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // The focus window exists by now, so this refusal comes from the null character array with a
    // count of 1.
    EXPECT_FALSE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A second claim takes the focus; the first one's end leaves it there.
    auto second = FocusInput::claim();
    ASSERT_NE(second, nullptr);
    focus.reset();
    EXPECT_TRUE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 1, nullptr, run));
    auto in = second->next(2000);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->characters, U"a");
}

}  // namespace
