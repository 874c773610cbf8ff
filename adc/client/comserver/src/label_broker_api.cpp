// LabelBrokerAPI over the mailbox protocol.
#include "label_broker_api.h"

#include "module_state.h"

#include "TVREventLog.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace tvrcom {
namespace {

// Gives COM callers one reader of the label broker by turning calls into mailbox messages.
// Initialize opens the reader, binds its mailboxes and sets the counters that admit the other
// calls. Read and QueryData share list_ and next_, a batch of packet buffers that fetchList
// obtains and Read hands out one by one. Write, CancelReadRequest and the attribute calls that
// need the broker use the command mailbox, with payloads above kInlineData travelling as shared
// buffers. The two groups may run in parallel, so a cancel leaves its flush in flush_ for the data
// group to carry out.
constexpr DWORD kLog = 0x41660000;
constexpr DWORD kCloseError = 0x81600000;

HRESULT hr(DWORD status) { return static_cast<HRESULT>(status); }
// Tests the sign bit, as FAILED does: 0x80004003 is negative and fails, while 0 and small positive
// codes pass as success.
bool failed(DWORD status) { return static_cast<LONG>(status) < 0; }

// Lets a call of one group through only while the reader (or its data
// mailbox) is open and no other call of the group runs.
class CallGuard {
public:
    // An open, idle group has its counter at 1, so the first call raises it to 2 and is admitted.
    // A second call at the same time makes it 3 and is refused, and on a closed reader 0 becomes
    // 1, refused too.
    explicit CallGuard(std::atomic<LONG>& counter) : counter_(counter), admitted_(++counter_ == 2) {}
    // Refused calls count down as well, because the constructor raised the counter for them too.
    ~CallGuard() { --counter_; }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool admitted() const { return admitted_; }

private:
    std::atomic<LONG>& counter_;
    bool admitted_;
};

}  // namespace

LabelBrokerAPI::LabelBrokerAPI(IUnknown* outer)
    : ComObjectBase(outer), Delegating(controllingUnknown()), timeout_(ReadLabelBrokerTimeout()) {
    TVRLogString(kLog, "IADCLabelBroker %08X constructor", self());
}

LabelBrokerAPI::~LabelBrokerAPI() {
    // What the broker handed over is ours to release: the unread entries,
    // and the list that answers a READ_REQUEST still outstanding. Both go
    // before the close as far as they have come, since the broker takes the
    // close as the sign that this reader holds nothing of the batch it was
    // last sent; a list that crosses the close (the broker answers a held
    // READ_REQUEST when the reader closes) is released after it.
    releaseUnread();
    // Takes the outstanding list, if there is one, and releases each buffer it names. Once Receive
    // has picked up an answer, awaitingAnswer is false, so the later calls of this lambda do
    // nothing. The 16-byte and count checks keep the loop inside the entries array.
    const auto releaseFinalList = [this](DWORD waitMs) {
        if (dataCounter_.load() <= 0 || !data_.awaitingAnswer()) return;
        PacketList last;
        DWORD bytes = 0;
        if (data_.Receive(&last, sizeof(last), &bytes, waitMs) == 0 && bytes >= 16 &&
            last.code == LBOP_PACKET_LIST && last.count <= kPacketListEntries)
            for (DWORD i = 0; i < last.count; ++i)
                dataBuffers_.ReleaseBuffer(last.entries[i].poolId, last.entries[i].handle);
    };
    // With a wait of 0 this collects a list that has already arrived and does not delay the
    // destructor.
    releaseFinalList(0);
    if (openCounter_.load() > 0 && dataCounter_.load() > 0 && data_.awaitingAnswer() && !data_.brokerEnded()) {
        // A READ_REQUEST the broker still holds (a read that timed out) is
        // answered on a cancel: its list is taken while the data mailbox
        // exists. Answered only by the close, it would be read from a
        // mailbox the broker is deleting with the reader.
        CancelReadMessage cancel;
        CancelReadReply reply;
        // The list is waited for on the data mailbox only after the broker has answered the cancel
        // with status 0.
        if (command_.Exchange(&cancel, sizeof(cancel), &reply, sizeof(reply), timeout_) == 0)
            releaseFinalList(kFinalListWait);
    }
    if (openCounter_.load() > 0) {
        const CodeOnlyMessage close{LBOP_CLOSE_READER};
        // No answer buffer is passed, so Exchange returns once the close is sent. A command answer
        // still due from an earlier timeout is waited for first, up to timeout_.
        const DWORD status = command_.Exchange(&close, sizeof(close), nullptr, 0, timeout_);
        if (status != 0) TVRLogString(kCloseError, "error closing IADCLabelBroker, status=0x%08X\n", status);
    }
    releaseFinalList(kFinalListWait);
    command_.Close();
    data_.Close();
    // The mailbox clients merely borrow this handle and forget it in Close, so it is closed here,
    // after both of them.
    if (broker_ != nullptr) CloseHandle(broker_);
    TVRLogString(kLog, "IADCLabelBroker %08X destructor", self());
}

