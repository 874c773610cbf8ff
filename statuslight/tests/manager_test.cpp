// StatLampMgr as a process: the rules drive the simulated status lamp and
// the shared memory, requests over TCP, hostile frames, start and stop.
#include "manager_fixture.h"

#include "tvr/platform/device_clock.h"

namespace tvr::statuslight::test {
namespace {

using C = StatLampCommand;

// Each test writes the store before it starts the manager, because the ordered list is read only
// at a start. It then sends requests through a RawClient and reads the outcome in three places:
// the shared memory with lamp(), the simulated lamp with led() and the change signal with
// trapSet(). trapSet() needs the handles that lamp() opens, which startManager() has already done.
// By default it also resets the event, so each check uses up one change and lets the manager
// publish the next without waiting.
class StatLampMgr : public ManagerFixture {
protected:
    // Rules A and B, states Off 0, Busy 5, Done 255, Bad 300 and the ordered
    // list given.
    void storeRules(const std::vector<SlpRuleRecord>& ordered) {
        ASSERT_EQ(AddRule(rule(u"App", u"A")), SlpStatus::Done);
        ASSERT_EQ(AddRule(rule(u"App", u"B")), SlpStatus::Done);
        ASSERT_EQ(StoreStateList({{u"Off", u"0"}, {u"Busy", u"5"}, {u"Done", u"255"}, {u"Bad", u"300"}}),
                  SlpStatus::Done);
        // Stored last, since it names the rules and states above; through the manager, a list
        // naming an unknown rule is answered 7.
        ASSERT_EQ(StoreOrderedList(ordered), SlpStatus::Done);
    }
    // The arguments go into the XML unescaped, so a caller passes entities and UTF-8 itself. extra
    // holds whole attributes, such as Reason="second".
    static std::u16string value(const char* rule, const char* v, const char* extra = "") {
        return std::u16string(u"<Rule ApplicationName=\"App\" RuleName=\"") + str::fromUtf8(rule) + u"\" Value=\"" + str::fromUtf8(v) +
               u"\" " + str::fromUtf8(extra) + u"/>";
    }
};

TEST_F(StatLampMgr, TheOrderedListChoosesTheLight) {
    // The results below fit a walk down this list that keeps the last state passed and stops at
    // the first FALSE rule. With both rules FALSE that is Off (0, mode 1), with A TRUE it is Busy
    // (5, mode 2), and with both TRUE it is Done (255, mode 3).
    storeRules({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u""), rule(u"App", u"B"), state(u"Done", u"")});
    startManager();
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_EQ(lamp().reason, "Initial evaluation");
    EXPECT_EQ(led(), "off");
    // Uses up the first evaluation's signal, so that the first step below sees only its own.
    ASSERT_TRUE(trapSet());
    RawClient c(port_);
    // The steps build on each other. Lower-case "true" is answered 9 and the unknown rule Z 7, and
    // both leave light and reason alone. The two UTF-8 bytes C3 A9 must reach the shared memory as
    // the single byte E9. In the last step B is still TRUE, yet A FALSE gives Off, and an empty
    // Reason replaces the text with an empty one instead of the default.
    const struct {
        const char* rule;
        const char* value;
        const char* extra;
        long answer;
        std::uint32_t mode;
        std::string led;
        std::string reason;
    } steps[] = {
        {"A", "TRUE", "", 0, 2, "blink 500000 5000000", "App A evaluates to TRUE"},
        {"A", "true", "", 9, 2, "blink 500000 5000000", "App A evaluates to TRUE"},
        {"Z", "TRUE", "", 7, 2, "blink 500000 5000000", "App A evaluates to TRUE"},
        {"B", "TRUE", "Reason=\"all done &amp; \xC3\xA9\"", 0, 3, "on", "all done & \xE9"},
        {"A", "FALSE", "Reason=\"\"", 0, 1, "off", ""},
    };
    // The answer comes only after the change is published, so the shared memory and the lamp can
    // be read at once. The trap must be set exactly for the steps answered 0.
    for (const auto& s : steps) {
        EXPECT_EQ(c.number(C::setRuleValue, value(s.rule, s.value, s.extra)), s.answer) << s.rule << s.value;
        const LampState now = lamp();
        EXPECT_EQ(now.mode, s.mode) << s.rule << s.value;
        EXPECT_EQ(now.reason, s.reason) << s.rule << s.value;
        EXPECT_EQ(led(), s.led) << s.rule << s.value;
        EXPECT_EQ(trapSet(), s.answer == 0) << s.rule << s.value;
    }
    // Only the loaded table changed, not the stored value.
    EXPECT_EQ(text(slp(u"AvailableRules\\App\\B"), u"Value"), u"FALSE");
}

TEST_F(StatLampMgr, AnInvalidLightAndAnUnchangedLightLeaveTheSharedMemory) {
    // The list ends in Bad, whose light value 300 can be stored but not shown.
    storeRules({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u""), rule(u"App", u"B"), state(u"Bad", u"")});
    startManager();
    ASSERT_TRUE(trapSet());
    RawClient c(port_);
    ASSERT_EQ(c.number(C::setRuleValue, value("A", "TRUE")), 0);
    // Without this reset the signal of A's change would still be there for the next check, which
    // expects none.
    ASSERT_TRUE(trapSet());
    // B FALSE keeps the light at 5: no second change.
    ASSERT_EQ(c.number(C::setRuleValue, value("B", "FALSE", "Reason=\"second\"")), 0);
    EXPECT_FALSE(trapSet());
    // The reason belongs to the published light, so the text "second" is dropped along with the
    // change that did not happen.
    EXPECT_EQ(lamp().reason, "App A evaluates to TRUE");
    // B TRUE reaches the light 300: refused, nothing changes.
    ASSERT_EQ(c.number(C::setRuleValue, value("B", "TRUE", "Reason=\"third\"")), 0);
    // The answer 0 says that the rule took its value, not that the light changed.
    EXPECT_FALSE(trapSet());
    EXPECT_EQ(lamp().mode, 2u);
    EXPECT_EQ(lamp().reason, "App A evaluates to TRUE");
    EXPECT_EQ(led(), "blink 500000 5000000");
}

