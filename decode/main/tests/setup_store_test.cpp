// The setup store against the device registry: the version rule, loading
// and defaulting, stored values of the wrong shape, registry failures, and
// settings that persist into another process.
#include "engine/decode_entry.h"
#include "engine/kwal.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "engine/setup_store.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/registry_faults.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this. runPeer passes it on, so the peer runs with the
// environment of this process.
extern char** environ;

namespace qdx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The same path in two encodings: UTF-16 for the registry calls here, UTF-8 for the peer's command
// line. The two must stay equal, or the peer would open another key than the one the test
// prepared.
constexpr const char16_t* kKey = u"Drivers\\BuiltIn\\LaserDrv\\ID1Config";
constexpr const char* kKeyUtf8 = "Drivers\\BuiltIn\\LaserDrv\\ID1Config";

// The length is given because the terminator belongs to the stored value: 19 characters and one
// zero byte make 20. Without it the string would end before the zero.
const std::string kVersionValue("QDXDecodeCE 1.0.4.2\0", 20);

// One registry value as read back. The error is that of the open or of the query, whichever
// failed, and data is empty unless both succeeded.
struct StoredValue {
    LONG error = ERROR_SUCCESS;
    DWORD type = 0;
    Bytes data;
};

// Reads through the registry itself and not through the setup store, so a test sees what was
// really saved. The buffer takes 256 bytes and is then cut to the size the query reports, which
// lets tests compare whole values, length included.
StoredValue queryValue(const char16_t* name, const char16_t* key = kKey) {
    StoredValue v;
    HKEY k = nullptr;
    v.error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k);
    if (v.error != ERROR_SUCCESS) return v;
    DWORD size = 256;
    v.data.resize(size);
    v.error = RegQueryValueExW(k, name, nullptr, &v.type, v.data.data(), &size);
    v.data.resize(v.error == ERROR_SUCCESS ? size : 0);
    RegCloseKey(k);
    return v;
}

// Overwrites a value behind the setup store's back; the blocks in memory do not change until the
// next Initialize. The key must exist already. A failed ASSERT leaves only this helper, and the
// calling test goes on with the failure recorded.
void setValue(const char16_t* name, DWORD type, const Bytes& data) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(k);
}

void deleteValue(const char16_t* name) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(k, name), ERROR_SUCCESS);
    RegCloseKey(k);
}

// The factory bytes of a block, as a copy to compare with blockBytes (what is in force in memory)
// and with queryValue (what is stored).
Bytes defaultsOf(BlockId id) {
    auto d = SetupBlockInfo(id).defaults;
    return Bytes(d.begin(), d.end());
}
Bytes blockBytes(BlockId id) {
    auto b = SetupBlock(id);
    return Bytes(b.begin(), b.end());
}

// Runs a setup-write command in this process, without the library's exports. The input is a row of
// items, each a two-byte code and its value: 41 40 01 sets bit 0 of the Code93 block. The reply is
// copied out only when the caller asks for it.
std::uint16_t write(const Bytes& in, Bytes* reply = nullptr) {
    std::uint8_t out[64];
    std::uint32_t n = 0;
    const std::uint16_t s =
        ProcessKwalCommands(in.data(), static_cast<std::uint32_t>(in.size()), out, sizeof out, &n, KwalMode::SetupWrite);
    if (reply) reply->assign(out, out + n);
    return s;
}

// Runs the peer program and returns its output; every wait is bounded.
struct PeerResult {
    // Stays -1 when the peer could not be started, ran out of time or was ended by a signal, so a
    // test that expects 0 fails in all these cases.
    int exitCode = -1;
    std::string out;
};