HRESULT LabelBrokerAPI::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) LabelBrokerAPI(outer);
    return S_OK;
}

IUnknown* LabelBrokerAPI::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IADCLabelBroker)) return static_cast<IADCLabelBroker*>(this);
    return nullptr;
}

// Keeps the low 32 bits of the address, to fit the %08X of the log lines. It is a tag for matching
// entries, not a usable pointer in a 64-bit process.
unsigned LabelBrokerAPI::self() const { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)); }

// Opens the reader, or answers LBAPI_S_ALREADY_OPEN if it is open and cannot be dropped. A reader
// whose broker has ended is dropped first and then opened anew in the same call.
HRESULT LabelBrokerAPI::Initialize(LPCWSTR device, DWORD flags) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.Initialize(%ls, 0x%08X) entry\n", self(),
                     device != nullptr ? device : u"", flags);
        DWORD status = 0;
        if (openCounter_.load() > 0 && !dropEndedReader()) {
            status = static_cast<DWORD>(LBAPI_S_ALREADY_OPEN);
        } else {
            // The buffer servers outlive a dropped reader, so a second open skips this step. If
            // either one fails, buffersReady_ stays false and the next open tries again.
            if (!buffersReady_) {
                status = buffers_.Initialize();
                if (status == 0) status = dataBuffers_.Initialize();
                buffersReady_ = status == 0;
            }
            OpenReaderRequest request;
            CopyFixedText(request.device, 32, device);
            request.flags = flags;
            request.processId = GetCurrentProcessId();
            OpenReaderReply reply;
            // command_ is lent to the general mailbox for this one request. The reply carries the
            // descriptors of the reader's own mailboxes, and the next step binds command_ to the
            // first of them.
            if (status == 0)
                status = ExchangeOnGeneralMailbox(command_, buffers_, &request, sizeof(request), &reply, sizeof(reply),
                                                  timeout_, true);
            if (status == 0) status = command_.Initialize(reply.command, buffers_);
            // A NODATA reader gets no data mailbox and its dataCounter_ stays 0, so Read and
            // QueryData answer LB_E_NOT_OPEN.
            if (status == 0 && flags != TVR_DHDEVFLAG_NODATA) {
                status = data_.Initialize(reply.data, dataBuffers_);
                if (status != 0) {
                    // The broker opened the reader: close it again.
                    const CodeOnlyMessage close{LBOP_CLOSE_READER};
                    command_.Exchange(&close, sizeof(close), nullptr, 0, timeout_);
                }
            }
            if (status == 0) {
                // The watch must follow the binding, since CDSMailboxClient::Initialize runs
                // Close, which forgets the broker handle. If no process could be opened, broker_
                // is null and dropEndedReader always answers false.
                broker_ = OpenBrokerProcess();
                command_.WatchBroker(broker_);
                data_.WatchBroker(broker_);
                endLogged_ = false;
                // Going from 0 to 1 is what opens a group to CallGuard, so the counters are set
                // after the mailboxes are bound and watched.
                openCounter_ = 1;
                if (flags != TVR_DHDEVFLAG_NODATA) dataCounter_ = 1;
            } else {
                // After a failure command_ may still be bound to the general mailbox, so both
                // clients are unbound whatever step failed.
                command_.Close();
                data_.Close();
            }
        }
        TVRLogString(kLog, "IADCLabelBroker %08X.Initialize exit status=0x%08X\n", self(), status);
        return hr(noteEnd(status));
    });
}

