// The mailbox protocol between the label broker and its clients: message
// codes, every message layout, the statuses, and the client end of one
// mailbox (CDSMailboxClient) with its request/answer exchange.
//
// Every message struct below consists of 32-bit, 16-bit and byte fields in
// an order that leaves no padding, so that a memcpy of it is its little-
// endian wire form; the static_asserts hold each size and offset.
#pragma once

#include "CDSBufferServer.h"
#include "TVRComServer.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little, "mailbox messages are copied as little-endian records");

// Statuses of the mailbox client and of the label-broker client classes.
inline constexpr DWORD LB_E_NOT_READY = 0x81600103;        // broker not ready, or the general mutex not obtained
inline constexpr DWORD LB_E_TIMEOUT = 0xC1600004;          // no answer within the time-out
inline constexpr DWORD LB_E_EVENT_OPEN = 0xC1600104;       // a mailbox event cannot be opened
inline constexpr DWORD LB_E_MUTEX = 0xC1600107;            // the general mailbox mutex cannot be created
inline constexpr DWORD LB_E_NO_DESCRIPTOR = 0xC1600143;    // "GenMailboxDescriptor" missing or unreadable
inline constexpr DWORD LB_E_EVENT_SET = 0xC1600146;        // the request event cannot be set
inline constexpr DWORD LB_E_NOT_OPEN = 0xC1600147;         // reader or data mailbox not open, or busy
// An answer that does not fit its message: a count above 8, a length
// above 64 without a readable buffer, a name without terminator.
inline constexpr DWORD LB_E_BROKEN_ANSWER = 0xC1600150;
inline constexpr DWORD LB_E_UNBOUND = 0xC1600151;          // the mailbox client is bound to no mailbox
// The label broker process this client was connected to has ended; the
// reader must be opened again (on a broker started since).
inline constexpr DWORD LB_E_BROKER_ENDED = 0xC1600152;
inline constexpr DWORD LB_E_FAIL = 0x80004005;             // ERROR_REPLY: unknown command code

enum LabelBrokerOp : std::uint32_t {
    LBOP_ERROR_REPLY = 1,
    LBOP_OPEN_READER = 2,
    LBOP_OPEN_READER_REPLY = 3,
    LBOP_WRITE = 4,
    LBOP_WRITE_REPLY = 5,
    LBOP_SET_ATTRIBUTE = 6,
    LBOP_SET_ATTRIBUTE_REPLY = 7,
    LBOP_QUERY_ATTRIBUTE = 8,
    LBOP_QUERY_ATTRIBUTE_REPLY = 9,
    LBOP_CLOSE_READER = 10,
    LBOP_READ_REQUEST = 11,
    LBOP_PACKET_LIST = 12,
    LBOP_CANCEL_READ = 13,
    LBOP_CANCEL_READ_REPLY = 14,
    LBOP_CONNECT = 15,
    LBOP_CONNECT_REPLY = 16,
    LBOP_SET_PORT = 17,
    LBOP_SET_PORT_REPLY = 18,
    LBOP_DISCONNECT = 19,
};

// Data up to this length travel inside a command message; longer data go
// through a shared buffer named in it.
inline constexpr DWORD kInlineData = 64;
// What the broker's buffer server gives every mailbox: one 256-byte block.
inline constexpr DWORD kMailboxMessageSize = 256;
inline constexpr DWORD kNoMailbox = 0xFFFFFFFF;
inline constexpr DWORD kDefaultLabelBrokerTimeout = 60000;

struct MailboxDescriptor {
    std::uint32_t poolId = kNoMailbox;
    std::uint32_t handle = kNoMailbox;
    std::uint32_t mailboxId = 0;
};
static_assert(sizeof(MailboxDescriptor) == 12);

struct OpenReaderRequest {
    std::uint32_t code = LBOP_OPEN_READER;
    char16_t device[32] = {};  // at most 31 characters, the 32nd always 0
    std::uint32_t flags = 0;   // tagDeviceFlags
    std::uint32_t processId = 0;
};
static_assert(sizeof(OpenReaderRequest) == 76 && offsetof(OpenReaderRequest, flags) == 68 &&
              offsetof(OpenReaderRequest, processId) == 72);

struct OpenReaderReply {
    std::uint32_t code = LBOP_OPEN_READER_REPLY;
    std::int32_t status = 0;
    MailboxDescriptor command;
    MailboxDescriptor data;  // meaningless when the reader was opened NODATA
};
static_assert(sizeof(OpenReaderReply) == 32 && offsetof(OpenReaderReply, command) == 8 &&
              offsetof(OpenReaderReply, data) == 20);