// Starts the peer with its standard output on a pipe, reads until the pipe ends or 20 seconds have
// passed, then collects the exit code under the same deadline. Standard error is not captured.
PeerResult runPeer(std::vector<std::string> args) {
    PeerResult result;
    int fds[2];
    // Both ends close by themselves when the peer program starts. The copy made as descriptor 1
    // does not inherit that flag, so it is the one write end the peer keeps, and the pipe ends
    // when the peer does.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The program's path becomes argv[0]. It has to go in before the pointers below are taken,
    // because inserting moves the strings.
    args.insert(args.begin(), QDX_SETUP_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, QDX_SETUP_PEER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return result;
    }
    // The parent has closed its own write end by now. If it kept it open, the read below would
    // never see the end of the pipe and would wait out the whole deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // Zero means the time is up and a negative result is an error; either way reading stops
        // and the wait below decides how the peer ended.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[1024];
        const ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    for (;;) {
        // Asks without blocking, because a peer can close its output and still hang. Once the
        // deadline has passed it is killed and then waited for, so that no zombie process is left
        // behind.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return result;
        }
        ::usleep(2000);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class SetupStoreTest : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    // Faults go first: a test that stopped at a failed ASSERT may have left some injected, and
    // they must not reach the shutdown or the next test.
    void TearDown() override {
        tvr::plat::testing::clearRegistryFaults();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }
    // The 0xFF start value makes sure that Initialize really writes the flag, on failure as well;
    // a flag left alone would match neither 0 nor 1.
    void initialize(int expected, std::uint8_t expectedMatched) {
        std::uint8_t matched = 0xFF;
        ASSERT_EQ(Initialize(kKey, &matched), expected);
        EXPECT_EQ(matched, expectedMatched);
    }
    // Every test has its own fixture object and so its own device root. As a member it outlives
    // TearDown, so the server is stopped while the root still exists.
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// A null path counts as success: the result is 0, the blocks get their defaults and no key is
// created. Clearing the blocks first proves that the defaults come from this call.
TEST_F(SetupStoreTest, NullPathTouchesNothing) {
    ClearSetupBlocks();
    std::uint8_t matched = 0xFF;
    EXPECT_EQ(Initialize(nullptr, &matched), 0);
    EXPECT_EQ(matched, 0);
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        EXPECT_EQ(blockBytes(static_cast<BlockId>(i)), defaultsOf(static_cast<BlockId>(i))) << i;
    }
    EXPECT_EQ(queryValue(u"Version").error, ERROR_FILE_NOT_FOUND);
}

// On an empty device root Initialize creates the key and writes the version and each block's
// defaults as binary values. The flag is still 0, because no matching version was there to be
// found.
TEST_F(SetupStoreTest, FreshKeyGetsVersionAndEveryDefault) {
    initialize(0, 0);
    const StoredValue version = queryValue(u"Version");
    ASSERT_EQ(version.error, ERROR_SUCCESS);
    EXPECT_EQ(version.type, REG_BINARY);
    EXPECT_EQ(std::string(version.data.begin(), version.data.end()), kVersionValue);
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        const auto id = static_cast<BlockId>(i);
        const StoredValue v = queryValue(SetupBlockInfo(id).valueName);
        ASSERT_EQ(v.error, ERROR_SUCCESS) << i;
        EXPECT_EQ(v.type, REG_BINARY) << i;
        EXPECT_EQ(v.data, defaultsOf(id)) << i;
    }
    EXPECT_TRUE(std::u16string(SetupKeyPath()) == kKey);
}

TEST_F(SetupStoreTest, SecondInitializeLoadsWhatWasWritten) {
    initialize(0, 0);
    Bytes reply;
    // Two items in one command: 41 40 with value 01, then 42 C0 with a two-byte length, high byte
    // first, and the text, here 00 01 and 'Q'. The length lands in word 4 of the Code39 block,
    // which is checked below.
    ASSERT_EQ(write({0x41, 0x40, 0x01, 0x42, 0xC0, 0x00, 0x01, 'Q'}, &reply), 0);
    EXPECT_EQ(reply, Bytes{0x00});
    EXPECT_EQ(queryValue(u"Code93").data[0], 0x89);
    // Puts memory back to the defaults, so the settings found after the next Initialize can only
    // have come from the registry.
    DefaultSetupBlocks();
    initialize(0, 1);
    EXPECT_TRUE(BlockBit(BlockId::Code93, 0));
    EXPECT_EQ(BlockWord(BlockId::Code39, 4), 1);
    EXPECT_NE(GetSymbologyEnableMask() & kMaskCode93, 0u) << "the engine starts with the loaded settings";
}

