// Host threads and the subscribers they wait for.
#include "HostThread.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <new>

namespace {

// Each host thread waits on the handles of its subscribers and, when one signals, takes the
// process-wide lock and calls that subscriber's Notify. Slot 0 belongs to the host's own inbox.
// Other threads do not touch the wait list: they queue a subscriber for admission or empty a slot,
// then wake the inbox, and the host thread itself appends and compacts. The remaining subscribers
// turn a handle into state-machine events: a machine's own queue, a named event or the end of a
// process. AddSubscriber and Unlink take no lock, so callers must hold it while the host runs.
constexpr DWORD kInfo = 0x4000, kWarning = 0x8000, kError = 0xC000;

// Truncates to capacity - 1 characters; a null source gives an empty name. The capacity must be at
// least 1, because the terminator is written in every case.
void copyName(char16_t* to, std::size_t capacity, const char16_t* from) {
    std::size_t i = 0;
    for (; from != nullptr && from[i] != 0 && i + 1 < capacity; ++i) to[i] = from[i];
    to[i] = 0;
}

}  // namespace

// ---- CSubscriber ----

CSubscriber::~CSubscriber() { Unlink(); }

// Empties the slot but keeps the vector's size, since the host may be waiting on a list that
// matches it by index. The identity test keeps a stale slot_ from clearing another subscriber's
// entry. A second call does nothing.
void CSubscriber::Unlink() {
    if (host_ != nullptr) {
        if (slot_ >= 0 && slot_ < static_cast<int>(host_->slots_.size()) && host_->slots_[slot_] == this) {
            host_->slots_[slot_] = nullptr;
            // The host still waits on this subscriber's handle, which now
            // signals another host or nobody: wake it, so that it drops the
            // empty slot now instead of at some later event.
            if (this != &host_->inbox_) host_->inbox_.Wake();
        }
        if (admitting_) host_->inbox_.admission_.remove(this);
    }
    host_ = nullptr;
    slot_ = -1;
    admitting_ = false;
}

// ---- CSubscriberInbox ----

