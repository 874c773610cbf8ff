// Files of the device file system through CreateFileW and friends.
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using tvr::plat::testing::ScopedDeviceRoot;

// Gives each test a root of its own with one ten-byte file in it. root_ is a member, so it is
// built before SetUp() runs and the paths there already resolve inside the new root.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tvr::plat::toHostPath(u"\\Flash File Store"));
        std::ofstream(tvr::plat::toHostPath(u"\\Flash File Store\\existing.txt")) << "0123456789";
    }

    // Reads through the host's file system, so the result does not depend on the calls under test.
    // A file that can't be opened reads as empty, too.
    static std::string contents(const char16_t* name) {
        std::ifstream in(tvr::plat::toHostPath(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScopedDeviceRoot root_;
};

// One call of CreateFileW and what it must leave behind: the handle's validity, the last error and
// the file's contents.
struct OpenCase {
    const char* name;
    const char16_t* path;
    DWORD access;
    DWORD creation;
    bool opens;
    DWORD lastError;       // after the call
    const char* contents;  // of the file afterwards (null: not checked)
};

class FileOpenTest : public FileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FileOpenTest, DispositionDecides) {
    const OpenCase& c = GetParam();
    HANDLE h = CreateFileW(c.path, c.access, 0, nullptr, c.creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // Checked after successful calls as well, since CreateFileW reports through the last error
    // whether the file was already there. It has to be read before CloseHandle can change it.
    EXPECT_EQ(GetLastError(), c.lastError);
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(h));
    }
    // By now the handle is closed, so the file is looked at only after the call's work on it is
    // finished.
    if (c.contents) {
        EXPECT_EQ(contents(c.path), c.contents);
    }
}

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr const char16_t* kExisting = u"\\flash file store\\EXISTING.TXT";  // matched without regard to case
constexpr const char16_t* kNew = u"\\Flash File Store\\new.txt";
constexpr const char16_t* kNoDir = u"\\No Such Folder\\x.txt";

// CREATE_ALWAYS and OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when the file was there, so that
// code alone does not mean failure. Refused calls must leave the ten digits alone:
// TRUNCATE_EXISTING without write access fails before it cuts anything. The lambda at the end
// turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, FileOpenTest,
    ::testing::Values(
        OpenCase{"OpenExisting", kExisting, GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS, "0123456789"},
        OpenCase{"OpenMissing", kNew, GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        OpenCase{"OpenInMissingFolder", kNoDir, GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
        OpenCase{"CreateNewMissing", kNew, RW, CREATE_NEW, true, ERROR_SUCCESS, ""},
        OpenCase{"CreateNewExisting", kExisting, RW, CREATE_NEW, false, ERROR_FILE_EXISTS, "0123456789"},
        OpenCase{"CreateAlwaysExisting", kExisting, RW, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        OpenCase{"CreateAlwaysMissing", kNew, RW, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        OpenCase{"OpenAlwaysExisting", kExisting, RW, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "0123456789"},
        OpenCase{"OpenAlwaysMissing", kNew, RW, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        OpenCase{"TruncateExisting", kExisting, RW, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        OpenCase{"TruncateMissing", kNew, RW, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        OpenCase{"TruncateReadOnly", kExisting, GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER,
                 "0123456789"},
        OpenCase{"BadDisposition", kExisting, RW, 9, false, ERROR_INVALID_PARAMETER, "0123456789"},
        OpenCase{"Directory", u"\\Flash File Store", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
        OpenCase{"EmptyName", u"", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr}),
    [](const auto& info) { return info.param.name; });

// All steps share one handle and thus one file position, so their order matters: each expected
// offset follows from the call before it.
TEST_F(FileTest, ReadWriteSeekAndSize) {
    HANDLE h = CreateFileW(kExisting, RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    char buf[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "0123");
    // Two bytes before the end of ten is offset 8, which leaves "89" to read although the buffer
    // has room for more.
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "89");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // Moving by 0 from the current position only reports it: the write began at 2 and was two
    // bytes long, so it is 4.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
    LONG high = 0;
    // Seeking past the end is allowed and does not change the size by itself. The one byte written
    // at offset 20 then makes the file 21 bytes long.
    EXPECT_EQ(SetFilePointer(h, 20, &high, FILE_BEGIN), 20u);
    EXPECT_EQ(high, 0);
    ASSERT_TRUE(WriteFile(h, "z", 1, &n, nullptr));
    // Starts as 7 so that the zero expected below must have been written by the call.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 21u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));

    // INVALID_SET_FILE_POINTER marks the failure and the last error tells the reason: a target
    // before the start of the file, or a move method that does not exist.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(h));
    // Only the first ten bytes are compared. "ab" has replaced the digits at offsets 2 and 3, and
    // the gap before offset 20 is left out.
    EXPECT_EQ(contents(kExisting).substr(0, 10), "01ab456789");
}

TEST_F(FileTest, AccessIsEnforced) {
    HANDLE h = CreateFileW(kExisting, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Not zero, so the check below shows that a refused write resets the count.
    DWORD n = 5;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    // Flushing needs write access as well, so it fails on a handle opened only for reading.
    EXPECT_FALSE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(contents(kExisting), "0123456789");
}

TEST_F(FileTest, DeleteFile) {
    EXPECT_TRUE(DeleteFileW(kExisting));
    // The lookup ignores case, so it would still find existing.txt under this spelling if the
    // deletion had not worked.
    EXPECT_FALSE(std::filesystem::exists(tvr::plat::toHostPath(kExisting)));
    EXPECT_FALSE(DeleteFileW(kExisting));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(kNoDir));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A directory is refused with ERROR_ACCESS_DENIED, the same code CreateFileW gives for one.
    EXPECT_FALSE(DeleteFileW(u"\\Flash File Store"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, ClosedAndBogusHandles) {
    HANDLE h = CreateFileW(kExisting, RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    // h keeps its old value after the first close, so the second call must recognise the handle as
    // closed.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    char buf[4];
    DWORD n = 9;
    // No handle is opened between the close and this loop, so h can't have been given out again
    // for another file.
    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(ReadFile(bad, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(WriteFile(bad, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    }
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, PathsStayInsideTheDeviceFileSystem) {
    // The leading ".." parts have nothing above the device's root to climb to, so the file is
    // created as \escape.txt.
    HANDLE h = CreateFileW(u"\\..\\..\\escape.txt", RW, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(tvr::plat::toHostPath(u"\\escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "escape.txt"));
}

}  // namespace
