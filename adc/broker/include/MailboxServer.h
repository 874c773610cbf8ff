// The broker's end of one mailbox: a shared buffer of the buffer service
// with the events TVRMBC<id> (client to broker, manual reset) and
// TVRMBS<id> (broker to client, auto reset).
#pragma once

#include "HostThread.h"
#include "LabelBrokerProtocol.h"

extern const EventDescriptor kMailboxNotify;  // 6, argument: the mailbox

inline constexpr DWORD LB_E_MAILBOX_REQUEST_EVENT = 0xC1600101;
inline constexpr DWORD LB_E_MAILBOX_ANSWER_EVENT = 0xC1600102;

// Mailbox sizes.
inline constexpr DWORD kGeneralMailboxSize = 224;
inline constexpr DWORD kConnectionMailboxSize = 76;
inline constexpr DWORD kCommandMailboxSize = 112;

// While one lives on a thread, the answers that thread's mailboxes send
// wake their clients only when it ends: a reader thread offering a label to
// several clients writes every answer first and then wakes them together,
// so the first client's reads do not contend with the writes still to come.
// Made before the state-machine lock is taken, it wakes them after the lock
// is released, so that a woken client that runs at once finds the lock free
// for its next request. It holds a handle of its own on each answer event,
// so the wake reaches the event even when its mailbox went meanwhile.
class DeferredAnswerWakes {
public:
    DeferredAnswerWakes();
    ~DeferredAnswerWakes();
    DeferredAnswerWakes(const DeferredAnswerWakes&) = delete;
    DeferredAnswerWakes& operator=(const DeferredAnswerWakes&) = delete;
    static bool Defer(HANDLE answer);

private:
    DeferredAnswerWakes* outer_;
    HANDLE wakes_[32];
    int count_ = 0;
};

class CDSMailboxServer final : public CSubscriber {
public:
    CDSMailboxServer(CDSBufferServer* buffers) : buffers_(buffers) {}
    ~CDSMailboxServer() override;

    DWORD Initialize(DWORD size, CHostThread* host, CHsm* owner);
    void Notify() override;
    // The message, zero-filled up to length; bytes (may be null) gets what
    // the client wrote.
    DWORD FetchMessage(void* buffer, DWORD length, DWORD* bytes = nullptr);
    DWORD SendMessage(const void* message, DWORD length);
    MailboxDescriptor descriptor() const { return {poolId_, bufferHandle_, id_}; }

private:
    CDSBufferServer* buffers_;
    CHsm* owner_ = nullptr;
    DWORD id_ = 0;
    HANDLE answer_ = nullptr;
    DWORD poolId_ = kNoMailbox, bufferHandle_ = kNoMailbox;
    IBufferPool* pool_ = nullptr;
};
