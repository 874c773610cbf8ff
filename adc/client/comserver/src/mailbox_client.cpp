// CDSMailboxClient over the buffer service and two named events, and the
// one request of an open on the general mailbox.
#include "LabelBrokerProtocol.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/process.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Carries messages between this process and the label broker through one shared buffer per mailbox
// and a pair of named events. Send writes the buffer and sets the request event; Receive waits for
// the answer event and reads the same buffer back. Exchange joins the two and uses awaiting_ to
// notice an answer left over from an earlier timeout, which has to be drained before the buffer is
// written again. ExchangeOnGeneralMailbox uses this for the first contact, when a reader has no
// mailbox of its own yet. The registry supplies the timeout, the broker's process id and the
// general mailbox's descriptor.
constexpr DWORD kInfo = 0x41650000;
constexpr DWORD kError = 0xC1600000;
constexpr DWORD kDescriptorWait = 60000;

std::u16string eventName(char kind, DWORD id) {
    char text[24];
    // The id is written in hex without padding, so kind C and id 26 give TVRMBC1a. Even eight
    // digits need just 15 of the 24 characters.
    std::snprintf(text, sizeof(text), "TVRMB%c%x", kind, static_cast<unsigned>(id));
    return tvr::str::fromUtf8(text);
}

// Clears the caller's variable as well, so Close can run repeatedly without closing a handle
// twice.
void closeHandle(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

// Milliseconds left of a wait that began at start; INFINITE stays.
DWORD remaining(DWORD timeoutMs, DWORD start) {
    if (timeoutMs == INFINITE) return INFINITE;
    // Unsigned subtraction handles the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or 32
    // ms.
    const DWORD spent = GetTickCount() - start;  // correct across the wrap
    return spent >= timeoutMs ? 0 : timeoutMs - spent;
}

// Copies the four bytes because a field in a byte array need not be aligned. There is no bounds
// check here, so the caller must know that at + 4 bytes exist.
std::uint32_t field32(const std::uint8_t* message, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, message + at, 4);
    return v;
}

}  // namespace

// The default holds unless both the key and the value are found.
DWORD ReadLabelBrokerTimeout() {
    CRegistry reg;
    reg.SetThrowMode(false);
    DWORD timeout = kDefaultLabelBrokerTimeout;
    bool found = false;
    if (reg.Open(HKEY_LOCAL_MACHINE, kLabelBrokerKey, &found) == 0 && found) {
        DWORD value = 0;
        bool present = false;
        if (reg.QueryValue(kLabelBrokerTimeoutValue, &value, &present) == 0 && present) timeout = value;
    }
    return timeout;
}

HANDLE OpenBrokerProcess() {
    CRegistry reg;
    reg.SetThrowMode(false);
    bool found = false;
    if (reg.Open(HKEY_LOCAL_MACHINE, kLabelBrokerKey, &found) != 0 || !found) return nullptr;
    DWORD pid = 0;
    bool present = false;
    if (reg.QueryValue(kBrokerProcessIdValue, &pid, &present) != 0 || !present || pid == 0) return nullptr;
    // SYNCHRONIZE is enough to wait for the process to exit, which is all the handle is used for.
    // The caller owns it and must close it.
    return OpenProcess(SYNCHRONIZE, FALSE, pid);
}

// Cuts the text to leave room for a terminator: with capacity 4, ABCDE becomes ABC and a zero. The
// rest of the field is zeroed, so no leftover memory goes out with the message, and a null text
// gives an empty field.
void CopyFixedText(char16_t* field, std::size_t capacity, const char16_t* text) {
    std::size_t n = 0;
    if (text != nullptr)
        while (n + 1 < capacity && text[n] != u'\0') ++n;
    for (std::size_t i = 0; i < capacity; ++i) field[i] = i < n ? text[i] : u'\0';
}

// Answers -1 if no terminator lies within the capacity, so a field filled to the brim can be told
// from valid text without reading past it.
long FixedTextLength(const char16_t* field, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i)
        if (field[i] == u'\0') return static_cast<long>(i);
    return -1;
}

