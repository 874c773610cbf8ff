// LampAgent in the test process, with the manager's side of the shared
// objects played by FakeLampManager.
#include "LampAgent.h"

#include "binding_helpers.h"
#include "fake_lamp_manager.h"
#include "lamp_dispatch_cases.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace lampagent_test;
using extagent_test::Bindings;
using extagent_test::oidText;
using extagent_test::typeName;
using extagent_test::valueText;
namespace lamp = tvr::lampagent;

namespace {

// The light that startManager publishes; expectedValue builds its texts from the same constants.
constexpr DWORD kTick = 4242;
constexpr DWORD kMode = 3;
const std::string kReason = "Session1Connected";

// Starts at -1, which is no status used here, so a field that query leaves alone can be told from
// a 0 it wrote.
struct Answer {
    LONG status = -1;
    LONG index = -1;
};

// query is expected to return TRUE even when the request fails; the failure shows in status and
// index.
Answer query(BYTE type, Bindings& b) {
    Answer a;
    EXPECT_EQ(lamp::query(type, &b.list, &a.status, &a.index), TRUE);
    return a;
}

// A set is sent as its commit phase alone.
BYTE requestCode(Request r) {
    switch (r) {
        case Request::Get: return SNMP_EXTENSION_GET;
        case Request::GetNext: return SNMP_EXTENSION_GETNEXT;
        case Request::Set: return SNMP_EXTENSION_SET_COMMIT;
    }
    return 0;
}

// The value the fake manager's light gives for an answered name.
std::string expectedValue(const std::string& answered) {
    // Names are relative to the view. The two scalars have fixed values, the three columns follow
    // the light.
    if (answered == ".1.1.0") return "STRING: 1.0";
    if (answered == ".1.2.0") return "INTEGER: 2";
    if (answered == ".2.1.1.1.1") return "Timeticks: " + std::to_string(kTick);
    if (answered == ".2.1.1.2.1") return "INTEGER: " + std::to_string(kMode);
    if (answered == ".2.1.1.3.1") return "STRING: " + kReason;
    return "NULL";
}

// Waits (in real time) until a thread of the root waits on the virtual
// clock with the given time-out.
bool waitForSleeper(tvr::plat::DeviceTestClock& clock, DWORD timeoutMs) {
    // 500 tries 10 ms apart, so it gives up after about 5 s of real time.
    for (int i = 0; i < 500; ++i) {
        for (const auto& s : clock.sleepers())
            if (s.timeoutMs == timeoutMs) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives each test its own device root, with the agent and the fake manager meeting through named
// objects in one process. A test calls startManager before initAgent, because init succeeds only
// if its ping is answered.
class LampAgentTest : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override {
        // The agent lets go of its handles first, then the manager, and the platform server is
        // stopped last. Tests that closed the agent themselves lose nothing by this second close.
        lamp::close();
        manager_.reset();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    void startManager() {
        manager_ = std::make_unique<FakeLampManager>();
        ASSERT_TRUE(manager_->ready());
        // Sets the light before the agent opens the memory, so the first read already finds it.
        manager_->setLight(kTick, kMode, kReason);
    }
    void initAgent() {
        ASSERT_EQ(lamp::init(0, &trapEvent_, &view_), TRUE);
        ASSERT_NE(trapEvent_, nullptr);
    }

    // Declared first and so destroyed last, after the manager and its handles.
    tvr::plat::testing::ScopedDeviceRoot root_;
    std::unique_ptr<FakeLampManager> manager_;
    HANDLE trapEvent_ = nullptr;
    AsnObjectIdentifier view_{};
};

// Runs each case of the dispatch table as a request with one binding and compares status, index,
// name, type and value.
TEST_F(LampAgentTest, DispatchCasesAnswerAsTheTableSays) {
    startManager();
    initAgent();
    EXPECT_EQ(oidText(view_), kView);
    for (const DispatchCase& c : kDispatchCases) {
        SCOPED_TRACE(std::string(c.name) + " request " + std::to_string(static_cast<int>(c.request)));
        Bindings b{fullName(c.name)};
        const Answer a = query(requestCode(c.request), b);
        EXPECT_EQ(a.status, c.status);
        // A good request leaves the index at -1; a failed one names the single binding, counted
        // from 1.
        EXPECT_EQ(a.index, c.status == 0 ? -1 : 1);
        // A failed request must leave the binding as it was sent, with its name unchanged and a
        // NULL value.
        if (c.status != 0) {
            EXPECT_EQ(b.name(0), fullName(c.name));
            EXPECT_EQ(b[0].value.type, ASN_NULL);
            continue;
        }
        const std::string answered = c.answered;
        // Past the last object the name becomes the view's successor: the last part goes from 1 to
        // 2 and the rest is cut, so 25.1 gives 25.2.
        if (answered == "END") {
            EXPECT_EQ(b.name(0), "1.3.6.1.4.1.32473.25.2");
            continue;
        }
        EXPECT_EQ(b.name(0), fullName(c.answered));
        EXPECT_EQ(typeName(b[0].value.type), c.type);
        EXPECT_EQ(valueText(b[0].value), expectedValue(answered));
    }
}

TEST_F(LampAgentTest, AWalkReadsEveryObjectInOrderAndPingsForEachColumn) {
    startManager();
    initAgent();
    // init has pinged already, so the walk is measured as a difference.
    const int before = manager_->pings();
    std::vector<std::string> names;
    Bindings b{kView};
    // Five objects and one step out of the view make six requests; the limit of 10 ends a walk
    // that would go round in circles.
    for (int i = 0; i < 10; ++i) {
        // The value of the last answer is released before the next request overwrites it, while
        // the name stays as the starting point.
        snmp_any_free(&b[0].value);
        ASSERT_EQ(query(SNMP_EXTENSION_GETNEXT, b).status, 0);
        // The dot keeps a name such as 25.10 from passing as part of the view.
        if (b.name(0).rfind(std::string(kView) + ".", 0) != 0) break;
        names.push_back(b.name(0).substr(std::string(kView).size()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{".1.1.0", ".1.2.0", ".2.1.1.1.1", ".2.1.1.2.1", ".2.1.1.3.1"}));
    // One ping for each column and none for the scalars. The fake counts a ping before it answers,
    // so the count is complete once the read returns.
    EXPECT_EQ(manager_->pings() - before, 3);
}

TEST_F(LampAgentTest, OddSharedMemoryGivesWhatItHoldsAndNoMore) {
    startManager();
    initAgent();
    struct Case {
        DWORD mode;
        std::string reason;
        std::string modeText;
        std::string reasonText;
    };
    // An unlisted mode with an empty reason, a mode that turns negative with a reason that fills
    // all 256 bytes, and a reason with a NUL in the middle. The last needs its length of 5 given,
    // or the string would end at the NUL.
    const Case cases[] = {
        {7, "", "INTEGER: 7", "STRING: "},
        {0xFFFFFFFF, std::string(256, 'R'), "INTEGER: -1", "STRING: " + std::string(255, 'R')},
        {1, std::string("ab\0cd", 5), "INTEGER: 1", "STRING: ab"},
    };
    for (const Case& c : cases) {
        manager_->setWord(lamp::kShMemModeOffset, c.mode);
        manager_->setReasonBytes(c.reason);
        Bindings b{fullName(".2.1.1.2.1"), fullName(".2.1.1.3.1")};
        EXPECT_EQ(query(SNMP_EXTENSION_GET, b).status, 0);
        EXPECT_EQ(valueText(b[0].value), c.modeText);
        EXPECT_EQ(valueText(b[1].value), c.reasonText);
    }
}

// With no manager running, nobody holds the ping mutex, so the first wait passes at once and the
// whole 30 s fall on the answer.
TEST_F(LampAgentTest, InitWithoutTheManagerWaitsThirtySecondsAndRefuses) {
    tvr::plat::DeviceTestClock clock;
    auto result = std::async(std::launch::async, [this] { return lamp::init(0, &trapEvent_, &view_); });
    // The clock may move only after init is waiting; moved earlier, the time would not count
    // towards its wait.
    ASSERT_TRUE(waitForSleeper(clock, lamp::kInitPingTimeoutMs));
    clock.advance(lamp::kInitPingTimeoutMs - 1);
    // At 29999 ms init must still be waiting. The 200 ms are real time, enough for a thread woken
    // too early to show itself.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock.advance(1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), FALSE);
}

TEST_F(LampAgentTest, AManagerThatStopsAnsweringGivesGenErrWithinTheReadBudget) {
    startManager();
    initAgent();
    // The manager still takes the pings but sends no answer, so the agent gets the mutex and waits
    // on the response event.
    manager_->answerPings(false);
    tvr::plat::DeviceTestClock clock;
    Bindings b{fullName(".2.1.1.2.1")};
    auto result = std::async(std::launch::async, [&b] { return query(SNMP_EXTENSION_GET, b); });
    // Virtual time stands still while the mutex is taken, so the answer wait gets the full 1500 ms
    // and can be found by that number.
    ASSERT_TRUE(waitForSleeper(clock, lamp::kReadPingBudgetMs));
    clock.advance(lamp::kReadPingBudgetMs);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Answer a = result.get();
    EXPECT_EQ(a.status, SNMP_ERRORSTATUS_GENERR);
    EXPECT_EQ(a.index, 1);
    // A late answer left over from an earlier ping is no answer to the next.
    manager_->strayAnswer();
    Bindings stale{fullName(".2.1.1.3.1")};
    auto second = std::async(std::launch::async, [&stale] { return query(SNMP_EXTENSION_GET, stale); });
    // If the stray answer were accepted, the read would return at once and no waiter would appear
    // here.
    ASSERT_TRUE(waitForSleeper(clock, lamp::kReadPingBudgetMs));
    clock.advance(lamp::kReadPingBudgetMs);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get().status, SNMP_ERRORSTATUS_GENERR);
    // The scalars need no ping and answer at once.
    Bindings scalars{fullName(".1.1.0"), fullName(".1.2.0")};
    EXPECT_EQ(query(SNMP_EXTENSION_GET, scalars).status, 0);
    EXPECT_EQ(valueText(scalars[1].value), "INTEGER: 2");
    // Answering again, the next read works.
    manager_->answerPings(true);
    Bindings again{fullName(".2.1.1.2.1")};
    EXPECT_EQ(query(SNMP_EXTENSION_GET, again).status, 0);
    EXPECT_EQ(valueText(again[0].value), "INTEGER: 3");
}

TEST_F(LampAgentTest, ATrapCarriesTheLightStampsTheTickAndResetsTheEvent) {
    startManager();
    initAgent();
    // The clock starts at 1234560 ms, which the trap turns into 123456 hundredths.
    tvr::plat::DeviceTestClock clock(1234560);
    AsnObjectIdentifier enterprise{};
    LONG generic = 0, specific = 0;
    DWORD stamp = 99;
    SnmpVarBindList list{};
    // The manager has not signalled yet, so there is nothing to send.
    EXPECT_EQ(lamp::trap(&enterprise, &generic, &specific, &stamp, &list), FALSE);

    manager_->signalTrap();
    ASSERT_EQ(lamp::trap(&enterprise, &generic, &specific, &stamp, &list), TRUE);
    EXPECT_EQ(oidText(enterprise), "1.3.6.1.4.1.32473.25.1");
    EXPECT_EQ(generic, 6);
    EXPECT_EQ(specific, 1);
    EXPECT_EQ(stamp, 123456u);
    EXPECT_FALSE(manager_->trapSet());
    // The stamp in the trap and the tick in shared memory must be the same number.
    EXPECT_EQ(manager_->word(lamp::kShMemTickOffset), 123456u);
    ASSERT_EQ(list.count, 4u);
    // The columns end in 0 here, whereas a request reads them with instance 1.
    const std::pair<const char*, std::string> expected[] = {
        {".1.1.0", "STRING: 1.0"},
        {".2.1.1.1.0", "Timeticks: 123456"},
        {".2.1.1.2.0", "INTEGER: 3"},
        {".2.1.1.3.0", "STRING: " + kReason},
    };
    for (UINT i = 0; i < 4; ++i) {
        EXPECT_EQ(oidText(list.list[i].name), fullName(expected[i].first));
        EXPECT_EQ(valueText(list.list[i].value), expected[i].second);
        // The caller owns the bindings: each name and value is released first, then the list.
        snmp_oid_free(&list.list[i].name);
        snmp_any_free(&list.list[i].value);
    }
    snmp_mem_free(list.list);
    // Until the next change there is no trap; the tick now reads back.
    EXPECT_EQ(lamp::trap(&enterprise, &generic, &specific, &stamp, &list), FALSE);
    Bindings b{fullName(".2.1.1.1.1")};
    EXPECT_EQ(query(SNMP_EXTENSION_GET, b).status, 0);
    EXPECT_EQ(valueText(b[0].value), "Timeticks: 123456");
}

TEST_F(LampAgentTest, RequestsAndTrapsRunSideBySide) {
    startManager();
    initAgent();
    // The host's request thread reads while its main thread sends traps.
    auto reads = std::async(std::launch::async, [] {
        int good = 0;
        for (int i = 0; i < 200; ++i) {
            Bindings b{fullName(".2.1.1.1.1"), fullName(".2.1.1.2.1"), fullName(".2.1.1.3.1")};
            // Adds 1 for a good read. The mode must stay 3 throughout, since a trap writes just
            // the tick.
            good += query(SNMP_EXTENSION_GET, b).status == 0 && valueText(b[1].value) == "INTEGER: 3";
        }
        return good;
    });
    int traps = 0;
    // Each signal is followed by its trap on the same thread, so no two signals merge and all 50
    // must arrive.
    for (int i = 0; i < 50; ++i) {
        manager_->signalTrap();
        AsnObjectIdentifier enterprise{};
        LONG generic = 0, specific = 0;
        DWORD stamp = 0;
        SnmpVarBindList list{};
        if (lamp::trap(&enterprise, &generic, &specific, &stamp, &list) != TRUE) continue;
        ++traps;
        for (UINT j = 0; j < list.count; ++j) {
            snmp_oid_free(&list.list[j].name);
            snmp_any_free(&list.list[j].value);
        }
        snmp_mem_free(list.list);
    }
    EXPECT_EQ(traps, 50);
    EXPECT_EQ(reads.get(), 200);
    EXPECT_FALSE(manager_->trapSet());
}

TEST_F(LampAgentTest, AnObjectOfAnotherKindUnderAManagerNameFailsInit) {
    // Named objects share one name space, so an event under the mutex's name makes CreateMutexW
    // fail. It is the last object openShared asks for, so everything opened before has to be
    // released.
    HANDLE squatter = CreateEventW(nullptr, FALSE, FALSE, lamp::kPingMutexName);
    ASSERT_NE(squatter, nullptr);
    tvr::plat::DebugCapture debug;
    EXPECT_EQ(lamp::init(0, &trapEvent_, &view_), FALSE);
    const std::string text = tvr::str::toUtf8(debug.text());
    // Both messages are expected: the one naming the object that failed and the general one from
    // init.
    EXPECT_NE(text.find("ping mutex"), std::string::npos) << text;
    EXPECT_NE(text.find("LampAgent: Failed to create one or more IPC resources\r\n"), std::string::npos) << text;
    // Nothing stays open: reads fail cleanly.
    Bindings b{fullName(".2.1.1.2.1")};
    // The ping finds null handles and fails without waiting.
    EXPECT_EQ(query(SNMP_EXTENSION_GET, b).status, SNMP_ERRORSTATUS_GENERR);
    CloseHandle(squatter);
}

TEST_F(LampAgentTest, AfterCloseColumnsFailAndTrapsAreNone) {
    startManager();
    initAgent();
    lamp::close();
    Bindings b{fullName(".2.1.1.1.1"), fullName(".1.1.0")};
    // The column comes first and fails, so the index is 1 although the scalar after it could be
    // answered.
    const Answer a = query(SNMP_EXTENSION_GET, b);
    EXPECT_EQ(a.status, SNMP_ERRORSTATUS_GENERR);
    EXPECT_EQ(a.index, 1);
    // The event is really set through the manager's own handle; trap refuses because the agent's
    // handle is gone.
    manager_->signalTrap();
    AsnObjectIdentifier enterprise{};
    LONG generic = 0, specific = 0;
    DWORD stamp = 0;
    SnmpVarBindList list{};
    EXPECT_EQ(lamp::trap(&enterprise, &generic, &specific, &stamp, &list), FALSE);
    EXPECT_EQ(lamp::trap(nullptr, nullptr, nullptr, nullptr, nullptr), FALSE);
}

}  // namespace
