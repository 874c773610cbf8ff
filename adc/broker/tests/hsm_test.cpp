// The machine framework on small test machines: the order of posts,
// transitions, entries and exits; the queue limit; the ERROR event.
#include "broker_fixture.h"

#include "Hsm.h"

#include "tvr/platform/seh.h"

#include <string>
#include <vector>

namespace broker::test {
namespace {

enum : DWORD { E1 = 1, E2 = 2, SELF = 3, TRANS_POST = 4, THROW = 5, BURST = 6, COUNT = 7, DESCEND = 8 };
const EventDescriptor kE1{E1, u"E1"}, kE2{E2, u"E2"}, kSelf{SELF, u"SELF"}, kTransPost{TRANS_POST, u"TRANS_POST"},
    kThrow{THROW, u"THROW"}, kBurst{BURST, u"BURST"}, kCount{COUNT, u"COUNT"}, kDescend{DESCEND, u"DESCEND"};

class TestMachine;
TestMachine& self(CHsm& m);

int topHandler(CHsm& m, DWORD e, HsmArg a);
int sHandler(CHsm& m, DWORD e, HsmArg a);
int tHandler(CHsm& m, DWORD e, HsmArg a);
void enterS(CHsm& m);
void exitS(CHsm& m);
void enterT(CHsm& m);
void exitT(CHsm& m);
void enterU(CHsm& m);
void initT(CHsm& m);

extern const StateDescriptor kTop, kS, kT, kU;
void initTop(CHsm& m) { m.Transition(&kS); }
const StateDescriptor kTop{nullptr, topHandler, nullptr, initTop, nullptr, u"Top"};
const StateDescriptor kS{&kTop, sHandler, enterS, nullptr, exitS, u"S"};
const StateDescriptor kT{&kTop, tHandler, enterT, initT, exitT, u"T"};
const StateDescriptor kU{&kT, nullptr, enterU, nullptr, nullptr, u"U"};

class TestMachine : public CHsm {
public:
    TestMachine(std::vector<std::string>* trace, bool* deleted, bool handleError = false)
        : CHsm(&kTop, true, u"Test"), trace_(trace), deleted_(deleted), handleError_(handleError) {}
    ~TestMachine() override {
        if (deleted_ != nullptr) *deleted_ = true;
    }
    void note(const std::string& s) { trace_->push_back(s); }
    std::vector<std::string>* trace_;
    bool* deleted_;
    bool handleError_;
    bool descend_ = false;
    std::vector<HsmArg> counted;
};

TestMachine& self(CHsm& m) { return static_cast<TestMachine&>(m); }

int topHandler(CHsm& m, DWORD e, HsmArg a) {
    if (e == COUNT) {
        self(m).counted.push_back(a);
        return 0;
    }
    if (e == kHsmErrorEvent.id && self(m).handleError_) {
        self(m).note("ERROR " + std::to_string(a));
        return 0;
    }
    return 1;
}
int sHandler(CHsm& m, DWORD e, HsmArg) {
    TestMachine& t = self(m);
    switch (e) {
        case E1:
            t.note("E1 begin");
            m.Post(&kE2, 0);
            t.note("E1 end");
            return 0;
        case E2: t.note("E2"); return 0;
        case SELF: m.Transition(&kS); return 0;
        case TRANS_POST:
            m.Transition(&kT);
            t.note("posted");
            m.Post(&kE2, 0);
            return 0;
        case DESCEND:
            t.descend_ = true;
            m.Transition(&kT);
            return 0;
        case THROW: RaiseException(0xC0DE0001, 0, 0, nullptr);
        case BURST:
            for (HsmArg i = 0; i < 4097; ++i) m.Post(&kCount, i);
            return 0;
        default: return 1;
    }
}
int tHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != E2) return 1;
    self(m).note("E2 in T");
    return 0;
}
void enterS(CHsm& m) { self(m).note("enter S"); }
void exitS(CHsm& m) { self(m).note("exit S"); }
void enterT(CHsm& m) { self(m).note("enter T"); }
void exitT(CHsm& m) { self(m).note("exit T"); }
void enterU(CHsm& m) { self(m).note("enter U"); }
void initT(CHsm& m) {
    if (self(m).descend_) m.Transition(&kU);
}

