// CDSMailboxServer: the broker's end of a mailbox.
#include "MailboxServer.h"

#include "TVREventLog.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

// Passes messages between the broker and a client through one pool buffer and two named events per
// mailbox. When the request event is signalled, the host thread's Notify posts kMailboxNotify to
// the owning state machine, which then reads with FetchMessage and answers with SendMessage.
// Initialize must succeed before any of this. A DeferredAnswerWakes scope on the answering thread
// collects the wake-ups and signals them together when it ends.
const EventDescriptor kMailboxNotify{6, u"MAILBOX_NOTIFY"};

namespace {
std::atomic<DWORD> g_nextMailbox{1};
// Ids tried before a mailbox takes one whose events are still held.
constexpr int kMailboxIdTries = 4096;
thread_local DeferredAnswerWakes* t_deferred = nullptr;

// The id is printed in hexadecimal: prefix "TVRMBC" with id 26 gives "TVRMBC1a".
std::u16string eventName(const char* prefix, DWORD id) {
    char text[24];
    std::snprintf(text, sizeof(text), "%s%x", prefix, static_cast<unsigned>(id));
    return tvr::str::fromUtf8(text);
}
}  // namespace

// Scopes nest per thread, so they must end in reverse order on the thread that made them.
DeferredAnswerWakes::DeferredAnswerWakes() : outer_(t_deferred) { t_deferred = this; }

DeferredAnswerWakes::~DeferredAnswerWakes() {
    t_deferred = outer_;
    for (int i = 0; i < count_; ++i) {
        tvr::plat::roadStamp("answer", 0);
        SetEvent(wakes_[i]);
        CloseHandle(wakes_[i]);
    }
}

// False tells the caller to set the event itself: no scope is open, the scope is full, or the
// handle could not be duplicated.
bool DeferredAnswerWakes::Defer(HANDLE answer) {
    DeferredAnswerWakes* d = t_deferred;
    if (d == nullptr || d->count_ == static_cast<int>(std::size(d->wakes_))) return false;
    // The scope keeps its own handle, so the wake still works if the mailbox closes answer_ first.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), answer, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    d->wakes_[d->count_++] = own;
    return true;
}

CDSMailboxServer::~CDSMailboxServer() {
    Unlink();
    if (bufferHandle_ != kNoMailbox) buffers_->ReleaseBuffer(poolId_, bufferHandle_);
    if (handle_ != nullptr) CloseHandle(handle_);
    if (answer_ != nullptr) CloseHandle(answer_);
}

DWORD CDSMailboxServer::Initialize(DWORD size, CHostThread* host, CHsm* owner) {
    owner_ = owner;
    // A mailbox's events are its own: an id whose events still exist (held
    // by a client of an earlier broker that ended) is passed over, so that
    // such a client never shares them with a client of this broker.
    HANDLE request = nullptr;
    for (int tries = 0;; ++tries) {
        id_ = g_nextMailbox.fetch_add(1);
        // Manual-reset, so it stays signalled until Notify clears it; the answer event below is
        // auto-reset.
        request = CreateEventW(nullptr, TRUE, FALSE, eventName("TVRMBC", id_).c_str());
        if (request == nullptr) {
            TVRLogString(0xC1600000, "CDSMailboxServer::Initialize() failed\n");
            return LB_E_MAILBOX_REQUEST_EVENT;
        }
        // Read at once, before another call replaces the last error.
        bool held = GetLastError() == ERROR_ALREADY_EXISTS;
        answer_ = CreateEventW(nullptr, FALSE, FALSE, eventName("TVRMBS", id_).c_str());
        if (answer_ == nullptr) {
            CloseHandle(request);
            TVRLogString(0xC1600000, "CDSMailboxServer::Initialize() failed\n");
            return LB_E_MAILBOX_ANSWER_EVENT;
        }
        held = held || GetLastError() == ERROR_ALREADY_EXISTS;
        if (!held || tries >= kMailboxIdTries) break;
        CloseHandle(request);
        CloseHandle(answer_);
        answer_ = nullptr;
    }
    ResetEvent(request);  // a name still held after every try starts clear
    const DWORD status = buffers_->CreateBuffer(size, &poolId_, &bufferHandle_, nullptr, &pool_);
    if (status != 0) {
        poolId_ = bufferHandle_ = kNoMailbox;
        CloseHandle(request);
        TVRLogString(0xC1600000, "CDSMailboxServer::Initialize() failed\n");
        return status;
    }
    // Stored only after everything has succeeded: the failure paths close the local handle, and
    // the destructor would close it a second time.
    handle_ = request;
    host->AddSubscriber(this);
    return 0;
}

void CDSMailboxServer::Notify() {
    tvr::plat::roadStamp("request", id_);
    // Cleared before posting, so a request arriving while the owner works signals again and is not
    // lost.
    ResetEvent(handle_);
    owner_->Post(&kMailboxNotify, reinterpret_cast<HsmArg>(this));
}

// A message shorter than the caller's buffer leaves the rest zero; a failed read leaves it all
// zero and reports 0 bytes.
DWORD CDSMailboxServer::FetchMessage(void* buffer, DWORD length, DWORD* bytes) {
    BYTE message[kMailboxMessageSize] = {};
    DWORD read = 0;
    IBufferPool* pool = nullptr;
    DWORD status = buffers_->GetBufferPool(poolId_, &pool);
    if (status == 0) status = pool->ReadBuffer(message, sizeof(message), bufferHandle_, &read);
    std::memset(buffer, 0, length);
    if (status == 0) std::memcpy(buffer, message, std::min(length, read));
    if (bytes != nullptr) *bytes = status == 0 ? read : 0;
    return status;
}

DWORD CDSMailboxServer::SendMessage(const void* message, DWORD length) {
    TVRLogString(0x41650000, "SendMessage to {%d,%d}\n", static_cast<int>(poolId_), static_cast<int>(bufferHandle_));
    IBufferPool* pool = nullptr;
    DWORD status = buffers_->GetBufferPool(poolId_, &pool);
    if (status == 0) status = pool->WriteBuffer(bufferHandle_, static_cast<const BYTE*>(message), length);
    // The client is woken only after the answer has been written.
    if (status == 0 && !DeferredAnswerWakes::Defer(answer_)) {
        tvr::plat::roadStamp("answer", id_);
        SetEvent(answer_);
    }
    return status;
}
