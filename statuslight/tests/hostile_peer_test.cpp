// Hostile frames sent by an outside peer, hostile_peer.py, from raw Python
// sockets to the real StatLampMgr process; afterwards the server serves a
// well-formed request and the light and the store are as they were.
#include "manager_fixture.h"

#include "tvr/platform/testing/outside_peers.h"

#include <filesystem>
#include <sstream>

namespace tvr::statuslight::test {
namespace {

namespace fs = std::filesystem;
using C = StatLampCommand;

// python3 as a path (the peer process is started without a PATH search);
// the system interpreter first, as a version-manager wrapper costs seconds.
std::string pythonPath() {
    if (fs::exists("/usr/bin/python3")) return "/usr/bin/python3";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && fs::exists(fs::path(dir) / "python3")) return (fs::path(dir) / "python3").string();
    return "python3";
}

// What the peer must leave as it was.
struct Observed {
    std::string led;
    std::uint32_t mode = 0;
    std::string reason;
    std::vector<SlpRuleRecord> rules;
    std::vector<SlpRuleRecord> ordered;
    std::vector<SlpStateRecord> states;
    std::u16string servedOrdered;  // the manager's loaded table
};

class StatLampMgrPythonPeer : public ManagerFixture {
protected:
    Observed observe() {
        Observed o;
        o.led = led();
        const LampState now = lamp();
        o.mode = now.mode;
        o.reason = now.reason;
        EXPECT_EQ(ReadAvailableRules(o.rules), SlpStatus::Done);
        EXPECT_EQ(LoadOrderedList(o.ordered), SlpStatus::Done);
        EXPECT_EQ(ReadStateList(o.states), SlpStatus::Done);
        RawClient c(port_);
        o.servedOrdered = c.text(C::getOrderedRuleList);
        return o;
    }
    static std::u16string value(const char16_t* rule, const char16_t* v) {
        return std::u16string(u"<Rule ApplicationName=\"App\" RuleName=\"") + rule + u"\" Value=\"" + v + u"\"/>";
    }
};

TEST_F(StatLampMgrPythonPeer, HostileFramesLeaveTheServerServingAndTheLightAndStoreUnchanged) {
    TVR_REQUIRE_PROGRAMS("python3");
    ASSERT_EQ(AddRule(rule(u"App", u"A")), SlpStatus::Done);
    ASSERT_EQ(AddRule(rule(u"App", u"B")), SlpStatus::Done);
    ASSERT_EQ(StoreStateList({{u"Off", u"0"}, {u"Busy", u"5"}, {u"Done", u"255"}}), SlpStatus::Done);
    ASSERT_EQ(StoreOrderedList({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u""), rule(u"App", u"B"),
                                state(u"Done", u"")}),
              SlpStatus::Done);
    startManager();
    ASSERT_TRUE(trapSet());  // the first evaluation's
    // A light that is neither the first nor off, so that a reset would show.
    {
        RawClient c(port_);
        ASSERT_EQ(c.number(C::setRuleValue, value(u"A", u"TRUE")), 0);
    }
    ASSERT_TRUE(trapSet());
    const Observed before = observe();
    ASSERT_EQ(before.led, "blink 500000 5000000");
    ASSERT_EQ(before.mode, 2u);

    plat::testing::PeerProcess peer(pythonPath(), {HOSTILE_PEER_SCRIPT, std::to_string(port_)});
    ASSERT_TRUE(peer.started());
    const std::string report = peer.readAll(90000);
    EXPECT_EQ(peer.wait(10000), 0) << report;

    EXPECT_TRUE(manager_->poll() == false) << "the manager ended with " << manager_->exitCode();
    const Observed after = observe();
    EXPECT_EQ(after.led, before.led);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.reason, before.reason);
    EXPECT_EQ(after.rules, before.rules);
    EXPECT_EQ(after.ordered, before.ordered);
    EXPECT_EQ(after.states, before.states);
    EXPECT_EQ(after.servedOrdered, before.servedOrdered);
    EXPECT_FALSE(trapSet()) << "the light changed while the peer ran";

    // A well-formed request is served all the way to the light.
    RawClient c(port_);
    EXPECT_EQ(c.number(C::setRuleValue, value(u"B", u"TRUE")), 0);
    EXPECT_EQ(lamp().mode, 3u);
    EXPECT_EQ(led(), "on");
    EXPECT_TRUE(trapSet());
}

}  // namespace
}  // namespace tvr::statuslight::test
