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
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tvr::snmpengine {

using Oid = std::vector<std::uint32_t>;
using OidView = std::span<const std::uint32_t>;

// Lexicographic order of OIDs: <0, 0 or >0. Inline: walks and lookups
// compare OIDs more than they do anything else.
inline int compareOid(OidView a, OidView b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const std::uint32_t* x = a.data();
    const std::uint32_t* y = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

inline bool hasPrefix(OidView name, OidView prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (name[i] != prefix[i]) return false;
    }
    return true;
}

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

    // get into `out`, reusing its storage; the default calls get.
    virtual void read(OidView name, Value& out) { out = get(name); }

    // A Set begins: called for each of its local bindings before any test,
    // so a handler can forget what an earlier Set left pending.
    virtual void beginSet() {}
    // Every binding of a Set passed test: called once per local binding in
    // order, so a handler can check bindings that belong together (a table
    // row built from several columns); the first error fails the Set.
    virtual ErrorStatus testComplete(OidView /*name*/) { return ErrorStatus::noError; }

protected:
    ~Handler() = default;
};

// The steps the engine forwards to a grafted region.
enum class RegionOp : std::uint8_t { Get, GetNext, TestSet, CommitSet, UndoSet, CleanupSet };

// One binding of a forwarded batch. Get and the Set phases: `name` (and
// the Set phases `value`). GetNext: the search range, from `name` (itself
// included when `include`) up to `end` (no bound when empty).
struct RegionItem {
    Oid name;
    bool include = false;
    Oid end;
    Value value;
};

// A region's answer to one batch: an error status with the 1-based index
// of the batch item it concerns, or noError with one binding per item for
// Get and GetNext (none needed for the Set phases).
struct RegionReply {
    ErrorStatus status = ErrorStatus::noError;
    std::uint32_t index = 0;
    std::vector<VarBind> varBinds;
};

// Names one forwarded batch while it waits for its answer.
using RegionTicket = std::uint64_t;

// A region grafted into the space whose answers come later: a sub-agent's
// registration. The engine hands it a batch of the bindings of one request
// that fall into it and goes on with other requests; the region answers
// with Engine::answer, on any thread, at most once per ticket and possibly
// before forward returns. CleanupSet expects no answer.
class RegionHandler {
public:
    virtual void forward(RegionOp op, std::span<const RegionItem> items, RegionTicket ticket) = 0;
    // The engine stopped waiting for `ticket` (its time-out passed); an
    // answer that comes later is ignored.
    virtual void cancel(RegionTicket) {}
    // How long the engine waits for an answer.
    virtual std::uint32_t timeoutMs() const { return 5000; }
    // Regions of one set group take part in a Set as one: each phase goes
    // to them as one batch, through the first of them that the Set names,
    // and waits for the longest of their time-outs. Each region is a group
    // of its own unless it says otherwise.
    virtual const void* setGroup() const { return this; }

protected:
    ~RegionHandler() = default;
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
    std::uint32_t registerSubtree(OidView subtree, std::uint8_t priority, RegionHandler& region);
    bool unregister(std::uint32_t id);

    // The local handler owning `name`, or null (nobody, or a region).
    Handler* owner(OidView name) const;
    // The first instance strictly after `after` among the local handlers.
    bool next(OidView after, Oid& name, Value& value) const;

    // Who owns `name`: a local handler, a region or nobody.
    struct Target {
        Handler* local = nullptr;
        RegionHandler* region = nullptr;
    };
    Target lookup(OidView name) const;

    // A walk step: the first local instance after `after` (or at it when
    // `inclusive`), stopping at the first region piece on the way.
    enum class Step : std::uint8_t { Found, End, Region };
    struct RegionStop {
        RegionHandler* region = nullptr;
        Oid start;
        bool include = false;
        Oid end;
    };
    Step walk(OidView after, bool inclusive, Oid& name, Value& value, RegionStop& stop) const;

    // The space held steady over several lookups and walks: the caller
    // holds the reader lock that reading() gives and calls the forms
    // below, which do not lock again. No registration may change on the
    // same thread meanwhile.
    std::shared_lock<std::shared_mutex> reading() const { return std::shared_lock(mutex_); }
    Target lookupHeld(OidView name) const;
    Step walkHeld(OidView after, bool inclusive, Oid& name, Value& value, RegionStop& stop) const;
    bool hasRegions() const { return regions_.load(std::memory_order_relaxed) > 0; }

    // The disjoint pieces of the space: [start, end) with one owner each,
    // in increasing order; end empty means "to the end of the space".
    struct Piece {
        Oid start;
        Oid end;
        Handler* handler;
        RegionHandler* region = nullptr;
    };
    std::vector<Piece> pieces() const;

private:
    struct Registration {
        std::uint32_t id;
        Oid subtree;
        std::uint8_t priority;
        Handler* handler;
        RegionHandler* region;
    };
    std::uint32_t add(OidView subtree, std::uint8_t priority, Handler* handler, RegionHandler* region);
    void rebuild();

