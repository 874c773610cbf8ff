// The reader object's image access in the test process: the scripted
// label-broker client, and the on-board handler's test stream driver as
// "IMD1:" in the device host, answering images from a PGM scene and
// journaling every control code.
#pragma once

#include "hdi_test_driver.h"
#include "reader_fixture.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

namespace k7p::test {

inline void setRegText(const char16_t* key, const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

inline void setRegDword(const char16_t* key, const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegCloseKey(k);
}

// A grey scene: every pixel a function of its place.
struct Scene {
    DWORD width = 0, height = 0;
    Bytes pixels;
};
inline Scene patternScene(DWORD w, DWORD h) {
    Scene s{w, h, Bytes(std::size_t(w) * h)};
    for (DWORD y = 0; y < h; ++y)
        for (DWORD x = 0; x < w; ++x) s.pixels[std::size_t(y) * w + x] = BYTE((x * 7 + y * 3) & 0xFF);
    return s;
}

class ImagerReaderTest : public KwalReaderTest {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        KwalReaderTest::SetUp();
        const char16_t* key = u"Drivers\\Travenor\\IMD";
        setRegText(key, u"Dll", u"TvrHdiTestDriver.dll");
        setRegText(key, u"Prefix", u"IMD");
        setRegDword(key, u"Index", 1);
        driver_ = ActivateDeviceEx(key, nullptr, 0, nullptr);
        ASSERT_NE(driver_, nullptr) << GetLastError();
        // A quiet handle of our own (no access, shared): not journaled.
        control_ = CreateFileW(u"IMD1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control_, INVALID_HANDLE_VALUE);
        clearJournal();
    }
    void TearDown() override {
        KwalReaderTest::TearDown();
        if (control_ != INVALID_HANDLE_VALUE) CloseHandle(control_);
        if (driver_ != nullptr) DeactivateDevice(driver_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // The scene the driver answers with, as the PGM file it reads.
    void show(const Scene& s) {
        const std::u16string device = u"\\scene.pgm";
        std::ofstream out(tvr::plat::toHostPath(device), std::ios::binary);
        out << "P5\n" << s.width << ' ' << s.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(s.pixels.data()), std::streamsize(s.pixels.size()));
        out.close();
        setRegText(hditest::kImageFileKey, hditest::kImageFileValue, device);
    }
    void failures(DWORD flags) {
        BYTE in[4] = {BYTE(flags), BYTE(flags >> 8), BYTE(flags >> 16), BYTE(flags >> 24)};
        ASSERT_TRUE(DeviceIoControl(control_, hditest::kSetFailures, in, 4, nullptr, 0, nullptr, nullptr));
    }
    std::vector<std::string> journal() {
        std::string text(64 * 1024, '\0');
        DWORD n = 0;
        DeviceIoControl(control_, hditest::kReadJournal, nullptr, 0, text.data(), DWORD(text.size()), &n, nullptr);
        text.resize(n);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    void clearJournal() { DeviceIoControl(control_, hditest::kClearJournal, nullptr, 0, nullptr, 0, nullptr, nullptr); }
    // Access and share mode of the last journaled open.
    std::pair<DWORD, DWORD> lastOpenModes() {
        BYTE out[8] = {};
        DeviceIoControl(control_, hditest::kLastOpenModes, nullptr, 0, out, 8, nullptr, nullptr);
        return {le32(out), le32(out + 4)};
    }
    static bool mutexExists() {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"TVR_IIMAGE_MULTYACCESS_MUX");
        if (m == nullptr) return false;
        CloseHandle(m);
        return true;
    }

    HANDLE driver_ = nullptr;
    HANDLE control_ = INVALID_HANDLE_VALUE;
};

// An image record of the given capacity, prepared as a caller does.
inline Bytes imageRecord(DWORD capacity) {
    Bytes r(std::size_t(capacity) + 32, 0);
    r[0] = 32;
    for (int i = 0; i < 4; ++i) r[24 + i] = BYTE(capacity >> (8 * i));
    return r;
}

// A signature request: region words 1..6, then the two words at +28 and +32.
inline Bytes signatureRequest(DWORD at28 = 4, DWORD at32 = 8) {
    Bytes r(36, 0);
    for (DWORD i = 0; i < 6; ++i) r[4 + 4 * i] = BYTE(i + 1);
    for (int i = 0; i < 4; ++i) {
        r[28 + i] = BYTE(at28 >> (8 * i));
        r[32 + i] = BYTE(at32 >> (8 * i));
    }
    return r;
}

}  // namespace k7p::test