// Hands the status back unchanged. The atomic exchange lets one caller write the log entry even
// when a Read and a Write notice the end together; a later successful open arms it again.
DWORD LabelBrokerAPI::noteEnd(DWORD status) {
    if (status == LB_E_BROKER_ENDED && !endLogged_.exchange(true))
        TVRLogString(0xC1600000, "IADCLabelBroker %08X: the label broker has ended, status=0x%08X\n", self(), status);
    return status;
}

bool LabelBrokerAPI::dropEndedReader() {
    // A process handle becomes signalled when the process exits, so a wait of 0 asks whether the
    // broker is gone without blocking.
    if (broker_ == nullptr || WaitForSingleObject(broker_, 0) != WAIT_OBJECT_0) return false;
    // Only while no call runs: each counter is 1 (open) or 0 (no data).
    LONG open = 1, data = dataCounter_.load();
    // The exchange from 1 to 0 closes the command group in one step. With a command call running
    // the counter is 2, the exchange fails and the reader stays as it is.
    if (data > 1 || !openCounter_.compare_exchange_strong(open, 0)) return false;
    dataCounter_ = 0;
    // The buffers the ended broker handed over went with it.
    list_.count = 0;
    next_ = 0;
    command_.Close();
    data_.Close();
    CloseHandle(broker_);
    broker_ = nullptr;
    return true;
}

// Entries before next_ have been delivered by Read, so the loop starts there: with next_ 2 and
// count 5 it releases entries 2, 3 and 4. Emptying the list afterwards keeps a second call from
// releasing them again.
void LabelBrokerAPI::releaseUnread() {
    for (DWORD i = next_; i < list_.count && i < kPacketListEntries; ++i)
        dataBuffers_.ReleaseBuffer(list_.entries[i].poolId, list_.entries[i].handle);
    list_.count = 0;
    next_ = 0;
}

// Carries out a flush asked for by CancelReadRequest. That call runs in the command group and must
// not touch list_, which a Read may be using, so the release happens at the start of the next data
// call. The exchange clears the flag, so one request flushes once.
void LabelBrokerAPI::takeFlush() {
    if (flush_.exchange(0) != 0) releaseUnread();
}

// Replaces the batch with the broker's next one. Callers come here when next_ has reached
// list_.count, since any unread entries would be dropped without their buffers being released. On
// failure the list stays empty.
DWORD LabelBrokerAPI::fetchList(DWORD timeoutMs) {
    next_ = 0;
    list_.count = 0;
    // A READ_REQUEST whose wait timed out is still with the broker. It is not sent again; this
    // call waits for the answer to the earlier one.
    if (!data_.awaitingAnswer()) {
        // A timeout of 0 sends wait 0, yet the answer message itself still needs time to arrive,
        // so Receive then uses timeout_ in place of 0.
        readRequest_.wait = timeoutMs != 0 ? 1 : 0;
        if (const DWORD status = data_.Send(&readRequest_, sizeof(readRequest_)); status != 0) return status;
    }
    PacketList received;
    DWORD bytes = 0;
    const DWORD status = data_.Receive(&received, sizeof(received), &bytes, timeoutMs != 0 ? timeoutMs : timeout_);
    if (status != 0) return status;
    // A list that does not fit its message is refused, never read past.
    if (bytes < 16 || received.code != LBOP_PACKET_LIST || received.count > kPacketListEntries)
        return LB_E_BROKEN_ANSWER;
    // A failed answer may still list buffers. They are released here because list_, which Read and
    // releaseUnread work from, never gets them.
    if (received.status < 0) {
        for (DWORD i = 0; i < received.count; ++i)
            dataBuffers_.ReleaseBuffer(received.entries[i].poolId, received.entries[i].handle);
        return static_cast<DWORD>(received.status);
    }
    // Stored after the checks, so the count in list_ stays within kPacketListEntries.
    list_ = received;
    return static_cast<DWORD>(received.status);
}