// Binds the client to a mailbox, dropping any earlier binding first. The server is kept by pointer
// and must outlive the binding. On failure the client is left unbound, and Send and Receive answer
// LB_E_UNBOUND.
DWORD CDSMailboxClient::Initialize(const MailboxDescriptor& descriptor, CDSBufferServer& server) {
    Close();
    server_ = &server;
    poolId_ = descriptor.poolId;
    handle_ = descriptor.handle;
    mailboxId_ = descriptor.mailboxId;
    DWORD status = server.GetBufferPool(poolId_, &pool_);
    if (status == 0) {
        TVRLogString(0x41650000, "CDSMailboxClient: Using {%d,%d}\n", static_cast<int>(poolId_),
                     static_cast<int>(handle_));
        // CreateEventW opens the event if the name exists already, so either side may come first.
        // The request event is manual-reset and is not reset by this class; the answer event is
        // auto-reset, so one successful wait uses up one signal.
        requestEvent_ = CreateEventW(nullptr, TRUE, FALSE, eventName('C', mailboxId_).c_str());
        answerEvent_ = CreateEventW(nullptr, FALSE, FALSE, eventName('S', mailboxId_).c_str());
        if (requestEvent_ == nullptr || answerEvent_ == nullptr) status = LB_E_EVENT_OPEN;
    }
    if (status != 0) {
        TVRLogString(kError, "CDSMailboxClient::Initialize() status=0x%08X\n", status);
        Close();
    }
    return status;
}

DWORD CDSMailboxClient::Send(const void* message, DWORD length) {
    if (!bound() || pool_ == nullptr) return LB_E_UNBOUND;
    // The end of the broker is remembered in brokerEnded_, so later sends fail at once.
    if (brokerEnded_ || (broker_ != nullptr && WaitForSingleObject(broker_, 0) == WAIT_OBJECT_0)) {
        brokerEnded_ = true;
        return LB_E_BROKER_ENDED;
    }
    const DWORD status =
        static_cast<DWORD>(pool_->WriteBuffer(handle_, static_cast<const BYTE*>(message), length));
    if (status != 0) return status;
    // The event follows the write, since the broker may read the buffer as soon as it is woken.
    if (!SetEvent(requestEvent_)) return LB_E_EVENT_SET;
    awaiting_ = 1;
    return 0;
}

DWORD CDSMailboxClient::Receive(void* buffer, DWORD size, DWORD* bytes, DWORD timeoutMs) {
    if (bytes != nullptr) *bytes = 0;
    if (!bound() || pool_ == nullptr) return LB_E_UNBOUND;
    // An answer written before the broker ended is still taken: the answer
    // event comes first in the wait.
    const HANDLE waits[2] = {answerEvent_, broker_};
    // Once the broker is known to have ended, no new answer can come, so the answer event is
    // merely polled for one already written. Without a broker handle the count is 1, which keeps
    // the null entry out of the wait.
    const DWORD wait = brokerEnded_ ? WaitForSingleObject(answerEvent_, 0)
                                    : WaitForMultipleObjects(broker_ != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0 + 1 || (brokerEnded_ && wait != WAIT_OBJECT_0)) {
        brokerEnded_ = true;
        return LB_E_BROKER_ENDED;
    }
    // awaiting_ stays set, which lets a later call collect the late answer.
    if (wait == WAIT_TIMEOUT) return LB_E_TIMEOUT;
    if (wait != WAIT_OBJECT_0) return LB_E_EVENT_OPEN;
    tvr::plat::roadStamp("client-woke", mailboxId_);
    // Cleared even if the read below fails, because the wait has used up the signal and waiting
    // again would be for an answer that was already announced.
    awaiting_ = 0;
    DWORD read = 0;
    const DWORD status = static_cast<DWORD>(pool_->ReadBuffer(static_cast<BYTE*>(buffer), size, handle_, &read));
    if (bytes != nullptr) *bytes = status == 0 ? read : 0;
    return status;
}

void CDSMailboxClient::Close() {
    handle_ = kNoMailbox;
    poolId_ = kNoMailbox;
    pool_ = nullptr;  // the buffer server's cache holds the pool
    awaiting_ = 0;
    // The handle is borrowed from the reader, which closes it itself.
    broker_ = nullptr;
    brokerEnded_ = false;
    closeHandle(answerEvent_);
    closeHandle(requestEvent_);
}

// Drops an answer nobody waits for any more. If it names a shared buffer, that buffer was handed
// to this side and is released here. The 20 bytes cover the length at 8, the pool at 12 and the
// handle at 16, four bytes each.
void CDSMailboxClient::discardStale(const std::uint8_t* message, DWORD bytes) {
    const std::uint32_t code = bytes >= 4 ? field32(message, 0) : 0;
    TVRLogString(kInfo, "CDSMailboxClient: discarding stale answer code %u\n", static_cast<unsigned>(code));
    if ((code == LBOP_WRITE_REPLY || code == LBOP_QUERY_ATTRIBUTE_REPLY) && bytes >= 20 && server_ != nullptr &&
        field32(message, 8) > kInlineData)
        server_->ReleaseBuffer(field32(message, 12), field32(message, 16));
}

