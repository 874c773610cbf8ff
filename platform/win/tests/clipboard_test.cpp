// Global memory and the device clipboard: formats, sizes, the opening
// rules between threads and processes, and bad input.
#include "clipboard_text.h"

#include "tvr/platform/clipboard.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/win_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvr::plat::testing::PeerProcess;
using tvr::win::testing::clipboardText;
using tvr::win::testing::putClipboardText;
using tvr::win::testing::textBlock;

// Gives a block of exactly n bytes, each set to the fill value, so a caller can later check both
// its size and its content. No terminator is added, so this is raw data rather than text. When the
// allocation fails the fill is skipped and null comes back for the caller to assert on.
HGLOBAL bytesBlock(std::size_t n, std::uint8_t fill) {
    HGLOBAL m = GlobalAlloc(GMEM_FIXED, n);
    if (m != nullptr) std::memset(GlobalLock(m), fill, n);
    GlobalUnlock(m);
    return m;
}

class Clipboard : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so every test gets its own root, set up
    // before the body runs and torn down after it.
    tvr::win::testing::WinTestRoot root_;
};

// Follows one block through its lock count: two locks, then three unlocks. The first unlock leaves
// one lock, the second reaches zero, the third has nothing left to undo.
TEST(GlobalMemory, BlocksAreLockedSizedAndFreedAndBadHandlesAreRefused) {
    HGLOBAL m = GlobalAlloc(GHND, 10);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GlobalSize(m), 10u);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(m));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 10, 0), 10) << "GMEM_ZEROINIT";
    EXPECT_EQ(GlobalLock(m), p);
    EXPECT_TRUE(GlobalUnlock(m)) << "still locked once";
    // The unlock that reaches zero returns FALSE just as a failure does, and the last error is
    // what tells them apart. Setting 99 first shows that the call itself writes the 0.
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(m));
    EXPECT_EQ(GetLastError(), 0u) << "unlocked";
    EXPECT_FALSE(GlobalUnlock(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalFree(m), nullptr);

    // A freed block and an address that never was one.
    int notABlock = 0;
    for (HGLOBAL bad : {m, static_cast<HGLOBAL>(&notABlock), static_cast<HGLOBAL>(nullptr)}) {
        SCOPED_TRACE(bad == nullptr ? "null" : bad == m ? "freed" : "stray");
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalSize(bad), 0u);
        // GlobalFree answers null on success and the handle itself on failure. For the null handle
        // both look the same, so the error check that follows is what shows the refusal.
        EXPECT_EQ(GlobalFree(bad), bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(GlobalUnlock(bad));
    }
    // One byte past the limit tests the exact boundary. The largest SIZE_T tests a size that would
    // wrap round to a small number if anything were added to it.
    for (SIZE_T huge : {kGlobalMaxBytes + 1, ~SIZE_T{0}}) {
        EXPECT_EQ(GlobalAlloc(GMEM_FIXED, huge), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    // A block of no bytes is still a real block: it has a handle that is not null, a size of 0,
    // and must be freed like others.
    HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_EQ(GlobalFree(empty), nullptr);
}

TEST_F(Clipboard, TextRoundTripsAndOnlyUnicodeTextIsKept) {
    ASSERT_TRUE(putClipboardText(u"Zelmora \u20AC 42"));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(clipboardText(), u"Zelmora \u20AC 42");

    struct Case {
        UINT format;
        const char* name;
    };
    // Every case runs while the text from above is on the clipboard, and the clipboard is opened
    // without being emptied. That lets the check after the loop show that a refused format leaves
    // the existing text alone.
    for (const Case c : {Case{CF_TEXT, "CF_TEXT"}, Case{2, "CF_BITMAP"}, Case{0, "0"}, Case{0xC123, "registered"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsClipboardFormatAvailable(c.format));
        ASSERT_TRUE(OpenClipboard(nullptr));
        HGLOBAL m = textBlock(u"x");
        EXPECT_EQ(SetClipboardData(c.format, m), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(GlobalFree(m), nullptr) << "a refused block stays the caller's";
        EXPECT_EQ(GetClipboardData(c.format), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(CloseClipboard());
    }
    EXPECT_EQ(clipboardText(), u"Zelmora \u20AC 42") << "the refused formats changed nothing";

    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    // Two failures must stay distinct: a format that is supported but absent gives
    // ERROR_FILE_NOT_FOUND, while the formats in the loop above give ERROR_NOT_SUPPORTED.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, BlocksBelongToTheClipboardOnceGiven) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL given = textBlock(u"given");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, given), given);
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    // Five characters and the terminator make six units of two bytes, so 12.
    EXPECT_EQ(GlobalSize(got), 12u);
    EXPECT_EQ(GlobalFree(got), got) << "the clipboard's block is not the caller's to free";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // In Win32 a null handle here announces data to be rendered later. This clipboard refuses it
    // as a bad handle instead.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, CallsThatNeedItOpenFailWithoutIt) {
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    HGLOBAL m = textBlock(u"x");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, m), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    // A successful free shows that the failed SetClipboardData did not take the block over. The
    // test still owns it and has to free it.
    EXPECT_EQ(GlobalFree(m), nullptr);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_FALSE(OpenClipboard(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0004))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The order of the cases matters: the first fills the clipboard to its limit, and the two refused
// ones then expect to find that full block still there.
TEST_F(Clipboard, AMegabyteIsKeptAndMoreIsRefusedWithNotEnoughMemory) {
    ASSERT_TRUE(putClipboardText(u"before"));
    struct Case {
        std::size_t bytes;
        bool kept;
    };
    for (const Case c : {Case{kClipboardMaxBytes, true}, Case{kClipboardMaxBytes + 1, false},
                         Case{10 * kClipboardMaxBytes, false}}) {
        SCOPED_TRACE(c.bytes);
        ASSERT_TRUE(OpenClipboard(nullptr));
        HGLOBAL m = bytesBlock(c.bytes, 0x41);
        ASSERT_NE(m, nullptr);
        if (c.kept) {
            EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, m), m);
            HANDLE got = GetClipboardData(CF_UNICODETEXT);
            ASSERT_NE(got, nullptr);
            // This has to be an assertion that stops the test, because the count below reads
            // c.bytes bytes from the block.
            ASSERT_EQ(GlobalSize(got), c.bytes);
            const auto* p = static_cast<const std::uint8_t*>(GlobalLock(got));
            EXPECT_EQ(static_cast<std::size_t>(std::count(p, p + c.bytes, 0x41)), c.bytes);
            GlobalUnlock(got);
        } else {
            EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, m), nullptr);
            EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(GlobalFree(m), nullptr);
            HANDLE got = GetClipboardData(CF_UNICODETEXT);
            ASSERT_NE(got, nullptr);
            // The clipboard is not emptied in this loop, so the size found is that of the block
            // from the first case, not of the text "before", which that case replaced.
            EXPECT_EQ(GlobalSize(got), kClipboardMaxBytes) << "the data before stays";
        }
        EXPECT_TRUE(CloseClipboard());
    }
}

// The holding thread opens twice but closes once, and another thread can then open it. Openings
// are therefore not counted: one close ends them all.
TEST_F(Clipboard, OneThreadHoldsItAtATime) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "again on the thread that holds it";
    DWORD otherError = 0;
    BOOL otherOpened = TRUE;
    std::thread([&] {
        otherOpened = OpenClipboard(nullptr);
        // The last error belongs to the thread that made the call, so it is read inside the thread
        // and carried out in a variable. The join right after makes both variables ready to check.
        otherError = GetLastError();
        EXPECT_FALSE(CloseClipboard()) << "only the opener closes it";
    }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_EQ(otherError, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseClipboard());
    std::thread([&] {
        otherOpened = OpenClipboard(nullptr);
        EXPECT_TRUE(CloseClipboard());
    }).join();
    EXPECT_TRUE(otherOpened);
}

TEST_F(Clipboard, AnotherProcessSharesItsTextAndItsOpening) {
    {
        PeerProcess peer(CLIP_PEER, {"set", "from the peer"});
        EXPECT_EQ(peer.line(10000), "set");
        // The peer has exited before the text is read, so the text has to outlive the process that
        // put it there.
        ASSERT_EQ(peer.wait(), 0);
    }
    EXPECT_EQ(clipboardText(), u"from the peer");
    ASSERT_TRUE(putClipboardText(u"from the test"));
    {
        PeerProcess peer(CLIP_PEER, {"get"});
        EXPECT_EQ(peer.line(10000), "text from the test");
        EXPECT_EQ(peer.wait(), 0);
    }
    // A manual-reset event that starts unset. It is created before the holder starts, so the name
    // passed to that process already exists.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"ClipPeerRelease");
    ASSERT_NE(release, nullptr);
    PeerProcess holder(CLIP_PEER, {"hold", "ClipPeerRelease"});
    // Waiting for "held" removes the race: without it this process could try to open the clipboard
    // before the peer has it. The "closed" line does the same for the opening after the release.
    ASSERT_EQ(holder.line(10000), "held");
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetEvent(release);
    EXPECT_EQ(holder.line(10000), "closed");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(CloseClipboard());
    CloseHandle(release);
}

}  // namespace
