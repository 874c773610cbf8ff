// Events, mutexes, semaphores and waits within one process.
#include "object_test_support.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace objtest;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// GoogleTest builds a new fixture for each test, so root exists before the body runs and outlives
// the handles and workers that are locals of the body.
class Sync : public ::testing::Test {
protected:
    ScopedDeviceRoot root;
};

// The kinds of object that share one set of names: a name held by one kind cannot be created or
// opened as another while it lives.
enum class Kind { Event, Mutex, Semaphore, Mapping };

// Gives each kind a plain starting state: an unset manual-reset event, an unowned mutex, a
// semaphore at 0 of 5, and a 4096-byte mapping with no file behind it. Nothing runs after the
// create call, so the caller can read its last error.
HANDLE createKind(Kind kind, LPCWSTR name) {
    switch (kind) {
    case Kind::Event: return CreateEventW(nullptr, TRUE, FALSE, name);
    case Kind::Mutex: return CreateMutexW(nullptr, FALSE, name);
    case Kind::Semaphore: return CreateSemaphoreW(nullptr, 0, 5, name);
    case Kind::Mapping: return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    }
    return nullptr;
}

// Passes the name on unchecked, so that a null name reaches the open call itself and its error can
// be tested.
HANDLE openKind(Kind kind, LPCWSTR name) {
    switch (kind) {
    case Kind::Event: return OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    case Kind::Mutex: return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    case Kind::Semaphore: return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name);
    case Kind::Mapping: return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    }
    return nullptr;
}

// The loops over kinds run through this list, so a new enumerator is tested there once it is added
// here as well.
constexpr Kind kKinds[] = {Kind::Event, Kind::Mutex, Kind::Semaphore, Kind::Mapping};

// A thread that runs `body` and ends with its result.
struct Worker {
    // Run on the new thread through the Worker's address, so it has to be in place before the
    // thread starts and stay until it ends.
    std::function<DWORD()> body;
    Handle thread;
    // The id under which threadInWait and threadCpuTicks look the thread up.
    DWORD tid = 0;

    // The thread starts in the constructor body, after all members are initialized; started from
    // the initializer list, its id would be overwritten by the later tid = 0. The thread keeps
    // this pointer, so a Worker must not move while it runs, and a growing list has to hold
    // Workers through unique_ptr.
    explicit Worker(std::function<DWORD()> b) : body(std::move(b)) {
        thread = Handle(CreateThread(
            nullptr, 0, [](void* p) { return static_cast<Worker*>(p)->body(); }, this, 0, &tid));
    }
    // Members are destroyed after this wait, so the thread gets its chance to finish with body
    // first. Locals that body refers to should be declared before the Worker, since they are then
    // destroyed after it. After result() the wait returns at once, because an ended thread's
    // handle stays signaled.
    ~Worker() { WaitForSingleObject(thread.get(), kBound); }
    // May be called more than once, as waiting on an ended thread takes nothing from its handle. A
    // thread that is still running after kBound is recorded as a failure, and the code returned is
    // then not the body's result.
    DWORD result() {
        EXPECT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(thread.get(), &code);
        return code;
    }
};

// The processor time a thread of this process has used, in clock ticks.
long threadCpuTicks(DWORD tid) {
    // The device thread id is used directly as the host's thread id in the proc path.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so splitting starts after the last closing one. The 2 skips that parenthesis
    // and the space behind it, which makes the first word read field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int field = 3; field <= 15 && fields >> f; ++field)
        if (field == 14 || field == 15) ticks += std::stol(f);  // utime, stime
    return ticks;
}

}  // namespace