// A stored value of another shape makes the whole load fail: every block
// is defaulted and written back, the good ones too.
struct Spoil {
    // The name serves as the test's suffix and in failure messages. The action is a plain function
    // pointer, so the lambdas in the list below cannot capture anything.
    const char* name;
    void (*apply)();
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const Spoil& s, std::ostream* os) { *os << s.name; }

class SetupStoreSpoilTest : public SetupStoreTest, public ::testing::WithParamInterface<Spoil> {};

TEST_P(SetupStoreSpoilTest, DefaultsEveryBlock) {
    initialize(0, 0);
    // Changes two blocks, Code93 and MsgFmt, that none of the spoils touches. Their return to the
    // defaults shows that one bad value discards the good ones as well.
    ASSERT_EQ(write({0x41, 0x40, 0x01, 0x60, 0x40, 0x02}), 0);
    GetParam().apply();
    // The result is 0 although the load failed, since defaulting and writing back worked. Only the
    // flag, 0 and not 1, tells the caller that the stored settings were not used.
    initialize(0, 0);
    EXPECT_FALSE(BlockBit(BlockId::Code93, 0));
    EXPECT_EQ(blockBytes(BlockId::MsgFmt), defaultsOf(BlockId::MsgFmt));
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        const auto id = static_cast<BlockId>(i);
        const StoredValue v = queryValue(SetupBlockInfo(id).valueName);
        EXPECT_EQ(v.type, REG_BINARY) << i;
        EXPECT_EQ(v.data, defaultsOf(id)) << i;
    }
    const StoredValue version = queryValue(u"Version");
    EXPECT_EQ(std::string(version.data.begin(), version.data.end()), kVersionValue);
}

