// Persistence under damage: malformed hive files and journal garbage are
// refused with a clear line in the server log, kept aside (never deleted),
// and the last good state is loaded.
#include "registry/hive_format.h"
#include "registry/registry_store.h"
#include "registry_test_support.h"
#include "server_test_support.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace tvr::plat;
using namespace tvr::plat::test;
namespace fs = std::filesystem;
namespace reg = tvr::plat::server::registry;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class RegistryStoreTest : public ServerTest {
protected:
    fs::path dir() const { return root_.path() / "registry"; }
    std::string log() const { return readText(root_.path() / "run" / "tvrplatd.log"); }

    static void put(const char16_t* name, DWORD value) {
        HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Store");
        ASSERT_EQ(setValue(k, {name, REG_DWORD, dword(value)}), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static bool has(const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Store", 0, 0, &k) != ERROR_SUCCESS) return false;
        DWORD size = 0;
        const bool found = RegQueryValueExW(k, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(k);
        return found;
    }
    static void flush() { ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); }
    // Ends the server without letting it compact: the journal stays as it is.
    static void killServer() {
        const ServerInfo s = serverInfo();
        ASSERT_EQ(::kill(static_cast<pid_t>(s.pid), SIGKILL), 0);
        ASSERT_TRUE(waitGone(static_cast<pid_t>(s.pid)));
        ServerConnection::instance().disconnect();
    }
    std::vector<fs::path> setAside(const std::string& prefix) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().filename().string().rfind(prefix + ".bad-", 0) == 0) out.push_back(e.path());
        return out;
    }
};

// A hive that checks out byte-wise but holds a key name over 255 characters.
std::string hiveWithOverlongName() {
    reg::Tree tree;
    auto key = std::make_unique<reg::Key>();
    key->name.assign(300, u'x');
    tree.root(reg::Root::LocalMachine).children[reg::foldName(key->name)] = std::move(key);
    const auto bytes = reg::encodeHive(tree, 1);
    return {bytes.begin(), bytes.end()};
}

struct HiveDamage {
    const char* what;
    std::string (*damage)(std::string good);
};

const HiveDamage kHiveDamage[] = {
    {"empty file", [](std::string) { return std::string(); }},
    {"garbage", [](std::string) { return std::string("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\x]\r\n"); }},
    {"cut in half", [](std::string good) { return good.substr(0, good.size() / 2); }},
    {"one flipped bit", [](std::string good) { good[good.size() / 2] ^= 0x10; return good; }},
    {"wrong magic", [](std::string good) { good[0] = 'X'; return good; }},
    {"trailing bytes", [](std::string good) { return good + "extra"; }},
    {"valid checksum, over-long key name", [](std::string) { return hiveWithOverlongName(); }},
};

TEST_F(RegistryStoreTest, DamagedHiveIsKeptAsideAndThePreviousOneLoads) {
    for (const auto& c : kHiveDamage) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Store");
        put(u"Old", 1);
        flush();  // hive.dat: Old
        put(u"New", 2);
        flush();  // hive.dat: Old, New; hive.prev: Old
        stopServer();
        for (const auto& f : setAside("hive.dat")) fs::remove(f);

        const std::string damaged = c.damage(readText(dir() / "hive.dat"));
        writeBytes(dir() / "hive.dat", damaged);
        EXPECT_TRUE(has(u"Old"));
        EXPECT_FALSE(has(u"New"));
        EXPECT_NE(log().find("refused hive"), std::string::npos);
        const auto aside = setAside("hive.dat");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readText(aside[0]), damaged);  // the bad file, unchanged

        // The registry goes on working and persisting.
        put(u"After", 3);
        stopServer();
        EXPECT_TRUE(has(u"After"));
        stopServer();
    }
}

TEST_F(RegistryStoreTest, TerminatedServerWritesTheHiveFirst) {
    put(u"Kept", 1);
    EXPECT_GT(fs::file_size(dir() / "journal.dat"), 0u);
    const ServerInfo s = serverInfo();
    ASSERT_EQ(::kill(static_cast<pid_t>(s.pid), SIGTERM), 0);
    ASSERT_TRUE(waitGone(static_cast<pid_t>(s.pid)));
    EXPECT_EQ(fs::file_size(dir() / "journal.dat"), 0u);
    EXPECT_GT(fs::file_size(dir() / "hive.dat"), 20u);
    EXPECT_FALSE(fs::exists(root_.path() / "run" / "platform.sock"));
    EXPECT_TRUE(has(u"Kept"));
}