TEST_F(StatLampMgr, WithoutAnOrderedListTheLightIsOffAndRuleValuesAnswerSeven) {
    // Nothing is stored beforehand; the manager must still publish a light and serve empty lists.
    startManager();
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_EQ(lamp().reason, "No ordered rules");
    RawClient c(port_);
    EXPECT_EQ(c.number(C::setRuleValue, value("A", "TRUE")), 7);
    EXPECT_EQ(c.text(C::getStateList), std::u16string(kXmlDeclaration) + u"<StateList></StateList>");
    EXPECT_EQ(c.text(C::getOrderedRuleList), std::u16string(kXmlDeclaration) + u"<RuleList></RuleList>");
}

TEST_F(StatLampMgr, RequestsChangeTheStore) {
    startManager();
    RawClient c(port_);
    // The order matters: the second addRule is a duplicate only because of the first, and the
    // ordered list names rule A and state On from earlier steps. The answers are 5 for a
    // duplicate, 6 for a rule type that does not fit, 7 for an unknown rule, 9 for a backslash in
    // the name and 1 for text that does not parse.
    const struct {
        C command;
        std::u16string xml;
        long answer;
    } steps[] = {
        {C::addRule, u"<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>", 0},
        {C::addRule, u"<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>", 5},
        {C::addRule, u"<Rule ApplicationName=\"App\" RuleName=\"S\" RuleType=\"StateChange\"/>", 6},
        {C::addRule, u"<Rule ApplicationName=\"App\" RuleName=\"a\\b\" RuleType=\"BOOLEAN\"/>", 9},
        {C::addRule, u"not xml", 1},
        {C::setStateList,
         u"<StateList><State StateName=\"On\" LightValue=\"255\"/><State StateName=\"Off\" LightValue=\"0\"/></StateList>", 0},
        {C::setOrderedRuleList,
         u"<RuleList><Rule ApplicationName=\"SystemLight\" RuleName=\"Off\" RuleType=\"StateChange\"/>"
         u"<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\"/>"
         u"<Rule ApplicationName=\"SystemLight\" RuleName=\"On\" RuleType=\"StateChange\"/></RuleList>", 0},
        {C::setOrderedRuleList, u"<RuleList><Rule ApplicationName=\"App\" RuleName=\"Never\" RuleType=\"BOOLEAN\"/></RuleList>", 7},
        {C::setOrderedRuleList, u"<RuleList><Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"INT\"/></RuleList>", 6},
        {C::removeRule, u"<Rule ApplicationName=\"App\" RuleName=\"Gone\"/>", 7},
    };
    for (const auto& s : steps) EXPECT_EQ(c.number(s.command, s.xml), s.answer) << str::toUtf8(s.xml);
    EXPECT_NE(c.text(C::getAllAvailableRules).find(u"<Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\" />"),
              std::u16string::npos);
    // The states were sent as On, Off and come back as Off, On. Unlike the ordered list, they are
    // served without a restart.
    EXPECT_EQ(c.text(C::getStateList),
              std::u16string(kXmlDeclaration) + u"<StateList><State StateName=\"Off\" LightValue=\"0\" />"
                                                u"<State StateName=\"On\" LightValue=\"255\" /></StateList>");
    // The new ordered list takes effect at the next start.
    EXPECT_EQ(c.text(C::getOrderedRuleList), std::u16string(kXmlDeclaration) + u"<RuleList></RuleList>");
    // stopManager() also drops the reader's handles, so lamp() opens the new process's objects.
    // The old connection ended with the old process, hence a second client.
    stopManager();
    startManager();
    RawClient again(port_);
    // The list was sent without light values; the 255 is filled in from the state list when the
    // manager loads it.
    EXPECT_NE(again.text(C::getOrderedRuleList).find(u"RuleName=\"On\" RuleType=\"StateChange\" Value=\"255\""),
              std::u16string::npos);
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_TRUE(trapSet());
    EXPECT_EQ(again.number(C::setRuleValue, value("A", "TRUE")), 0);
    EXPECT_EQ(lamp().mode, 3u);
}