// Each kind takes the same name in turn. That works because the three handles close at the end of
// every pass, which frees the name for the next kind.
TEST_F(Sync, NamedObjectsCreateOrOpenWithTheAlreadyExistedAnswer) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        Handle first(createKind(kind, u"Shared"));
        ASSERT_TRUE(first);
        // A create that makes a new object must also clear the last error, since a caller tells
        // new from existing by that value alone.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        Handle second(createKind(kind, u"Shared"));
        ASSERT_TRUE(second);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        Handle opened(openKind(kind, u"Shared"));
        EXPECT_TRUE(opened);
        // Both handles lead to one object, yet each is a value of its own and is closed on its
        // own.
        EXPECT_NE(first.get(), second.get());
    }
}

TEST_F(Sync, BadNamesAndHandlesGiveThePlatformsErrors) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, u"Taken"));
    ASSERT_TRUE(event);
    // Event is left out here, because creating it again under its own name would succeed with
    // ERROR_ALREADY_EXISTS.
    for (Kind kind : {Kind::Mutex, Kind::Semaphore, Kind::Mapping}) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(createKind(kind, u"Taken"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(openKind(kind, u"Taken"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    for (Kind kind : kKinds) {
        EXPECT_EQ(openKind(kind, u"NoSuchObject"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(openKind(kind, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // One character past the limit: a name of 260 is accepted in
    // NamesAreCaseSensitiveAndMayHoldAnyCharacter.
    const std::u16string tooLong(261, u'x');
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    // Calls of one kind on a handle of another, and closed handles.
    EXPECT_FALSE(ReleaseMutex(event.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseSemaphore(event.get(), 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Kept as a raw HANDLE, because the test closes it by hand and goes on using the stale value.
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Three handles, from create, open and duplicate, hold one event. Closing the first two must leave
// it working, and closing the third must end it and free the name.
TEST_F(Sync, ANameIsFreeAgainOnceEveryHolderHasClosed) {
    HANDLE a = CreateEventW(nullptr, TRUE, TRUE, u"Transient");
    HANDLE b = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Transient");
    ASSERT_NE(b, nullptr);
    HANDLE c = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), b, GetCurrentProcess(), &c, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(a);
    CloseHandle(b);
    // The event was created set and is manual-reset, so this wait succeeds without changing it.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);  // still alive through the duplicate
    CloseHandle(c);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Transient"), nullptr);
    // Another kind is created on purpose: had the event survived, this would fail with
    // ERROR_INVALID_HANDLE rather than open it.
    Handle fresh(CreateSemaphoreW(nullptr, 1, 1, u"Transient"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(Sync, ManualAndAutoResetEvents) {
    // The null name and the real one run the same steps, so unnamed and named events are held to
    // the same answers.
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"Ev"}) {
        Handle manual(CreateEventW(nullptr, TRUE, FALSE, name));
        EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);
        SetEvent(manual.get());
        EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
        ResetEvent(manual.get());
        EXPECT_EQ(WaitForSingleObject(manual.get(), 20), WAIT_TIMEOUT);
        // Closes the manual-reset event before the next create. With the name still held, that
        // create would open the old event and ignore the auto-reset and initial-state arguments.
        manual = Handle();

        Handle autoReset(CreateEventW(nullptr, FALSE, TRUE, name));
        // The event starts set; the first wait takes that signal and the second finds nothing.
        EXPECT_EQ(WaitForSingleObject(autoReset.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(autoReset.get(), 0), WAIT_TIMEOUT);
        EXPECT_TRUE(EventModify(autoReset.get(), EVENT_SET));
        EXPECT_EQ(WaitForSingleObject(autoReset.get(), kBound), WAIT_OBJECT_0);
        // 7 is not an event action, so the call must refuse it and say why.
        EXPECT_FALSE(EventModify(autoReset.get(), 7));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

        // An infinite wait, on a thread the test can abandon if it never returns.
        HANDLE h = autoReset.get();
        Worker forever([h] { return WaitForSingleObject(h, INFINITE); });
        // The set has to come after the thread is asleep; otherwise the wait could return at once
        // and the wake-up would go untested.
        ASSERT_TRUE(threadInWait(forever.tid));
        SetEvent(h);
        EXPECT_EQ(forever.result(), WAIT_OBJECT_0);
        // The waiter consumed the one signal, so nothing is left for this thread.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    }
}

TEST_F(Sync, PulseReleasesTheWaitersOfTheMomentAndLeavesTheEventUnset) {
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"Pulsed"}) {
        for (BOOL manualReset : {TRUE, FALSE}) {
            SCOPED_TRACE(manualReset);
            Handle event(CreateEventW(nullptr, manualReset, FALSE, name));
            HANDLE h = event.get();
            // Held by pointer, so that growth of the vector leaves each Worker at the address its
            // thread uses.
            std::vector<std::unique_ptr<Worker>> workers;
            for (int i = 0; i < 3; ++i)
                workers.push_back(std::make_unique<Worker>([h] { return WaitForSingleObject(h, kBound); }));
            // A pulse is not remembered, so a thread that began its wait after it would sleep on
            // until its time-out. All three must be waiting first.
            for (auto& w : workers) ASSERT_TRUE(threadInWait(w->tid));
            const int rounds = manualReset ? 1 : 3;  // an auto-reset pulse releases one waiter
            std::vector<HANDLE> threads;
            for (auto& w : workers) threads.push_back(w->thread.get());
            for (int r = 0; r < rounds; ++r) {
                EXPECT_TRUE(PulseEvent(h));
                // Waits for any of the threads to end, which is how a released waiter shows
                // itself. WAIT_OBJECT_0 is 0, so the result doubles as an index into threads.
                const DWORD first =
                    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), FALSE, kBound);
                ASSERT_LT(first, threads.size());
                if (!manualReset) {
                    // The released thread's handle is done; no other was released.
                    threads.erase(threads.begin() + first);
                    // With auto reset the list shrinks from 3 to 2 to 1 to none, and a wait on no
                    // handles would fail rather than time out.
                    if (!threads.empty()) {
                        // A zero time-out asks whether a second thread has ended as well, without
                        // waiting for one.
                        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), FALSE, 0),
                                  WAIT_TIMEOUT);
                    }
                }
            }
            for (auto& w : workers) EXPECT_EQ(w->result(), WAIT_OBJECT_0);
            // The pulse reset the event as it released the waiters, so a later wait finds it
            // unset.
            EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
        }
    }
}

TEST_F(Sync, MutexIsRecursiveForItsOwnerOnly) {
    // Created with this thread as the owner, so the mutex is already held once; the wait below
    // makes it twice.
    Handle m(CreateMutexW(nullptr, TRUE, u"Rec"));
    ASSERT_TRUE(m);
    HANDLE h = m.get();
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    {
        // A foreign thread can neither take nor release the mutex. The last error is read on that
        // same thread, right after the failed release, and 1 reports that all three checks held.
        Worker other([h] {
            const DWORD r = WaitForSingleObject(h, 0);
            return r == WAIT_TIMEOUT && !ReleaseMutex(h) && GetLastError() == ERROR_NOT_OWNER ? 1u : 0u;
        });
        EXPECT_EQ(other.result(), 1u);
    }
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(ReleaseMutex(h));
    // Two holds were given back above, so this third release comes from a thread that no longer
    // owns the mutex.
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // Proves the mutex really is free for others. The thread releases it before ending, so the
    // mutex is not left abandoned.
    Worker taker([h] {
        const DWORD r = WaitForSingleObject(h, kBound);
        ReleaseMutex(h);
        return r;
    });
    EXPECT_EQ(taker.result(), WAIT_OBJECT_0);
}

TEST_F(Sync, AThreadEndingWithAMutexAbandonsIt) {
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"Abandoned"}) {
        Handle m(CreateMutexW(nullptr, FALSE, name));
        HANDLE h = m.get();
        // The thread returns without a release, so its end leaves the mutex abandoned.
        Worker owner([h] { return WaitForSingleObject(h, kBound); });
        EXPECT_EQ(owner.result(), WAIT_OBJECT_0);
        // WAIT_ABANDONED still hands over ownership, which is why the release after it succeeds.
        EXPECT_EQ(WaitForSingleObject(h, kBound), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // abandoned only once
        EXPECT_TRUE(ReleaseMutex(h));
    }
}

TEST_F(Sync, SemaphoreCountsAndRefusesOverRelease) {
    // Starts at 2 of 3. Two waits bring it to 0, and the release of 2 reports the previous count
    // 0. Another release of 2 would make 4, so it is refused whole and the count stays 2, as the
    // next release of 1 shows by reporting 2.
    Handle s(CreateSemaphoreW(nullptr, 2, 3, u"Sem"));
    ASSERT_TRUE(s);
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s.get(), 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s.get(), 2, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(ReleaseSemaphore(s.get(), 1, &previous));
    EXPECT_EQ(previous, 2);
    // Releasing nothing is a bad argument, not a way to read the count.
    EXPECT_FALSE(ReleaseSemaphore(s.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    struct Bad { LONG initial, maximum; };
    // The maximum must be above zero and the initial count must lie between 0 and the maximum;
    // each pair breaks one of these rules.
    for (const Bad& b : {Bad{0, 0}, Bad{2, 1}, Bad{-1, 4}, Bad{0, -5}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(Sync, WaitForAnyGivesTheLowestSignaledIndexAndWaitForAllNeedsEveryOne) {
    std::vector<Handle> events;
    // The raw values in the array form the wait calls need; events owns the handles and has to
    // outlive every use of them.
    std::vector<HANDLE> hs;
    for (int i = 0; i < 100; ++i) {  // past the device's 64
        events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        hs.push_back(events.back().get());
    }
    EXPECT_EQ(WaitForMultipleObjects(100, hs.data(), FALSE, 0), WAIT_TIMEOUT);
    SetEvent(hs[99]);
    EXPECT_EQ(WaitForMultipleObjects(100, hs.data(), FALSE, kBound), WAIT_OBJECT_0 + 99);
    SetEvent(hs[70]);
    // 99 is still set, since waits do not reset manual-reset events, so two handles are ready and
    // the lower index wins.
    EXPECT_EQ(WaitForMultipleObjects(100, hs.data(), FALSE, kBound), WAIT_OBJECT_0 + 70);
    // Only 2 of the 100 are set, so a wait for all has to time out.
    EXPECT_EQ(WaitForMultipleObjects(100, hs.data(), TRUE, 10), WAIT_TIMEOUT);
    for (HANDLE h : hs) SetEvent(h);
    EXPECT_EQ(WaitForMultipleObjects(100, hs.data(), TRUE, kBound), WAIT_OBJECT_0);

    // A wait for all takes nothing until it can take everything.
    Handle sem(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    Handle autoEv(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE pair[2] = {sem.get(), autoEv.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 10), WAIT_TIMEOUT);
    // The failed wait for both found the semaphore ready and the event unset. If it had taken the
    // semaphore's one count along the way, this wait would time out.
    EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
    ReleaseSemaphore(sem.get(), 1, nullptr);
    Worker waiter([&pair] { return WaitForMultipleObjects(2, pair, TRUE, kBound); });
    // The waiter must be asleep with only half of its pair ready, so that the set below is what
    // completes it.
    ASSERT_TRUE(threadInWait(waiter.tid));
    SetEvent(autoEv.get());
    EXPECT_EQ(waiter.result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);  // both were taken
}

TEST_F(Sync, WaitsMixEveryKindOfHandle) {
    Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    // Owned by the main thread from the start, so it is ready for that thread and for no other.
    // This decides the results below.
    Handle mtx(CreateMutexW(nullptr, TRUE, nullptr));
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE g = gate.get();
    // Kept running by the gate, so that its handle is unsignaled until the test opens it.
    Worker thread([g] { return WaitForSingleObject(g, kBound); });
    Peer process = startPeer(u"exit 0");
    HANDLE hs[] = {ev.get(), sem.get(), mtx.get(), thread.thread.get(), process.process.get()};

    Worker other([&hs] {
        // The mutex belongs to the main thread, so it does not count here.
        DWORD r = WaitForMultipleObjects(4, hs, FALSE, 0);
        // Adding 100 keeps an unexpected early result apart from the index that the second wait
        // returns.
        if (r != WAIT_TIMEOUT) return 100u + r;
        return WaitForMultipleObjects(5, hs, FALSE, kBound);
    });
    EXPECT_EQ(other.result(), WAIT_OBJECT_0 + 4);  // the process ends first
    SetEvent(g);
    ASSERT_EQ(thread.result(), WAIT_OBJECT_0);
    // The ended thread at index 3 is ready too, but the mutex stands at the lower index 2. Taking
    // it adds a second hold, which the release below gives back.
    EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, kBound), WAIT_OBJECT_0 + 2);  // own mutex, recursively
    ReleaseMutex(mtx.get());
    ReleaseSemaphore(sem.get(), 1, nullptr);
    // The semaphore at index 1 now comes before the mutex at 2 and the thread at 3, and the wait
    // takes its single count.
    EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, kBound), WAIT_OBJECT_0 + 1);
    ReleaseMutex(mtx.get());
    // The event was never set and the semaphore's count was just taken, so neither of the first
    // two handles is ready.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);
    // The current process and thread can be waited on, but they are not signaled while they run.
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}

// An event set while a wait slept on its descriptor, and taken or reset
// after that wait left, may keep its descriptor readable: a later wait on
// it still takes nothing, sleeps, and wakes at the next set.
TEST_F(Sync, AnEventTakenAfterItsDescriptorWaiterLeftLetsTheNextWaitSleep) {
    struct Case {
        const char* what;
        BOOL manualReset;
        const char16_t* name;
    };
    const Case cases[] = {
        {"auto reset", FALSE, nullptr},
        {"manual reset", TRUE, nullptr},
        {"named auto reset", FALSE, u"LeftRingAuto"},
        {"named manual reset", TRUE, u"LeftRingManual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle ev(CreateEventW(nullptr, c.manualReset, FALSE, c.name));
        Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE pair[2] = {ev.get(), gate.get()};
        // Sleeps on both descriptors, wakes at the set, cannot have the
        // gate and leaves at its time-out with the event still set.
        Worker leaver([&pair] { return WaitForMultipleObjects(2, pair, TRUE, 300); });
        ASSERT_TRUE(threadInWait(leaver.tid));
        SetEvent(ev.get());
        // The time-out also shows that the event alone did not satisfy the wait for all, so its
        // signal must still be there to clear.
        ASSERT_EQ(leaver.result(), WAIT_TIMEOUT);
        // Clears the signal in the way that fits the event: a reset for manual reset, a wait that
        // takes it for auto reset.
        if (c.manualReset)
            ResetEvent(ev.get());
        else
            ASSERT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);

        // Waits for either handle this time, so a leftover readable descriptor taken for a signal
        // would end it too early.
        Worker next([&pair] { return WaitForMultipleObjects(2, pair, FALSE, kBound); });
        ASSERT_TRUE(threadInWait(next.tid));
        const long before = threadCpuTicks(next.tid);
        Sleep(100);
        EXPECT_LE(threadCpuTicks(next.tid) - before, 1);  // asleep, not spinning on the descriptor
        // The same check from a second thread: a wait that does not sleep must go by the event's
        // state too.
        EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);
        SetEvent(ev.get());
        EXPECT_EQ(next.result(), WAIT_OBJECT_0);
        // The wake-up of next used up the auto-reset event but left the manual-reset one set.
        EXPECT_EQ(WaitForSingleObject(ev.get(), 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
}

// Thread handles are signaled by their descriptor alone and are looked at
// together in a wait on several; events between them keep their places.
TEST_F(Sync, WaitsOnSeveralThreadHandlesKeepTheOrderOfTheHandles) {
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE g = gate.get();
    // The numbers in the worker names are their places in the array below.
    Worker run1([g] { return WaitForSingleObject(g, kBound); });
    Worker ended3([] { return DWORD(0); });
    Worker run4([g] { return WaitForSingleObject(g, kBound); });
    Worker ended5([] { return DWORD(0); });
    // Both threads must have ended before the table is run, as its zero time-outs leave no time
    // for them to finish.
    ASSERT_EQ(ended3.result(), 0u);
    ASSERT_EQ(ended5.result(), 0u);
    std::vector<Handle> events;
    for (int i = 0; i < 3; ++i) events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // 0: event, 1: running thread, 2: event, 3: ended thread, 4: running thread, 5: ended thread, 6: event
    const HANDLE all[] = {events[0].get(), run1.thread.get(), events[1].get(), ended3.thread.get(),
                          run4.thread.get(), ended5.thread.get(), events[2].get()};
    struct Case {
        const char* what;
        std::vector<int> handles;  // indexes into all
        std::vector<int> set;      // events set (indexes into all)
        // Counted by position in this case's own list, not in the full array: with the list 5, 1,
        // 4, 3 the ended thread 5 gives WAIT_OBJECT_0.
        DWORD expected;
    };
    const Case cases[] = {
        {"no event: the first ended thread", {0, 1, 2, 3, 4, 5, 6}, {}, WAIT_OBJECT_0 + 3},
        {"an event before it", {0, 1, 2, 3, 4, 5, 6}, {2}, WAIT_OBJECT_0 + 2},
        {"the first handle", {0, 1, 2, 3, 4, 5, 6}, {0, 6}, WAIT_OBJECT_0},
        {"the last ended thread first in the list", {5, 1, 4, 3}, {}, WAIT_OBJECT_0},
        {"running threads only, an event after them", {1, 4, 6}, {6}, WAIT_OBJECT_0 + 2},
        {"running threads only", {1, 4, 0}, {}, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The events are manual-reset, so whatever the previous case set would otherwise still be
        // set here.
        for (const Handle& e : events) ResetEvent(e.get());
        for (int i : c.set) SetEvent(all[i]);
        std::vector<HANDLE> hs;
        for (int i : c.handles) hs.push_back(all[i]);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), FALSE, 0), c.expected);
    }
    // A sleeping wait on running threads wakes when one of them ends.
    for (const Handle& e : events) ResetEvent(e.get());
    const HANDLE sleeping[] = {events[0].get(), run1.thread.get(), run4.thread.get()};
    Worker waiter([&sleeping] { return WaitForMultipleObjects(3, sleeping, FALSE, kBound); });
    ASSERT_TRUE(threadInWait(waiter.tid));
    // Opens the gate for both running threads, and either may end first, so both of their indexes
    // are accepted below.
    SetEvent(g);
    const DWORD woke = waiter.result();
    EXPECT_TRUE(woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) << woke;
}

TEST_F(Sync, BadWaitArgumentsFail) {
    // Set from the start, so a valid wait returns at once and a failure can come only from the bad
    // argument.
    Handle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    Handle map(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
    HANDLE twice[2] = {ev.get(), ev.get()};
    // A mapping has no signaled state, so it spoils the whole wait even though the event before it
    // is ready.
    HANDLE withMapping[2] = {ev.get(), map.get()};
    struct Case { DWORD count; const HANDLE* handles; BOOL all; DWORD error; };
    const Case cases[] = {
        {0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {2, twice, TRUE, ERROR_INVALID_PARAMETER},  // one object twice in a wait for all
        {2, withMapping, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // fine in a wait for any

    // The one-handle wait takes a path of its own, with the same answers.
    HANDLE closed = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE h : {map.get(), closed, static_cast<HANDLE>(nullptr)}) {
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    // An event call on a mutex or a semaphore, and the other way round.
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle semaphore(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    for (HANDLE h : {mutex.get(), semaphore.get(), map.get()}) {
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The mutex is left out, since a release of an unowned mutex fails with ERROR_NOT_OWNER
    // instead.
    for (HANDLE h : {semaphore.get(), map.get()}) {
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(Sync, ThreadHandlesGiveExitCodesAndStartSuspended) {
    // Static because the thread function must convert to a plain function pointer, which a
    // capturing lambda cannot do. Its one parameter is already used for the 42 that comes back as
    // the exit code.
    static DWORD seenId = 0;
    DWORD tid = 0;
    Handle t(CreateThread(
        nullptr, 0, [](void* p) -> DWORD {
            seenId = GetCurrentThreadId();
            return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
        },
        reinterpret_cast<void*>(std::uintptr_t{42}), CREATE_SUSPENDED, &tid));
    ASSERT_TRUE(t);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t.get(), &code));
    // A suspended thread has not run yet but counts as active, and its handle is unsignaled.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
    // ResumeThread returns the suspend count from before the call, so 1 means that this call let
    // the thread go.
    EXPECT_EQ(ResumeThread(t.get()), 1u);
    EXPECT_EQ(WaitForSingleObject(t.get(), kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seenId, tid);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST_F(Sync, NamesAreCaseSensitiveAndMayHoldAnyCharacter) {
    const std::u16string longName(260, u'n');
    // Differs from longName in its last character only, so the two would meet if names were cut
    // short.
    const std::u16string nearlyLong = std::u16string(259, u'n') + u'm';
    // Holds names that path handling could confuse: a case pair, both slashes, the dot entries,
    // and %41, which is A when percent-decoded.
    const char16_t* const names[] = {u"A", u"a", u"%41", u"a/b", u"a\\b", u"..", u".", u"\u00e9t\u00e9",
                                     longName.c_str(), nearlyLong.c_str()};
    // Keeps every event open, so that two names leading to one object would show up as
    // ERROR_ALREADY_EXISTS.
    std::vector<Handle> held;
    for (const char16_t* name : names) {
        held.emplace_back(CreateEventW(nullptr, TRUE, FALSE, name));
        ASSERT_TRUE(held.back()) << tvr::str::toUtf8(name);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << tvr::str::toUtf8(name);  // no two names meet
    }
    // Index 3 is a/b; opening that name again must reach this very event.
    SetEvent(held[3].get());
    Handle again(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"a/b"));
    EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_OBJECT_0);
}

TEST_F(Sync, AnIdleWaiterSleeps) {
    // A wait for all of 100 events: the gate stays unset while the others
    // are stirred and left set, so the waiter can take nothing and must
    // sleep rather than spin on their wake-ups.
    std::vector<Handle> events;
    std::vector<HANDLE> hs;
    for (int i = 0; i < 100; ++i) {
        const std::u16string name = u"Idle" + tvr::str::fromUtf8(std::to_string(i));
        // Even indexes are manual-reset and odd ones auto-reset; the first 50 are unnamed and the
        // rest named. One wait thus covers all four mixes, with event 0 as the unset gate.
        events.emplace_back(CreateEventW(nullptr, i % 2 == 0, FALSE, i < 50 ? nullptr : name.c_str()));
        hs.push_back(events.back().get());
    }
    HANDLE* all = hs.data();
    Worker waiter([all] { return WaitForMultipleObjects(100, all, TRUE, kBound); });
    ASSERT_TRUE(threadInWait(waiter.tid));
    // Starts at 1 to leave the gate alone. Each event is set, reset and set again, so the waiter
    // is disturbed repeatedly and every event but the gate ends up set.
    for (std::size_t i = 1; i < hs.size(); ++i) {
        SetEvent(hs[i]);
        ResetEvent(hs[i]);
        SetEvent(hs[i]);
    }
    // The stirring may have woken the waiter, so it must be back in its wait before its processor
    // time is measured.
    ASSERT_TRUE(threadInWait(waiter.tid));
    const long before = threadCpuTicks(waiter.tid);
    Sleep(100);
    EXPECT_LE(threadCpuTicks(waiter.tid) - before, 1);  // a spinning waiter burns about 10 ticks here
    SetEvent(hs[0]);
    EXPECT_EQ(waiter.result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hs[1], 0), WAIT_TIMEOUT);  // the wait took the auto-reset ones
    EXPECT_EQ(WaitForSingleObject(hs[2], 0), WAIT_OBJECT_0);
}

TEST_F(Sync, HandOffsBetweenThreadsNeverLoseAWakeUp) {
    // Signals ring a sleeper's descriptor only when the sleeper has counted
    // itself in; a signal racing with a waiter about to sleep must still
    // reach it. Every wait is bounded, so a lost wake-up fails the test.
    struct Case {
        const char16_t* ping;
        const char16_t* pong;
        bool semaphore;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {u"HandPing", u"HandPong", false},
        {nullptr, nullptr, true},
        {u"HandPingS", u"HandPongS", true},
    };
    constexpr int kRounds = 5000;
    for (const Case& c : cases) {
        // Either object holds at most one signal and a wait takes it, so the same ping-pong runs
        // on both.
        auto make = [&](const char16_t* name) {
            return c.semaphore ? Handle(CreateSemaphoreW(nullptr, 0, 1, name))
                               : Handle(CreateEventW(nullptr, FALSE, FALSE, name));
        };
        auto signal = [&](HANDLE h) { return c.semaphore ? ReleaseSemaphore(h, 1, nullptr) : SetEvent(h); };
        Handle ping = make(c.ping), pong = make(c.pong);
        HANDLE pi = ping.get(), po = pong.get();
        // The handles are copied in, while the signal helper is captured by reference; the Worker
        // is declared last, so it is destroyed before the helper.
        Worker echo([&, pi, po] {
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForSingleObject(pi, kBound) != WAIT_OBJECT_0) return DWORD{1};
                signal(po);
            }
            return DWORD{0};
        });
        // Declared outside the loop, so that a failure reports how many rounds passed before the
        // wake-up was lost.
        int done = 0;
        for (; done < kRounds; ++done) {
            signal(pi);
            if (WaitForSingleObject(po, kBound) != WAIT_OBJECT_0) break;
        }
        EXPECT_EQ(done, kRounds) << (c.ping ? "named" : "unnamed") << (c.semaphore ? " semaphore" : " event");
        EXPECT_EQ(echo.result(), 0u);
    }

    // A contended mutex: each release must wake a sleeping taker.
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"HandMutex"}) {
        Handle mutex(CreateMutexW(nullptr, FALSE, name));
        HANDLE m = mutex.get();
        long counter = 0;
        auto body = [m, &counter] {
            for (int i = 0; i < 2000; ++i) {
                if (WaitForSingleObject(m, kBound) != WAIT_OBJECT_0) return DWORD{1};
                // Read and write are separate steps on a plain long, so two threads inside the
                // mutex together could overwrite each other's update. Three threads of 2000 rounds
                // must reach exactly 6000.
                const long seen = counter;
                counter = seen + 1;
                ReleaseMutex(m);
            }
            return DWORD{0};
        };
        {
            Worker a(body), b(body), c(body);
            EXPECT_EQ(a.result(), 0u);
            EXPECT_EQ(b.result(), 0u);
            EXPECT_EQ(c.result(), 0u);
        }
        EXPECT_EQ(counter, 6000);
    }
}
