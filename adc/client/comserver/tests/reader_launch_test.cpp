// Reader commands that start programs, for real: the stand-ins record
// their arguments (or the restart asked for) in the device root. The cases
// run from an install of their own whose bin holds the argument recorder
// as TVRFileTransfer and factreset, and the simulated boot and flash-write
// programs.
#include "reader_command_fixture.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/sync.h"

#include <chrono>
#include <thread>

namespace tvr::comserver::test {
namespace {

namespace fs = std::filesystem;

class ReaderLaunch : public ReaderCommandFixture {
protected:
    // The argument recorder as a file of the device.
    static void install(const char16_t* devicePath) {
        const fs::path host = plat::toHostPath(devicePath);
        fs::create_directories(host.parent_path());
        fs::copy_file(RECORDER_PROGRAM, host, fs::copy_options::overwrite_existing);
    }
    // The lines of a file of the device root, once it exists (a started
    // program writes it).
    static std::vector<std::string> awaitLines(const char* name) {
        const fs::path path = rootFile(name);
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    HRESULT run(const std::string& text, DWORD* consumed = nullptr) {
        object_ = object_ != nullptr ? object_ : initialized(1);
        std::vector<BYTE> input = bytes(text);
        return object_->ProcessReaderCommandEx(input.data(), static_cast<DWORD>(input.size()), consumed);
    }
    void TearDown() override {
        if (object_ != nullptr) {
            EXPECT_EQ(object_->Release(), 0u);
        }
        ReaderCommandFixture::TearDown();
    }
    IReaderCommand* object_ = nullptr;
};

TEST_F(ReaderLaunch, RunProgramStartsTheNamedProgramOfTheDevice) {
    install(u"\\Windows\\marker.exe");
    DWORD consumed = 0;
    EXPECT_EQ(run("//\\Windows\\marker.exe", &consumed), S_OK);
    EXPECT_EQ(consumed, 21u);
    EXPECT_EQ(awaitLines("argv-marker.exe.txt"), std::vector<std::string>{});
}

TEST_F(ReaderLaunch, RunProgramWithoutNameStartsNothingAndAMissingOneFails) {
    EXPECT_EQ(run("//"), S_OK);
    EXPECT_EQ(run("//\\Windows\\nothere.exe"), static_cast<HRESULT>(0x80070002));
}

TEST_F(ReaderLaunch, FileTransferGetsThePathAsOneArgument) {
    EXPECT_EQ(run("%%X1,\\Flash File Store\\a b.txt"), S_OK);
    EXPECT_EQ(awaitLines("argv-TVRFileTransfer.txt"),
              (std::vector<std::string>{"/p:X", "/c:1", "/f:\\Flash File Store\\a b.txt", "/t:0"}));
}

TEST_F(ReaderLaunch, ReceiveKeepsATrailingBackslashAndCannotAddSwitches) {
    EXPECT_EQ(run(".%k8,\\Temp\\in dir\\"), S_OK);
    EXPECT_EQ(awaitLines("argv-TVRFileTransfer.txt"),
              (std::vector<std::string>{"/p:K", "/c:8", "/f:\\Temp\\in dir\\", "/t:1"}));
    fs::remove(rootFile("argv-TVRFileTransfer.txt"));
    // A second switch inside the path is refused, not passed on.
    EXPECT_EQ(run("%%Y2,a\" /t:1 \"b"), RC_E_NOT_COMMAND);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(rootFile("argv-TVRFileTransfer.txt")));
}

TEST_F(ReaderLaunch, ACommandLineBeyond600CharactersIsRefused) {
    // 580 path bytes make a 600-character command line; 581 one too many.
    EXPECT_EQ(run("%%X1," + std::string(581, 'p')), RC_E_NOT_COMMAND);
    std::vector<BYTE> longPath = bytes("%%X1," + std::string(1024, 'p'));
    EXPECT_EQ(object_->ProcessReaderCommand(longPath.data(), static_cast<DWORD>(longPath.size()), nullptr),
              RC_E_NOT_COMMAND);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(rootFile("argv-TVRFileTransfer.txt")));
    EXPECT_EQ(run("%%X1," + std::string(580, 'p')), S_OK);
    const auto args = awaitLines("argv-TVRFileTransfer.txt");
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[2], "/f:" + std::string(580, 'p'));
}

TEST_F(ReaderLaunch, RestartsAskTheBootProgramForWarmOrCold) {
    EXPECT_EQ(run("-."), S_OK);
    EXPECT_EQ(awaitLines("restart-requests.txt"), std::vector<std::string>{"warm"});
    fs::remove(rootFile("restart-requests.txt"));
    EXPECT_EQ(run("-.1"), S_OK);
    EXPECT_EQ(awaitLines("restart-requests.txt"), std::vector<std::string>{"cold"});
}

TEST_F(ReaderLaunch, SaveToFlashAndRestoreDefaultsStartTheirPrograms) {
    EXPECT_EQ(run(".+1"), S_OK);
    EXPECT_EQ(awaitLines("restart-requests.txt"), std::vector<std::string>{"flash"});
    EXPECT_EQ(run(".+0"), S_OK);
    EXPECT_EQ(awaitLines("argv-factreset.txt"), std::vector<std::string>{});
}

// The eleven reader commands against the origins of the callers: a
// command whose mask lacks the caller's bits is refused before it acts.
TEST_F(ReaderLaunch, EachReaderCommandRunsOnlyForTheOriginsOfItsMask) {
    struct Command {
        std::string input;
        DWORD mask;
        HRESULT allowed;  // the status when the origin may run it
    };
    const Command commands[] = {
        {"$+BV1", 0x19, S_OK},
        {"/+20261215213000", 0x18, S_OK},
        {"/.", 0x19, S_OK},
        {"/%", 0x19, S_OK},
        {"//", 0x01, S_OK},
        {"/$", 0x01, static_cast<HRESULT>(0x80070578)},
        {"%%", 0x01, RC_E_NOT_COMMAND},
        {".%", 0x01, RC_E_NOT_COMMAND},
        {"-.0", 0x01, RC_E_NOT_COMMAND},
        {".+2", 0x01, RC_E_NOT_COMMAND},
        {"%.5", 0x01, S_OK},
    };
    for (const DWORD origin : {1u, 8u, 16u, 17u}) {
        IReaderCommand* object = initialized(origin);
        ASSERT_NE(object, nullptr);
        for (const Command& c : commands) {
            SCOPED_TRACE(c.input + " origin " + std::to_string(origin));
            clearJournal();
            std::vector<BYTE> input = bytes(c.input);
            DWORD consumed = 0;
            const HRESULT status = object->ProcessReaderCommandEx(input.data(), static_cast<DWORD>(input.size()), &consumed);
            if ((c.mask & origin) != 0) {
                EXPECT_EQ(status, c.allowed);
            } else {
                EXPECT_EQ(status, RC_E_ORIGIN);
                EXPECT_EQ(consumed, 2u);
                EXPECT_TRUE(journal().empty());
            }
        }
        EXPECT_EQ(object->Release(), 0u);
    }
}

}  // namespace
}  // namespace tvr::comserver::test
