// The SNMP protocol engine: SNMPv1 and SNMPv2c request processing over one
// ordered OID space. The engine decodes a request with the BER core, asks
// its port for the access decision, runs the request against the handlers
// registered in its OID space and hands the encoded response to the
// completion routine it was given. It knows its host only through Port.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

namespace tvr::snmpengine {

using Oid = std::vector<std::uint32_t>;
using OidView = std::span<const std::uint32_t>;

// Lexicographic order of OIDs: <0, 0 or >0.
int compareOid(OidView a, OidView b);
bool hasPrefix(OidView name, OidView prefix);

// One SNMP value. `tag` is the BER tag (ber::kInteger, ber::kCounter64,
// ber::kNoSuchInstance, ...); `number` carries INTEGER (signed), Counter32,
// Gauge32, TimeTicks and Counter64; `octets` OCTET STRING, Opaque and
// IpAddress; `oid` OBJECT IDENTIFIER.
struct Value {
    std::uint8_t tag = 0x05;
    std::int64_t number = 0;
    std::uint64_t counter64 = 0;
    std::vector<std::uint8_t> octets;
    Oid oid;

    bool isException() const { return tag >= 0x80 && tag <= 0x82; }
    friend bool operator==(const Value&, const Value&) = default;

    static Value integer(std::int32_t v);
    static Value unsigned32(std::uint8_t tag, std::uint32_t v);
    static Value big(std::uint64_t v);
    static Value string(std::span<const std::uint8_t> v, std::uint8_t tag = 0x04);
    static Value text(std::string_view v);
    static Value objectId(OidView v);
    static Value exception(std::uint8_t tag);
};

struct VarBind {
    Oid name;
    Value value;
};

// The error-status values of RFC 3416.
enum class ErrorStatus : std::uint8_t {
    noError = 0,
    tooBig = 1,
    noSuchName = 2,
    badValue = 3,
    readOnly = 4,
    genErr = 5,
    noAccess = 6,
    wrongType = 7,
    wrongLength = 8,
    wrongEncoding = 9,
    wrongValue = 10,
    noCreation = 11,
    inconsistentValue = 12,
    resourceUnavailable = 13,
    commitFailed = 14,
    undoFailed = 15,
    authorizationError = 16,
    notWritable = 17,
    inconsistentName = 18,
};

// The v1 form of a v2 status (RFC 3584 section 4.4).
ErrorStatus toV1(ErrorStatus status);

enum class PduType : std::uint8_t {
    Get = 0xA0,
    GetNext = 0xA1,
    Response = 0xA2,
    Set = 0xA3,
    TrapV1 = 0xA4,
    GetBulk = 0xA5,
    Inform = 0xA6,
    TrapV2 = 0xA7,
    Report = 0xA8,
};

// The method routines of one registration: a local group of the agent or
// a region grafted from a sub-agent. Names passed in are full OIDs inside
// the registered subtree.
class Handler {
public:
    // The value of exactly `name`, or the exception noSuchObject or
    // noSuchInstance.
    virtual Value get(OidView name) = 0;
    // The first instance above `after` (or at it when `inclusive`) and
    // below `limit` (no bound when empty); false when there is none.
    virtual bool next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) = 0;
    // Whether `value` may be written to `name`; no change yet.
    virtual ErrorStatus test(OidView name, const Value& value) = 0;
    // Applies a value that passed test.
    virtual ErrorStatus set(OidView name, const Value& value) = 0;
    // Puts back what get answered before set (an exception: the instance
    // did not exist and goes away again).
    virtual ErrorStatus undo(OidView name, const Value& previous) = 0;

protected:
    ~Handler() = default;
};

// The ordered OID space: registrations of subtrees with a priority. An OID
// belongs to the most specific registration that holds it, and among
// registrations of the same subtree to the one with the lowest priority
// value (RFC 2741 section 7.1.5). Reading is safe from several threads;
// changes take the space's own writer lock.
class OidSpace {
public:
    // Returns an id for unregister; a second registration of the same
    // subtree and priority is refused (0).
    std::uint32_t registerSubtree(OidView subtree, std::uint8_t priority, Handler& handler);
    bool unregister(std::uint32_t id);

