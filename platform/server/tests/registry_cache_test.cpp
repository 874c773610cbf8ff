// The read cache of the registry client: a value changed by any process,
// or a hive put in place while no server ran, is what the next read of
// every other process answers; answers from the cache are those the server
// gives, for every size and type case.
#include "registry_test_support.h"
#include "server_test_support.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/unique_fd.h"
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tvr::plat;
using namespace tvr::plat::test;
namespace fs = std::filesystem;

namespace {

using tvr::plat::testing::PeerProcess;

// Blocks until the peer process has ended and hands back its result, so a change made by the peer
// is complete before the caller's next read. Callers expect 0 for success.
int runPeer(std::vector<std::string> args) { return PeerProcess(REGISTRY_PEER, std::move(args)).wait(); }

class RegistryCacheTest : public ServerTest {
protected:
    void SetUp() override {
        // The base fixture is set up first. The cache is then switched on explicitly, so that no
        // test depends on how an earlier one left it.
        ServerTest::SetUp();
        setRegistryReadCache(true);
    }
    void TearDown() override {
        // The switch is a free function and not part of the fixture, so it is put back on here for
        // whatever runs next in the process.
        setRegistryReadCache(true);
        ServerTest::TearDown();
    }

    fs::path storeDir() const { return root_.path() / regwire::kStoreDirName; }
    fs::path generationFile() const { return storeDir() / regwire::kGenerationFileName; }

    // Reads the counter straight from the file in host byte order, past the registry client. A
    // missing or unreadable file leaves the result at 0, which is why a test checks that the first
    // generation is above 0.
    std::uint64_t storedGeneration() const {
        std::uint64_t value = 0;
        std::ifstream(generationFile(), std::ios::binary).read(reinterpret_cast<char*>(&value), sizeof value);
        return value;
    }