// Frames no client should send: the connection is closed or the frame is
// passed over, and the server keeps serving with the light and store as
// they were.
TEST_F(StatLampMgr, HostileFramesNeverStopTheServer) {
    storeRules({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u"")});
    startManager();
    // Six bytes, high byte first: four of length, then two of command. The length counts the
    // command and the body but not itself, so a four-byte body has length 2 + 4.
    auto header = [](std::uint32_t length, std::uint16_t command) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                         static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                         static_cast<std::uint8_t>(command >> 8), static_cast<std::uint8_t>(command)};
    };
    // Lengths 0 and 1 cannot hold the command, and 3 leaves a single body byte, half a UTF-16
    // unit. The last two must be refused from the header alone, as no body follows.
    const struct {
        const char* what;
        std::uint32_t length;
    } closing[] = {{"length 0", 0}, {"length 1", 1}, {"length 3", 3}, {"length 0xFFFFFFFF", 0xFFFFFFFFu},
                   {"length 1 MiB", 1u << 20}};
    for (const auto& h : closing) {
        RawClient bad(port_);
        ASSERT_TRUE(bad.sendBytes(header(h.length, 4)));
        EXPECT_TRUE(bad.closedByServer()) << h.what;
    }
    // A header then silence, and 70 connections at once, while another
    // client is served.
    RawClient stalled(port_);
    // Announces 0x1000 = 4096 bytes, of which only the command and two body bytes are sent; the
    // connection then stays open to the end of the test.
    ASSERT_TRUE(stalled.sendBytes({0, 0, 0x10, 0, 0, 4, '<', 0}));
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 70; ++i) crowd.push_back(std::make_unique<RawClient>(port_));
    crowd.resize(10);  // the rest close; room for the served client again
    // Gives the server time to notice the 60 closed connections before the next client arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawClient good(port_);
    // Command 8: no answer, and the next request is served.
    ASSERT_TRUE(good.sendBytes(encodeFrame(8, utf16Bytes(u"<x/>"))));
    EXPECT_FALSE(good.answer(300).has_value());
    // In low-byte-first UTF-16 the body is D800 003C, a high surrogate without its partner. It is
    // answered 1, like any text that does not parse, and the connection stays usable.
    auto odd = header(2 + 4, 0);
    odd.insert(odd.end(), {0x00, 0xD8, 0x3C, 0x00});
    ASSERT_TRUE(good.sendBytes(odd));
    auto oddAnswer = good.answer();
    ASSERT_TRUE(oddAnswer.has_value());
    EXPECT_EQ(std::string(oddAnswer->body.begin(), oddAnswer->body.end()), "1");
    EXPECT_EQ(good.number(C::setRuleValue, value("Nope", "TRUE")), 7);
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_EQ(led(), "off");
    std::vector<SlpRuleRecord> rules;
    EXPECT_EQ(ReadAvailableRules(rules), SlpStatus::Done);
    EXPECT_EQ(rules.size(), 2u);
}

