// The state-machine framework: dispatch, transitions, the queues and the
// process-wide lock.
#include "Hsm.h"
#include "HostThread.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

// Runs hierarchical state machines: an event goes to the current state's handler and climbs
// through the parents until one returns 0. Transition exits the old states at once, while the new
// ones are entered after the handler returns. A machine with its own subscriber queues events for
// its host thread; the others share one process queue, which the outermost Post or Start drains
// before returning. Machines take no lock themselves, so callers hold it around these calls. A
// self-deleting machine may be gone when Post or Start returns.
const EventDescriptor kHsmErrorEvent = {0xFFFFFFFF, u"ERROR"};

namespace {

// Not recursive: a thread that already holds it must not lock it again.
std::mutex g_lock;
// Relaxed order is enough, because a thread compares the value only with its own id, which no
// other thread stores.
std::atomic<std::thread::id> g_owner{};
bool g_dispatching = false;  // only with the lock held
EventQueue* g_queue = nullptr;

EventQueue& processQueue() {
    if (g_queue == nullptr) g_queue = new EventQueue;
    return *g_queue;
}

const char16_t* nameOf(const StateDescriptor* s) { return s != nullptr ? s->name : u"(none)"; }

// The exception's code for the ERROR event's argument.
DWORD logException() {
    // Rethrows the exception in flight, so this may be called only from inside a catch block.
    // Exceptions that carry no code of their own are reported with this one.
    DWORD code = 0xC0000001;
    try {
        throw;
    } catch (const tvr::plat::StructuredException& e) {
        code = e.code();
        TVRLogEvent(code, static_cast<DWORD>(e.parameter(0)), static_cast<DWORD>(e.parameter(1)));
    } catch (...) {
        TVRLogEvent(code, 0, 0);
    }
    return code;
}

}  // namespace

