/*
 * Checks how the device's paths map onto a private directory of the host, and that files made
 * there stay in it. Each test first makes a ScopedDeviceRoot, which deviceRoot(), toHostPath(),
 * toDevicePath() and openBeneathRoot() then work against. Device paths land in the root's "fs"
 * directory, while openBeneathRoot() also takes paths elsewhere in the root, such as "sim".
 */
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>

namespace fs = std::filesystem;
using tvr::plat::testing::ScopedDeviceRoot;

TEST(DeviceRoot, IsPrivateToItsUser) {
    ScopedDeviceRoot root;
    struct stat st {};
    ASSERT_EQ(::stat(tvr::plat::deviceRoot().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(tvr::plat::deviceRoot(), root.path());
}

TEST(DeviceRoot, DevicePathsMapBeneathTheRootWithoutRegardToCase) {
    ScopedDeviceRoot root;
    const fs::path fsRoot = root.path() / "fs";
    fs::create_directories(fsRoot / "Flash File Store");
    std::ofstream(fsRoot / "Flash File Store" / "Config.DAT") << "x";

    struct Case { std::u16string device; fs::path host; };
    // Parts that exist take their spelling on disk, and missing parts keep the caller's. A ".." at
    // the top has nothing to remove and is dropped, so \..\..\etc\passwd ends at fs/etc/passwd.
    const Case cases[] = {
        {u"\\flash file store\\config.dat", fsRoot / "Flash File Store" / "Config.DAT"},
        {u"/FLASH FILE STORE/CONFIG.DAT", fsRoot / "Flash File Store" / "Config.DAT"},
        {u"\\Windows\\x.dll", fsRoot / "Windows" / "x.dll"},
        {u"\\..\\..\\etc\\passwd", fsRoot / "etc" / "passwd"},
        {u"a\\.\\b\\..\\c", fsRoot / "a" / "c"},
    };
    for (const auto& c : cases) EXPECT_EQ(tvr::plat::toHostPath(c.device), c.host);
}

TEST(DeviceRoot, HostPathsMapBackToDevicePaths) {
    ScopedDeviceRoot root;
    EXPECT_EQ(tvr::plat::toDevicePath(root.path() / "fs" / "Windows" / "QDXDecodeCE.dll"),
              u"\\Windows\\QDXDecodeCE.dll");
    EXPECT_EQ(tvr::plat::toDevicePath(root.path() / "fs"), u"\\");
    const fs::path host = tvr::plat::toHostPath(u"\\Temp\\a.txt");
    EXPECT_EQ(tvr::plat::toHostPath(tvr::plat::toDevicePath(host)), host);
}

// Files made in the root never go through a link, wherever the link sits,
// and never leave the root.
TEST(DeviceRoot, FilesAreOpenedBeneathTheRootThroughNoLink) {
    ScopedDeviceRoot root;
    // The root's own name is part of this one, so roots sharing a parent directory get different
    // outside directories.
    const fs::path outside = root.path().parent_path() / ("outside-" + root.path().filename().string());
    fs::create_directories(outside);
    const fs::path target = outside / "victim.txt";
    std::ofstream(target) << "precious";
    fs::create_directories(root.path() / "sim");
    fs::create_symlink(target, root.path() / "sim" / "device.ini");
    fs::create_symlink(outside, root.path() / "linked-dir");
    struct Case {
        const char* what;
        fs::path path;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {"a new file, directories made on the way", root.path() / "fs" / "Windows" / "KVZ.REG", 0},
        {"relative to the root", fs::path("run2") / "state", 0},
        {"a link at the end", root.path() / "sim" / "device.ini", ELOOP},
        {"a link on the way", root.path() / "linked-dir" / "victim.txt", ENOTDIR},
        {"a path outside the root", target, EACCES},
        {"climbing out", fs::path("..") / outside.filename() / "victim.txt", EACCES},
    };
    for (const Case& c : cases) {
        errno = 0;
        // With O_TRUNC, a followed link would empty victim.txt even if nothing were written, which
        // the check of its text below would show.
        const int fd = tvr::plat::openBeneathRoot(c.path, O_WRONLY | O_CREAT | O_TRUNC);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.what << ": " << std::strerror(errno);
        } else {
            EXPECT_EQ(fd, -1) << c.what;
            EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
        }
        if (fd >= 0) ::close(fd);
    }
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "precious");
    EXPECT_FALSE(fs::exists(outside / "KVZ.REG"));
    // This directory lies beside the root and not in it, so the test removes it itself.
    fs::remove_all(outside);
}
