// Change notification. The server signals a watch before it answers the
// change, so right after a call returns the watch's state is settled and
// can be checked without waiting.
#include "registry_test_support.h"
#include "server_test_support.h"

#include "tvr/platform/registry.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>

using namespace tvr::plat;
using namespace tvr::plat::test;

namespace {

// Gives each test a watched key, a subkey inside it and a key beside it, so a change can be made
// on the key, below it or outside its subtree.
class RegistryWatchTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        key_ = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched");
        child_ = createKey(key_, u"Child");
        other_ = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Elsewhere");
        ASSERT_TRUE(key_ && child_ && other_);
    }
    void TearDown() override {
        // The handles are closed before the base class tears down its part of the fixture.
        for (HKEY k : {key_, child_, other_}) RegCloseKey(k);
        ServerTest::TearDown();
    }
    // Writes the same value name and number on each call, so a second touch of a key stores data
    // equal to what is already there.
    static void touch(HKEY k) { ASSERT_EQ(setValue(k, {u"x", REG_DWORD, dword(1)}), ERROR_SUCCESS); }

    HKEY key_ = nullptr, child_ = nullptr, other_ = nullptr;
};

struct WatchCase {
    const char* what;
    bool subtree;
    DWORD filter;
    // A plain function pointer takes only lambdas without captures, so the fixture's handles are
    // passed in as arguments.
    void (*change)(HKEY key, HKEY child, HKEY other);
    bool signalled;
};

// Some rows rest on less visible facts: "CHILD" matches the existing Child regardless of case, so
// nothing is created and no name change is reported. Deleting the watched key itself signals even
// though the filter asks only for value changes.
const WatchCase kWatchCases[] = {
    {"value set on the key", false, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY k, HKEY, HKEY) { setValue(k, {u"a", REG_SZ, sz(u"1")}); }, true},
    {"value deleted", false, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY k, HKEY, HKEY) { RegDeleteValueW(k, u"present"); }, true},
    {"value on another key", true, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
     [](HKEY, HKEY, HKEY o) { setValue(o, {u"a", REG_SZ, sz(u"1")}); }, false},
    {"value on a subkey, not watching the subtree", false, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY, HKEY c, HKEY) { setValue(c, {u"a", REG_SZ, sz(u"1")}); }, false},
    {"value on a subkey, watching the subtree", true, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY, HKEY c, HKEY) { setValue(c, {u"a", REG_SZ, sz(u"1")}); }, true},
    {"subkey created, names watched", false, REG_NOTIFY_CHANGE_NAME,
     [](HKEY k, HKEY, HKEY) { RegCloseKey(createKey(k, u"New\\Deeper")); }, true},
    {"subkey created, only values watched", false, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY k, HKEY, HKEY) { RegCloseKey(createKey(k, u"New")); }, false},
    {"existing subkey opened by create", false, REG_NOTIFY_CHANGE_NAME,
     [](HKEY k, HKEY, HKEY) { RegCloseKey(createKey(k, u"CHILD")); }, false},
    {"subkey deleted", false, REG_NOTIFY_CHANGE_NAME, [](HKEY k, HKEY, HKEY) { RegDeleteKeyW(k, u"Child"); }, true},
    {"the key itself deleted", false, REG_NOTIFY_CHANGE_LAST_SET,
     [](HKEY, HKEY, HKEY) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched"); }, true},
};

TEST_F(RegistryWatchTest, SignalsWhatTheFilterAndScopeSay) {
    for (const auto& c : kWatchCases) {
        SCOPED_TRACE(c.what);
        // Earlier rows leave values and subkeys behind or delete Child, so each row starts from a
        // rebuilt key. The old handles are closed first, since both are replaced below.
        RegCloseKey(key_);
        RegCloseKey(child_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched");
        key_ = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched");
        child_ = createKey(key_, u"Child");
        // Set before the watch exists, so it does not count as a change; the "value deleted" row
        // needs it to have something to delete.
        ASSERT_EQ(setValue(key_, {u"present", REG_DWORD, dword(1)}), ERROR_SUCCESS);

        LONG error = 0;
        auto watch = RegistryWatch::create(key_, c.subtree, c.filter, &error);
        ASSERT_TRUE(watch) << error;
        // reset() returns whether the watch was signalled and clears it. A new watch must start
        // unsignalled, or the check after the change would prove nothing.
        EXPECT_FALSE(watch->reset());
        c.change(key_, child_, other_);
        EXPECT_EQ(watch->reset(), c.signalled);
    }
}

TEST_F(RegistryWatchTest, WaitWakesOnAChangeFromAnotherThread) {
    auto watch = RegistryWatch::create(key_, false, REG_NOTIFY_CHANGE_LAST_SET);
    ASSERT_TRUE(watch);
    // The write may land before wait() begins; the signal stays pending, so either order passes.
    std::thread writer([this] { touch(key_); });
    EXPECT_TRUE(watch->wait(10000));
    writer.join();
    // The successful wait consumed the signal, so a zero timeout finds nothing left.
    EXPECT_FALSE(watch->wait(0));
}

TEST_F(RegistryWatchTest, OneShotRegistrationSignalsOnce) {
    // The eventfd adds up what is written to it, so a single read shows the total of both touches.
    // Being non-blocking, it makes the read fail instead of hang when no signal came.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::uint32_t id = 0;
    ASSERT_EQ(registerRegistryNotification(key_, false, REG_NOTIFY_CHANGE_LAST_SET, fd, true, &id), ERROR_SUCCESS);
    touch(key_);
    touch(key_);
    std::uint64_t count = 0;
    ASSERT_EQ(::read(fd, &count, sizeof count), 8);
    EXPECT_EQ(count, 1u);
    // A one-shot registration that has fired still holds its id until it is unregistered; the
    // second call then finds the id gone.
    EXPECT_EQ(unregisterRegistryNotification(id), ERROR_SUCCESS);
    EXPECT_EQ(unregisterRegistryNotification(id), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(registerRegistryNotification(nullptr, false, 0, fd, true, &id), ERROR_INVALID_HANDLE);
    ::close(fd);
}

TEST_F(RegistryWatchTest, WatchesSurviveARestartOfTheServer) {
    auto watch = RegistryWatch::create(key_, false, REG_NOTIFY_CHANGE_LAST_SET);
    ASSERT_TRUE(watch);
    const ServerInfo server = serverInfo();
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
    // Without this wait the next touch could still reach the dying server.
    ASSERT_TRUE(waitGone(static_cast<pid_t>(server.pid)));

    touch(other_);  // reconnects: the watch is made again and signalled once
    EXPECT_TRUE(watch->reset());
    touch(key_);
    EXPECT_TRUE(watch->reset());
    // The same touch as the one after the kill now signals nothing, which shows that the earlier
    // signal came from the reconnection and not from this key.
    touch(other_);
    EXPECT_FALSE(watch->reset());
}

}  // namespace
