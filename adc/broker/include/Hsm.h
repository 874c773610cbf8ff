// Hierarchical state machines of the label broker. Machines exchange
// numbered events; handlers run to completion under one process-wide lock.
// Plain machines share one process-wide event queue; threaded machines have
// a queue of their own that the host thread holding their subscriber drains.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>

class CHsm;
class CHostThread;
class CHsmSubscriber;

// Events: ids are unique only within the family of one machine class.
struct EventDescriptor {
    DWORD id;
    const char16_t* name;
};

// The framework's own event: a handler or an action raised an exception.
extern const EventDescriptor kHsmErrorEvent;  // "ERROR", 0xFFFFFFFF

// The argument of an event: a number or a pointer (device, request, mailbox).
using HsmArg = std::uintptr_t;

// Returns 0 when it handled the event.
using HsmHandler = int (*)(CHsm& machine, DWORD event, HsmArg argument);
using HsmAction = void (*)(CHsm& machine);

struct StateDescriptor {
    const StateDescriptor* parent;  // none for the top state
    HsmHandler handler;
    HsmAction entry;
    HsmAction initial;  // may set a new pending target with Transition
    HsmAction exit;
    const char16_t* name;
};

// Machines never have more than this many states between a state and a
// target below it.
inline constexpr int kHsmMaxDepth = 18;
// A queue holds at most this many pending events.
inline constexpr std::size_t kEventQueueLimit = 4096;

inline constexpr DWORD kHsmWarning = 0x815F0000;
inline constexpr DWORD kHsmError = 0xC15F0000;

// The process-wide state-machine lock. Every Start, Post, handler and
// Notify runs with it held. Not recursive.
void HsmLock();
void HsmUnlock();
bool HsmLockHeldByMe();
// Frees the process-wide queue's nodes (at process end).
void HsmShutdown();

class HsmLockGuard {
public:
    HsmLockGuard() { HsmLock(); }
    ~HsmLockGuard() { HsmUnlock(); }
    HsmLockGuard(const HsmLockGuard&) = delete;
    HsmLockGuard& operator=(const HsmLockGuard&) = delete;
};

// Releases the held lock for a call that may block, and takes it again.
class HsmUnlockGuard {
public:
    HsmUnlockGuard() { HsmUnlock(); }
    ~HsmUnlockGuard() { HsmLock(); }
    HsmUnlockGuard(const HsmUnlockGuard&) = delete;
    HsmUnlockGuard& operator=(const HsmUnlockGuard&) = delete;
};

struct EventNode {
    EventNode* next = nullptr;
    CHsm* machine = nullptr;  // cleared when the machine is destroyed before delivery
    const EventDescriptor* event = nullptr;
    HsmArg argument = 0;
};

// A linked list of recycled nodes; the queue record is its own first node.
class EventQueue {
public:
    EventQueue() = default;
    ~EventQueue() { FreeNodes(); }
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // False when the event was discarded (storm or no memory), logged.
    bool Append(CHsm* machine, const EventDescriptor* event, HsmArg argument);
    // Dispatches every stored event in order, also those appended meanwhile;
    // the cursor returns to the first node.
    void Drain();
    void Reset() { cursor_ = &first_; }
    bool Empty() const { return cursor_ == &first_; }
    // Clears the machine from every event still waiting for it.
    void Forget(const CHsm* machine);
    void FreeNodes();
    std::size_t allocated() const { return allocated_; }

private:
    EventNode first_;
    EventNode* cursor_ = &first_;
    std::size_t allocated_ = 0;  // beyond first_
};

class CHsm {
public:
    // Threaded machines get a CHsmSubscriber and their own queue.
    CHsm(const StateDescriptor* top, bool selfDelete, const char16_t* name, DWORD facility = 0x160,
         bool threaded = false);
    virtual ~CHsm();
    CHsm(const CHsm&) = delete;
    CHsm& operator=(const CHsm&) = delete;

    virtual void Post(const EventDescriptor* event, HsmArg argument);

    void Start();
    // Inside a handler or action. In an initial-transition action it only
    // sets the target to descend into. A null target terminates.
    void Transition(const StateDescriptor* target);
    void Terminate();

    // Threaded machines: hand the subscriber to host and queue the initial
    // event (none: null) once it is admitted there.
    void Attach(CHostThread* host, const EventDescriptor* initial);

    const StateDescriptor* current() const { return current_; }
    const char16_t* name() const { return name_; }
    void SetName(const char16_t* name);
    DWORD logCode() const { return logCode_; }
    bool threaded() const { return subscriber_ != nullptr; }
    CHsmSubscriber* subscriber() const { return subscriber_; }

    // Delivers one event now (the drains call it).
    void Dispatch(const EventDescriptor* event, HsmArg argument);

private:
    friend class CHsmSubscriber;
    // Runs the handlers for event; returns false when the machine was deleted.
    bool deliver(const EventDescriptor* event, HsmArg argument, bool isError);
    bool afterHandled();
    // False when the machine was deleted.
    bool enterPending();
    void exitTo(const StateDescriptor* ancestor);
    void finish();  // terminated: delete when self-deleting

    const StateDescriptor* top_;
    const StateDescriptor* current_ = nullptr;
    const StateDescriptor* pending_ = nullptr;
    bool selfDelete_;
    bool inInitial_ = false;
    DWORD facility_;
    DWORD logCode_ = 0;
    char16_t name_[48] = {};
    CHsmSubscriber* subscriber_ = nullptr;
};