CSubscriberInbox::CSubscriberInbox(CHostThread* host) : owner_(host) {
    // Auto-reset and created signalled: the host's first wait returns at once, and Notify admits
    // whatever was added before the thread ran.
    handle_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

CSubscriberInbox::~CSubscriberInbox() {
    // Subscribers still queued are detached, not deleted, so that their later Unlink does not
    // reach into a destroyed list.
    for (CSubscriber* s : admission_) {
        s->host_ = nullptr;
        s->admitting_ = false;
    }
    admission_.clear();
    if (handle_ != nullptr) CloseHandle(handle_);
}

void CSubscriberInbox::Wake() { SetEvent(handle_); }

void CSubscriberInbox::Notify() {
    int added = 0;
    while (!admission_.empty()) {
        CSubscriber* s = admission_.front();
        // The entry leaves the list before its Notify can run, and the front is read afresh each
        // time, so a Notify may itself add or remove subscribers.
        admission_.pop_front();
        s->admitting_ = false;
        if (s->handle_ != nullptr) {
            owner_->append(s);
            if (s->host_ != nullptr) ++added;
        } else {
            // With no handle there is nothing to wait on: the subscriber gets one direct Notify
            // outside any host, and may have deleted itself when that returns.
            s->host_ = nullptr;
            s->Notify();
        }
    }
    if (added > 0) {
        owner_->refreshHandles();
        TVRLogString(owner_->code(kInfo), "CHostThread %ls added %d subscribers, count=%d\n", owner_->name_, added,
                     owner_->count_ - 1);
    }
    // Subscribers that left since the last wake.
    const auto begin = owner_->slots_.begin(), end = begin + owner_->count_;
    if (std::find(begin, end, nullptr) != end) owner_->compact(false);
}

// ---- CHsmSubscriber ----

CHsmSubscriber::CHsmSubscriber(CHsm* machine) : machine_(machine) {
    handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CHsmSubscriber::~CHsmSubscriber() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

void CHsmSubscriber::Signal() { SetEvent(handle_); }

void CHsmSubscriber::Notify() {
    queue_.Drain();
    // Reset after the drain: events that handlers append meanwhile are delivered by the same
    // drain, so their signals are already spent. The lock held by Run keeps other threads from
    // appending in between.
    ResetEvent(handle_);
    if (machine_ != nullptr) {
        if (initial_ != nullptr) {
            const EventDescriptor* initial = initial_;
            initial_ = nullptr;
            // Queued behind the reset, so the new signal makes the host call Notify once more to
            // deliver it.
            if (queue_.Append(machine_, initial, 0)) Signal();
        }
        return;
    }
    // The machine was destroyed, perhaps during the drain above, and left this object for its host
    // to delete.
    Unlink();
    delete this;
}

// ---- CEventSubscriber ----

CEventSubscriber::CEventSubscriber(const char16_t* name, CHsm* owner, const EventDescriptor* event, HsmArg argument)
    : owner_(owner), event_(event), argument_(argument) {
    handle_ = CreateEventW(nullptr, TRUE, FALSE, name);
}

CEventSubscriber::~CEventSubscriber() {
    Unlink();
    if (handle_ != nullptr) CloseHandle(handle_);
}

void CEventSubscriber::Notify() {
    // Reset before posting, so that a signal set while the event is being handled causes another
    // Notify.
    ResetEvent(handle_);
    owner_->Post(event_, argument_);
}

// ---- CProcessMonitor ----

CProcessMonitor::CProcessMonitor(CHsm* owner, const EventDescriptor* terminated)
    : owner_(owner), terminated_(terminated) {}

CProcessMonitor::~CProcessMonitor() { Stop(); }

HRESULT CProcessMonitor::Start(DWORD processId, CHostThread* global) {
    Stop();
    handle_ = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (handle_ == nullptr) {
        TVRLogString(0x41600000, "Cannot monitor processId 0x%08X, error=%d", processId,
                     static_cast<int>(GetLastError()));
        return E_FAIL;
    }
    global->AddSubscriber(this);
    return S_OK;
}

void CProcessMonitor::Stop() {
    Unlink();
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

void CProcessMonitor::Notify() {
    // A process handle stays signalled once the process has ended, so the monitor must leave the
    // host or it would be notified again and again. Stopping before the post also lets the handler
    // restart or delete the monitor, as nothing here touches it afterwards.
    Stop();
    owner_->Post(terminated_, 0);
}

// ---- CHostThread ----

CHostThread::CHostThread(const char16_t* name, DWORD facility) : facility_(facility), inbox_(this) {
    SetName(name);
    slots_.reserve(8);
    append(&inbox_);
    refreshHandles();
}

// If the thread still runs, the caller must not hold the lock: Run takes it after each wait,
// before it looks at stop_, and the join would not end.
CHostThread::~CHostThread() {
    if (thread_.joinable()) {
        stop_ = true;
        inbox_.Wake();
        thread_.join();
    }
    // Subscribers are not destroyed by their host; those whose owner is gone
    // have nobody else to delete them.
    std::vector<CSubscriber*> left;
    // Collected first, because Unlink changes both slots_ and admission_.
    for (int i = 1; i < count_; ++i)
        if (slots_[i] != nullptr) left.push_back(slots_[i]);
    for (CSubscriber* s : inbox_.admission_) left.push_back(s);
    for (CSubscriber* s : left) {
        s->Unlink();
        if (s->Orphaned()) delete s;
    }
    // Turns the Unlink in the inbox's own destructor into a no-op, whatever order the members are
    // destroyed in.
    inbox_.host_ = nullptr;
}

void CHostThread::SetName(const char16_t* name) { copyName(name_, std::size(name_), name); }

void CHostThread::append(CSubscriber* s) {
    try {
        slots_.push_back(s);
    } catch (const std::bad_alloc&) {
        // The subscriber stays outside every host; its owner sees no events.
        TVRLogString(code(kError), "CHostThread %ls: AddSubscriber out of memory, slots=%d\n", name_, count_);
        s->host_ = nullptr;
        return;
    }
    s->host_ = this;
    s->slot_ = count_++;
}

// Lists every waitable twice, so that a wait can begin at any slot and still cover all of them in
// one contiguous span. With three slots and start 2, the span holds entries 2, 3 and 4, which are
// slots 2, 0 and 1; index 1 then means slot (2 + 1) % 3 = 0. The shared pointers keep the objects
// alive while the thread waits without the lock.
void CHostThread::refreshHandles() {
    for (;;) {
        waits_.assign(2 * static_cast<std::size_t>(count_), nullptr);
        bool invalid = false;
        for (int i = 0; i < count_; ++i) {
            std::shared_ptr<tvr::plat::Waitable> w;
            if (slots_[i] != nullptr) w = tvr::plat::lookupHandleAs<tvr::plat::Waitable>(slots_[i]->handle_);
            if (w == nullptr) {
                if (slots_[i] != nullptr) {
                    TVRLogString(code(kWarning), "CHostThread %ls subscriber %d has invalid handle", name_, i - 1);
                    slots_[i]->Unlink();
                }
                invalid = true;
                continue;
            }
            waits_[i] = w;
            waits_[i + count_] = w;
        }
        if (!invalid) return;
        // Each such round removes at least one slot, so the mutual calls come to an end.
        compact(false);  // removes the empty slots and refreshes again
        return;
    }
}

// Closes the gaps and renumbers the rest: {inbox, null, A, B} becomes {inbox, A, B}, with A in
// slot 1 and B in slot 2. With probe set and no gap present, it first looks for subscribers whose
// handle is no longer valid.
void CHostThread::compact(bool probe) {
    int removed = 0;
    const bool empty = std::any_of(slots_.begin(), slots_.begin() + count_, [](CSubscriber* s) { return s == nullptr; });
    if (!empty && probe) {
        for (int i = 1; i < count_; ++i) {
            CSubscriber* s = slots_[i];
            if (s != nullptr && tvr::plat::lookupHandle(s->handle_) == nullptr) {
                TVRLogString(code(kWarning), "CHostThread %ls subscriber %d has invalid handle", name_, i - 1);
                s->Unlink();
            }
        }
    }
    int to = 0;
    for (int i = 0; i < count_; ++i) {
        CSubscriber* s = slots_[i];
        if (s == nullptr) {
            ++removed;
            continue;
        }
        s->slot_ = to;
        slots_[to++] = s;
    }
    slots_.resize(to);
    count_ = to;
    if (removed > 0) {
        TVRLogString(code(kInfo), "CHostThread %ls removed %d subscribers, count=%d", name_, removed, count_ - 1);
        refreshHandles();
    }
    // Stored last, because refreshHandles may call compact again and leave the nested count here.
    lastRemoved_ = removed;
}

bool CHostThread::Start() {
    if (running_) return true;
    // A finished thread is still joinable, and assigning to a joinable std::thread terminates the
    // process.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    // Set before the thread exists, so that a Stop right after Start is not ignored.
    running_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        running_ = false;
        TVRLogString(code(kError), "CHostThread %ls: CreateThread() failed\n", name_);
        return false;
    }
    return true;
}

void CHostThread::Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    running_ = true;
    TVRLogString(code(kInfo), "CHostThread %ls thread entry\n", name_);
    int start = 0;
    while (!stop_) {
        if (start >= count_) start = 0;
        const tvr::plat::WaitOutcome outcome = tvr::plat::waitOn(
            std::span<const std::shared_ptr<tvr::plat::Waitable>>(waits_.data() + start, count_), false, INFINITE);
        // Read before taking the lock, which could change the last error.
        const DWORD error = GetLastError();
        HsmLockGuard held;
        if (outcome.kind == tvr::plat::WaitOutcome::Kind::Object ||
            outcome.kind == tvr::plat::WaitOutcome::Kind::Abandoned) {
            const int slot = static_cast<int>((start + outcome.index) % count_);
            CSubscriber* s = slots_[slot];
            // The subscriber left between the wake and the lock.
            if (s == nullptr) {
                compact(false);
            } else {
                try {
                    s->Notify();
                } catch (...) {
                    DWORD exception = 0xC0000001;
                    try {
                        throw;
                    } catch (const tvr::plat::StructuredException& e) {
                        exception = e.code();
                    } catch (...) {
                    }
                    TVRLogString(code(kError), "CHostThread %ls exception 0x%08x in subscriber Notify()\n", name_,
                                 exception);
                    // s may have been deleted inside Notify, so its pointer is compared with the
                    // slot before it is used; a destroyed subscriber has emptied its slot.
                    if (slot < count_ && slots_[slot] == s) s->Unlink();
                    compact(false);
                }
            }
        } else {
            // The wait itself failed. If no bad handle explains it, the next wait would fail the
            // same way, so the loop ends instead of spinning.
            compact(true);
            if (lastRemoved_ == 0) {
                TVRLogString(code(kError), "CHostThread %ls WFMO returned 0x%08X, error=%d", name_, WAIT_FAILED,
                             static_cast<int>(error));
                stop_ = true;
            }
        }
        // Moves the start on by one per wake, so that a handle which is constantly signalled does
        // not keep the first place in the wait.
        start = count_ > 0 ? (start + 1) % count_ : 0;
    }
    running_ = false;
    TVRLogString(code(kInfo), "CHostThread %ls thread exit\n", name_);
    CoUninitialize();
}

// Only requests the end; the thread leaves after its current Notify, and Join waits for that.
void CHostThread::Stop() {
    if (!running_) return;
    TVRLogString(code(kInfo), "CHostThread %ls.Stop()\n", name_);
    stop_ = true;
    inbox_.Wake();
}

void CHostThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Moves the subscriber here from any earlier host. It is waited on only after the inbox has
// admitted it.
void CHostThread::AddSubscriber(CSubscriber* subscriber) {
    subscriber->Unlink();
    subscriber->host_ = this;
    subscriber->admitting_ = true;
    inbox_.admission_.push_back(subscriber);
    inbox_.Wake();
}
