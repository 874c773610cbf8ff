// Registration by tvrregsvr, checked against the golden export of the
// classes root, and creation from other processes by ProgID, by
// version-independent ProgID and by class id, with the codes of broken
// registrations.
#include "comserver_fixture.h"

#include "tvr/platform/testing/peer_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tvr::comserver::test {
namespace {

namespace fs = std::filesystem;
using plat::testing::PeerProcess;

// Exit status and complete output of one finished program. Both tools and the client are judged by
// these two alone, as a caller in another process would see them.
struct ToolRun {
    int exit;
    std::string out;
};

// Starts the program, drains its output and only then waits for its exit. In the other order a
// program with much to print could block on its output while the test waited for it to end. A
// failed start is recorded with the program's name, and the function still returns a result.
ToolRun run(const char* program, std::vector<std::string> args) {
    PeerProcess peer(program, std::move(args));
    EXPECT_TRUE(peer.started()) << program;
    std::string out = peer.readAll(20000);
    return {peer.wait(), out};
}

// Opened as binary because the exports are compared byte for byte, "\r\n" line ends included. A
// file that cannot be opened gives an empty string, so a missing golden file shows up as a
// mismatch with the export.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Processes : public com::test::ComFixture {
protected:
    // Has regtool write the key to a file in the fixture's root and returns that file's bytes.
    // Each call uses the same file name, so the text must be taken before the next export, as the
    // return by value does. The default key is the whole classes root.
    std::string exportClassesRoot(const std::string& key = "HKCR") {
        const fs::path file = root_.path() / "hkcr.reg";
        const ToolRun r = run(REGTOOL_PROGRAM, {"export", key, file.string()});
        EXPECT_EQ(r.exit, 0) << r.out;
        return readFile(file);
    }
};

TEST_F(Processes, TvrregsvrWritesTheGoldenRegistrationAndRemovesItAgain) {
    ToolRun r = run(TVRREGSVR_PROGRAM, {"TVRComServer.dll"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "DllRegisterServer in TVRComServer.dll succeeded: 0x00000000\n");
    const std::string golden = readFile(GOLDEN_DIR "/TVRComServer.reg");
    EXPECT_EQ(exportClassesRoot(), golden);
    // The class keys alone: the golden text up to the first ProgID key.
    EXPECT_EQ(exportClassesRoot("HKCR\\CLSID"), golden.substr(0, golden.find("[HKEY_CLASSES_ROOT\\Travenor")));
    // The two values the registration is known by.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, u"Travenor.BufferService\\CurVer", nullptr), u"Travenor.BufferService.1");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, u"CLSID\\{04569293-5A4E-11D2-BDDE-0060970791B6}\\InprocServer32",
                   u"ThreadingModel"),
              u"Both");

    r = run(TVRREGSVR_PROGRAM, {"/u", "TVRComServer.dll"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "DllUnregisterServer in TVRComServer.dll succeeded: 0x00000000\n");
    // Unregistering removes the keys below CLSID but leaves CLSID itself, so the export holds the
    // header and one empty key.
    EXPECT_EQ(exportClassesRoot(), "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n");
}

TEST_F(Processes, TvrregsvrReportsWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // Wrong usage (no arguments, an unknown switch) ends with 64. A module that cannot be loaded
    // or does not serve as a COM server ends with 2.
    const Case cases[] = {
        {{}, 64},
        {{"/x", "TVRComServer.dll"}, 64},
        {{"NoSuchServer.dll"}, 2},
        {{"TvrComNotAServer.dll"}, 2},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the case without arguments needs its own
        // label.
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        EXPECT_EQ(run(TVRREGSVR_PROGRAM, c.args).exit, c.exit);
    }
}

TEST_F(Processes, OtherProcessesCreateTheClassThroughTheRegistry) {
    ASSERT_EQ(run(TVRREGSVR_PROGRAM, {"TVRComServer.dll"}).exit, 0);
    // The value is stored under the device's key, while the port's key only names that key in its
    // default value. The client asks by the port's path, so "loud" comes back only if the
    // reference is followed.
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices\\Imager\\ConfigProps", u"Beeper", u"loud");
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCPorts\\1\\ConfigProps", nullptr,
            u"ADCDevices\\Imager\\ConfigProps");
    // One expected text for all three ways: whichever name is used, the same module must be
    // loaded, give the value and be unloaded again.
    const char* expected =
        "create=0x00000000\nmodule=\\Windows\\TVRComServer.dll\nget=0x00000000 value=loud\nunloaded=1\n";
    for (const std::vector<std::string>& way :
         {std::vector<std::string>{"progid", "Travenor.ConfigProperty.1"}, {"progid", "Travenor.ConfigProperty"},
          {"clsid", "{7F6FD277-9960-49C1-B9AE-83030A52F4CF}"}}) {
        SCOPED_TRACE(way[1]);
        const ToolRun r = run(CLIENT_PROGRAM, {way[0], way[1], "ADCPorts\\1\\ConfigProps", "Beeper"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(Processes, BrokenRegistrationsGiveTheirCodesInTheClient) {
    ASSERT_EQ(run(TVRREGSVR_PROGRAM, {"TVRComServer.dll"}).exit, 0);
    const std::u16string inproc = u"CLSID\\{7F6FD277-9960-49C1-B9AE-83030A52F4CF}\\InprocServer32";
    struct Case {
        const char* what;
        const char16_t* module;  // InprocServer32, or null to delete the class key
        const char* out;
    };
    // The order counts: each row changes the registration the previous one left, and the last
    // deletes the class key that the first two write below.
    const Case cases[] = {
        {"missing module", u"\\Windows\\NoSuchServer.dll", "create=0x800401F8\n"},
        {"module without DllGetClassObject", u"\\Windows\\TvrComNotAServer.dll", "create=0x800401F9\n"},
        {"missing class key", nullptr, "create=0x80040154\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.module != nullptr) {
            ASSERT_EQ(setText(HKEY_CLASSES_ROOT, inproc, nullptr, c.module), ERROR_SUCCESS);
        } else {
            // Only the class id's key goes. The ProgID still resolves, so the client reports a
            // failed creation and not a failed lookup.
            ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{7F6FD277-9960-49C1-B9AE-83030A52F4CF}"),
                      ERROR_SUCCESS);
        }
        // X and Y are placeholders for path and value name. Creation fails first, so the output
        // ends after the "create=" line.
        const ToolRun r = run(CLIENT_PROGRAM, {"progid", "Travenor.ConfigProperty", "X", "Y"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.out, c.out);
    }
    // A ProgID that is not registered is found by no one.
    const ToolRun r = run(CLIENT_PROGRAM, {"progid", "Travenor.Nothing", "X", "Y"});
    EXPECT_EQ(r.out, "lookup=0x800401F3\n");
}

}  // namespace
}  // namespace tvr::comserver::test