    // The counter is only useful as a difference: tests take it before a read and compare
    // afterwards. A rise means that the cache answered, an equal count that it did not.
    static std::uint64_t hits() { return registryReadCacheStats().hits; }
};

// True once no server holds the root's server lock (within 10 s).
bool waitServerLockFree() {
    const fs::path lock = runtimeDir() / "tvrplatd.lock";
    for (int i = 0; i < 5000; ++i) {
        // Opening read-only without O_CREAT keeps the probe from making a lock file itself. A file
        // that cannot be opened counts as free.
        UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        // The shared, non-blocking lock is refused while another descriptor holds the file
        // exclusively. When it is granted, the descriptor closes on return and the lock goes with
        // it, so the probe does not keep a later server out.
        if (!fd || ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The DWORD HKLM\path\name, or the error of opening or reading it.
struct Read {
    LONG status;
    DWORD value;
    bool operator==(const Read&) const = default;
};

// Opens the key afresh on every call, so both the open and the query are put to the test. A
// missing key and a missing value both come back as ERROR_FILE_NOT_FOUND; callers that must tell
// them apart use a held handle.
Read readDword(const char16_t* path, const char16_t* name) {
    HKEY key = nullptr;
    if (const LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key); r != ERROR_SUCCESS) return {r, 0};
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // The value is forced to 0 on failure, so that two failed reads with the same status compare
    // equal whatever the buffer holds.
    return {r, r == ERROR_SUCCESS ? value : 0};
}

// Found by gtest through argument-dependent lookup, so a failed comparison prints the status and
// value and not raw bytes.
void PrintTo(const Read& r, std::ostream* os) { *os << "{status " << r.status << ", value " << r.value << "}"; }

TEST_F(RegistryCacheTest, ChangesOfAnotherProcessAreReadAtOnce) {
    const char16_t* path = u"Software\\Travenor\\Cached";
    ASSERT_EQ(runPeer({"set", "Software\\Travenor\\Cached", "Level", "1"}), 0);
    EXPECT_EQ(readDword(path, u"Level"), (Read{ERROR_SUCCESS, 1}));
    const std::uint64_t before = hits();
    EXPECT_EQ(readDword(path, u"Level"), (Read{ERROR_SUCCESS, 1}));
    EXPECT_GT(hits(), before) << "the second read should come from the cache";

    // A handle held across the changes names the key by its path.
    HKEY held = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &held), ERROR_SUCCESS);
    struct Step {
        std::vector<std::string> peer;
        Read expected;
        LONG heldStatus;  // of a query through the held handle
    };
    // Order matters, as each step starts from the state the last one left. The delete makes the
    // held handle report ERROR_KEY_DELETED. Setting Other creates the key again, so the same
    // handle then finds the key but no Level. The last step brings Level back with 4.
    const Step steps[] = {
        {{"set", "Software\\Travenor\\Cached", "Level", "2"}, {ERROR_SUCCESS, 2}, ERROR_SUCCESS},
        {{"set", "Software\\Travenor\\Cached", "Level", "3"}, {ERROR_SUCCESS, 3}, ERROR_SUCCESS},
        {{"delete", "Software\\Travenor\\Cached"}, {ERROR_FILE_NOT_FOUND, 0}, ERROR_KEY_DELETED},
        {{"set", "Software\\Travenor\\Cached", "Other", "9"}, {ERROR_FILE_NOT_FOUND, 0}, ERROR_FILE_NOT_FOUND},
        {{"set", "Software\\Travenor\\Cached", "Level", "4"}, {ERROR_SUCCESS, 4}, ERROR_SUCCESS},
    };
    for (const Step& step : steps) {
        // Only the set commands have a third argument, the value name; for the delete the trace
        // ends after the command.
        SCOPED_TRACE(step.peer[0] + " " + (step.peer.size() > 2 ? step.peer[2] : std::string()));
        // Read twice before the change, so that the answer is cached.
        readDword(path, u"Level");
        readDword(path, u"Level");
        DWORD value = 0, size = sizeof value;
        // The held handle is queried before the change too, so that an answer reached through it
        // would also be stale if the cache missed the change. The result does not matter here, and
        // size is reset before the checked query.
        RegQueryValueExW(held, u"Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        ASSERT_EQ(runPeer(step.peer), 0);
        EXPECT_EQ(readDword(path, u"Level"), step.expected);
        size = sizeof value;
        EXPECT_EQ(RegQueryValueExW(held, u"Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  step.heldStatus);
        // True only for the step that sets Other: the delete also expects ERROR_FILE_NOT_FOUND by
        // path, but ERROR_KEY_DELETED through the handle. The block shows that the new key is
        // readable, and that a second change to it is seen as well.
        if (step.expected.status == ERROR_FILE_NOT_FOUND && step.heldStatus == ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(readDword(path, u"Other"), (Read{ERROR_SUCCESS, 9}));
            ASSERT_EQ(runPeer({"set", "Software\\Travenor\\Cached", "Other", "10"}), 0);
            EXPECT_EQ(readDword(path, u"Other"), (Read{ERROR_SUCCESS, 10}));
        }
    }
    RegCloseKey(held);

    // This process's own changes, each read back at once.
    HKEY key = createKey(HKEY_LOCAL_MACHINE, path);
    ASSERT_NE(key, nullptr);
    // Asks for the key before it exists, so a remembered "not found" would have to give way once
    // the key is created and Level is set below.
    EXPECT_EQ(readDword(u"Software\\Travenor\\Cached\\Sub", u"Level").status, ERROR_FILE_NOT_FOUND);
    HKEY sub = createKey(key, u"Sub");
    ASSERT_NE(sub, nullptr);
    // Same status as before but for another reason: Sub now exists and has no Level yet.
    EXPECT_EQ(readDword(u"Software\\Travenor\\Cached\\Sub", u"Level").status, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(setValue(sub, {u"Level", REG_DWORD, dword(5)}), ERROR_SUCCESS);
    EXPECT_EQ(readDword(u"Software\\Travenor\\Cached\\Sub", u"Level"), (Read{ERROR_SUCCESS, 5}));
    ASSERT_EQ(RegDeleteValueW(sub, u"Level"), ERROR_SUCCESS);
    EXPECT_EQ(readDword(u"Software\\Travenor\\Cached\\Sub", u"Level").status, ERROR_FILE_NOT_FOUND);
    // With a null subkey name the call empties the key behind the handle. This takes away Sub and
    // also the Level of 4 left by the last peer step, which the next two reads confirm.
    ASSERT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(readDword(u"Software\\Travenor\\Cached\\Sub", u"Level").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readDword(path, u"Level").status, ERROR_FILE_NOT_FOUND);
    RegCloseKey(sub);
    RegCloseKey(key);
}

TEST_F(RegistryCacheTest, GenerationIsPrivateAndMovesOnWithChangesAndRestarts) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Generation");
    ASSERT_NE(key, nullptr);
    struct stat st{};
    ASSERT_EQ(::stat(generationFile().c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the check demands read
    // and write for the owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(regwire::kGenerationFileBytes));

    std::uint64_t last = storedGeneration();
    EXPECT_GT(last, 0u);
    readDword(u"Software\\Travenor\\Generation", u"x");
    EXPECT_EQ(storedGeneration(), last) << "a read changes nothing";
    ASSERT_EQ(setValue(key, {u"x", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    EXPECT_GT(storedGeneration(), last);
    last = storedGeneration();
    // Neither a create of an existing key nor a flush changes the store.
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Generation"));
    EXPECT_EQ(storedGeneration(), last);

    for (int restart = 0; restart < 2; ++restart) {
        RegCloseKey(key);
        stopServer();
        // An orderly stop must leave the generation alone; the step forward is expected from the
        // next server's start.
        EXPECT_EQ(storedGeneration(), last);
        key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Generation");  // a new server
        ASSERT_NE(key, nullptr);
        // The create finds an existing key, which was shown above not to move the generation, so
        // the rise here comes from the restart. If the number stayed equal, a client could not
        // tell the new server's state from the one it had cached.
        EXPECT_GT(storedGeneration(), last) << "a new server never takes up an old generation";
        last = storedGeneration();
        EXPECT_EQ(readDword(u"Software\\Travenor\\Generation", u"x"), (Read{ERROR_SUCCESS, 1}));
    }
    RegCloseKey(key);
}

// The hive of an earlier state put in place while no server runs: whether
// the server ended in order or was killed, the next read answers from it.
TEST_F(RegistryCacheTest, AHiveReplacedWhileTheServerIsDownIsReadNext) {
    const char16_t* path = u"Software\\Travenor\\Swapped";
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "server killed" : "server stopped");
        HKEY key = createKey(HKEY_LOCAL_MACHINE, path);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(setValue(key, {u"State", REG_DWORD, dword(1)}), ERROR_SUCCESS);
        stopServer();  // writes the image
        const fs::path saved = root_.path() / "hive.saved";
        fs::copy_file(storeDir() / "hive.dat", saved, fs::copy_options::overwrite_existing);

        // Goes through the handle opened before the stop, with a new server now running. The saved
        // copy holds State 1 while the live store moves on to 2.
        ASSERT_EQ(setValue(key, {u"State", REG_DWORD, dword(2)}), ERROR_SUCCESS);
        EXPECT_EQ(readDword(path, u"State"), (Read{ERROR_SUCCESS, 2}));
        // The second read gives the cache its chance to hold 2, the stale answer that must not
        // appear after the swap.
        EXPECT_EQ(readDword(path, u"State"), (Read{ERROR_SUCCESS, 2}));
        if (kill) {
            // The pid is asked for just before the kill, because the server that answered at the
            // top of the loop has since been stopped.
            const ServerInfo server = serverInfo();
            ASSERT_EQ(server.status, ERROR_SUCCESS);
            ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
            ASSERT_TRUE(waitGone(static_cast<pid_t>(server.pid)));
            // Down once the kernel has closed its descriptors (a killed
            // server of several threads is reported gone a little before).
            ASSERT_TRUE(waitServerLockFree());
        } else {
            stopServer();
        }
        fs::copy_file(saved, storeDir() / "hive.dat", fs::copy_options::overwrite_existing);
        // The journal belongs to the newer state, so it goes together with the hive it followed. A
        // journal that is not there is no error for fs::remove.
        fs::remove(storeDir() / "journal.dat");
        EXPECT_EQ(readDword(path, u"State"), (Read{ERROR_SUCCESS, 1}));
        DWORD value = 0, size = sizeof value;
        // The handle predates both the restart and the swap, and must still lead to the value now
        // in the hive.
        EXPECT_EQ(RegQueryValueExW(key, u"State", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, 1u);
        RegCloseKey(key);
    }
}

// Every size and type outcome of a read, as a comparable record.
struct Outcome {
    LONG sizeQuery;
    DWORD type;
    DWORD size;
    LONG shortBuffer;
    DWORD shortSize;
    LONG whole;
    Bytes data;
    LONG getRight;
    LONG getWrong;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{" << o.sizeQuery << " type " << o.type << " size " << o.size << " short " << o.shortBuffer << "/"
        << o.shortSize << " whole " << o.whole << " get " << o.getRight << "/" << o.getWrong << "}";
}

DWORD flagOf(DWORD type) {
    switch (type) {
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    // REG_NONE and every type not listed share this flag. That is enough, since the RegGetValueW
    // results are compared between server and cache and not with a fixed status.
    default: return RRF_RT_REG_NONE;
    }
}

Outcome readOutcome(HKEY key, const char16_t* name, DWORD storedType) {
    Outcome o{};
    o.sizeQuery = RegQueryValueExW(key, name, nullptr, &o.type, nullptr, &o.size);
    // One byte too few for the value: a size of 4 gives a shortSize of 3. An empty or missing
    // value stays at 0, as 0 - 1 would wrap round to a huge unsigned size.
    o.shortSize = o.size > 0 ? o.size - 1 : 0;
    // One byte more than is announced, so the vector is never empty and its pointer never null; a
    // null buffer would turn the call into a mere size query.
    Bytes small(o.shortSize + 1, 0xAB);
    o.shortBuffer = RegQueryValueExW(key, name, nullptr, nullptr, small.data(), &o.shortSize);
    DWORD size = o.size;
    o.data.assign(size, 0);
    o.whole = RegQueryValueExW(key, name, nullptr, nullptr, o.data.data(), &size);
    // Cut to the size the call reported, so that a wrong size shows up in the comparison of the
    // data.
    o.data.resize(size);
    const DWORD right = flagOf(storedType);
    // Any flag that does not match the stored type will do. REG_DWORD is used for all but a DWORD
    // itself, which gets REG_SZ.
    const DWORD wrong = right == RRF_RT_REG_DWORD ? RRF_RT_REG_SZ : RRF_RT_REG_DWORD;
    // Eight spare bytes leave room for a terminator that RegGetValueW may add to strings, so the
    // outcome depends on the type and not on the buffer.
    Bytes got(o.size + 8, 0);
    DWORD gotSize = static_cast<DWORD>(got.size());
    o.getRight = RegGetValueW(key, nullptr, name, right, nullptr, got.data(), &gotSize);
    // The first call overwrote the size with that of its data, so the full capacity is set again.
    gotSize = static_cast<DWORD>(got.size());
    o.getWrong = RegGetValueW(key, nullptr, name, wrong, nullptr, got.data(), &gotSize);
    return o;
}

TEST_F(RegistryCacheTest, CachedAnswersKeepTheSizeAndTypeRules) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Sizes");
    ASSERT_NE(key, nullptr);
    auto values = valuesOfEveryType();
    values.push_back({u"Large", REG_BINARY, Bytes(40000, 0x5A)});  // beyond what the cache keeps
    for (const auto& v : values) ASSERT_EQ(setValue(key, v), ERROR_SUCCESS);
    // Added after the loop that stores the values, so it never exists in the key. Its empty data
    // also puts it under the size limit below, which means that a "not found" answer must come
    // from the cache too.
    values.push_back({u"Missing", REG_DWORD, {}});

    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.name, v.name + std::char_traits<char16_t>::length(v.name)));
        setRegistryReadCache(false);
        // The baseline: with the cache off, every answer comes from the server.
        const Outcome server = readOutcome(key, v.name, v.type);
        setRegistryReadCache(true);
        readOutcome(key, v.name, v.type);  // fills the cache
        const std::uint64_t before = hits();
        EXPECT_EQ(readOutcome(key, v.name, v.type), server);
        if (v.data.size() < 16 * 1024) {
            EXPECT_GT(hits(), before);
        }
        if (server.sizeQuery == ERROR_SUCCESS) {
            EXPECT_EQ(server.data, v.data);
            // An empty value fits even a buffer of 0 bytes and succeeds; any other is one byte
            // short and must report ERROR_MORE_DATA.
            EXPECT_EQ(server.shortBuffer, v.data.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA);
        }
    }
    RegCloseKey(key);
}

// Threads that each write and read back their own value, beside threads
// that follow a counter another thread moves on: nobody reads an older
// value once a newer one was read or written.
TEST_F(RegistryCacheTest, ThreadsReadTheirOwnAndEachOthersChanges) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Threads");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(setValue(key, {u"Counter", REG_DWORD, dword(0)}), ERROR_SUCCESS);
    constexpr DWORD kSteps = 300;
    // The threads only count what goes wrong, and the total is checked once after all have joined.
    std::atomic<int> faults{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (DWORD i = 1; i <= kSteps; ++i)
            if (setValue(key, {u"Counter", REG_DWORD, dword(i)}) != ERROR_SUCCESS) ++faults;
        // Set after the last write, so a follower that sees it must read exactly 300 in its final
        // check.
        done = true;
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            DWORD seen = 0;
            while (!done) {
                const Read r = readDword(u"Software\\Travenor\\Threads", u"Counter");
                // Equal values are fine, as a follower may read faster than the writer writes;
                // only a step back is a fault.
                if (r.status != ERROR_SUCCESS || r.value < seen) ++faults;
                seen = r.value;
            }
            if (readDword(u"Software\\Travenor\\Threads", u"Counter") != Read{ERROR_SUCCESS, kSteps}) ++faults;
        });
    }
    for (int t = 0; t < 3; ++t) {
        // The index is captured by value because the loop variable changes while the thread runs.
        // The names become Own0, Own1 and Own2, so no two writers share a value.
        threads.emplace_back([&, t] {
            const std::u16string name = u"Own" + std::u16string(1, static_cast<char16_t>(u'0' + t));
            for (DWORD i = 0; i < 100; ++i) {
                if (setValue(key, {name.c_str(), REG_DWORD, dword(i)}) != ERROR_SUCCESS) ++faults;
                if (readDword(u"Software\\Travenor\\Threads", name.c_str()) != Read{ERROR_SUCCESS, i}) ++faults;
                // The repeated read may be answered from the cache, while the other threads keep
                // changing the same key; it must still give i.
                if (readDword(u"Software\\Travenor\\Threads", name.c_str()) != Read{ERROR_SUCCESS, i}) ++faults;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    RegCloseKey(key);
}

// Without a generation the server can keep, reads still answer right,
// every one from the server.
TEST_F(RegistryCacheTest, WithoutAGenerationFileEveryReadGoesToTheServer) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\NoCache");
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    // The server has to be down before the file is swapped for a directory, so that the next one
    // meets the obstacle when it starts.
    stopServer();
    fs::remove(generationFile());
    fs::create_directory(generationFile());  // in the way of the file
    ASSERT_EQ(runPeer({"set", "Software\\Travenor\\NoCache", "Level", "1"}), 0);
    EXPECT_EQ(readDword(u"Software\\Travenor\\NoCache", u"Level"), (Read{ERROR_SUCCESS, 1}));
    // Taken after a first read that could have filled the cache. The count must stay the same
    // through the repeated read and through the one after the peer's change.
    const std::uint64_t before = hits();
    EXPECT_EQ(readDword(u"Software\\Travenor\\NoCache", u"Level"), (Read{ERROR_SUCCESS, 1}));
    ASSERT_EQ(runPeer({"set", "Software\\Travenor\\NoCache", "Level", "2"}), 0);
    EXPECT_EQ(readDword(u"Software\\Travenor\\NoCache", u"Level"), (Read{ERROR_SUCCESS, 2}));
    EXPECT_EQ(hits(), before);
}

}  // namespace