    mutable std::shared_mutex mutex_;
    std::vector<Registration> registrations_;
    std::vector<Piece> pieces_;
    std::uint32_t nextId_ = 1;
    std::atomic<std::uint32_t> regions_{0};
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

// Refused: dropped without a count (a source or encryption rule).
enum class Access : std::uint8_t { Allowed, BadCommunityName, BadCommunityUse, Refused };

// What the host gives the engine.
class Port {
public:
    // Once per decoded message, before any processing.
    virtual Access checkAccess(PduType type, std::span<const std::uint8_t> community) = 0;
    // The tree an allowed request is processed against: a context its
    // community names. Null: the engine's own tree.
    virtual OidSpace* treeOf(std::span<const std::uint8_t> /*community*/) { return nullptr; }
    // The request lock: readers for Get, GetNext and GetBulk, the writer
    // for Set. Entered answers false when the lock cannot be had; the
    // request is then dropped.
    virtual bool enterRead() = 0;
    virtual void leaveRead() = 0;
    virtual bool enterWrite() = 0;
    virtual void leaveWrite() = 0;
    // The millisecond clock (wraps at 2^32) that times forwarded batches.
    virtual std::uint32_t milliseconds();
    // Asks for one call of Engine::timerExpired after `ms` milliseconds,
    // replacing the one asked for before. Hosts without regions need none.
    virtual void setTimer(std::uint32_t ms);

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

class RequestRun;
struct TrapV1;

// A counted reference to one request's run (runs are reused).
class RunRef {
public:
    RunRef() = default;
    explicit RunRef(RequestRun* run);
    RunRef(const RunRef& other);
    RunRef(RunRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    RunRef& operator=(RunRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~RunRef();
    RequestRun* operator->() const { return p_; }
    RequestRun* get() const { return p_; }

private:
    RequestRun* p_ = nullptr;
};

// Requests run side by side, except that a Set runs alone. Each step of a
// request (its start, and each region answer it goes on with) runs inside
// the port's request lock, as a reader or, for a Set, as the writer. A
// request that waits for a region keeps its claim until it ends: a Set
// arriving while readers wait is queued rather than waited for, so the
// receive thread goes on, and while a Set waits every request is queued.
// Requests behind a queued one queue too, so they run in order.
class Engine {
public:
    // maxMessage: the largest response the transport carries.
    Engine(Port& port, OidSpace& space, std::size_t maxMessage = 1400);
    // Requests still waiting end through their error routine.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The whole receive path of one datagram. The completion or error
    // routine runs once, now or later and maybe on another thread.
    void receive(std::span<const std::uint8_t> packet, const Completion& done);

    // A region's answer to a forwarded batch; unknown or ended tickets are
    // ignored.
    void answer(RegionTicket ticket, RegionReply reply);
    // The port's timer ran out: batches past their time-out end as failed.
    void timerExpired();

    // An SNMPv1 trap to send (see trap.h), counted in snmpOutTraps and
    // snmpOutPkts when it encodes; the host sends it to each destination.
    bool encodeTrap(const TrapV1& trap, std::vector<std::uint8_t>& out);

    std::uint32_t counter(Counter c) const { return counters_[static_cast<std::size_t>(c)].load(); }
    // A datagram the host dropped before the engine saw it.
    void countDrop(Counter c) { count(c); }
    std::size_t maxMessage() const { return maxMessage_; }
    // Requests waiting for regions, and requests queued behind a Set.
    std::size_t waitingRequests() const;
    std::size_t queuedRequests() const;

    // Requests held in the queue at most; more are dropped.
    static constexpr std::size_t kMaxQueued = 1024;

private:
    void count(Counter c, std::uint32_t n = 1) { counters_[static_cast<std::size_t>(c)].fetch_add(n, std::memory_order_relaxed); }
    RunRef acquire();
    void recycle(RequestRun* run);
    void start(RunRef run);
    void park(RequestRun& run);
    void step(const RunRef& run);
    void drain();
    RegionTicket enlist(const RunRef& run, std::size_t batch, RegionHandler* region, std::uint32_t timeoutMs);
    void armTimer();
    void armFor(std::uint32_t since, std::uint32_t timeoutMs);

    Port& port_;
    OidSpace& space_;
    std::size_t maxMessage_;
    std::array<std::atomic<std::uint32_t>, 33> counters_{};

    // Admission of requests (see the class comment).
    mutable std::mutex admit_;
    std::size_t parkedReaders_ = 0;
    bool parkedWriter_ = false;
    bool draining_ = false;
    std::deque<RunRef> queue_;

    // Batches waiting for regions, with their time-outs.
    struct Waiting {
        RunRef run;
        std::size_t batch;
        RegionHandler* region;
        std::uint32_t since;
        std::uint32_t timeout;
    };
    mutable std::mutex waiting_;
    std::unordered_map<RegionTicket, Waiting> tickets_;
    RegionTicket nextTicket_ = 1;
    std::mutex timerCall_;
    // The port timer asked for, guarded by timerCall_: a batch whose
    // time-out ends later than it needs no new one.
    bool timerArmed_ = false;
    std::uint32_t timerDue_ = 0;

    // Calls of answer and timerExpired under way.
    std::atomic<int> delivering_{0};
    struct Delivering {
        explicit Delivering(Engine& e) : engine(e) { engine.delivering_.fetch_add(1); }
        ~Delivering() { engine.delivering_.fetch_sub(1); }
        Engine& engine;
    };

    // Finished runs kept for reuse with their storage.
    std::mutex poolLock_;
    std::vector<RequestRun*> pool_;

    friend class RequestRun;
    friend class RunRef;
};

}  // namespace tvr::snmpengine
