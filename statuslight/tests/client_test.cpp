// StatLamp used from another process against a running manager.
#include "manager_fixture.h"

namespace tvr::statuslight::test {
namespace {

std::string probe() {
    // Without the variable the probe is looked for below the current directory.
    const char* dir = std::getenv("TVR_INSTALL_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/tests/statlamp_probe";
}

class StatLampClient : public ManagerFixture {};

// Runs the probe three times: without a manager, with one that is given a rule, states and an
// order, and with a restarted one that must know them from the store. The probe prints one line
// for each command, read here in the same order.
TEST_F(StatLampClient, RulesListsAndValuesThroughTheLibrary) {
    // Without a manager: the library's own texts.
    {
        plat::testing::PeerProcess p(probe(), {"info", "free-null"});
        EXPECT_EQ(p.line(5000), "<LibraryInfo APIVersion=\"1.1\" />");
        EXPECT_EQ(p.line(5000), "1");
        EXPECT_EQ(p.wait(), 0);
    }
    startManager();
    {
        // Seven commands and seven expected lines. The second add repeats the first and must give
        // 5 instead of 0. get-order still expects an empty list, although the order was accepted
        // just before.
        plat::testing::PeerProcess p(
            probe(), {"add", "<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>",
                      "add", "<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>",
                      "states", "<StateList><State StateName=\"Off\" LightValue=\"0\"/><State StateName=\"On\" LightValue=\"255\"/></StateList>",
                      "order", "<RuleList><Rule ApplicationName=\"SystemLight\" RuleName=\"Off\" RuleType=\"StateChange\"/>"
                               "<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>"
                               "<Rule ApplicationName=\"SystemLight\" RuleName=\"On\" RuleType=\"StateChange\"/></RuleList>",
                      "get-rules", "get-states", "get-order"});
        const char* want[] = {"0", "5", "0", "0",
                              "<RuleList><Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\" /></RuleList>",
                              "<StateList><State StateName=\"Off\" LightValue=\"0\" /><State StateName=\"On\" LightValue=\"255\" /></StateList>",
                              "<RuleList></RuleList>"};
        for (const char* w : want) EXPECT_EQ(p.line(10000), w);
        EXPECT_EQ(p.wait(), 0);
    }
    stopManager();
    startManager();
    ASSERT_TRUE(trapSet());
    {
        // A was added and is in the order, so its value is accepted with 0. B was never added and
        // gives 7.
        plat::testing::PeerProcess p(probe(), {"value", "<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"TRUE\"/>",
                                               "value", "<Rule ApplicationName=\"App\" RuleName=\"B\" Value=\"TRUE\"/>"});
        EXPECT_EQ(p.line(10000), "0");
        EXPECT_EQ(p.line(10000), "7");
        EXPECT_EQ(p.wait(), 0);
    }
    EXPECT_EQ(lamp().mode, 3u);
    EXPECT_EQ(led(), "on");
}

TEST_F(StatLampClient, AManagerKilledMidCallGivesThreeAndTheNextCallReconnects) {
    // The test writes to the store itself before the manager starts. The order comes last, because
    // StoreOrderedList accepts only rules and states that already exist.
    ASSERT_EQ(AddRule(rule(u"App", u"A")), SlpStatus::Done);
    ASSERT_EQ(StoreStateList({{u"Off", u"0"}, {u"On", u"255"}}), SlpStatus::Done);
    ASSERT_EQ(StoreOrderedList({state(u"Off", u""), rule(u"App", u"A"), state(u"On", u"")}), SlpStatus::Done);
    startManager();
    // The trap of the first evaluation is left set: the change waits on it.
    // The next call waits until the manager is gone, so that it cannot reach
    // the dying manager's listening socket.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"StatLampProbeGo");
    // The event is manual-reset: once set it stays set, so the probe gets past it even if it
    // starts waiting later.
    ASSERT_NE(go, nullptr);
    plat::testing::PeerProcess p(probe(), {"value", "<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"TRUE\"/>",
                                           "await", "StatLampProbeGo", "get-states"});
    // Leaves the probe time to send its value and block in the call; an earlier kill would not hit
    // the manager in the middle of one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    manager_->kill();
    manager_.reset();
    EXPECT_EQ(p.line(10000), "3");
    SetEvent(go);  // kept open until the probe ends: it opens the event only now
    closeReader();
    startManager();
    // A call may try ten times, 2 s apart, before it gives up. That is about 20 s, which this
    // bound covers.
    EXPECT_EQ(p.line(25000), "<StateList><State StateName=\"Off\" LightValue=\"0\" /><State StateName=\"On\" LightValue=\"255\" /></StateList>");
    EXPECT_EQ(p.wait(), 0);
    CloseHandle(go);
}

}  // namespace
}  // namespace tvr::statuslight::test