// Delivers one packet per call, from the batch at hand or from a newly fetched one. timeoutMs
// matters only when a fetch is needed.
HRESULT LabelBrokerAPI::Read(void*, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeoutMs) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.Read(*,*,%d,*,%d) entry\n", self(), static_cast<int>(size),
                     static_cast<int>(timeoutMs));
        DWORD read = 0;
        DWORD status = 0;
        CallGuard guard(dataCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else if (bytesRead == nullptr || (buffer == nullptr && size > 0)) {
            status = static_cast<DWORD>(E_POINTER);
        } else {
            // The flush comes before the list is looked at; otherwise a packet the caller had
            // cancelled would still be delivered.
            takeFlush();
            if (next_ >= list_.count) status = fetchList(timeoutMs);
            if (!failed(status)) {
                if (list_.count == 0) {
                    status = static_cast<DWORD>(LBAPI_E_NO_DATA);
                } else {
                    const PacketListEntry& e = list_.entries[next_];
                    const DWORD copied = dataBuffers_.ReadBuffer(e.poolId, e.handle, buffer, size, &read, 1);
                    // next_ moves on only after a successful copy. After LBAPI_E_BUFFER_SMALL it
                    // still points to the same entry, so the next Read tries that one again.
                    if (copied == 0) ++next_;
                    else status = copied == static_cast<DWORD>(BUFSVC_E_READ_TOO_SMALL)
                                      ? static_cast<DWORD>(LBAPI_E_BUFFER_SMALL) : copied;
                }
            }
        }
        if (bytesRead != nullptr) *bytesRead = failed(status) ? 0 : read;
        TVRLogString(kLog, "IADCLabelBroker %08X.Read() exit status=0x%08X, %d bytes read\n", self(), status,
                     static_cast<int>(failed(status) ? 0 : read));
        return hr(noteEnd(status));
    });
}

// Sends one command and waits for its answer. Up to kInlineData bytes travel inside the message,
// longer data in a buffer of the command group's server. After success the answer may name a
// buffer of its own, which Write and query pass on to copyAnswer.
DWORD LabelBrokerAPI::sendCommand(std::uint32_t code, DWORD attribute, const BYTE* data, DWORD length,
                                  DWORD answerSize, LabelBrokerAnswer* answer, DWORD timeoutMs) {
    LabelBrokerCommand request;
    request.code = code;
    request.answerSize = answerSize;
    request.attribute = attribute;
    request.length = length;
    if (length > 0 && data == nullptr) return static_cast<DWORD>(E_POINTER);
    if (length <= kInlineData) {
        if (length > 0) std::memcpy(request.data, data, length);
    } else if (const DWORD status = buffers_.CreateBuffer(length, &request.poolId, &request.handle, data);
               status != 0) {
        return status;
    }
    bool sent = false;
    const DWORD status = command_.Exchange(&request, sizeof(request), answer, sizeof(*answer), timeoutMs, &sent);
    // Until the request is sent its buffer is ours, so it is released here. Once sent, even if the
    // answer then times out, the broker may be reading it and it must be left alone.
    if (!sent && length > kInlineData) buffers_.ReleaseBuffer(request.poolId, request.handle);
    // A failed answer that still names a data buffer hands it over too.
    if (failed(status) && sent && answer->code != LBOP_ERROR_REPLY && answer->code == code + 1 &&
        answer->length > kInlineData)
        buffers_.ReleaseBuffer(answer->poolId, answer->handle);
    return status;
}

// Moves the answer's data to the caller, from the message itself or from the buffer it names.
// *bytes stays 0 unless the copy succeeded.
DWORD LabelBrokerAPI::copyAnswer(const LabelBrokerAnswer& answer, BYTE* buffer, DWORD size, DWORD* bytes) {
    *bytes = 0;
    // Nothing is copied in part: an answer of 300 bytes for a buffer of 200 gives
    // LBAPI_E_BUFFER_SMALL, and a buffer named by the answer is released because nobody will read
    // it.
    if (answer.length > size) {
        if (answer.length > kInlineData) buffers_.ReleaseBuffer(answer.poolId, answer.handle);
        return static_cast<DWORD>(LBAPI_E_BUFFER_SMALL);
    }
    if (answer.length == 0) return 0;
    if (buffer == nullptr) return static_cast<DWORD>(E_POINTER);
    if (answer.length <= kInlineData) {
        std::memcpy(buffer, answer.data, answer.length);
        *bytes = answer.length;
        return 0;
    }
    DWORD read = 0;
    const DWORD status = buffers_.ReadBuffer(answer.poolId, answer.handle, buffer, size, &read, 0);
    if (status == static_cast<DWORD>(BUFSVC_E_READ_TOO_SMALL)) return static_cast<DWORD>(LBAPI_E_BUFFER_SMALL);
    if (status != 0) return LB_E_BROKEN_ANSWER;  // the named buffer cannot be read
    *bytes = read;
    return 0;
}

