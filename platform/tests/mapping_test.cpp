// File mappings within one process: views, sizes and bad input.
#include "object_test_support.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

using namespace objtest;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// GoogleTest builds a new fixture for each test, so the tests here do not share a root.
class Mapping : public ::testing::Test {
protected:
    ScopedDeviceRoot root;
};

// The two DWORDs are the halves of one 64-bit size: high 1 with low 0 is 4 GiB.
// INVALID_HANDLE_VALUE asks for memory with no file behind it, and a null name makes the mapping
// unnamed.
HANDLE makeMapping(DWORD high, DWORD low, LPCWSTR name) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high, low, name);
}

}  // namespace

TEST_F(Mapping, ViewsOfOneMappingShareTheirBytes) {
    // The cast gives both list elements one type; a bare nullptr beside the literal would not
    // compile.
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"Shared"}) {
        Handle m(makeMapping(0, 10000, name));
        ASSERT_TRUE(m);
        // A byte count of 0 maps from the offset to the end, so index 9999 is reachable here just
        // as in the view that asks for 10000.
        auto* a = static_cast<char*>(MapViewOfFile(m.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        auto* b = static_cast<char*>(MapViewOfFile(m.get(), FILE_MAP_WRITE, 0, 0, 10000));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a[9999], 0);  // new mappings are zeroed
        std::strcpy(a + 100, "label");
        EXPECT_STREQ(b + 100, "label");
        // A view keeps its mapping after the handle is closed.
        m = Handle();
        b[9999] = 'z';
        EXPECT_EQ(a[9999], 'z');
        EXPECT_TRUE(UnmapViewOfFile(a));
        EXPECT_TRUE(UnmapViewOfFile(b));
        // The first unmap ended the view, so the same address is no longer one that can be
        // unmapped.
        EXPECT_FALSE(UnmapViewOfFile(b));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    }
}

TEST_F(Mapping, OpeningAnExistingMappingGivesItsWholeSize) {
    Handle first(makeMapping(0, 3 * 4096, u"Sized"));
    // Creating under a taken name still returns a usable handle. The 16 is ignored, and the last
    // error is the only sign that the mapping is not new.
    Handle smaller(makeMapping(0, 16, u"Sized"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Sized"));
    for (HANDLE h : {smaller.get(), opened.get()}) {
        EXPECT_EQ(tvr::plat::mappingSize(h), 3u * 4096);
        auto* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[3 * 4096 - 1], 0);  // the last byte is inside the view
        UnmapViewOfFile(v);
    }
    // View offsets must fall on a page boundary, so the step is read from the host. With 4096-byte
    // pages the tail view covers the last 8192 of 12288 bytes.
    const auto page = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    auto* tail = static_cast<char*>(MapViewOfFile(first.get(), FILE_MAP_WRITE, 0, page, 0));
    ASSERT_NE(tail, nullptr);
    UnmapViewOfFile(tail);
}

TEST_F(Mapping, BadSizesOffsetsAndHandlesFail) {
    struct Create { HANDLE file; DWORD protect, high, low; DWORD error; };
    // Size 0 is invalid, while 4 GiB and 2^64 - 1 bytes count as more than can be had. The largest
    // value also catches size arithmetic that wraps: rounded up to a page it would become 0.
    const Create creates[] = {
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, ERROR_INVALID_PARAMETER},
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 1, 0, ERROR_NOT_ENOUGH_MEMORY},
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0xFFFFFFFF, 0xFFFFFFFF, ERROR_NOT_ENOUGH_MEMORY},
        {INVALID_HANDLE_VALUE, 0x40, 0, 4096, ERROR_INVALID_PARAMETER},
        {nullptr, PAGE_READWRITE, 0, 4096, ERROR_NOT_SUPPORTED},
    };
    for (const Create& c : creates) {
        for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"Bad"}) {
            EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, c.high, c.low, name), nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Bad"), nullptr);  // nothing was left behind

    Handle m(makeMapping(0, 8192, nullptr));
    struct View { DWORD high, low; SIZE_T bytes; };
    // Against 8192 bytes: an offset at the very end, an offset off the page boundary, one byte too
    // many, an offset of 4 GiB, and 4096 + 4097 = 8193, where each number alone would fit.
    const View views[] = {{0, 8192, 0}, {0, 100, 0}, {0, 0, 8193}, {1, 0, 0}, {0, 4096, 4097}};
    for (const View& v : views) {
        EXPECT_EQ(MapViewOfFile(m.get(), FILE_MAP_WRITE, v.high, v.low, v.bytes), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A live handle of another kind must be refused too, and with a different error from a bad
    // range.
    Handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(MapViewOfFile(ev.get(), FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(UnmapViewOfFile(nullptr));
}