struct ConnectRequest {
    std::uint32_t code = LBOP_CONNECT;
    std::uint32_t processId = 0;
};
static_assert(sizeof(ConnectRequest) == 8);

struct ConnectReply {
    std::uint32_t code = LBOP_CONNECT_REPLY;
    std::int32_t status = 0;
    char16_t eventName[24] = {};  // "IADCCon%x"
    MailboxDescriptor mailbox;
};
static_assert(sizeof(ConnectReply) == 68 && offsetof(ConnectReply, eventName) == 8 &&
              offsetof(ConnectReply, mailbox) == 56);

struct SetPortRequest {
    std::uint32_t code = LBOP_SET_PORT;
    std::uint32_t port = 0;
    std::uint32_t state = 0;  // 0: leave the state, set the device
    char16_t device[32] = {};
};
static_assert(sizeof(SetPortRequest) == 76 && offsetof(SetPortRequest, device) == 12);

struct SetPortReply {
    std::uint32_t code = LBOP_SET_PORT_REPLY;
    std::int32_t status = 0;
};
static_assert(sizeof(SetPortReply) == 8);

// DISCONNECT and CLOSE_READER.
struct CodeOnlyMessage {
    std::uint32_t code = 0;
};
static_assert(sizeof(CodeOnlyMessage) == 4);

// WRITE, SET_ATTRIBUTE and QUERY_ATTRIBUTE.
struct LabelBrokerCommand {
    std::uint32_t code = 0;
    std::uint32_t answerSize = 0;
    std::uint32_t attribute = 0;
    std::uint32_t length = 0;
    std::uint32_t poolId = 0;  // data buffer, length above 64
    std::uint32_t handle = 0;
    std::uint8_t data[kInlineData] = {};
};
static_assert(sizeof(LabelBrokerCommand) == 88 && offsetof(LabelBrokerCommand, length) == 12 &&
              offsetof(LabelBrokerCommand, data) == 24);

// Their answers (codes 5, 7, 9, or 1 for ERROR_REPLY): 84 bytes used,
// written as 88.
struct LabelBrokerAnswer {
    std::uint32_t code = 0;
    std::int32_t status = 0;
    std::uint32_t length = 0;
    std::uint32_t poolId = 0;
    std::uint32_t handle = 0;
    std::uint8_t data[kInlineData] = {};
    std::uint32_t unused = 0;
};
static_assert(sizeof(LabelBrokerAnswer) == 88 && offsetof(LabelBrokerAnswer, data) == 20);

struct CancelReadMessage {
    std::uint32_t code = LBOP_CANCEL_READ;
    std::uint32_t flush = 0;
};
static_assert(sizeof(CancelReadMessage) == 8);

struct CancelReadReply {
    std::uint32_t code = LBOP_CANCEL_READ_REPLY;
    std::int32_t status = 0;
    std::uint32_t discardedBytes = 0;
    std::uint32_t discardedMessages = 0;
};
static_assert(sizeof(CancelReadReply) == 16);

struct ReadRequest {
    std::uint32_t code = LBOP_READ_REQUEST;
    std::uint32_t wait = 0;  // 1: hold the request until data arrive
};
static_assert(sizeof(ReadRequest) == 8);

struct PacketListEntry {
    std::uint32_t handle = 0;
    std::uint32_t poolId = 0;
    std::uint32_t length = 0;
};
static_assert(sizeof(PacketListEntry) == 12);

inline constexpr DWORD kPacketListEntries = 8;

struct PacketList {
    std::uint32_t code = LBOP_PACKET_LIST;
    std::int32_t status = 0;
    std::uint32_t count = 0;  // at most 8
    std::uint32_t reserved = 0;
    PacketListEntry entries[kPacketListEntries] = {};
};
static_assert(sizeof(PacketList) == 112 && offsetof(PacketList, entries) == 16);

// Where the broker publishes its well-known objects.
inline constexpr char16_t kLabelBrokerKey[] = u"Software\\Travenor\\LabelBroker";
inline constexpr char16_t kGenMailboxValue[] = u"GenMailboxDescriptor";
inline constexpr char16_t kPortsDescriptorValue[] = u"PortsDescriptor";
inline constexpr char16_t kLabelBrokerTimeoutValue[] = u"LabelBrokerTimeout";
// REG_DWORD: the process id of the running broker, written before it sets
// "TVRDSGenMBR".
inline constexpr char16_t kBrokerProcessIdValue[] = u"ProcessId";
inline constexpr char16_t kGenMailboxReadyEvent[] = u"TVRDSGenMBR";
inline constexpr char16_t kGenMailboxMutex[] = u"TVRDSGenMBM";