HRESULT LabelBrokerAPI::Write(const BYTE* data, DWORD length, BYTE* answer, DWORD answerSize, DWORD* answerBytes,
                              DWORD timeoutMs) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.Write(*,%d,*,%d,*,%d) entry\n", self(), static_cast<int>(length),
                     static_cast<int>(answerSize), static_cast<int>(timeoutMs));
        DWORD status = 0;
        DWORD copied = 0;
        CallGuard guard(openCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else {
            LabelBrokerAnswer reply;
            // answerSize goes to the broker with the request, and copyAnswer checks the reply
            // against the same limit.
            status = sendCommand(LBOP_WRITE, 0, data, length, answerSize, &reply, timeoutMs);
            if (!failed(status)) status = copyAnswer(reply, answer, answerSize, &copied);
        }
        if (answerBytes != nullptr) *answerBytes = copied;
        TVRLogString(kLog, "IADCLabelBroker %08X.Write() exit status=0x%08X, %d bytes returned\n", self(), status,
                     static_cast<int>(copied));
        return hr(noteEnd(status));
    });
}

// Works over the command mailbox, so it can run while another thread is blocked in Read on the
// data mailbox.
HRESULT LabelBrokerAPI::CancelReadRequest(LONG flush, WORD* messages, DWORD* bytes) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.CancelReadRequest() entry\n", self());
        DWORD status = 0;
        CancelReadReply reply;
        reply.discardedBytes = reply.discardedMessages = 0;
        CallGuard guard(openCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else {
            // Set before the command goes out, so a data call that starts after the broker has
            // acted on the cancel already finds the flag.
            if (flush == 1) flush_.store(1);
            CancelReadMessage request;
            request.flush = static_cast<std::uint32_t>(flush);
            status = command_.Exchange(&request, sizeof(request), &reply, sizeof(reply), INFINITE);
            // An ERROR_REPLY is copied into the same structure, where its bytes would pass for
            // counts. Only the genuine reply may supply them.
            if (reply.code != LBOP_CANCEL_READ_REPLY) reply.discardedBytes = reply.discardedMessages = 0;
        }
        if (messages != nullptr) *messages = static_cast<WORD>(reply.discardedMessages);
        if (bytes != nullptr) *bytes = reply.discardedBytes;
        TVRLogString(kLog, "IADCLabelBroker %08X.CancelReadRequest() exit status=0x%08X\n", self(), status);
        return hr(noteEnd(status));
    });
}

HRESULT LabelBrokerAPI::SetAttribute(DWORD id, const BYTE* data, DWORD size) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.SetAttribute(%d,*,%d) entry\n", self(), static_cast<int>(id),
                     static_cast<int>(size));
        DWORD status = 0;
        CallGuard guard(openCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else if (id == LBATTR_READFILTER) {
            // A ReadFilterBuffer whose length field promises more than the
            // caller gave is refused rather than read past.
            DWORD characters = 0;
            if (data == nullptr || size < 2) status = static_cast<DWORD>(E_INVALIDARG);
            else characters = DWORD{data[0]} | DWORD{data[1]} << 8;
            if (status == 0 && 2 + 2 * characters > size) status = static_cast<DWORD>(E_INVALIDARG);
            LabelBrokerAnswer reply;
            // The broker gets the text without its two length bytes and under another attribute
            // id; QueryAttribute does the reverse.
            if (status == 0)
                status = sendCommand(LBOP_SET_ATTRIBUTE, LBATTR_READ_FILTER_EX, data + 2, 2 * characters, 0, &reply,
                                     INFINITE);
        } else if (id == 64 || id == 65 || id == 66) {
            status = 0;
        } else if (id == LBATTR_68) {
            status = static_cast<DWORD>(LBAPI_E_ATTRIBUTE_68);
        } else {
            LabelBrokerAnswer reply;
            status = sendCommand(LBOP_SET_ATTRIBUTE, id, data, size, 0, &reply, INFINITE);
        }
        TVRLogString(kLog, "IADCLabelBroker %08X.SetAttribute() exit status=0x%08X\n", self(), status);
        return hr(noteEnd(status));
    });
}

