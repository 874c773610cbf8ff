// Kernel objects shared between real processes of one device root.
#include "object_test_support.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

using namespace objtest;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// Base for the tests that talk to peer processes. Members are built in order of declaration, so
// the root is in place before the event is created and is torn down after it.
class CrossProcess : public ::testing::Test {
protected:
    ScopedDeviceRoot root;
    // Auto-reset: a successful wait clears it, so one event can serve several peers in turn, as in
    // the loop over the kinds.
    Handle ready{CreateEventW(nullptr, FALSE, FALSE, u"PeerReady")};

    void awaitReady() { ASSERT_EQ(WaitForSingleObject(ready.get(), kBound), WAIT_OBJECT_0); }
};

// These words go into the peer's command line as well as to createByKind, so both sides must know
// the same spellings.
const char16_t* const kObjectKinds[] = {u"event", u"mutex", u"semaphore", u"mapping"};

// Anything that is not one of the first three words is created as a mapping. When the peer got
// there first, its object is returned and the sizes and initial states given here have no effect.
HANDLE createByKind(std::u16string_view kind, LPCWSTR name) {
    if (kind == u"event") return CreateEventW(nullptr, TRUE, FALSE, name);
    if (kind == u"mutex") return CreateMutexW(nullptr, FALSE, name);
    if (kind == u"semaphore") return CreateSemaphoreW(nullptr, 0, 10, name);
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
}

}  // namespace

TEST_F(CrossProcess, EachKindIsCreatedInOneProcessAndOpenedInTheOther) {
    for (const char16_t* kind : kObjectKinds) {
        SCOPED_TRACE(tvr::str::toUtf8(kind));
        const std::u16string k = kind;
        // The peer creates, this process finds it there.
        Peer creator = startPeer(u"create " + k + u" Obj_" + k + u" PeerReady");
        awaitReady();
        // The peer sets its event only after creating the object, so this call is sure to come
        // second and must report that the name was taken.
        Handle mine(createByKind(k, (u"Obj_" + k).c_str()));
        ASSERT_TRUE(mine);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        // This process creates, a peer opens; another kind's name fails there.
        Handle own(createByKind(k, (u"Own_" + k).c_str()));
        // The peer's exit code is 0 when the open worked and its last error otherwise. The handle
        // above stays open meanwhile, which keeps the object alive.
        EXPECT_EQ(exitCodeOf(startPeer(u"open " + k + u" Own_" + k)), 0u);
        EXPECT_EQ(exitCodeOf(startPeer(u"open " + k + u" Missing_" + k)), ERROR_FILE_NOT_FOUND);
        const std::u16string other = k == u"event" ? u"mutex" : u"event";
        // The name exists but belongs to another kind, which is a different answer from a name
        // that is not there at all.
        EXPECT_EQ(exitCodeOf(startPeer(u"open " + other + u" Own_" + k)), ERROR_INVALID_HANDLE);
        // The creator would otherwise sit in its bounded wait long after its part is done.
        TerminateProcess(creator.process.get(), 1);
    }
}

TEST_F(CrossProcess, SignalsCrossProcesses) {
    Handle sem(CreateSemaphoreW(nullptr, 0, 2, u"Tokens"));
    Peer taker = startPeer(u"sem-take Tokens");
    // The release must come after the peer has gone to sleep; otherwise the peer would find the
    // count ready and no wake across processes would be tested.
    ASSERT_TRUE(processInWait(taker.pid));
    EXPECT_TRUE(ReleaseSemaphore(sem.get(), 1, nullptr));
    EXPECT_EQ(exitCodeOf(taker), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);  // the peer took the one

    // TRUE makes this thread the first owner, so the peer has to wait until the release.
    Handle m(CreateMutexW(nullptr, TRUE, u"Held"));
    Peer waiter = startPeer(u"wait-mutex Held");
    ASSERT_TRUE(processInWait(waiter.pid));
    EXPECT_TRUE(ReleaseMutex(m.get()));
    EXPECT_EQ(exitCodeOf(waiter), WAIT_OBJECT_0);
}