DWORD CDSMailboxClient::Exchange(const void* request, DWORD requestLength, void* answer, DWORD answerSize,
                                 DWORD timeoutMs, bool* sent) {
    if (sent != nullptr) *sent = false;
    std::uint8_t scratch[kMailboxMessageSize];
    // The old answer must be taken first, as the new request would overwrite it in the shared
    // buffer. If it does not come in time, nothing is sent and *sent stays false, so the caller
    // still owns any buffer named in the request.
    if (awaiting_ != 0) {
        DWORD bytes = 0;
        const DWORD status = Receive(scratch, sizeof(scratch), &bytes, timeoutMs);
        if (status == LB_E_TIMEOUT) return status;
        if (status == 0) discardStale(scratch, bytes);
    }
    if (const DWORD status = Send(request, requestLength); status != 0) return status;
    if (sent != nullptr) *sent = true;
    // awaiting_ remains set here, so a later Exchange would first drain the answer to this
    // request.
    if (answer == nullptr) return 0;

    // An answer whose code is neither this request's plus one nor
    // ERROR_REPLY belongs to an earlier request: drain it and wait on for
    // this one's within the same time-out.
    const std::uint32_t expected = field32(static_cast<const std::uint8_t*>(request), 0) + 1;
    // The time-out covers the whole loop, however many stale answers arrive. The drain above has
    // its own, so a call may take nearly twice timeoutMs.
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD bytes = 0;
        const DWORD status = Receive(scratch, sizeof(scratch), &bytes, remaining(timeoutMs, start));
        if (status != 0) return status;
        const std::uint32_t code = bytes >= 4 ? field32(scratch, 0) : 0;
        // Eight bytes are needed for the code and the status behind it.
        if (bytes >= 8 && (code == expected || code == LBOP_ERROR_REPLY)) {
            // Zeroing first makes the fields beyond a short answer, such as an ERROR_REPLY, read
            // as 0.
            std::memset(answer, 0, answerSize);
            std::memcpy(answer, scratch, bytes < answerSize ? bytes : answerSize);
            return field32(scratch, 4);
        }
        discardStale(scratch, bytes);
        awaiting_ = 1;  // our own answer is still to come
    }
}

// Sends one request on the mailbox shared by all clients. The client is still bound to that
// mailbox on return, so the caller has to rebind or close it.
DWORD ExchangeOnGeneralMailbox(CDSMailboxClient& client, CDSBufferServer& server, const void* request,
                               DWORD requestLength, void* answer, DWORD answerSize, DWORD timeoutMs,
                               bool readyIsRequired) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kGenMailboxReadyEvent);
    if (ready == nullptr) return LB_E_NOT_READY;
    // With readyIsRequired, a broker not ready within timeoutMs ends the call; otherwise the wait
    // goes on for up to another 60000 ms. The event is manual-reset, so a first successful wait
    // does not use it up and the second returns at once.
    if (WaitForSingleObject(ready, timeoutMs) != WAIT_OBJECT_0 && readyIsRequired) {
        CloseHandle(ready);
        return LB_E_NOT_READY;
    }
    const DWORD wait = WaitForSingleObject(ready, kDescriptorWait);
    CloseHandle(ready);
    if (wait != WAIT_OBJECT_0) {
        TVRLogString(kError, "Could not connect to the Label Broker, status=0x%08X\n", LB_E_TIMEOUT);
        return LB_E_TIMEOUT;
    }
    MailboxDescriptor descriptor;
    {
        CRegistry reg;
        reg.SetThrowMode(false);
        DWORD type = 0;
        DWORD size = sizeof(descriptor);
        DWORD status = reg.Open(HKEY_LOCAL_MACHINE, kLabelBrokerKey);
        if (status == 0) status = reg.QueryValue(kGenMailboxValue, &type, &descriptor, &size);
        // The stored value must be binary and exactly as long as the descriptor; a shorter one
        // would leave fields unfilled.
        if (status != 0 || type != REG_BINARY || size != sizeof(descriptor)) {
            TVRLogString(kError, "Could not load general mailbox data, status=0x%08X\n", LB_E_NO_DESCRIPTOR);
            return LB_E_NO_DESCRIPTOR;
        }
    }
    if (const DWORD status = client.Initialize(descriptor, server); status != 0) return status;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kGenMailboxMutex);
    if (mutex == nullptr) return LB_E_MUTEX;
    const DWORD got = WaitForSingleObject(mutex, timeoutMs);
    // WAIT_ABANDONED also grants ownership: the previous holder ended without releasing the mutex.
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return LB_E_NOT_READY;
    }
    // The mutex is held until the answer is in, because another client's request would overwrite
    // the one buffer they share.
    const DWORD status = client.Exchange(request, requestLength, answer, answerSize, timeoutMs);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return status;
}
