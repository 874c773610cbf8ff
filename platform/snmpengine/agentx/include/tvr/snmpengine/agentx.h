// AgentX (RFC 2741) PDUs: the one codec of the system, shared by the
// sub-agent sessions and the master agent. A PDU is a 20-byte header and a
// payload; every multi-byte integer of both is in the byte order the header's
// flag 0x10 announces (set: network order, clear: little-endian).
//
// Decoding checks every length against the payload and the payload against
// the input and never reads outside it: each call answers a Status. Encoding
// refuses what the wire cannot carry (OIDs over 128 sub-ids, unknown value
// types, a result over the caller's limit) the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvr::agentx {

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::uint8_t kVersion = 1;
// The most sub-identifiers an OID may have, prefix included.
inline constexpr std::size_t kMaxOidSubIds = 128;

enum class PduType : std::uint8_t {
    Open = 1,
    Close = 2,
    Register = 3,
    Unregister = 4,
    Get = 5,
    GetNext = 6,
    GetBulk = 7,
    TestSet = 8,
    CommitSet = 9,
    UndoSet = 10,
    CleanupSet = 11,
    Notify = 12,
    Ping = 13,
    IndexAllocate = 14,
    IndexDeallocate = 15,
    AddAgentCaps = 16,
    RemoveAgentCaps = 17,
    Response = 18,
};

// Header flags.
inline constexpr std::uint8_t kInstanceRegistration = 0x01;
inline constexpr std::uint8_t kNewIndex = 0x02;
inline constexpr std::uint8_t kAnyIndex = 0x04;
inline constexpr std::uint8_t kNonDefaultContext = 0x08;
inline constexpr std::uint8_t kNetworkByteOrder = 0x10;

// Value types of a binding.
enum class ValueType : std::uint16_t {
    Integer = 2,
    OctetString = 4,
    Null = 5,
    ObjectId = 6,
    IpAddress = 64,
    Counter32 = 65,
    Gauge32 = 66,
    TimeTicks = 67,
    Opaque = 68,
    Counter64 = 70,
    NoSuchObject = 128,
    NoSuchInstance = 129,
    EndOfMibView = 130,
};

// Close reasons and Response errors that the system sends or tests for.
inline constexpr std::uint8_t kReasonOther = 1;
inline constexpr std::uint8_t kReasonParseError = 2;
inline constexpr std::uint8_t kReasonProtocolError = 3;
inline constexpr std::uint8_t kReasonTimeouts = 4;
inline constexpr std::uint8_t kReasonShutdown = 5;
inline constexpr std::uint8_t kReasonByManager = 6;
inline constexpr std::uint16_t kOpenFailed = 256;
inline constexpr std::uint16_t kNotOpen = 257;
inline constexpr std::uint16_t kUnsupportedContext = 262;
inline constexpr std::uint16_t kDuplicateRegistration = 263;
inline constexpr std::uint16_t kUnknownRegistration = 264;
inline constexpr std::uint16_t kParseError = 266;
inline constexpr std::uint16_t kRequestDenied = 267;
inline constexpr std::uint16_t kProcessingError = 268;

enum class Status : std::uint8_t {
    Ok,
    ShortHeader,        // fewer than 20 bytes
    BadVersion,         // a version other than 1
    UnknownType,        // a PDU type outside 1..18
    PayloadPastInput,   // the header's payload length runs past the input
    PayloadNotAligned,  // a payload length that is no multiple of 4
    FieldPastPayload,   // a field (or its padding) runs past the payload
    OidTooLong,         // more than 128 sub-ids
    BadValueType,       // a binding type the protocol does not have
    BadIpAddress,       // an IpAddress of other than 4 octets
    TrailingBytes,      // bytes after the last field of a fixed-form payload
    TooBig,             // encoding: the PDU exceeds the caller's limit
};

// A short English text of a status, for traces.
const char* statusText(Status status);

struct Oid {
    std::vector<std::uint32_t> ids;
    bool include = false;

    bool operator==(const Oid&) const = default;
};

// A binding: the name, the type and the value of that type. Integer,
// Counter32, Gauge32 and TimeTicks use the low 32 bits of `number`,
// Counter64 all of it; OctetString, Opaque and IpAddress (4 octets) use
// `octets`; ObjectId uses `oid`; Null and the exceptions carry nothing.
struct VarBind {
    ValueType type = ValueType::Null;
    Oid name;
    std::uint64_t number = 0;
    std::vector<std::uint8_t> octets;
    Oid oid;

    bool operator==(const VarBind&) const = default;
};

// A Get, GetNext or GetBulk search range; start.include is the include flag.
struct SearchRange {
    Oid start;
    Oid end;

    bool operator==(const SearchRange&) const = default;
};

struct Header {
    std::uint8_t version = kVersion;
    PduType type = PduType::Ping;
    std::uint8_t flags = 0;
    std::uint32_t sessionId = 0;
    std::uint32_t transactionId = 0;
    std::uint32_t packetId = 0;
    std::uint32_t payloadLength = 0;  // filled in by the encoder

    bool bigEndian() const { return (flags & kNetworkByteOrder) != 0; }
    bool operator==(const Header&) const = default;
};

// One PDU; the fields a type does not carry stay at their defaults.
struct Pdu {
    Header header;
    // Present (and encoded) when flag 0x08 is set on a type that carries one.
    std::vector<std::uint8_t> context;
    // Open (timeout, id, descr), Register (timeout), AddAgentCaps (id, descr),
    // RemoveAgentCaps (id).
    std::uint8_t timeout = 0;
    Oid id;
    std::vector<std::uint8_t> descr;
    // Close.
    std::uint8_t reason = 0;
    // Register and Unregister; upperBound is on the wire only with a range.
    std::uint8_t priority = 0;
    std::uint8_t rangeSubId = 0;
    Oid subtree;
    std::uint32_t upperBound = 0;
    // GetBulk.
    std::uint16_t nonRepeaters = 0;
    std::uint16_t maxRepetitions = 0;
    // Get, GetNext, GetBulk.
    std::vector<SearchRange> ranges;
    // TestSet, Notify, IndexAllocate, IndexDeallocate, Response.
    std::vector<VarBind> varbinds;
    // Response.
    std::uint32_t sysUpTime = 0;
    std::uint16_t error = 0;
    std::uint16_t index = 0;

    bool operator==(const Pdu&) const = default;
};

// Whether a PDU of this type carries a context when flag 0x08 is set.
bool carriesContext(PduType type);

// Reads the header alone (the first 20 bytes); Ok, ShortHeader, BadVersion
// or UnknownType. A stream reader uses it to learn the payload length.
Status decodeHeader(std::span<const std::uint8_t> input, Header& header);

// Decodes one PDU from the start of the input; *consumed (when given)
// receives header + payload length. Bytes after the PDU are not read.
Status decode(std::span<const std::uint8_t> input, Pdu& pdu, std::size_t* consumed = nullptr);

// Appends the encoded PDU (payload length computed) to `out`. On failure
// `out` is left as it was. `limit` bounds the PDU's size in bytes.
Status encode(const Pdu& pdu, std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX);

}  // namespace tvr::agentx