TEST_F(CrossProcess, AKilledMutexOwnerGivesTheNextWaiterTheAbandonedAnswer) {
    Peer owner = startPeer(u"hold-mutex Lock PeerReady");
    awaitReady();
    Handle m(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Lock"));
    ASSERT_TRUE(m);
    // The timeout shows that the peer really owns the mutex before it is killed.
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_TIMEOUT);
    // A waiter already asleep is woken by the owner's death.
    Peer next = startPeer(u"wait-mutex Lock");
    ASSERT_TRUE(processInWait(next.pid));
    // SIGKILL cannot be caught, so the owner gets no chance to release anything itself.
    ASSERT_EQ(::kill(static_cast<pid_t>(owner.pid), SIGKILL), 0);
    EXPECT_EQ(exitCodeOf(next), WAIT_ABANDONED);
    // The peer ended holding it in turn: abandoned again, to this process.
    EXPECT_EQ(WaitForSingleObject(m.get(), kBound), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m.get()));
    // Releasing the mutex clears the abandoned state, so the next wait gets the ordinary answer.
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(m.get());
}

TEST_F(CrossProcess, AMappingDisappearsWhenItsLastHolderIsKilled) {
    Peer holder = startPeer(u"create mapping Board PeerReady");
    awaitReady();
    {
        // The inner block closes this handle before the kill. Left open, it would keep the mapping
        // alive and the peer would not be the last holder.
        Handle seen(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Board"));
        ASSERT_TRUE(seen);
        EXPECT_EQ(tvr::plat::mappingSize(seen.get()), 8192u);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
    // kill only sends the signal; the name may be checked only once the process has ended.
    ASSERT_EQ(WaitForSingleObject(holder.process.get(), kBound), WAIT_OBJECT_0);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Board"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Success instead of ERROR_ALREADY_EXISTS, and a size of 100 instead of the peer's 8192, show
    // a new mapping and not the old one found again.
    Handle fresh(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, u"Board"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(tvr::plat::mappingSize(fresh.get()), 100u);
}

TEST_F(CrossProcess, AnAutoResetEventWakesExactlyOneOfSeveralWaiters) {
    Handle wake(CreateEventW(nullptr, FALSE, FALSE, u"Wake"));
    // Manual-reset, so one SetEvent lets go all the peers that are still waiting.
    Handle finish(CreateEventW(nullptr, TRUE, FALSE, u"Finish"));
    std::vector<Peer> peers;
    std::vector<HANDLE> processes;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(startPeer(u"race Wake Finish"));
        processes.push_back(peers.back().process.get());
    }
    for (const Peer& p : peers) ASSERT_TRUE(processInWait(p.pid));
    SetEvent(wake.get());
    // The result is the index of a peer that has ended, 0 to 3; a timeout or failure is a far
    // larger number. Waiting for it before setting the second event makes sure that the first one
    // did wake somebody.
    const DWORD first = WaitForMultipleObjects(4, processes.data(), FALSE, kBound);
    ASSERT_LT(first, 4u);
    SetEvent(finish.get());
    ASSERT_EQ(WaitForMultipleObjects(4, processes.data(), TRUE, kBound), WAIT_OBJECT_0);
    int woken = 0;
    for (const Peer& p : peers) {
        DWORD code = 0;
        GetExitCodeProcess(p.process.get(), &code);
        // A peer exits with the index of the event that released it: 0 for Wake, 1 for Finish.
        EXPECT_TRUE(code == WAIT_OBJECT_0 || code == WAIT_OBJECT_0 + 1) << code;
        woken += code == WAIT_OBJECT_0 ? 1 : 0;
    }
    EXPECT_EQ(woken, 1);
    // The waiter that was woken used up the signal, so the event is unset again.
    EXPECT_EQ(WaitForSingleObject(wake.get(), 0), WAIT_TIMEOUT);
}

TEST_F(CrossProcess, PulsesReachWaitersInOtherProcesses) {
    for (BOOL manualReset : {TRUE, FALSE}) {
        SCOPED_TRACE(manualReset);
        // The handles of the first pass are closed and its peers have ended by now, so the same
        // name gives a new event with the other reset mode.
        Handle pulsed(CreateEventW(nullptr, manualReset, FALSE, u"Pulsed"));
        Handle finish(CreateEventW(nullptr, TRUE, FALSE, u"PulseFinish"));
        Peer a = startPeer(u"race Pulsed PulseFinish");
        Peer b = startPeer(u"race Pulsed PulseFinish");
        ASSERT_TRUE(processInWait(a.pid));
        ASSERT_TRUE(processInWait(b.pid));
        // A pulse reaches only those already waiting and leaves the event unset, which is why both
        // peers are checked to be asleep first.
        EXPECT_TRUE(PulseEvent(pulsed.get()));
        HANDLE both[2] = {a.process.get(), b.process.get()};
        ASSERT_LT(WaitForMultipleObjects(2, both, FALSE, kBound), 2u);
        SetEvent(finish.get());
        const DWORD released = (exitCodeOf(a) == WAIT_OBJECT_0 ? 1u : 0u) + (exitCodeOf(b) == WAIT_OBJECT_0 ? 1u : 0u);
        // A manual-reset event lets go everyone waiting at the pulse, an auto-reset one just a
        // single waiter; the other peer then leaves through the finish event and exits with 1.
        EXPECT_EQ(released, manualReset ? 2u : 1u);
        EXPECT_EQ(WaitForSingleObject(pulsed.get(), 0), WAIT_TIMEOUT);
    }
}

TEST_F(CrossProcess, InterlockedOperationsOnASharedMappingAddUp) {
    Handle m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Counter"));
    auto* word = static_cast<volatile LONG*>(MapViewOfFile(m.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(word, nullptr);
    std::vector<Peer> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(startPeer(u"add Counter 20000"));
    // This process counts along with the three peers: 4 x 20000 = 80000. A single lost update
    // would make the total smaller.
    for (int i = 0; i < 20000; ++i) InterlockedIncrement(word);
    // Collecting the exit codes also waits for the peers, so the word is read only after the last
    // increment.
    for (const Peer& p : peers) EXPECT_EQ(exitCodeOf(p), 0u);
    EXPECT_EQ(*word, 80000);
    UnmapViewOfFile(const_cast<LONG*>(word));
}

TEST_F(CrossProcess, ANamedMutexExcludesAcrossProcesses) {
    Handle mtx(CreateMutexW(nullptr, FALSE, u"Guard"));
    // Both objects exist before the peers start, because the peers only open them by name.
    Handle m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Guarded"));
    auto* word = static_cast<volatile LONG*>(MapViewOfFile(m.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(word, nullptr);
    std::vector<Peer> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(startPeer(u"lock-add Guard Guarded 3000"));
    for (int i = 0; i < 3000; ++i) {
        // Only the plain answer will do: WAIT_ABANDONED would mean that a peer died inside its
        // locked section.
        ASSERT_EQ(WaitForSingleObject(mtx.get(), kBound), WAIT_OBJECT_0);
        *word = *word + 1;  // not atomic: only the mutex keeps the count right
        ReleaseMutex(mtx.get());
    }
    for (const Peer& p : peers) EXPECT_EQ(exitCodeOf(p), 0u);
    EXPECT_EQ(*word, 12000);
    UnmapViewOfFile(const_cast<LONG*>(word));
}

TEST_F(CrossProcess, WaitsOnAnotherProcessEndWhenItEnds) {
    Peer blocker = startPeer(u"block");
    // A second handle, made from the process id, to be compared with the one that came from
    // starting the peer.
    Handle byId(OpenProcess(SYNCHRONIZE, FALSE, blocker.pid));
    ASSERT_TRUE(byId);
    EXPECT_EQ(WaitForSingleObject(byId.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(blocker.process.get(), 30), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(byId.get(), &code));
    // While the process runs, asking for its exit code succeeds and gives this placeholder.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(blocker.process.get(), 42));
    // The end is requested through one handle and seen through the other.
    EXPECT_EQ(WaitForSingleObject(byId.get(), kBound), WAIT_OBJECT_0);
    EXPECT_EQ(exitCodeOf(blocker), 42u);
    EXPECT_TRUE(GetExitCodeProcess(byId.get(), &code));
    EXPECT_EQ(code, 42u);  // same process object: same code
}