    // The handler owning `name`, or null.
    Handler* owner(OidView name) const;
    // The first instance strictly after `after` in the whole space.
    bool next(OidView after, Oid& name, Value& value) const;

    // The disjoint pieces of the space: [start, end) with one owner each,
    // in increasing order; end empty means "to the end of the space".
    struct Piece {
        Oid start;
        Oid end;
        Handler* handler;
    };
    std::vector<Piece> pieces() const;

private:
    struct Registration {
        std::uint32_t id;
        Oid subtree;
        std::uint8_t priority;
        Handler* handler;
    };
    void rebuild();

    mutable std::shared_mutex mutex_;
    std::vector<Registration> registrations_;
    std::vector<Piece> pieces_;
    std::uint32_t nextId_ = 1;
};

// The snmp group counters of RFC 3418 by their sub-identifier under
// 1.3.6.1.2.1.11 (7, 23 and 30 are unused or not counters).
enum class Counter : std::uint8_t {
    InPkts = 1,
    OutPkts = 2,
    InBadVersions = 3,
    InBadCommunityNames = 4,
    InBadCommunityUses = 5,
    InASNParseErrs = 6,
    InTooBigs = 8,
    InNoSuchNames = 9,
    InBadValues = 10,
    InReadOnlys = 11,
    InGenErrs = 12,
    InTotalReqVars = 13,
    InTotalSetVars = 14,
    InGetRequests = 15,
    InGetNexts = 16,
    InSetRequests = 17,
    InGetResponses = 18,
    InTraps = 19,
    OutTooBigs = 20,
    OutNoSuchNames = 21,
    OutBadValues = 22,
    OutGenErrs = 24,
    OutGetRequests = 25,
    OutGetNexts = 26,
    OutSetRequests = 27,
    OutGetResponses = 28,
    OutTraps = 29,
    SilentDrops = 31,
    ProxyDrops = 32,
};

enum class Access : std::uint8_t { Allowed, BadCommunityName, BadCommunityUse };

// What the host gives the engine.
class Port {
public:
    // Once per decoded message, before any processing.
    virtual Access checkAccess(PduType type, std::span<const std::uint8_t> community) = 0;
    // The request lock: readers for Get, GetNext and GetBulk, the writer
    // for Set. Entered answers false when the lock cannot be had; the
    // request is then dropped.
    virtual bool enterRead() = 0;
    virtual void leaveRead() = 0;
    virtual bool enterWrite() = 0;
    virtual void leaveWrite() = 0;

protected:
    ~Port() = default;
};

// The end of one request: the completion routine with the response, or
// the error routine when the request ends unanswered. Either may run on
// another thread than receive's.
struct Completion {
    void* cookie = nullptr;
    void (*send)(void* cookie, std::span<const std::uint8_t> response) = nullptr;
    void (*dropped)(void* cookie) = nullptr;
};

class Engine {
public:
    // maxMessage: the largest response the transport carries.
    Engine(Port& port, OidSpace& space, std::size_t maxMessage = 1400);

    // The whole receive path of one datagram.
    void receive(std::span<const std::uint8_t> packet, const Completion& done);

    std::uint32_t counter(Counter c) const { return counters_[static_cast<std::size_t>(c)].load(); }
    std::size_t maxMessage() const { return maxMessage_; }

private:
    void count(Counter c, std::uint32_t n = 1) { counters_[static_cast<std::size_t>(c)].fetch_add(n); }

    Port& port_;
    OidSpace& space_;
    std::size_t maxMessage_;
    std::array<std::atomic<std::uint32_t>, 33> counters_{};

    friend class RequestRun;
};

}  // namespace tvr::snmpengine
