#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using tvr::plat::testing::ScopedDeviceRoot;

TEST(DeviceRoot, IsPrivateToItsUser) {
    ScopedDeviceRoot root;
    struct stat st {};
    ASSERT_EQ(::stat(tvr::plat::deviceRoot().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(tvr::plat::deviceRoot(), root.path());
}

TEST(DeviceRoot, DevicePathsMapBeneathTheRootWithoutRegardToCase) {
    ScopedDeviceRoot root;
    const fs::path fsRoot = root.path() / "fs";
    fs::create_directories(fsRoot / "Flash File Store");
    std::ofstream(fsRoot / "Flash File Store" / "Config.DAT") << "x";

    struct Case { std::u16string device; fs::path host; };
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