void HsmLock() {
    g_lock.lock();
    g_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void HsmUnlock() {
    // Cleared while the lock is still held; afterwards it could wipe out the id of the next owner.
    g_owner.store(std::thread::id(), std::memory_order_relaxed);
    g_lock.unlock();
}

bool HsmLockHeldByMe() { return g_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void HsmShutdown() {
    delete g_queue;
    g_queue = nullptr;
}

// ---- EventQueue ----

bool EventQueue::Append(CHsm* machine, const EventDescriptor* event, HsmArg argument) {
    // Nodes before cursor_ hold events, and cursor_ is the first free one. The first append to a
    // new queue allocates A, fills first_ and moves the cursor to A. After a drain the cursor is
    // back at first_ and the chain is reused without allocating.
    if (cursor_->next == nullptr) {
        // Delivered nodes become free only when the drain ends, so a machine that keeps posting to
        // itself while handling events reaches this limit too.
        if (allocated_ >= kEventQueueLimit) {
            TVRLogString(kHsmError, "CHsm event storm, discarding %ls sent to %ls\n", event->name, machine->name());
            return false;
        }
        EventNode* node = new (std::nothrow) EventNode;
        if (node == nullptr) {
            TVRLogString(kHsmError, "CHsm allocation error, discarding %ls sent to %ls\n", event->name,
                         machine->name());
            return false;
        }
        cursor_->next = node;
        ++allocated_;
    }
    // The cursor node takes the event; the next node becomes the cursor, so
    // that the last node allocated stays free for the next append.
    cursor_->machine = machine;
    cursor_->event = event;
    cursor_->argument = argument;
    cursor_ = cursor_->next;
    return true;
}

// Compares with cursor_ afresh on each turn, so events appended by the handlers are delivered in
// the same pass, in order.
void EventQueue::Drain() {
    for (EventNode* node = &first_; node != cursor_;) {
        CHsm* machine = node->machine;
        const EventDescriptor* event = node->event;
        const HsmArg argument = node->argument;
        // Node fields are copied and the node is left behind before Dispatch, which may append
        // events or destroy the machine.
        node->machine = nullptr;
        node = node->next;
        if (machine != nullptr) machine->Dispatch(event, argument);
    }
    cursor_ = &first_;
}

// Entries are blanked, not unlinked, because this can run in the middle of a Drain, which skips
// those without a machine.
void EventQueue::Forget(const CHsm* machine) {
    for (EventNode* node = &first_; node != cursor_; node = node->next)
        if (node->machine == machine) node->machine = nullptr;
}

void EventQueue::FreeNodes() {
    // first_ is part of the queue object, so freeing begins with its successor.
    for (EventNode* node = first_.next; node != nullptr;) {
        EventNode* next = node->next;
        delete node;
        node = next;
    }
    first_.next = nullptr;
    cursor_ = &first_;
    allocated_ = 0;
}

// ---- CHsm ----

CHsm::CHsm(const StateDescriptor* top, bool selfDelete, const char16_t* name, DWORD facility, bool threaded)
    : top_(top), pending_(top), selfDelete_(selfDelete), facility_(facility) {
    SetName(name);
    if (threaded) subscriber_ = new CHsmSubscriber(this);
}

CHsm::~CHsm() {
    if (subscriber_ != nullptr) {
        // Its host may be inside this queue's Drain right now, with the machine being destroyed by
        // its own handler; hence the subscriber is cut off here and deleted later.
        subscriber_->queue_.Forget(this);
        subscriber_->machine_ = nullptr;
        subscriber_->initial_ = nullptr;
        if (subscriber_->host() == nullptr) {
            delete subscriber_;  // never attached: nobody else holds it
        } else {
            subscriber_->Signal();  // its host deletes it at the next wake
        }
    } else if (g_queue != nullptr) {
        g_queue->Forget(this);
    }
}

void CHsm::SetName(const char16_t* name) {
    std::size_t i = 0;
    for (; name != nullptr && name[i] != 0 && i + 1 < std::size(name_); ++i) name_[i] = name[i];
    name_[i] = 0;
}

void CHsm::Post(const EventDescriptor* event, HsmArg argument) {
    if (subscriber_ != nullptr) {
        TVRLogString(logCode_, "CHsm %ls scheduled to receive %ls\n", name_, event->name);
        if (subscriber_->queue_.Append(this, event, argument)) subscriber_->Signal();
        return;
    }
    // A handler's post waits until the running handler and its transition are complete, so no
    // machine is re-entered halfway through a step.
    if (g_dispatching) {
        TVRLogString(logCode_, "CHsm %ls scheduled to receive %ls\n", name_, event->name);
        processQueue().Append(this, event, argument);
        return;
    }
    EventQueue& queue = processQueue();
    queue.Reset();
    g_dispatching = true;
    // The machine may delete itself in here; the lines below use only the local queue reference
    // and the global flag.
    Dispatch(event, argument);
    queue.Drain();
    g_dispatching = false;
}

void CHsm::Start() {
    // Facility 0x160 gives 0x4160 shifted by 16, that is 0x41600000.
    logCode_ = ((facility_ & 0xFFF) | 0x4000) << 16;
    if (current_ != nullptr) TVRLogString(kHsmWarning, "CHsm %ls WARNING: bad OnStart()\n", name_);
    // Raised so that events posted by entry actions wait until the starting state is reached. If a
    // dispatch is already under way, its own drain delivers them.
    const bool raised = subscriber_ == nullptr && !g_dispatching;
    if (raised) {
        processQueue().Reset();
        g_dispatching = true;
    }
    // After a Terminate nothing is pending, so a restart begins at the top state again.
    if (pending_ == nullptr) pending_ = top_;
    // A false result means that the machine may be deleted, so its members must not be read.
    if (enterPending()) TVRLogString(logCode_, "CHsm %ls started in state %ls\n", name_, nameOf(current_));
    if (raised) {
        processQueue().Drain();
        g_dispatching = false;
    }
}

void CHsm::Dispatch(const EventDescriptor* event, HsmArg argument) {
    TVRLogString(logCode_, "CHsm %ls.DoEvent(%ls)\n", name_, event->name);
    deliver(event, argument, event == &kHsmErrorEvent);
}

// Returns false when the caller must not touch the machine any more. An exception is turned into
// one ERROR event with the exception's code as argument; if ERROR itself throws or finds no
// handler, the machine is terminated, so the recursion goes one level deep.
bool CHsm::deliver(const EventDescriptor* event, HsmArg argument, bool isError) {
    int handled = 1;
    try {
        for (const StateDescriptor* s = current_; s != nullptr && handled != 0; s = s->parent)
            if (s->handler != nullptr) handled = s->handler(*this, event->id, argument);
    } catch (...) {
        const DWORD code = logException();
        if (isError) {  // an exception while handling ERROR ends the machine
            Terminate();
            finish();
            return false;
        }
        TVRLogString(logCode_, "CHsm %ls.DoEvent(%ls)\n", name_, kHsmErrorEvent.name);
        return deliver(&kHsmErrorEvent, code, true);
    }
    if (handled == 0) return afterHandled();
    if (isError) {
        Terminate();
        finish();
        return false;
    }
    TVRLogString(logCode_, "CHsm %ls state %ls has no handler for the event\n", name_, nameOf(current_));
    return true;
}

bool CHsm::afterHandled() {
    // A pending state means the handler called Transition; no pending and no current state means
    // it called Terminate.
    if (pending_ != nullptr) return enterPending();
    if (current_ != nullptr) {
        TVRLogString(logCode_, "CHsm %ls state %ls handled the event\n", name_, current_->name);
        return true;
    }
    // Read before finish, which may delete this object.
    const bool lives = !selfDelete_;
    finish();
    return lives;
}

void CHsm::finish() {
    if (selfDelete_) delete this;
}

// The search for the common ancestor begins at the parent of the current state, so the current
// state is exited even when the target is itself or lies below it. With Top > A > A1 and Top > B,
// going from A1 to B exits A1 and A and stops at Top; B is entered later. Going from A to A1 exits
// A, then enters A and A1.
void CHsm::Transition(const StateDescriptor* target) {
    if (target == nullptr) {
        Terminate();
        return;
    }
    pending_ = target;
    if (inInitial_) return;  // descend: nothing to exit
    const StateDescriptor* common = nullptr;
    if (current_ != nullptr)
        for (const StateDescriptor* a = current_->parent; a != nullptr && common == nullptr; a = a->parent)
            for (const StateDescriptor* t = target; t != nullptr; t = t->parent)
                if (t == a) {
                    common = a;
                    break;
                }
    const StateDescriptor* left = current_;
    exitTo(common);
    TVRLogString(logCode_, "CHsm %ls %ls -> %ls\n", name_, nameOf(left), target->name);
    current_ = common;
}

// Exits innermost first. current_ moves up only after the exit action, which therefore still sees
// its own state as current; the ancestor itself stays entered.
void CHsm::exitTo(const StateDescriptor* ancestor) {
    while (current_ != nullptr && current_ != ancestor) {
        const StateDescriptor* s = current_;
        if (s->exit != nullptr) {
            TVRLogString(logCode_, "CHsm %ls state %ls exit\n", name_, s->name);
            s->exit(*this);
        }
        current_ = s->parent;
    }
}

void CHsm::Terminate() {
    exitTo(nullptr);
    TVRLogString(logCode_, "CHsm %ls terminated\n", name_);
    current_ = nullptr;
    // Cleared after the exits, so that a transition requested by an exit action is dropped as
    // well.
    pending_ = nullptr;
}

bool CHsm::enterPending() {
    // Each turn enters one target; another follows if an entry or initial action asked for a
    // further transition.
    while (pending_ != nullptr) {
        const StateDescriptor* path[kHsmMaxDepth + 2];
        int n = 0;
        const StateDescriptor* s = pending_;
        // Collected from the target upwards and entered in reverse. With Top current and A1
        // pending, path is {A1, A}, so A is entered before A1. If the target is already current,
        // the path is empty and only its initial action runs.
        for (; s != nullptr && s != current_ && n < kHsmMaxDepth + 2; s = s->parent) path[n++] = s;
        if (s != current_) {
            TVRLogString(kHsmWarning, "CHsm %ls WARNING: bad state entry\n", name_);
        }
        const StateDescriptor* target = pending_;
        // Cleared before the entry actions, so that a value found afterwards must come from one of
        // them.
        pending_ = nullptr;
        bool moved = false;
        for (int i = n - 1; i >= 0; --i) {
            current_ = path[i];
            if (path[i]->entry != nullptr) {
                TVRLogString(logCode_, "CHsm %ls state %ls entry\n", name_, path[i]->name);
                try {
                    path[i]->entry(*this);
                } catch (...) {
                    const DWORD code = logException();
                    // The state that failed counts as not entered: its exit action will not run,
                    // and ERROR goes to its parent first.
                    current_ = path[i]->parent;
                    pending_ = nullptr;
                    return deliver(&kHsmErrorEvent, code, true);
                }
            }
            if (pending_ != nullptr || current_ != path[i]) {  // the entry moved on
                moved = true;
                break;
            }
        }
        if (moved) {
            // With nothing pending, the entry action terminated the machine, and the check after
            // the loop finishes it.
            if (pending_ != nullptr) continue;
            break;
        }
        current_ = target;
        if (target->initial != nullptr) {
            // While this is set, Transition only records the substate to descend to and exits
            // nothing.
            inInitial_ = true;
            try {
                target->initial(*this);
            } catch (...) {
                inInitial_ = false;
                logException();
                // Unlike a failed entry, a failed initial action sends no ERROR event but ends the
                // machine at once.
                Terminate();
                finish();
                return false;
            }
            inInitial_ = false;
        }
    }
    if (current_ == nullptr) {
        const bool lives = !selfDelete_;
        finish();
        return lives;
    }
    return true;
}

void CHsm::Attach(CHostThread* host, const EventDescriptor* initial) {
    if (subscriber_ == nullptr) return;
    // Set before the subscriber is handed over, and used once. Events queued before the attach are
    // drained ahead of it. Machines without a subscriber ignore the call.
    subscriber_->initial_ = initial;
    host->AddSubscriber(subscriber_);
    // Once admitted, its first Notify queues the initial event.
    subscriber_->Signal();
}
