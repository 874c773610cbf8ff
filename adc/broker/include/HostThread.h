// Host threads: one thread waits on the kernel handles of all its
// subscribers at once and calls the signalled one's Notify under the
// state-machine lock. Any number of handles: the wait goes through
// tvr::plat::waitOn.
#pragma once

#include "Hsm.h"

#include "tvr/platform/types.h"
#include "tvr/platform/waitable.h"

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

class CHostThread;

// Everything a host thread waits for. A subscriber sits in one place at a
// time: one slot of one host's array, or one host's admission list.
class CSubscriber {
public:
    CSubscriber() = default;
    virtual ~CSubscriber();
    CSubscriber(const CSubscriber&) = delete;
    CSubscriber& operator=(const CSubscriber&) = delete;

    virtual void Notify() = 0;
    HANDLE handle() const { return handle_; }
    CHostThread* host() const { return host_; }
    // Leaves its slot (left empty, removed at the host's next wake) or the
    // admission list.
    void Unlink();

protected:
    HANDLE handle_ = nullptr;
    // A subscriber whose owner is gone and which its host may delete.
    virtual bool Orphaned() const { return false; }

private:
    friend class CHostThread;
    friend class CSubscriberInbox;
    CHostThread* host_ = nullptr;
    int slot_ = -1;            // in host_'s array
    bool admitting_ = false;   // in host_'s admission list
};

// Subscriber 0 of every host: subscribers handed over by other threads.
class CSubscriberInbox final : public CSubscriber {
public:
    explicit CSubscriberInbox(CHostThread* host);
    ~CSubscriberInbox() override;
    void Notify() override;
    void Wake();

private:
    friend class CHostThread;
    friend class CSubscriber;
    CHostThread* owner_;
    std::list<CSubscriber*> admission_;
};

// The subscriber of a threaded machine: drains the machine's own queue.
class CHsmSubscriber final : public CSubscriber {
public:
    explicit CHsmSubscriber(CHsm* machine);
    ~CHsmSubscriber() override;
    void Notify() override;
    void Signal();
    EventQueue& queue() { return queue_; }

private:
    friend class CHsm;
    bool Orphaned() const override { return machine_ == nullptr; }
    CHsm* machine_;
    const EventDescriptor* initial_ = nullptr;
    EventQueue queue_;
};

// A named manual-reset event (opened or created); Notify resets it and
// posts the configured event to its owner.
class CEventSubscriber final : public CSubscriber {
public:
    CEventSubscriber(const char16_t* name, CHsm* owner, const EventDescriptor* event, HsmArg argument = 0);
    ~CEventSubscriber() override;
    bool valid() const { return handle_ != nullptr; }
    void Notify() override;

private:
    CHsm* owner_;
    const EventDescriptor* event_;
    HsmArg argument_;
};

// Watches a client process; when it ends, stops watching and posts
// CLIENT_TERMINATED (8) to its owner.
class CProcessMonitor final : public CSubscriber {
public:
    CProcessMonitor(CHsm* owner, const EventDescriptor* terminated);
    ~CProcessMonitor() override;
    // Opens the process and joins the "Global" host; E_FAIL (logged) when
    // the process cannot be opened.
    HRESULT Start(DWORD processId, CHostThread* global);
    void Stop();
    void Notify() override;

private:
    CHsm* owner_;
    const EventDescriptor* terminated_;
};

class CHostThread {
public:
    CHostThread(const char16_t* name, DWORD facility);
    ~CHostThread();
    CHostThread(const CHostThread&) = delete;
    CHostThread& operator=(const CHostThread&) = delete;

    // Creates a thread running Run (nothing when it runs already).
    bool Start();
    // The loop, in the calling thread, until Stop.
    void Run();
    // Called with the lock held; ends the loop at its next wake.
    void Stop();
    // Waits until a thread made by Start has ended. Call without the lock.
    void Join();
    // Any thread, with the lock held.
    void AddSubscriber(CSubscriber* subscriber);

    const char16_t* name() const { return name_; }
    void SetName(const char16_t* name);
    bool running() const { return running_.load(); }
    // Subscribers in the array, without the inbox (tests).
    int count() const { return count_ - 1; }

private:
    friend class CSubscriber;
    friend class CSubscriberInbox;
    void compact(bool probe);
    void refreshHandles();
    void append(CSubscriber* subscriber);
    DWORD code(DWORD severity) const { return ((severity | facility_) & 0xFFFF) << 16; }

    char16_t name_[48] = {};
    DWORD facility_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    int count_ = 0;
    int lastRemoved_ = 0;
    std::vector<CSubscriber*> slots_;
    // The waitable objects of the slots, twice over, so that a wait can
    // begin at any slot without copying.
    std::vector<std::shared_ptr<tvr::plat::Waitable>> waits_;
    CSubscriberInbox inbox_;
};
