// The display service's clipboard store alone: one opener, data in
// pieces (in order, a retried piece taken once), the bound, and an opener
// whose process went.
#include "display/clipboard_store.h"

#include "tvr/platform/errors.h"
#include "tvr/win/display_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tvr::plat::server::display::ClipboardStore;
// The status expected when a call comes from a client and thread pair that does not hold the
// clipboard open.
constexpr DWORD kNotOpen = 1418;
constexpr std::uint32_t kText = 13;

// Collects the whole value by asking for 5 bytes at a time, with the count already held as the
// next offset. The store reports the total with each read, so the loop ends when that many bytes
// are in. An empty piece ends it too, since otherwise a store that answered success with no data
// would keep it running for good. On a failed read the bytes got so far are returned and *status
// tells why.
std::vector<std::uint8_t> readAll(const ClipboardStore& s, std::uint64_t client, std::uint32_t tid, DWORD* status) {
    std::vector<std::uint8_t> out, piece;
    std::uint32_t total = 0;
    do {
        *status = s.read(client, tid, kText, static_cast<std::uint32_t>(out.size()), 5, &total, &piece);
        if (*status != ERROR_SUCCESS) return out;
        out.insert(out.end(), piece.begin(), piece.end());
    } while (out.size() < total && !piece.empty());
    return out;
}

TEST(ClipboardStore, OneOpenerWritesInPiecesAndOthersWait) {
    ClipboardStore s;
    EXPECT_EQ(s.open(1, 10), ERROR_SUCCESS);
    EXPECT_EQ(s.open(1, 11), ERROR_ACCESS_DENIED) << "another thread of the same process";
    EXPECT_EQ(s.open(2, 10), ERROR_ACCESS_DENIED) << "the same thread id in another process";
    // The opener is the pair of client and thread, so client 2 is refused although its thread id
    // equals the opener's.
    EXPECT_EQ(s.empty(2, 10), kNotOpen);
    const std::vector<std::uint8_t> a{1, 2, 3}, b{4, 5};
    EXPECT_EQ(s.write(1, 10, kText, 5, 0, a), ERROR_SUCCESS);
    EXPECT_TRUE(s.formats().empty()) << "incomplete data is not on the clipboard yet";
    // Three bytes are held at this point, so the next piece has to start at offset 3; offset 1
    // would overlap them.
    EXPECT_EQ(s.write(1, 10, kText, 5, 0 + 1, b), ERROR_INVALID_PARAMETER) << "out of order";
    EXPECT_EQ(s.write(1, 10, kText, 5, 0, a), ERROR_SUCCESS) << "the first piece again starts over";
    // Offset 0 restarts the write rather than adding to it: after this call 3 bytes are held, not
    // 6, and the two bytes of b at offset 3 complete the total of 5.
    EXPECT_EQ(s.write(1, 10, kText, 5, 0, a), ERROR_SUCCESS);
    EXPECT_EQ(s.write(1, 10, kText, 5, 3, b), ERROR_SUCCESS);
    // A client whose reply was lost sends its last piece again after the value is complete. That
    // has to succeed without adding bytes or a second entry, which the format list and the read
    // below confirm.
    EXPECT_EQ(s.write(1, 10, kText, 5, 3, b), ERROR_SUCCESS) << "a retried last piece";
    EXPECT_EQ(s.formats(), std::vector<std::uint32_t>{kText});
    DWORD status = 0;
    EXPECT_EQ(readAll(s, 1, 10, &status), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(status, ERROR_SUCCESS);
    readAll(s, 2, 20, &status);
    EXPECT_EQ(status, kNotOpen);
    EXPECT_EQ(s.close(1, 10), ERROR_SUCCESS);
    EXPECT_EQ(s.close(1, 10), kNotOpen);
}

TEST(ClipboardStore, BoundsAndBadPiecesAreRefused) {
    ClipboardStore s;
    ASSERT_EQ(s.open(1, 10), ERROR_SUCCESS);
    const std::vector<std::uint8_t> piece(8, 0);
    struct Case {
        std::uint32_t format, total, offset;
        DWORD status;
        const char* what;
    };
    // The piece is 8 bytes in each case. With a total of 4 it does not fit, and offset 20 lies
    // beyond 16. Offset 8 of 16 would fit exactly, but no bytes 0 to 7 came before it.
    for (const Case c : {Case{kText, tvr::win::wire::kMaxClipboard + 1, 0, ERROR_NOT_ENOUGH_MEMORY, "past the bound"},
                         Case{kText, 4, 0, ERROR_INVALID_PARAMETER, "piece past the total"},
                         Case{kText, 16, 20, ERROR_INVALID_PARAMETER, "offset past the total"},
                         Case{kText, 16, 8, ERROR_INVALID_PARAMETER, "no first piece"},
                         Case{0, 8, 0, ERROR_INVALID_PARAMETER, "format 0"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.write(1, 10, c.format, c.total, c.offset, piece), c.status);
    }
    EXPECT_TRUE(s.formats().empty());
    std::uint32_t total = 0;
    std::vector<std::uint8_t> out;
    // The caller does hold the clipboard open, so the answer is that the format is absent, not
    // kNotOpen.
    EXPECT_EQ(s.read(1, 10, kText, 0, 5, &total, &out), ERROR_FILE_NOT_FOUND);
}

TEST(ClipboardStore, AnOpenerThatGoesLeavesItClosedWithItsDataKept) {
    ClipboardStore s;
    ASSERT_EQ(s.open(1, 10), ERROR_SUCCESS);
    const std::vector<std::uint8_t> data{7, 7};
    ASSERT_EQ(s.write(1, 10, kText, 2, 0, data), ERROR_SUCCESS);
    // Only 2 of the 4 announced bytes arrive, so this write must not yet replace the finished
    // value of the same format.
    ASSERT_EQ(s.write(1, 10, kText, 4, 0, data), ERROR_SUCCESS);  // a second write left half done
    s.clientGone(2);
    EXPECT_EQ(s.open(2, 20), ERROR_ACCESS_DENIED) << "another client leaving changes nothing";
    s.clientGone(1);
    EXPECT_EQ(s.open(2, 20), ERROR_SUCCESS);
    DWORD status = 0;
    EXPECT_EQ(readAll(s, 2, 20, &status), data) << "the finished data stays, the half write went";
}

}  // namespace