TEST_F(RegistryStoreTest, NoLoadableHiveStartsEmptyAndKeepsBothFiles) {
    put(u"Old", 1);
    flush();
    flush();
    stopServer();
    writeBytes(dir() / "hive.dat", "junk");
    writeBytes(dir() / "hive.prev", "more junk");
    EXPECT_FALSE(has(u"Old"));
    EXPECT_NE(log().find("no loadable hive"), std::string::npos);
    EXPECT_EQ(setAside("hive.dat").size(), 1u);
    EXPECT_EQ(setAside("hive.prev").size(), 1u);
}

struct JournalDamage {
    const char* what;
    std::string (*damage)(std::string journal);
    bool secondKept;  // the second of two journalled changes survives
    const char* logged;
    bool keptAside;  // the journal is renamed aside; a torn tail is only cut off
};

const JournalDamage kJournalDamage[] = {
    {"garbage appended", [](std::string j) { return j + std::string(37, '\x5a'); }, true, "journal damaged", true},
    {"last record torn", [](std::string j) { return j.substr(0, j.size() - 3); }, false, "cut off a torn change",
     false},
    {"byte flipped in the last record", [](std::string j) { j[j.size() - 6] ^= 1; return j; }, false,
     "journal damaged", true},
    {"header of the last record overwritten",
     [](std::string j) {
         // Records are the same size here: the second starts half way.
         j[j.size() / 2] = 'Q';
         return j;
     },
     false, "journal damaged", true},
};

TEST_F(RegistryStoreTest, JournalIsReplayedUpToTheFirstBadRecord) {
    for (const auto& c : kJournalDamage) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Store");
        put(u"Flushed", 1);
        flush();
        put(u"First", 2);
        put(u"Secnd", 3);  // same name length: same record size as First
        killServer();
        for (const auto& f : setAside("journal.dat")) fs::remove(f);

        writeBytes(dir() / "journal.dat", c.damage(readText(dir() / "journal.dat")));
        EXPECT_TRUE(has(u"Flushed"));
        EXPECT_TRUE(has(u"First"));
        EXPECT_EQ(has(u"Secnd"), c.secondKept);
        EXPECT_NE(log().find(c.logged), std::string::npos);
        EXPECT_EQ(setAside("journal.dat").size(), c.keptAside ? 1u : 0u);
        // New changes after the repair are not lost behind the bad bytes.
        put(u"Later", 4);
        killServer();
        EXPECT_TRUE(has(u"Later"));
        stopServer();
    }
}

}  // namespace

namespace {

// Recovery from damage across hive.dat, hive.prev and the journal: the
// registry that loads is one that existed (the changes of the journal
// that follows a lost hive.dat are not laid over an older image), every
// change not applied is logged, and every file set aside is named.
struct Recovery {
    const char* what;
    bool damageHive, damagePrev, tearJournal;
    // What loads, of: Old (in hive.prev and hive.dat), New (in hive.dat
    // only), Late (journal only, after hive.dat), Last (the journal's last).
    bool old, fresh, late, last;
    const char* logged;
    std::vector<std::string> aside;
};

const Recovery kRecoveries[] = {
    {"damaged hive.dat, a journal that follows it", true, false, false, true, false, false, false,
     "the journal does not follow the loaded hive", {"hive.dat", "journal.dat"}},
    {"damaged hive.dat and hive.prev", true, true, false, false, false, false, false,
     "the journal does not follow the loaded hive", {"hive.dat", "hive.prev", "journal.dat"}},
    {"a torn journal tail", false, false, true, true, true, true, false, "cut off a torn change", {}},
};

}  // namespace