class Machines : public BrokerLogFixture {
protected:
    void TearDown() override {
        HsmShutdown();
        BrokerLogFixture::TearDown();
    }
    // Starts a machine and forgets what its start traced.
    TestMachine* start(bool handleError = false) {
        auto* m = new TestMachine(&trace, &deleted, handleError);
        HsmLockGuard held;
        m->Start();
        trace.clear();
        return m;
    }
    static void post(CHsm* m, const EventDescriptor& e, HsmArg a = 0) {
        HsmLockGuard held;
        m->Post(&e, a);
    }
    static void end(CHsm* m) {
        HsmLockGuard held;
        m->Transition(nullptr);
        delete m;
    }
    std::vector<std::string> trace;
    bool deleted = false;
};

using Trace = std::vector<std::string>;

TEST_F(Machines, StartEntersTheTopsInitialTarget) {
    auto* m = new TestMachine(&trace, &deleted);
    {
        HsmLockGuard held;
        m->Start();
        EXPECT_EQ(m->current(), &kS);
        EXPECT_EQ(m->logCode(), 0x41600000u);
    }
    EXPECT_EQ(trace, Trace({"enter S"}));
    end(m);
}

// The order of entries, exits and posts, one table row per event.
TEST_F(Machines, PostsTransitionsAndActionsRunInOrder) {
    struct Case {
        const EventDescriptor* event;
        Trace expected;
        const StateDescriptor* ends;
    };
    const Case cases[] = {
        // An own post is dispatched after the current event, from the same drain.
        {&kE1, {"E1 begin", "E1 end", "E2"}, &kS},
        // A self-transition exits and re-enters the state.
        {&kSelf, {"exit S", "enter S"}, &kS},
        // Exits before the post returns, entries after the handler, the post last.
        {&kTransPost, {"exit S", "posted", "enter T", "E2 in T"}, &kT},
        // An initial-transition action descends without leaving its state.
        {&kDescend, {"exit S", "enter T", "enter U"}, &kU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event->name, c.event->name + 3));
        TestMachine* m = start();
        post(m, *c.event);
        EXPECT_EQ(trace, c.expected);
        EXPECT_EQ(m->current(), c.ends);
        end(m);
    }
}

TEST_F(Machines, UnhandledEventIsLoggedAndKeepsTheState) {
    TestMachine* m = start();
    post(m, kE2);  // S handles E2; T's event reaches no state in S
    const EventDescriptor unknown{99, u"UNKNOWN"};
    post(m, unknown);
    EXPECT_TRUE(logged("CHsm Test state S has no handler for the event"));
    EXPECT_EQ(m->current(), &kS);
    end(m);
}

TEST_F(Machines, TheQueueHoldsAtMost4096EventsInOrder) {
    passFacilities(false);  // no record per post
    TestMachine* m = start();
    post(m, kBurst);
    ASSERT_EQ(m->counted.size(), 4096u);
    for (HsmArg i = 0; i < 4096; ++i) ASSERT_EQ(m->counted[i], i);
    EXPECT_TRUE(logged("CHsm event storm, discarding COUNT sent to Test"));
    // The nodes are kept: a second burst allocates nothing and loses the same one.
    m->counted.clear();
    post(m, kBurst);
    EXPECT_EQ(m->counted.size(), 4096u);
    end(m);
}

TEST_F(Machines, AnExceptionBecomesTheErrorEvent) {
    // Unhandled ERROR: the machine is terminated (exits run) and deleted.
    TestMachine* m = start();
    post(m, kThrow);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(trace, Trace({"exit S"}));
    EXPECT_TRUE(logged("CHsm Test terminated"));

    // Handled ERROR: the machine lives on with the exception code.
    deleted = false;
    m = start(true);
    post(m, kThrow);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(trace, Trace({"ERROR " + std::to_string(0xC0DE0001)}));
    end(m);
}

}  // namespace
}  // namespace broker::test