TEST_F(StatLampMgr, PingsAreAnsweredAndASecondManagerLeavesTheFirstAlone) {
    storeRules({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u"")});
    startManager();
    ASSERT_TRUE(trapSet());
    HANDLE ping = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"StatLampShMemPingEvent");
    HANDLE response = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"StatLampShMemPingRespEvent");
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(response, nullptr);
    // The state-manager thread is busy: a change waits on the trap event
    // that this reader has not reset.
    RawClient c(port_);
    ASSERT_EQ(c.number(C::setRuleValue, value("A", "TRUE")), 0);
    // Looks without resetting, so the next change finds the trap still set and has to wait.
    ASSERT_TRUE(trapSet(false));
    // Sent without reading the answer, which cannot come before the trap is reset. lamp() is
    // avoided here too, because the manager holds the access mutex while it waits.
    ASSERT_TRUE(c.sendRequest(C::setRuleValue, value("A", "FALSE")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SetEvent(ping);
    EXPECT_EQ(WaitForSingleObject(response, 5000), WAIT_OBJECT_0);
    ResetEvent(trap_);
    // The limit lies above the ten seconds the manager may wait, twenty looks of 500 ms.
    ASSERT_TRUE(c.answer(15000).has_value());
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_TRUE(trapSet());

    // A second manager must exit with 1 and leave the first one's shared memory and port working.
    plat::testing::PeerProcess second(program(), {});
    EXPECT_EQ(second.wait(10000), 1);
    EXPECT_EQ(lamp().mode, 1u);
    EXPECT_EQ(c.number(C::setRuleValue, value("A", "TRUE")), 0);
    EXPECT_EQ(lamp().mode, 2u);
    CloseHandle(ping);
    CloseHandle(response);
}

TEST_F(StatLampMgr, AReaderThatNeverResetsTheTrapHoldsAChangeForTwentyLooksHalfASecondApart) {
    storeRules({state(u"Off", u""), rule(u"App", u"A"), state(u"Done", u"")});
    startManager();
    // The first evaluation set the trap; this reader never resets it.
    ASSERT_TRUE(trapSet(false));
    HANDLE access = OpenMutexW(SYNCHRONIZE, FALSE, u"StatLampShMemAccessMutex");
    ASSERT_NE(access, nullptr);
    // Device time now moves only by advance(), from 0 to 20 x 500 = 10000 at the end.
    plat::DeviceTestClock clock(0);
    const auto managerPid = static_cast<DWORD>(manager_->pid());
    // Bounded in real time: until the manager sleeps its full 500 ms.
    auto managerLooksAgainIn500 = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // A full 500 ms remaining marks a wait that has just begun. A wait already advanced
            // has less left, so each look is counted once and no advance comes before the manager
            // sleeps.
            for (const auto& s : clock.sleepers())
                if (s.pid == managerPid && s.timeoutMs == 500 && s.remainingMs == 500) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    RawClient c(port_);
    ASSERT_TRUE(c.sendRequest(C::setRuleValue, value("A", "TRUE")));
    for (int look = 1; look <= 20; ++look) {
        ASSERT_TRUE(managerLooksAgainIn500()) << "look " << look;
        // The manager holds the access mutex while it waits, and has not answered.
        EXPECT_EQ(WaitForSingleObject(access, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "look " << look;
        EXPECT_FALSE(c.answer(0).has_value()) << "look " << look;
        clock.advance(500);
    }
    // After the twentieth look it gives up waiting: the change is published.
    const auto answer = c.answer(10000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "0");
    EXPECT_EQ(clock.tick(), 10000u);
    EXPECT_EQ(lamp().mode, 3u);
    EXPECT_EQ(lamp().reason, "App A evaluates to TRUE");
    EXPECT_EQ(led(), "on");
    EXPECT_TRUE(trapSet(false));
    CloseHandle(access);
}

TEST_F(StatLampMgr, AStoredListOfMoreThanTwentyEntriesLoadsItsFirstTwenty) {
    std::vector<SlpRuleRecord> ordered;
    // Eleven pairs make 22 entries, two more than the manager loads.
    for (int i = 0; i < 11; ++i) {
        ordered.push_back(state(u"Off", u""));
        ordered.push_back(rule(u"App", u"A"));
    }
    storeRules(ordered);
    startManager();
    RawClient c(port_);
    const std::u16string list = c.text(C::getOrderedRuleList);
    std::size_t rules = 0;
    // The space in "<Rule " keeps the enclosing <RuleList> from being counted. State entries are
    // served as Rule elements too, so they count.
    for (std::size_t at = list.find(u"<Rule "); at != std::u16string::npos; at = list.find(u"<Rule ", at + 1)) ++rules;
    EXPECT_EQ(rules, 20u);
}

TEST_F(StatLampMgr, TheSwitchStopsItInEitherCase) {
    startManager();
    // The fixture stops with -S; this covers the lower-case form.
    plat::testing::PeerProcess stop(program(), {"-s"});
    EXPECT_EQ(stop.wait(10000), 0);
    EXPECT_EQ(manager_->wait(10000), 0);
    // With no process left here, TearDown does not try to stop the manager again.
    manager_.reset();
}

}  // namespace
}  // namespace tvr::statuslight::test