// Set by the broker when it is told to stop, named for its process id:
// waits for the broker's readiness inside the broker's own process (a
// device handler's reader-command object connects back to it) end then,
// instead of holding the stop for the whole time-out.
inline std::u16string BrokerStoppingEventName(DWORD processId) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string name = u"TVRDSStop";
    bool any = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (processId >> shift) & 0xF;
        if (digit == 0 && !any && shift > 0) continue;
        any = true;
        name += kDigits[digit];
    }
    return name;
}

// `LabelBrokerTimeout` from the registry, 60000 ms when absent.
DWORD ReadLabelBrokerTimeout();
// A handle that signals when the broker named by kBrokerProcessIdValue
// ends, or null when none is named or it has ended already. The caller
// closes it.
HANDLE OpenBrokerProcess();

// Copies text into a fixed field of capacity characters: at most
// capacity - 1 characters, the rest zero. Null text is empty.
void CopyFixedText(char16_t* field, std::size_t capacity, const char16_t* text);
// The length of a fixed field's text, or -1 when it holds no terminator.
long FixedTextLength(const char16_t* field, std::size_t capacity);

// The client end of one mailbox. One request is outstanding at a time; a
// request whose caller gave up leaves the mailbox awaiting, and the next
// exchange drains that late answer first.
class CDSMailboxClient {
public:
    CDSMailboxClient() = default;
    ~CDSMailboxClient() { Close(); }
    CDSMailboxClient(const CDSMailboxClient&) = delete;
    CDSMailboxClient& operator=(const CDSMailboxClient&) = delete;

    DWORD Initialize(const MailboxDescriptor& descriptor, CDSBufferServer& server);
    DWORD Send(const void* message, DWORD length);
    // LB_E_TIMEOUT when no answer came in time; the awaiting flag stays set.
    // LB_E_BROKER_ENDED once the watched broker process has ended.
    DWORD Receive(void* buffer, DWORD size, DWORD* bytes, DWORD timeoutMs);
    // Waits for answers also end when this process ends (a handle the
    // caller keeps open while the client is bound; null: no watch).
    void WatchBroker(HANDLE process) { broker_ = process; }
    bool brokerEnded() const { return brokerEnded_; }
    void Close();

    // Request and answer. answer may be null when none is expected. sent
    // (may be null) tells whether the request reached the mailbox, so that
    // the caller knows who owns a data buffer the request names. The status
    // is the answer's status field, or the failure of the exchange.
    DWORD Exchange(const void* request, DWORD requestLength, void* answer, DWORD answerSize, DWORD timeoutMs,
                   bool* sent = nullptr);

    bool bound() const { return handle_ != kNoMailbox; }
    bool awaitingAnswer() const { return awaiting_ != 0; }
    // The answer event, for callers that wait on several things.
    HANDLE answerEvent() const { return answerEvent_; }
    DWORD mailboxId() const { return mailboxId_; }

private:
    // Drains one answer that is not this request's: releases the data
    // buffer a stale WRITE or QUERY_ATTRIBUTE answer names.
    void discardStale(const std::uint8_t* message, DWORD bytes);

    HANDLE answerEvent_ = nullptr;   // "TVRMBS%x"
    HANDLE requestEvent_ = nullptr;  // "TVRMBC%x"
    IBufferPool* pool_ = nullptr;
    DWORD poolId_ = kNoMailbox;
    DWORD handle_ = kNoMailbox;
    DWORD mailboxId_ = 0;
    LONG awaiting_ = 0;
    CDSBufferServer* server_ = nullptr;
    HANDLE broker_ = nullptr;
    bool brokerEnded_ = false;
};

// One request on the general mailbox: waits for the broker to be ready
// (failing with LB_E_NOT_READY after timeoutMs when readyIsRequired, else
// going on to the descriptor's own wait), binds client to the general
// mailbox, exchanges the request under "TVRDSGenMBM" and leaves client
// bound to it; the caller rebinds it to the mailbox the answer names.
DWORD ExchangeOnGeneralMailbox(CDSMailboxClient& client, CDSBufferServer& server, const void* request,
                               DWORD requestLength, void* answer, DWORD answerSize, DWORD timeoutMs,
                               bool readyIsRequired);
