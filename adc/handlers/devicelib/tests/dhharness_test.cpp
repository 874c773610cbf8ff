// dhharness against TestDeviceHandler, registered in a fresh device root:
// what Initialize receives, packets through the shared checks (a buffer
// grown on 0xC104001B, a packet whose byte count is wrong), KWAL writes
// kept in the port's store and read back, other requests, the enable.
#include "devicelib_fixture.h"
#include "tool_run.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"

#include <string>

namespace devicelib::test {
namespace {

// Runs dhharness as a separate program, so the handler registration and the labels reach it
// through the device root's registry and not through this process's memory.
class Harness : public DeviceLibFixture {
protected:
    // The base SetUp must come first: it prepares the fresh root that DllRegisterServer then
    // writes to. The module can be freed afterwards because the harness creates the handler by its
    // ProgID.
    void SetUp() override {
        DeviceLibFixture::SetUp();
        HMODULE module = LoadLibraryW(u"TestDeviceHandler.dll");
        ASSERT_NE(module, nullptr);
        auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module);
    }
    // Replaces the handler's label list, with entries separated by "|". Creating the key opens it
    // if it already exists, so a test can call this again between runs.
    static void setLabels(const std::u16string& labels) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices\\Imager", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        // The size is in bytes and includes the terminator: six characters are stored as (6 + 1) *
        // 2 = 14 bytes.
        ASSERT_EQ(RegSetValueExW(key, u"TestLabels", 0, REG_SZ, reinterpret_cast<const BYTE*>(labels.c_str()),
                                 DWORD((labels.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
    }
    // Fixes the port, type, comm name and device that the expected lines quote, and merges stderr
    // into the captured output.
    static ToolRun harness(const std::string& args) {
        return RunCommand(std::string(DHHARNESS_PROGRAM) + " --progid Travenor.TestDeviceHandler --port 3 --type 7 "
                                                           "--comm IMD1: --device Imager " +
                          args + " 2>&1");
    }
    // The newline pins the end of the line but not its start. That is why an expected "data=" with
    // nothing after it proves that the data is empty.
    static bool has(const ToolRun& r, const std::string& line) {
        return r.out.find(line + "\n") != std::string::npos;
    }
};

TEST_F(Harness, PlaysTheBrokerForOneHandler) {
    // The handler reports its Initialize arguments as packet 1, so these three labels become
    // packets 2 to 4: a short one, one too long for the first buffer, and one with a wrong byte
    // count.
    setLabels(u"]A0CODE39|" + std::u16string(300, u'L') + u"|!badlength");
    const ToolRun r = harness("--buffer 200 packets 4 kwal-write 424001 kwal-read 4240 write 12 write 99 0102 "
                              "query-enable");
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.exitCode, 1);  // the bad packet
    EXPECT_TRUE(has(r, "initialize: 0x00000000"));
    EXPECT_TRUE(has(r, "enable 1: 0x00000000"));
    // A packet is 96 bytes plus its body: the 109 characters of the init text give 205, "CODE39"
    // gives 102, and the 300 letters give 396.
    EXPECT_NE(r.out.find("packet 1: bytes=205 symbology=32 type=1 "), std::string::npos);
    EXPECT_NE(r.out.find("data=\"init port=3 type=7 comm=IMD1: device=Software\\x5CTravenor\\x5CADCDevices\\x5CImager "
                         "portkey=Software\\x5CTravenor\\x5CADCPorts\\x5C3\""),
              std::string::npos);
    EXPECT_TRUE(has(r, "packet 2: bytes=102 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"CODE39\" "
                       "body=\"CODE39\""));
    // The 200-byte buffer grows to the size asked for, 205 and later 396, and the read is
    // repeated, so no packet is lost.
    EXPECT_TRUE(has(r, "read: buffer of 200 bytes too small, 205 needed"));
    EXPECT_TRUE(has(r, "read: buffer of 205 bytes too small, 396 needed"));
    EXPECT_NE(r.out.find("packet 3: bytes=396 symbology=32 "), std::string::npos);
    EXPECT_TRUE(has(r, "packet 4: bad: bytes returned is not 96 + body length"));
    // Both KWAL commands travel as write 4. The write is answered with 0041, the read with 0040
    // followed by the stored item 42 40 01.
    EXPECT_TRUE(has(r, "write 4: 0x00000000 response type=11 length=2 status=0x00000000 data=0041"));
    EXPECT_TRUE(has(r, "write 4: 0x00000000 response type=11 length=5 status=0x00000000 data=0040424001"));
    EXPECT_TRUE(has(r, "write 12: 0x00000000 response type=3 length=4 status=0x00000000 data="));
    // A request the handler doesn't know still returns 0 from the call; the refusal is in the
    // response's status.
    EXPECT_TRUE(has(r, "write 99: 0x00000000 response type=3 length=4 status=0xC162F003 data="));
    EXPECT_TRUE(has(r, "query-enable: 0x00000000 bytes=4 value=1"));
    EXPECT_TRUE(has(r, "enable 0: 0x00000000"));
    // Disabling the handler ends the pending read, which is how the harness gets its reader back.
    EXPECT_TRUE(has(r, "read ended 0xC162F001"));

    // The setting stays in the port's store for the next run.
    setLabels(u"");
    // A new process without a kwal-write can only get 424001 from the registry. With no labels
    // left, the init packet is the one packet to read, and the exit code is 0.
    const ToolRun again = harness("packets 1 kwal-read 4240");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(has(again, "write 4: 0x00000000 response type=11 length=5 status=0x00000000 data=0040424001"))
        << again.out;
}

TEST_F(Harness, RefusesWhatItCannotRun) {
    struct Case {
        std::string args;
        int exitCode;
        std::string shown;
    };
    // Exit code 64 stands for a command line that can't be used, 1 for a handler that can't be
    // created. "42F" fails because its hex digits don't make whole bytes.
    const Case cases[] = {
        {"", 64, "usage:"},
        {"--progid", 64, "usage:"},
        {"--progid Travenor.TestDeviceHandler --buffer 0", 64, "usage:"},
        {"--progid Travenor.NoSuchHandler", 1, "create Travenor.NoSuchHandler: 0x"},
        {"--progid Travenor.TestDeviceHandler kwal-read 42F", 64, "bad command at \"kwal-read\""},
        {"--progid Travenor.TestDeviceHandler frobnicate", 64, "bad command at \"frobnicate\""},
    };
    for (const Case& c : cases) {
        // Calls the program directly, since the options that harness() adds would hide the cases
        // where they are missing.
        const ToolRun r = RunCommand(std::string(DHHARNESS_PROGRAM) + " " + c.args + " 2>&1");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args << "\n" << r.out;
    }
}

}  // namespace
}  // namespace devicelib::test