INSTANTIATE_TEST_SUITE_P(
    Spoils, SetupStoreSpoilTest,
    ::testing::Values(
        Spoil{"BlockOneByteShort", [] { setValue(u"LinearImager", REG_BINARY, Bytes(7, 0)); }},
        Spoil{"BlockOneByteLong", [] { setValue(u"ReservedRecCde", REG_BINARY, Bytes{0x0A, 0x00, 0x00}); }},
        Spoil{"BlockOfAnotherType", [] { setValue(u"Configuration", REG_DWORD, Bytes(4, 0)); }},
        Spoil{"BlockMissing", [] { deleteValue(u"CodeQr"); }},
        Spoil{"OtherVersion",
              [] {
                  // Has the same 20 bytes in length as the right value and differs only in the
                  // last digit, so a check of size or type alone would let it through.
                  const std::string other("QDXDecodeCE 1.0.4.1\0", 20);
                  setValue(u"Version", REG_BINARY, Bytes(other.begin(), other.end()));
              }},
        Spoil{"VersionWithoutTerminator",
              [] {
                  // Begins with the right 19 characters but has no zero byte in its 59 bytes.
                  // Comparing just that beginning would accept it; the test expects it to be
                  // treated as another version.
                  const std::string v("QDXDecodeCE 1.0.4.2 and more text than the forty bytes read");
                  setValue(u"Version", REG_BINARY, Bytes(v.begin(), v.end()));
              }},
        Spoil{"VersionMissing", [] { deleteValue(u"Version"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The key can be neither opened nor created: the factory settings are in
// force all the same and the failure is reported.
TEST_F(SetupStoreTest, UnreachableKeyStillGivesDefaults) {
    // Access denied is reported as 3, and both out-of-memory errors share the result 4.
    struct {
        DWORD error;
        int expected;
    } cases[] = {{ERROR_ACCESS_DENIED, 3}, {ERROR_OUTOFMEMORY, 4}, {ERROR_NOT_ENOUGH_MEMORY, 4}};
    for (const auto& c : cases) {
        // Each round starts with cleared blocks and no symbology enabled, so neither the defaults
        // nor the enable mask can be left over from the round before.
        ClearSetupBlocks();
        ResetDecoders();
        ASSERT_EQ(GetSymbologyEnableMask(), 0u);
        ASSERT_EQ(tvr::plat::testing::injectRegistryFault(c.error, 2), ERROR_SUCCESS);
        initialize(c.expected, 0);
        tvr::plat::testing::clearRegistryFaults();
        for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
            EXPECT_EQ(blockBytes(static_cast<BlockId>(i)), defaultsOf(static_cast<BlockId>(i))) << i;
        }
        // The engine must have been started too, and not just the blocks filled: Code39 is enabled
        // by default, and its bit was 0 before the call.
        EXPECT_NE(GetSymbologyEnableMask() & kMaskCode39, 0u);
    }
}

// "Version" exists but cannot be read: the settings stored beside it are
// not overwritten with defaults; the decoder runs on the defaults and says so.
TEST_F(SetupStoreTest, UnreadableVersionKeepsStoredSettings) {
    // A missing version and an unreadable one are treated differently. When it is missing, the
    // defaults are written over the stored settings and the result is 0; when reading it fails,
    // the result is 3 and nothing is written, so a passing fault does not cost the user's
    // settings.
    initialize(0, 0);
    ASSERT_EQ(write({0x41, 0x40, 0x01}), 0);
    ASSERT_EQ(queryValue(u"Code93").data[0], 0x89);
    ClearSetupBlocks();
    // The open of the key goes through; the read of "Version" fails.
    ASSERT_EQ(tvr::plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 1, false, 1), ERROR_SUCCESS);
    initialize(3, 0);
    // Must come before the queries below, which use the same registry calls and could run into the
    // fault themselves.
    tvr::plat::testing::clearRegistryFaults();
    EXPECT_EQ(blockBytes(BlockId::Code93), defaultsOf(BlockId::Code93));
    EXPECT_EQ(queryValue(u"Code93").data[0], 0x89) << "the stored setting survives";
    const StoredValue version = queryValue(u"Version");
    EXPECT_EQ(std::string(version.data.begin(), version.data.end()), kVersionValue);
}

TEST_F(SetupStoreTest, FailedSaveIsStatusThree) {
    initialize(0, 0);
    // From here on saves fail, while the key itself was opened and filled normally by the
    // Initialize above.
    ASSERT_EQ(tvr::plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 100, true), ERROR_SUCCESS);
    Bytes reply;
    // The reply byte is 00 as for a good write, and only the status reports the failed save.
    // Memory and registry now differ: the bit is set in the block, and the stored value is still
    // the default.
    EXPECT_EQ(write({0x41, 0x40, 0x01}, &reply), kKwalSaveFailed);
    EXPECT_EQ(reply, Bytes{0x00});
    EXPECT_TRUE(BlockBit(BlockId::Code93, 0)) << "the change stays in memory";
    tvr::plat::testing::clearRegistryFaults();
    EXPECT_EQ(queryValue(u"Code93").data, defaultsOf(BlockId::Code93));

    // Without its key every later save fails too.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    EXPECT_EQ(write({0x41, 0x40, 0x00}), kKwalSaveFailed);
}

TEST_F(SetupStoreTest, KeyPathLengthLimit) {
    // 271 characters is the longest path accepted. The backslashes at 100 and 200 split it into
    // parts of 100, 99 and 70 characters, because the registry limits the length of each single
    // key name.
    std::u16string longest(271, u'k');
    for (std::size_t i = 100; i < longest.size(); i += 100) longest[i] = u'\\';
    std::uint8_t matched = 0xFF;
    EXPECT_EQ(Initialize(longest.c_str(), &matched), 0);
    EXPECT_EQ(write({0x41, 0x40, 0x01}), 0);
    EXPECT_EQ(queryValue(u"Code93", longest.c_str()).data[0], 0x89);

    // One more character does not fit the kept copy: refused, not cut short.
    const std::u16string tooLong = longest + u"x";
    ClearSetupBlocks();
    // The refused path gives 3, yet the defaults are loaded as after other failures.
    EXPECT_EQ(Initialize(tooLong.c_str(), &matched), 3);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(blockBytes(BlockId::Code39), defaultsOf(BlockId::Code39));
    // After a refused path there is no key to save to. Falling back to the earlier, shorter path
    // would change settings that belong to another key.
    EXPECT_EQ(write({0x41, 0x40, 0x00}), kKwalSaveFailed);
    EXPECT_EQ(queryValue(u"Code93", longest.c_str()).data[0], 0x89) << "the earlier key is left alone";
    EXPECT_EQ(Initialize(u"", &matched), 3);
}

TEST_F(SetupStoreTest, RestoreDefaultsIsSaved) {
    initialize(0, 0);
    ASSERT_EQ(write({0x42, 0x40, 0x00}), 0);
    ASSERT_EQ(queryValue(u"Code39").data[0], 0x24);
    std::uint8_t reply[4];
    std::uint32_t n = 0;
    // This control command restores the factory settings. The stored value must return from 0x24
    // to its default without another Initialize, so the command has to save as well as reset
    // memory.
    const std::uint8_t restore[] = {0x40, 0x02};
    ASSERT_EQ(KwalControlCommand(restore, sizeof restore, reply, sizeof reply, &n), 0);
    EXPECT_EQ(queryValue(u"Code39").data, defaultsOf(BlockId::Code39));
}

// A write in this process, then reads and writes in a new one on the same
// device root.
TEST_F(SetupStoreTest, SettingsPersistIntoAnotherProcess) {
    initialize(0, 0);
    ASSERT_EQ(write({0x41, 0x40, 0x01, 0x42, 0xC0, 0x00, 0x03, 'X', 'Y', 'Z'}), 0);

    // The last command writes item 71 80 with the value 01 00, high byte first, which is the 256
    // expected at the end.
    PeerResult peer = runPeer({kKeyUtf8, "read", "414042C0", "status", "30C0", "write", "71800100"});
    ASSERT_EQ(peer.exitCode, 0) << peer.out;
    // The flag 1 shows that the peer accepted the stored version. Its read returns 41 40 with 01,
    // then 42 C0 with length 00 03 and 58 59 5A, which is "XYZ". The status item 30 C0 carries
    // length 00 13, that is 19: the version text without its terminator.
    EXPECT_EQ(peer.out,
              "init 0 1\n"
              "0 41400142C0000358595A\n"
              "0 30C00013" "5144584465636F646543452031" "2E302E342E32\n"
              "0 00\n");

    // This process still holds its own copy of the blocks, and the peer's write reaches it only
    // through a new load.
    initialize(0, 1);
    EXPECT_EQ(BlockWord(BlockId::DecSecurity, 0), 256) << "the other process's write";
}

TEST_F(SetupStoreTest, VersionChangeSeenByTheNextProcess) {
    initialize(0, 0);
    ASSERT_EQ(write({0x41, 0x40, 0x01}), 0);
    const std::string older("QDXDecodeCE 1.0.3.9\0", 20);
    setValue(u"Version", REG_BINARY, Bytes(older.begin(), older.end()));

    PeerResult peer = runPeer({kKeyUtf8, "read", "4140"});
    ASSERT_EQ(peer.exitCode, 0) << peer.out;
    // The peer finds a foreign version, so its flag is 0 and the Code93 bit reads 00 again. The
    // checks that follow show that it also rewrote the registry, as this process has not
    // initialised a second time.
    EXPECT_EQ(peer.out, "init 0 0\n0 414000\n");
    EXPECT_EQ(queryValue(u"Code93").data, defaultsOf(BlockId::Code93));
    const StoredValue version = queryValue(u"Version");
    EXPECT_EQ(std::string(version.data.begin(), version.data.end()), kVersionValue);
}

}  // namespace
}  // namespace qdx