TEST_F(RegistryStoreTest, RecoveryLoadsAStateThatExisted) {
    for (const auto& c : kRecoveries) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Store");
        put(u"Old", 1);
        flush();  // hive.dat: Old
        put(u"New", 2);
        flush();  // hive.dat: Old, New; hive.prev: Old
        put(u"Late", 3);
        put(u"Last", 4);  // journal: Late, Last
        killServer();
        for (const char* f : {"hive.dat", "hive.prev", "journal.dat"})
            for (const auto& old : setAside(f)) fs::remove(old);
        const std::string before = log();
        if (c.damageHive) writeBytes(dir() / "hive.dat", "junk");
        if (c.damagePrev) writeBytes(dir() / "hive.prev", "more junk");
        if (c.tearJournal) {
            const std::string j = readText(dir() / "journal.dat");
            writeBytes(dir() / "journal.dat", j.substr(0, j.size() - 5));
        }

        EXPECT_EQ(has(u"Old"), c.old);
        EXPECT_EQ(has(u"New"), c.fresh);
        EXPECT_EQ(has(u"Late"), c.late);
        EXPECT_EQ(has(u"Last"), c.last);
        const std::string now = log().substr(before.size());
        EXPECT_NE(now.find(c.logged), std::string::npos) << now;
        if (!c.late) {
            // Each change of the journal that was dropped is named.
            EXPECT_NE(now.find("not applied: change"), std::string::npos) << now;
            EXPECT_NE(now.find("value \"Late\""), std::string::npos) << now;
            EXPECT_NE(now.find("value \"Last\""), std::string::npos) << now;
        }
        std::size_t asideCount = 0;
        for (const char* f : {"hive.dat", "hive.prev", "journal.dat"}) {
            const auto files = setAside(f);
            asideCount += files.size();
            for (const auto& file : files) EXPECT_NE(now.find(file.string()), std::string::npos) << file;
        }
        EXPECT_EQ(asideCount, c.aside.size());
        for (const auto& f : c.aside) EXPECT_EQ(setAside(f).size(), 1u) << f;

        // A torn tail is cut once, not set aside again at every start.
        put(u"Again", 5);
        killServer();
        EXPECT_TRUE(has(u"Again"));
        EXPECT_EQ(setAside("journal.dat").size(), c.tearJournal ? 0u : 1u);
        stopServer();
    }
}

// The journal is compacted at 1 MiB, or once it is as large as the image:
// writing a large image is then paid for by as many bytes of changes, so a
// set costs the same however large the registry has grown.
TEST_F(RegistryStoreTest, TheJournalGrowsToTheImageSizeBeforeItIsCompacted) {
    reg::Store store(dir());
    store.load();
    const reg::Path small = {u"Software", u"Travenor", u"Small"}, large = {u"Software", u"Travenor", u"Large"};
    for (const auto& path : {small, large}) {
        reg::Mutation create;
        create.kind = reg::Mutation::Kind::CreateKey;
        create.path = path;
        ASSERT_EQ(store.mutate(create), ERROR_SUCCESS);
    }
    int serial = 0;
    const auto set = [&](const reg::Path& path, std::size_t bytes) {
        reg::Mutation m;
        m.kind = reg::Mutation::Kind::SetValue;
        m.path = path;
        m.name = u"V" + tvr::str::fromUtf8(std::to_string(serial++));
        m.type = REG_BINARY;
        m.data.assign(bytes, 0x5A);
        return store.mutate(m);
    };
    // The journal's size just before the set that compacted it.
    const auto compactedAt = [&](std::size_t valueBytes) -> std::uintmax_t {
        std::uintmax_t before = fs::file_size(dir() / "journal.dat");
        for (int i = 0; i < 100000; ++i) {
            if (set(small, valueBytes) != ERROR_SUCCESS) return 0;
            const std::uintmax_t now = fs::file_size(dir() / "journal.dat");
            if (now < before) return before;
            before = now;
        }
        return 0;
    };

    ASSERT_EQ(store.compact(), ERROR_SUCCESS);
    ASSERT_LT(fs::file_size(dir() / "hive.dat"), reg::Store::kCompactAt);
    const std::uintmax_t smallImage = compactedAt(200);
    EXPECT_GE(smallImage + 300, reg::Store::kCompactAt);
    EXPECT_LT(smallImage, reg::Store::kCompactAt);

    for (int i = 0; i < 48; ++i) ASSERT_EQ(set(large, 64 * 1024), ERROR_SUCCESS);
    ASSERT_EQ(store.compact(), ERROR_SUCCESS);
    const std::uintmax_t image = fs::file_size(dir() / "hive.dat");
    ASSERT_GT(image, 3 * reg::Store::kCompactAt);
    const std::uintmax_t largeImage = compactedAt(200);
    EXPECT_GE(largeImage + 300, image);
    EXPECT_LT(largeImage, image);
    // What was set before and after each compaction is all there.
    const reg::Key* key = store.tree().find(reg::Root::LocalMachine, small);
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->findValue(u"V0"), nullptr);
    EXPECT_NE(key->findValue(u"V" + tvr::str::fromUtf8(std::to_string(serial - 1))), nullptr);
}