DWORD LabelBrokerAPI::query(DWORD id, BYTE* buffer, DWORD size, DWORD* bytes) {
    LabelBrokerAnswer reply;
    DWORD status = sendCommand(LBOP_QUERY_ATTRIBUTE, id, nullptr, 0, size, &reply, INFINITE);
    if (!failed(status)) status = copyAnswer(reply, buffer, size, bytes);
    return status;
}

HRESULT LabelBrokerAPI::QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.QueryAttribute(%d,*,%d,*) entry\n", self(), static_cast<int>(id),
                     static_cast<int>(size));
        DWORD status = 0;
        DWORD bytes = 0;
        CallGuard guard(openCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else if (buffer == nullptr && size > 0) {
            status = static_cast<DWORD>(E_POINTER);
        } else if (id == LBATTR_READFILTER) {
            // The text goes after the two length bytes, at most 480 bytes of
            // it, and never more than the caller's buffer holds.
            if (size < 2) {
                status = static_cast<DWORD>(LBAPI_E_BUFFER_SMALL);
            } else {
                // The check above keeps size - 2 from wrapping. A size of 100 leaves room for 98
                // bytes, a size of 1000 is held to 480.
                const DWORD room = size - 2 < 480 ? size - 2 : 480;
                DWORD text = 0;
                status = query(LBATTR_READ_FILTER_EX, buffer + 2, room, &text);
                if (!failed(status)) {
                    DWORD characters = 0;
                    // Counts whole two-byte characters up to the first zero one or the end of the
                    // text. For 8 bytes holding two characters and then zeros, characters becomes
                    // 2 while bytes becomes 10, since the zeros were copied too.
                    while (2 * characters + 1 < text &&
                           (buffer[2 + 2 * characters] != 0 || buffer[3 + 2 * characters] != 0))
                        ++characters;
                    buffer[0] = static_cast<BYTE>(characters);
                    buffer[1] = static_cast<BYTE>(characters >> 8);
                    bytes = 2 + text;
                }
            }
        } else if (id == LBATTR_68) {
            // Answered from attribute68_, low byte first, without asking the broker.
            if (size < 2) {
                status = static_cast<DWORD>(LBAPI_E_BUFFER_SMALL);
            } else {
                buffer[0] = static_cast<BYTE>(attribute68_);
                buffer[1] = static_cast<BYTE>(attribute68_ >> 8);
                bytes = 2;
            }
        } else {
            status = query(id, buffer, size, &bytes);
        }
        if (bytesReturned != nullptr) *bytesReturned = bytes;
        TVRLogString(kLog, "IADCLabelBroker %08X.QueryAttribute() exit status=0x%08X, %d bytes returned\n", self(),
                     status, static_cast<int>(bytes));
        return hr(noteEnd(status));
    });
}

// Reports what is waiting without consuming it: a batch fetched here stays in list_ for later
// Reads.
HRESULT LabelBrokerAPI::QueryData(DWORD, DWORD* totalBytes, WORD* messages, DWORD* nextSize) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCLabelBroker %08X.QueryData() entry\n", self());
        DWORD status = 0;
        DWORD total = 0, count = 0, next = 0;
        CallGuard guard(dataCounter_);
        if (!guard.admitted()) {
            status = LB_E_NOT_OPEN;
        } else {
            takeFlush();
            if (next_ >= list_.count) {
                status = fetchList(0);
                if (failed(status)) list_.count = 0;
            }
            count = list_.count;
            // Entries already read do not count towards the total. With lengths 100, 40 and 60 and
            // next_ at 1, total is 100 and next is 40.
            for (DWORD i = next_; i < list_.count; ++i) total += list_.entries[i].length;
            if (next_ < list_.count) next = list_.entries[next_].length;
            // A poll: an answer not arriving in time counts as no data.
            if (status == LB_E_TIMEOUT) status = 0;
        }
        if (totalBytes != nullptr) *totalBytes = total;
        if (messages != nullptr) *messages = static_cast<WORD>(count);
        if (nextSize != nullptr) *nextSize = next;
        TVRLogString(kLog, "IADCLabelBroker %08X.QueryData() exit status=0x%08X, numPackets=%d\n", self(), status,
                     static_cast<int>(count));
        return hr(noteEnd(status));
    });
}

}  // namespace tvrcom
