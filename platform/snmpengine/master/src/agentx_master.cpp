/*
 * Carries the engine's batches to AgentX sub-agents and their answers back. A batch becomes a Job
 * in its session's queue; pump packs jobs into the one request that may be out, flush writes the
 * encoded records to the host, and onResponse matches the answer to the flight, fills the jobs and
 * pumps again. All session state is guarded by one mutex: the handlers run with it held and only
 * note sends, answers and callbacks in an After, which perform carries out once the lock is
 * released. A worker thread retries full transports and delivers answers that must not be given on
 * the calling thread.
 */
#include "tvr/snmpengine/agentx_master.h"

#include "tvr/snmpengine/ber.h"

#include <algorithm>
#include <utility>

namespace tvr::snmpengine {

namespace {

using XPdu = agentx::PduType;
using agentx::ValueType;

constexpr std::uint32_t kMaxBackoffMs = 32;
// How long the regions of a closed session stay answerable.
constexpr auto kDeadGrace = std::chrono::minutes(10);
// A session whose time-out expires on this many requests in a row, none
// answered between them, is closed with its registrations: a sub-agent
// that lives on but no longer answers would make every request into its
// subtrees wait out its time-out, and a walk would end there.
constexpr std::uint32_t kSilentRequestsToClose = 3;

// The switch has no default, so a compiler can warn when a type is added. The return after it
// serves a number outside the enumeration.
std::uint8_t berTag(ValueType t) {
    switch (t) {
    case ValueType::Integer: return ber::kInteger;
    case ValueType::OctetString: return ber::kOctetString;
    case ValueType::Null: return ber::kNull;
    case ValueType::ObjectId: return ber::kObjectId;
    case ValueType::IpAddress: return ber::kIpAddress;
    case ValueType::Counter32: return ber::kCounter32;
    case ValueType::Gauge32: return ber::kGauge32;
    case ValueType::TimeTicks: return ber::kTimeTicks;
    case ValueType::Opaque: return ber::kOpaque;
    case ValueType::Counter64: return ber::kCounter64;
    case ValueType::NoSuchObject: return ber::kNoSuchObject;
    case ValueType::NoSuchInstance: return ber::kNoSuchInstance;
    case ValueType::EndOfMibView: return ber::kEndOfMibView;
    }
    return ber::kNull;
}

// Fills only the member that belongs to the tag; Null and the exceptions consist of the tag alone.
// An Integer goes through 32 bits to regain its sign, so 4294967295 becomes -1, while the same
// number in a Counter32 stays positive.
Value toValue(const agentx::VarBind& vb) {
    Value v;
    v.tag = berTag(vb.type);
    switch (vb.type) {
    case ValueType::Integer: v.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(vb.number)); break;
    case ValueType::Counter32:
    case ValueType::Gauge32:
    case ValueType::TimeTicks: v.number = static_cast<std::uint32_t>(vb.number); break;
    case ValueType::Counter64: v.counter64 = vb.number; break;
    case ValueType::OctetString:
    case ValueType::Opaque:
    case ValueType::IpAddress: v.octets = vb.octets; break;
    case ValueType::ObjectId: v.oid = vb.oid.ids; break;
    default: break;
    }
    return v;
}

// False for a value AgentX cannot carry.
bool toVarBind(OidView name, const Value& v, agentx::VarBind& out) {
    out = {};
    out.name.ids.assign(name.begin(), name.end());
    switch (v.tag) {
    case ber::kInteger:
        out.type = ValueType::Integer;
        // The narrowing keeps the sign from spreading into the upper half of the wider field: -1
        // is stored as 4294967295, which toValue turns back into -1.
        out.number = static_cast<std::uint32_t>(static_cast<std::int32_t>(v.number));
        return true;
    // These three types leave the switch and share the 32-bit store at the end.
    case ber::kCounter32: out.type = ValueType::Counter32; break;
    case ber::kGauge32: out.type = ValueType::Gauge32; break;
    case ber::kTimeTicks: out.type = ValueType::TimeTicks; break;
    case ber::kCounter64:
        out.type = ValueType::Counter64;
        out.number = v.counter64;
        return true;
    case ber::kOctetString: out.type = ValueType::OctetString; out.octets = v.octets; return true;
    case ber::kOpaque: out.type = ValueType::Opaque; out.octets = v.octets; return true;
    case ber::kIpAddress:
        out.type = ValueType::IpAddress;
        out.octets = v.octets;
        // `out` is already filled when this returns false, so a caller has to go by the result and
        // not by the contents.
        return v.octets.size() == 4;
    case ber::kObjectId: out.type = ValueType::ObjectId; out.oid.ids = v.oid; return v.oid.size() <= agentx::kMaxOidSubIds;
    case ber::kNull: out.type = ValueType::Null; return true;
    default: return false;
    }
    out.number = static_cast<std::uint32_t>(v.number);
    return true;
}

// An AgentX Response error as the status the engine reports: the SNMP
// statuses pass, the AgentX-only ones (256 and up) become genErr.
ErrorStatus toStatus(std::uint16_t error) {
    // Zero would become genErr too, which is why onResponse asks only once it has seen a nonzero
    // error.
    if (error >= 1 && error <= 18) return static_cast<ErrorStatus>(error);
    return ErrorStatus::genErr;
}

// What an item costs in a Get or GetNext PDU at most: a search range of two
// OIDs, each a 4-byte head and 4 bytes per sub-id.
std::size_t rangeCost(const RegionItem& it) { return 8 + 4 * it.name.size() + 4 * it.end.size(); }

// An upper bound, not the encoded size: octets are counted at four bytes each. A name of 9 sub-ids
// with a 5-byte string comes to 8 + 36 + 8 + 20 + 8 = 80.
std::size_t bindCost(const RegionItem& it) {
    return 8 + 4 * it.name.size() + 8 + 4 * std::max(it.value.octets.size(), it.value.oid.size()) + 8;
}

bool isRead(RegionOp op) { return op == RegionOp::Get || op == RegionOp::GetNext; }

// A context is sent as a 4-byte length and its octets padded to a multiple of four, so 5 octets
// cost 4 + 8 = 12 bytes.
std::size_t contextCost(const std::vector<std::uint8_t>& context) {
    return context.empty() ? 0 : 4 + (context.size() + 3) / 4 * 4;
}

// A request for registrations made in a context names that context (the
// later Set phases carry none: their transaction names it).
void withContext(agentx::Pdu& p, const std::vector<std::uint8_t>& context) {
    const XPdu t = p.header.type;
    if (context.empty() || (t != XPdu::Get && t != XPdu::GetNext && t != XPdu::TestSet)) return;
    // The flag tells the receiver that a context comes before the payload, so flag and context
    // have to be set together.
    p.header.flags |= agentx::kNonDefaultContext;
    p.context = context;
}

XPdu pduType(RegionOp op) {
    switch (op) {
    case RegionOp::Get: return XPdu::Get;
    case RegionOp::GetNext: return XPdu::GetNext;
    case RegionOp::TestSet: return XPdu::TestSet;
    case RegionOp::CommitSet: return XPdu::CommitSet;
    case RegionOp::UndoSet: return XPdu::UndoSet;
    case RegionOp::CleanupSet: return XPdu::CleanupSet;
    }
    return XPdu::Get;
}

}  // namespace

VarBind fromAgentx(const agentx::VarBind& vb) { return VarBind{vb.name.ids, toValue(vb)}; }

// A forwarded batch of the engine.
struct AgentxMaster::Job {
    RegionTicket ticket = 0;
    RegionOp op = RegionOp::Get;
    std::vector<RegionItem> items;
    // Sized like `items` when the job is made and filled by position, so answers from several PDUs
    // end up in the order of the batch.
    std::vector<VarBind> results;
    // Moves forward as pump packs items, and back again when a PDU shared with other jobs fails.
    std::size_t sent = 0;      // items handed to flights so far
    std::size_t answered = 0;  // items answered
    bool alone = false;        // carried in PDUs of its own
    // Keeps a ticket from being answered twice. A job can be in the queue and in the flight at
    // once, so code that answers a job checks or knows that this is unset, then sets it.
    bool finished = false;     // answered or cancelled
    // Not watched while the job waits in the queue; it becomes the deadline of the record that
    // carries the request.
    Clock::time_point deadline;
    std::vector<std::uint8_t> context;  // of the registrations asked
};

// The items from `from` up to but not including `to` that one PDU carries. The shared pointer
// keeps the job alive after it has left the queue with its last item sent.
struct AgentxMaster::Piece {
    std::shared_ptr<Job> job;
    std::size_t from = 0;
    std::size_t to = 0;
};

// The one request of a session that is out.
struct AgentxMaster::Flight {
    std::uint32_t packetId = 0;
    RegionOp op = RegionOp::Get;
    std::vector<Piece> pieces;
};

// One PDU waiting for the transport.
struct AgentxMaster::Record {
    // Kept next to its encoded bytes because the host is handed both, and because cancel finds a
    // waiting request by its header.
    agentx::Pdu pdu;
    std::vector<std::uint8_t> bytes;
    Clock::time_point deadline;
};

struct AgentxMaster::Registration {
    Oid subtree;
    std::uint8_t priority = 0;
    // Counts from 1; 0 means that the registration covers no range, and then the upper bound has
    // no meaning.
    std::uint8_t rangeSubId = 0;
    std::uint32_t upperBound = 0;
    std::vector<std::uint8_t> context;
    OidSpace* tree = nullptr;
    // One id for each value of the range, or a single one without a range. They belong to `tree`
    // and have to be given back there.
    std::vector<std::uint32_t> ids;
};

struct AgentxMaster::Session {
    std::uint32_t id = 0;
    std::uintptr_t cookie = 0;
    std::uint8_t order = 0;  // 0 or agentx::kNetworkByteOrder
    std::uint32_t timeoutMs = 0;
    // A job whose items did not all fit stays at the front while its first part is in flight.
    std::deque<std::shared_ptr<Job>> jobs;
    // True from the moment a request is put in the outbox until it is answered, cancelled or the
    // session ends, not just while it is being written.
    bool flying = false;
    Flight flight;
    // Requests, Responses and cleanups share this one queue, so the sub-agent gets them in the
    // order they were made.
    std::deque<Record> outbox;
    // Set while a thread is writing a record of this session without the lock; it keeps a second
    // thread from overtaking it.
    bool flushing = false;
    // Has a meaning only while backoffMs is not 0.
    Clock::time_point retryAt;
    std::uint32_t backoffMs = 0;
    // Given out at TestSet and repeated in the later phases, which is how the sub-agent ties them
    // together.
    std::uint32_t transaction = 0;
    bool transactionOpen = false;
    std::vector<Registration> registrations;
    // By time-out and context.
    std::map<std::pair<std::uint32_t, std::vector<std::uint8_t>>, std::shared_ptr<Region>> regions;
    // Only the address matters, as an identity. Regions hold a share of it, so the address cannot
    // be reused for another session while a region of a closed one still reports it.
    std::shared_ptr<const char> group;  // the set group of its regions
    // Requests in a row whose time-out expired before their answer.
    std::uint32_t silentRequests = 0;
};

// The engine's view of the registrations of one session that share a
// time-out.
class AgentxMaster::Region final : public RegionHandler {
public:
    // Keeps the number of the session and not a pointer, because a region outlives its session for
    // a while and must then find nothing rather than freed memory.
    Region(AgentxMaster& master, std::uint32_t session, std::uint32_t timeoutMs, std::vector<std::uint8_t> context,
           std::shared_ptr<const char> group)
        : master_(master), session_(session), timeoutMs_(timeoutMs), context_(std::move(context)), group_(std::move(group)) {}
    void forward(RegionOp op, std::span<const RegionItem> items, RegionTicket ticket) override {
        master_.forward(*this, op, items, ticket);
    }
    void cancel(RegionTicket ticket) override { master_.cancel(*this, ticket); }
    std::uint32_t timeoutMs() const override { return timeoutMs_; }
    // The regions of one session: a Set is one transaction of the session.
    const void* setGroup() const override { return group_.get(); }

    std::uint32_t session() const { return session_; }
    const std::vector<std::uint8_t>& context() const { return context_; }
    bool dead = false;  // guarded by the master's lock

private:
    AgentxMaster& master_;
    std::uint32_t session_;
    std::uint32_t timeoutMs_;
    std::vector<std::uint8_t> context_;
    std::shared_ptr<const char> group_;
};

AgentxMaster::AgentxMaster(Engine& engine, OidSpace& space, AgentxHost& host, AgentxSettings settings)
    : engine_(engine), space_(space), host_(host), settings_(settings) {
    // A back-off of 0 means that no retry is pending, and the worker passes over such sessions, so
    // with 0 here a full transport would not be retried by it.
    if (settings_.retryMs == 0) settings_.retryMs = 1;
    if (settings_.defaultTimeoutMs == 0) settings_.defaultTimeoutMs = 5000;
    worker_ = std::thread([this] { worker(); });
}

AgentxMaster::~AgentxMaster() {
    After after;
    {
        std::lock_guard hold(m_);
        while (!sessions_.empty()) removeSession(*sessions_.begin()->second, after);
        // Set under the lock, so the worker cannot miss it between its check and its wait.
        stop_ = true;
    }
    wake_.notify_all();
    // The lock has to be released before this, since the worker needs it to wake up and see the
    // stop.
    worker_.join();
    for (auto& [cookie, id] : after.closed) host_.sessionClosed(cookie, id);
    std::deque<Delivery> rest;
    {
        std::lock_guard hold(m_);
        // The worker looks at the stop before the queue, so answers may be left over. They are
        // delivered on this thread once the worker is gone.
        rest.swap(deferred_);
    }
    for (Delivery& d : after.answers) engine_.answer(d.ticket, std::move(d.reply));
    for (Delivery& d : rest) engine_.answer(d.ticket, std::move(d.reply));
    // A run answered above that forwarded once more was answered at once:
    // every region is dead now.
    std::lock_guard hold(m_);
    dead_.clear();
}

AgentxMaster::Session* AgentxMaster::find(std::uint32_t id, std::uintptr_t cookie) {
    // A session of another transport is treated as if it did not exist, so a sub-agent cannot act
    // on a session by naming its number.
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->cookie != cookie) return nullptr;
    return it->second.get();
}

std::shared_ptr<AgentxMaster::Region> AgentxMaster::regionFor(Session& s, std::uint32_t timeoutMs,
                                                              const std::vector<std::uint8_t>& context) {
    // Registrations with the same time-out and context share one region; the first use finds an
    // empty slot and fills it. All regions of a session get the same group, whatever their
    // time-out.
    auto& r = s.regions[{timeoutMs, context}];
    if (!s.group) s.group = std::make_shared<const char>('\0');
    if (!r) r = std::make_shared<Region>(*this, s.id, timeoutMs, context, s.group);
    return r;
}

void AgentxMaster::dispatch(std::span<const std::uint8_t> bytes, std::uintptr_t cookie) {
    agentx::Pdu pdu;
    After after;
    {
        std::lock_guard hold(m_);
        ++counters_.received;
        // A record that cannot be decoded has no header to answer to, so it is counted and nothing
        // is sent.
        if (agentx::decode(bytes, pdu) != agentx::Status::Ok) {
            ++counters_.undecodable;
            return;
        }
        const agentx::Header& h = pdu.header;
        if (h.type == XPdu::Open) {
            onOpen(pdu, cookie, after);
        } else {
            Session* s = find(h.sessionId, cookie);
            switch (h.type) {
            case XPdu::Close:
                if (s == nullptr) {
                    ++counters_.foreign;
                    respond(nullptr, h, cookie, agentx::kNotOpen, after);
                } else {
                    // No Response is queued for a Close that succeeds; the session's outbox goes
                    // away with it.
                    removeSession(*s, after);
                }
                break;
            case XPdu::Register:
            case XPdu::Unregister:
            case XPdu::Ping:
            case XPdu::IndexAllocate:
            case XPdu::IndexDeallocate:
            case XPdu::AddAgentCaps:
            case XPdu::RemoveAgentCaps:
                if (s == nullptr) {
                    ++counters_.foreign;
                    respond(nullptr, h, cookie, agentx::kNotOpen, after);
                } else if (h.type == XPdu::Register) {
                    onRegister(pdu, *s, after);
                } else if (h.type == XPdu::Unregister) {
                    onUnregister(pdu, *s, after);
                } else if (h.type == XPdu::Ping) {
                    respond(s, h, cookie, 0, after);
                } else {
                    // No index allocation and no agent capabilities here.
                    respond(s, h, cookie, 5, after);
                }
                break;
            case XPdu::Notify:
                if (s == nullptr) {
                    ++counters_.foreign;
                } else {
                    // The PDU is moved away here and `h` refers into it, so nothing after this may
                    // read the header.
                    after.notifies.emplace_back(cookie, std::move(pdu));
                }
                break;
            case XPdu::Response:
                if (s == nullptr) {
                    ++counters_.foreign;
                } else {
                    onResponse(pdu, *s, after);
                }
                break;
            default:
                // Requests go from the master to sub-agents, not back.
                ++counters_.foreign;
                break;
            }
        }
    }
    // The lock is free again at this point, which perform relies on because it takes the lock
    // itself.
    perform(after, false);
}

void AgentxMaster::onOpen(const agentx::Pdu& pdu, std::uintptr_t cookie, After& after) {
    if (sessions_.size() >= settings_.maxSessions) {
        respond(nullptr, pdu.header, cookie, agentx::kOpenFailed, after);
        return;
    }
    auto s = std::make_unique<Session>();
    do {
        // The counter may wrap after 4294967295. Zero and numbers still in use are passed over, so
        // a long-lived session keeps its id to itself.
        s->id = nextSession_++;
    } while (s->id == 0 || sessions_.count(s->id) != 0);
    s->cookie = cookie;
    s->order = pdu.header.flags & agentx::kNetworkByteOrder;
    // The PDU gives seconds and the session keeps milliseconds, so 5 becomes 5000; zero means that
    // none was announced.
    s->timeoutMs = pdu.timeout != 0 ? static_cast<std::uint32_t>(pdu.timeout) * 1000u : settings_.defaultTimeoutMs;
    Session& ref = *s;
    sessions_.emplace(s->id, std::move(s));
    // The Open was sent before there was a session, so the reply takes its header from a copy that
    // carries the new id. That is how the sub-agent learns it.
    agentx::Header to = pdu.header;
    to.sessionId = ref.id;
    respond(&ref, to, cookie, 0, after);
}

void AgentxMaster::onRegister(const agentx::Pdu& pdu, Session& s, After& after) {
    const agentx::Header& h = pdu.header;
    Registration reg;
    reg.subtree = pdu.subtree.ids;
    reg.priority = pdu.priority;
    reg.rangeSubId = pdu.rangeSubId;
    reg.upperBound = pdu.upperBound;
    const std::size_t n = reg.subtree.size();
    // The whole space, a range sub-id past the OID and a bound below the
    // sub-id it ranges over are malformed; a huge range is refused.
    if (n == 0 || reg.rangeSubId > n) return respond(&s, h, s.cookie, agentx::kParseError, after);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (reg.rangeSubId != 0) {
        // For 1.3.6.1.2.1.2.2.1.10.1 with range sub-id 11 and upper bound 3, low is 1 and high is
        // 3, and the loop below registers the subtrees ending in 10.1, 10.2 and 10.3.
        low = reg.subtree[reg.rangeSubId - 1u];
        high = reg.upperBound;
        if (high < low) return respond(&s, h, s.cookie, agentx::kParseError, after);
        // The check above keeps the subtraction from wrapping. With a limit of 1024, the range 1
        // to 1024 has a difference of 1023 and passes, while 1 to 1025 is refused.
        if (high - low >= settings_.maxRange) return respond(&s, h, s.cookie, agentx::kRequestDenied, after);
    }
    reg.tree = &space_;
    if ((h.flags & agentx::kNonDefaultContext) != 0 && !pdu.context.empty()) {
        reg.context = pdu.context;
        // Called with the master's lock held, so the host must not call back into the master from
        // here.
        reg.tree = host_.contextTree(pdu.context);
        if (reg.tree == nullptr) return respond(&s, h, s.cookie, agentx::kUnsupportedContext, after);
    }
    const std::uint32_t timeoutMs = pdu.timeout != 0 ? static_cast<std::uint32_t>(pdu.timeout) * 1000u : s.timeoutMs;
    const std::shared_ptr<Region> region = regionFor(s, timeoutMs, reg.context);
    Oid name = reg.subtree;
    // The counter is 64 bits wide because a 32-bit one could not pass an upper bound of 4294967295
    // and would loop forever. Without a range both bounds are 0, which gives exactly one pass.
    for (std::uint64_t v = low; v <= high; ++v) {
        if (reg.rangeSubId != 0) name[reg.rangeSubId - 1u] = static_cast<std::uint32_t>(v);
        const std::uint32_t id = reg.tree->registerSubtree(name, reg.priority, *region);
        if (id == 0) {
            // A range is registered whole or not at all: one refused subtree takes back those
            // already made, and no Registration is kept.
            for (std::uint32_t done : reg.ids) reg.tree->unregister(done);
            return respond(&s, h, s.cookie, agentx::kDuplicateRegistration, after);
        }
        reg.ids.push_back(id);
    }
    s.registrations.push_back(std::move(reg));
    respond(&s, h, s.cookie, 0, after);
}

void AgentxMaster::onUnregister(const agentx::Pdu& pdu, Session& s, After& after) {
    const bool withContext = (pdu.header.flags & agentx::kNonDefaultContext) != 0 && !pdu.context.empty();
    for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
        // An Unregister has to repeat the subtree, priority and range of the Register. The upper
        // bound is compared only when there is a range.
        if (it->subtree != pdu.subtree.ids || it->priority != pdu.priority || it->rangeSubId != pdu.rangeSubId) continue;
        if (it->rangeSubId != 0 && it->upperBound != pdu.upperBound) continue;
        // Without a context only a registration in the default context matches, so the same
        // subtree registered in a named context stays.
        if (withContext ? it->context != pdu.context : !it->context.empty()) continue;
        for (std::uint32_t id : it->ids) it->tree->unregister(id);
        s.registrations.erase(it);
        // Returns at once because the erase has made the iterator invalid.
        return respond(&s, pdu.header, s.cookie, 0, after);
    }
    respond(&s, pdu.header, s.cookie, agentx::kUnknownRegistration, after);
}

void AgentxMaster::respond(Session* s, const agentx::Header& to, std::uintptr_t cookie, std::uint16_t error,
                           After& after) {
    agentx::Pdu r;
    r.header.type = XPdu::Response;
    // A session is answered in the byte order it opened with; without a session the order of the
    // request itself is used.
    r.header.flags = s != nullptr ? s->order : (to.flags & agentx::kNetworkByteOrder);
    r.header.sessionId = to.sessionId;
    r.header.transactionId = to.transactionId;
    r.header.packetId = to.packetId;
    r.sysUpTime = host_.upTime();
    r.error = error;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings_.recordLifeMs);
    // Goes through the outbox, so it cannot overtake records queued for the session earlier.
    if (s != nullptr) return enqueue(*s, std::move(r), deadline, after);
    // No session: one attempt, straight to the transport.
    Record rec;
    if (agentx::encode(r, rec.bytes, settings_.maxPdu) != agentx::Status::Ok) return;
    rec.pdu = std::move(r);
    after.direct.emplace_back(cookie, std::move(rec));
}

void AgentxMaster::enqueue(Session& s, agentx::Pdu pdu, Clock::time_point deadline, After& after) {
    Record rec;
    // Encoding happens once, when the record is queued, so a retry writes the same bytes. A PDU
    // that does not encode is dropped without an answer to anyone.
    if (agentx::encode(pdu, rec.bytes, settings_.maxPdu) != agentx::Status::Ok) return;
    rec.pdu = std::move(pdu);
    rec.deadline = deadline;
    s.outbox.push_back(std::move(rec));
    // One entry per session is enough, because flush goes on until the outbox is empty or it has
    // to stop.
    if (std::find(after.flush.begin(), after.flush.end(), s.id) == after.flush.end()) after.flush.push_back(s.id);
}

void AgentxMaster::forward(Region& region, RegionOp op, std::span<const RegionItem> items, RegionTicket ticket) {
    After after;
    {
        std::lock_guard hold(m_);
        Session* s = nullptr;
        if (!region.dead) {
            const auto it = sessions_.find(region.session());
            if (it != sessions_.end()) s = it->second.get();
        }
        if (op == RegionOp::CleanupSet) {
            // A CleanupSet expects no answer, so it takes neither a job nor the flight, and its
            // ticket gets no reply. When a Set spans several regions of the session, the first
            // call closes the transaction and later ones send nothing.
            if (s != nullptr && s->transactionOpen) {
                agentx::Pdu p;
                p.header.type = XPdu::CleanupSet;
                p.header.flags = s->order;
                p.header.sessionId = s->id;
                p.header.transactionId = s->transaction;
                p.header.packetId = nextPacket_++;
                withContext(p, region.context());
                s->transactionOpen = false;
                enqueue(*s, std::move(p), Clock::now() + std::chrono::milliseconds(s->timeoutMs), after);
            }
        } else if (s == nullptr) {
            // The session went away: this ticket's run is the caller's, so
            // the answer may go at once.
            after.answers.push_back({ticket, RegionReply{ErrorStatus::genErr, 1, {}}});
        } else {
            auto job = std::make_shared<Job>();
            job->ticket = ticket;
            job->op = op;
            job->items.assign(items.begin(), items.end());
            job->results.resize(job->items.size());
            // A Set phase may carry bindings of every region of the
            // session, and is waited for as long as the longest of them.
            std::uint32_t timeoutMs = region.timeoutMs();
            // With regions of 2 and 10 seconds, a Set phase that arrives through the first one
            // still gets 10 seconds.
            if (!isRead(op)) {
                for (const auto& [key, r] : s->regions) timeoutMs = std::max(timeoutMs, key.first);
            }
            job->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            job->context = region.context();
            s->jobs.push_back(std::move(job));
            // Sends nothing while another request is out; the job then waits for onResponse or
            // cancel to pump again.
            pump(*s, after);
        }
    }
    perform(after, false);
}

void AgentxMaster::cancel(Region& region, RegionTicket ticket) {
    After after;
    {
        std::lock_guard hold(m_);
        const auto it = sessions_.find(region.session());
        // removeSession has already finished every job of a session that is gone, so there is
        // nothing left to cancel.
        if (it == sessions_.end()) return;
        Session& s = *it->second;
        for (auto j = s.jobs.begin(); j != s.jobs.end(); ++j) {
            if ((*j)->ticket == ticket) {
                (*j)->finished = true;
                s.jobs.erase(j);
                break;
            }
        }
        bool silent = false;
        if (s.flying) {
            bool live = false;
            for (Piece& p : s.flight.pieces) {
                if (p.job->ticket == ticket) p.job->finished = true;
                // A flight may carry several jobs. It is given up only when none of them is still
                // waited for; otherwise the answer is still needed for the others.
                live = live || !p.job->finished;
            }
            if (!live) {
                // A given-up flight counts once, however many jobs it carried. Three in a row
                // close the session, while any matching answer sets the count back to 0.
                silent = ++s.silentRequests >= kSilentRequestsToClose;
                // Nobody waits for the answer any more: the session may go
                // on, and a record still waiting for the transport is moot.
                const std::uint32_t packet = s.flight.packetId;
                // With the flight cleared, an answer that comes late no longer matches and is
                // counted as stale.
                s.flying = false;
                s.flight = {};
                for (auto r = s.outbox.begin(); r != s.outbox.end(); ++r) {
                    // Responses carry packet ids chosen by the sub-agent, which may equal one of
                    // the master's own, so they are left out of the search.
                    if (r->pdu.header.packetId == packet && r->pdu.header.type != XPdu::Response) {
                        if (r != s.outbox.begin() || !s.flushing) s.outbox.erase(r);
                        break;
                    }
                }
            }
        }
        // Closing destroys the session, so `s` must not be pumped or touched afterwards.
        if (silent) close(s, agentx::kReasonTimeouts, after);
        else pump(s, after);
    }
    perform(after, false);
}

// Sends the session's next request when none is out.
void AgentxMaster::pump(Session& s, After& after) {
    // Goes round again when a request fails before it is sent, so one bad job does not hold up
    // those behind it.
    while (!s.flying) {
        while (!s.jobs.empty() && s.jobs.front()->finished) s.jobs.pop_front();
        if (s.jobs.empty()) return;
        const std::shared_ptr<Job> first = s.jobs.front();
        agentx::Pdu p;
        p.header.type = pduType(first->op);
        p.header.flags = s.order;
        p.header.sessionId = s.id;
        p.header.packetId = nextPacket_++;
        withContext(p, first->context);
        Flight f;
        f.packetId = p.header.packetId;
        f.op = first->op;
        if (isRead(first->op)) {
            std::size_t size = agentx::kHeaderSize + contextCost(first->context);
            // Gathers jobs from the front as long as operation and context agree, and stops at the
            // first that differs, so nothing is overtaken. `k` is not advanced: a job packed to
            // its end is erased, and otherwise the loop ends.
            for (std::size_t k = 0; k < s.jobs.size();) {
                Job& j = *s.jobs[k];
                if (j.finished || j.op != first->op || j.context != first->context ||
                    (!f.pieces.empty() && (j.alone || first->alone)))
                    break;
                Piece piece{s.jobs[k], j.sent, j.sent};
                while (piece.to < j.items.size()) {
                    const RegionItem& it = j.items[piece.to];
                    const std::size_t cost = rangeCost(it);
                    // With 76 bytes an item, a 20-byte header and a limit of 1480, 19 items fit
                    // (1464 bytes) and a batch of 50 goes as 19, 19 and 12. The first item of an
                    // empty PDU is taken even above the limit, or the job would never move on; the
                    // encoder then decides whether it fits.
                    if (size + cost > settings_.maxPdu && !(f.pieces.empty() && piece.to == piece.from)) break;
                    size += cost;
                    agentx::SearchRange range;
                    range.start.ids = it.name;
                    // A Get names exact instances, so it is sent without an end or an include
                    // flag.
                    if (first->op == RegionOp::GetNext) {
                        range.start.include = it.include;
                        range.end.ids = it.end;
                    }
                    p.ranges.push_back(std::move(range));
                    ++piece.to;
                }
                if (piece.to == piece.from) break;
                j.sent = piece.to;
                f.pieces.push_back(std::move(piece));
                // The job stays in the queue, and its next piece starts at `sent`.
                if (j.sent < j.items.size()) break;  // the PDU is full
                s.jobs.erase(s.jobs.begin() + static_cast<std::ptrdiff_t>(k));
            }
        } else {
            // A Set phase goes whole, in the session's one transaction.
            s.jobs.pop_front();
            std::size_t size = agentx::kHeaderSize + contextCost(first->context);
            bool ok = true;
            if (first->op == RegionOp::TestSet) {
                if (s.transactionOpen) {
                    // A transaction left open (its cleanup was lost) ends first.
                    agentx::Pdu c;
                    c.header.type = XPdu::CleanupSet;
                    c.header.flags = s.order;
                    c.header.sessionId = s.id;
                    c.header.transactionId = s.transaction;
                    c.header.packetId = nextPacket_++;
                    // Queued before the new TestSet, so the sub-agent has left the old transaction
                    // when the next one begins.
                    enqueue(s, std::move(c), first->deadline, after);
                }
                s.transaction = nextTransaction_++;
                // Stays false until the request has passed the checks below, so a Set refused here
                // is not followed by a CleanupSet for a transaction the sub-agent never saw.
                s.transactionOpen = false;
                for (const RegionItem& it : first->items) {
                    agentx::VarBind vb;
                    size += bindCost(it);
                    if (!toVarBind(it.name, it.value, vb)) ok = false;
                    p.varbinds.push_back(std::move(vb));
                }
            }
            // The later phases carry this id and no bindings, since the sub-agent has them from
            // the TestSet.
            p.header.transactionId = s.transaction;
            if (!ok || size > settings_.maxPdu) {
                // Nothing the sub-agent could be sent: the Set fails here.
                first->finished = true;
                after.answers.push_back({first->ticket, RegionReply{ok ? ErrorStatus::tooBig : ErrorStatus::wrongType,
                                                                    ok ? 0u : 1u, {}}});
                continue;
            }
            if (first->op == RegionOp::TestSet) s.transactionOpen = true;
            first->sent = first->items.size();
            f.pieces.push_back(Piece{first, 0, first->items.size()});
        }
        Record rec;
        if (agentx::encode(p, rec.bytes, settings_.maxPdu) != agentx::Status::Ok) {
            for (Piece& piece : f.pieces) {
                // A cancelled job may be among the pieces, and its ticket must not be answered.
                if (piece.job->finished) continue;
                piece.job->finished = true;
                after.answers.push_back({piece.job->ticket, RegionReply{ErrorStatus::genErr, 0, {}}});
            }
            continue;
        }
        rec.pdu = std::move(p);
        rec.deadline = first->deadline;
        s.outbox.push_back(std::move(rec));
        if (std::find(after.flush.begin(), after.flush.end(), s.id) == after.flush.end()) after.flush.push_back(s.id);
        // The slot counts as taken from here on, even if the transport is full or the record
        // expires unsent. Then cancel is what frees it.
        s.flight = std::move(f);
        s.flying = true;
    }
}

void AgentxMaster::onResponse(const agentx::Pdu& pdu, Session& s, After& after) {
    // Packet ids tell an answer to the present request from one to a request already given up,
    // which is counted and changes nothing.
    if (!s.flying || pdu.header.packetId != s.flight.packetId) {
        ++counters_.staleResponses;
        return;
    }
    // Taken out before anything else, because pump puts the next request in the same place.
    Flight f = std::move(s.flight);
    s.flight = {};
    s.flying = false;
    // An error also shows that the sub-agent is responding, so it ends a run of silent requests as
    // well.
    s.silentRequests = 0;
    std::vector<std::shared_ptr<Job>> jobs;
    for (const Piece& p : f.pieces) {
        if (std::find(jobs.begin(), jobs.end(), p.job) == jobs.end()) jobs.push_back(p.job);
    }
    if (pdu.error != 0 && jobs.size() > 1) {
        // Carried together, failed together: each goes again on its own,
        // from where this PDU took it, so its own answer names its error.
        for (auto j = jobs.rbegin(); j != jobs.rend(); ++j) {
            Job& job = **j;
            if (job.finished) continue;
            for (const Piece& p : f.pieces) {
                // If this PDU took items 19 to 38 of a job, `sent` goes back from 38 to 19, and
                // the items answered earlier are not asked for again.
                if (p.job.get() == &job) job.sent = std::min(job.sent, p.from);
            }
            job.alone = true;
            // A job only partly sent is still in the queue, so it is removed before it is put in
            // front. Going through the jobs backwards and pushing each to the front keeps their
            // order.
            s.jobs.erase(std::remove(s.jobs.begin(), s.jobs.end(), *j), s.jobs.end());
            s.jobs.push_front(*j);
        }
        return pump(s, after);
    }
    if (pdu.error != 0) {
        const Piece& p = f.pieces.front();
        Job& job = *p.job;
        if (!job.finished) {
            job.finished = true;
            const std::size_t count = p.to - p.from;
            std::uint32_t index = 0;
            // The sub-agent counts within its PDU and the engine within the batch: index 3 in a
            // piece that starts at item 19 becomes 22. An index outside the piece is reported as
            // 0.
            if (pdu.index >= 1 && pdu.index <= count) index = static_cast<std::uint32_t>(p.from + pdu.index);
            after.answers.push_back({job.ticket, RegionReply{toStatus(pdu.error), index, {}}});
        }
        return pump(s, after);
    }
    // Runs through the bindings across all pieces, in the order in which pump added their ranges.
    // Items of cancelled jobs are counted as well, or the jobs after them would get the wrong
    // bindings.
    std::size_t at = 0;
    for (const Piece& p : f.pieces) {
        Job& job = *p.job;
        for (std::size_t k = p.from; k < p.to; ++k, ++at) {
            if (!isRead(f.op)) continue;
            // Bindings beyond the number of items asked for are ignored.
            if (at < pdu.varbinds.size()) {
                job.results[k].name = pdu.varbinds[at].name.ids;
                job.results[k].value = toValue(pdu.varbinds[at]);
            } else {
                // A short answer: nothing for the items it left out.
                job.results[k].name = job.items[k].name;
                job.results[k].value = Value::exception(f.op == RegionOp::Get ? ber::kNoSuchObject : ber::kEndOfMibView);
            }
        }
        job.answered += p.to - p.from;
        // A batch split over several PDUs is answered once, when the last part has arrived.
        if (!job.finished && job.answered >= job.items.size()) {
            job.finished = true;
            RegionReply r;
            r.varBinds = std::move(job.results);
            after.answers.push_back({job.ticket, std::move(r)});
        }
    }
    pump(s, after);
}

// Destroys the session, so callers must not use the reference afterwards. Subtrees are
// unregistered first, then its regions are marked dead, so a forward that still comes through one
// of them is answered with genErr.
void AgentxMaster::removeSession(Session& s, After& after) {
    const auto now = Clock::now();
    for (Registration& reg : s.registrations) {
        for (std::uint32_t id : reg.ids) reg.tree->unregister(id);
    }
    for (auto& [key, region] : s.regions) {
        region->dead = true;
        dead_.emplace_back(now, region);
    }
    // Old regions are discarded only when another session ends or the master is destroyed; there
    // is no timer for it.
    std::erase_if(dead_, [&](const auto& d) { return now - d.first > kDeadGrace; });
    std::vector<std::shared_ptr<Job>> jobs(s.jobs.begin(), s.jobs.end());
    if (s.flying) {
        // A partly sent job is in both lists; the finished mark keeps it from being answered
        // twice.
        for (Piece& p : s.flight.pieces) jobs.push_back(p.job);
    }
    for (const std::shared_ptr<Job>& j : jobs) {
        if (j->finished) continue;
        j->finished = true;
        // Handed to the worker because a session can end on a thread that is inside the engine,
        // where answering another request directly is not allowed.
        deferred_.push_back({j->ticket, RegionReply{ErrorStatus::genErr, 0, {}}});
    }
    after.closed.emplace_back(s.cookie, s.id);
    sessions_.erase(s.id);
    wake_.notify_all();
}

void AgentxMaster::closeSessions(std::uintptr_t cookie, std::uint8_t reason) {
    After after;
    {
        std::lock_guard hold(m_);
        // The ids are collected first because close erases from the map, which would break a loop
        // running over it.
        std::vector<std::uint32_t> ids;
        for (const auto& [id, s] : sessions_) {
            if (s->cookie == cookie) ids.push_back(id);
        }
        for (std::uint32_t id : ids) close(*sessions_.at(id), reason, after);
    }
    perform(after, true);
}

void AgentxMaster::close(Session& s, std::uint8_t reason, After& after) {
    if (reason != 0) {
        agentx::Pdu c;
        c.header.type = XPdu::Close;
        c.header.flags = s.order;
        c.header.sessionId = s.id;
        c.header.packetId = nextPacket_++;
        c.reason = reason;
        Record rec;
        if (agentx::encode(c, rec.bytes, settings_.maxPdu) == agentx::Status::Ok) {
            rec.pdu = std::move(c);
            // Sent directly and not through the outbox, because the outbox is destroyed with the
            // session just below.
            after.direct.emplace_back(s.cookie, std::move(rec));
        }
    }
    removeSession(s, after);
}

void AgentxMaster::closeAll(std::uint8_t reason) {
    std::vector<std::uintptr_t> cookies;
    {
        // The lock covers only the collecting; closeSessions takes it again, and this mutex cannot
        // be taken twice by one thread.
        std::lock_guard hold(m_);
        for (const auto& [id, s] : sessions_) {
            if (std::find(cookies.begin(), cookies.end(), s->cookie) == cookies.end()) cookies.push_back(s->cookie);
        }
    }
    for (std::uintptr_t c : cookies) closeSessions(c, reason);
}

// The work found under the lock. Answers of other requests than the
// caller's own go through the worker when the caller may be inside the
// engine (a close can come from anywhere).
void AgentxMaster::perform(After& after, bool deferAnswers) {
    for (auto& [cookie, rec] : after.direct) {
        // Outside any session: a few quick tries when the transport is full.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // A transport that stays full is tried ten times, 2 ms apart, and then the record is
            // given up. A failed transport ends the attempts at once.
            const AgentxHost::SendResult r = host_.send(cookie, rec.pdu, rec.bytes);
            if (r == AgentxHost::SendResult::Sent) {
                std::lock_guard hold(m_);
                ++counters_.pdusSent;
            }
            if (r != AgentxHost::SendResult::Full) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (std::uint32_t id : after.flush) flush(id);
    for (auto& [cookie, pdu] : after.notifies) host_.notify(cookie, pdu);
    for (auto& [cookie, id] : after.closed) host_.sessionClosed(cookie, id);
    for (std::uintptr_t cookie : after.released) host_.release(cookie, 7);
    if (deferAnswers && !after.answers.empty()) {
        {
            std::lock_guard hold(m_);
            for (Delivery& d : after.answers) deferred_.push_back(std::move(d));
        }
        wake_.notify_all();
        return;
    }
    // Done without the lock because the engine may go straight on to its next request and call
    // forward, which takes it.
    for (Delivery& d : after.answers) engine_.answer(d.ticket, std::move(d.reply));
}

// Writes the session's records in order, one thread at a time.
void AgentxMaster::flush(std::uint32_t sessionId) {
    for (;;) {
        Record rec;
        std::uintptr_t cookie = 0;
        {
            std::lock_guard hold(m_);
            const auto it = sessions_.find(sessionId);
            if (it == sessions_.end()) return;
            Session& s = *it->second;
            // Leaving early loses nothing: a thread already writing goes on to the records added
            // meanwhile, and a session in back-off is taken up again by the worker.
            if (s.flushing || s.outbox.empty() || (s.backoffMs != 0 && Clock::now() < s.retryAt)) return;
            const auto now = Clock::now();
            // An expired request leaves only the outbox. Its flight stays in place until the
            // engine cancels the ticket, which is also when it counts as silent.
            while (!s.outbox.empty() && s.outbox.front().deadline < now) {
                ++counters_.expiredRecords;
                s.outbox.pop_front();
            }
            if (s.outbox.empty()) return;
            // Marks the session as busy while the lock is let go for the send, which may take time
            // or call closeSessions.
            s.flushing = true;
            rec = std::move(s.outbox.front());
            s.outbox.pop_front();
            cookie = s.cookie;
        }
        const AgentxHost::SendResult result = host_.send(cookie, rec.pdu, rec.bytes);
        After after;
        {
            // The session may have been closed during the send, so it is looked up again and may
            // be missing in each branch below.
            std::lock_guard hold(m_);
            const auto it = sessions_.find(sessionId);
            Session* s = it == sessions_.end() ? nullptr : it->second.get();
            if (s != nullptr) s->flushing = false;
            if (result == AgentxHost::SendResult::Sent) {
                ++counters_.pdusSent;
                if (s != nullptr) s->backoffMs = 0;
            } else if (result == AgentxHost::SendResult::Full) {
                ++counters_.fullRetries;
                if (s == nullptr) return;
                // Back to the front, so that records queued during the send do not overtake it.
                s->outbox.push_front(std::move(rec));
                s->backoffMs = s->backoffMs == 0 ? settings_.retryMs : std::min(s->backoffMs * 2, kMaxBackoffMs);
                s->retryAt = Clock::now() + std::chrono::milliseconds(s->backoffMs);
                // The worker may be waiting without a time limit or for a later retry, and has to
                // work out its wait again.
                wake_.notify_all();
                return;
            } else {
                // The transport is gone, and with it every session on it.
                std::vector<std::uint32_t> ids;
                // Goes by the cookie and not by this session, which may be gone already while
                // others on the same transport remain.
                for (const auto& [id, other] : sessions_) {
                    if (other->cookie == cookie) ids.push_back(id);
                }
                for (std::uint32_t id : ids) removeSession(*sessions_.at(id), after);
                after.released.push_back(cookie);
            }
        }
        if (result == AgentxHost::SendResult::Failed) {
            // Only closed sessions and the release are noted here, with no session to flush, so
            // perform does not come back into this function.
            perform(after, true);
            return;
        }
    }
}

void AgentxMaster::worker() {
    std::unique_lock lock(m_);
    for (;;) {
        if (stop_) return;
        if (!deferred_.empty()) {
            std::deque<Delivery> now;
            // Takes the whole queue at once and lets go of the lock, since an answer may lead the
            // engine back into forward. The loop then starts over, as anything may have changed
            // meanwhile.
            now.swap(deferred_);
            lock.unlock();
            for (Delivery& d : now) engine_.answer(d.ticket, std::move(d.reply));
            lock.lock();
            continue;
        }
        // The earliest retry of a full transport.
        std::vector<std::uint32_t> due;
        Clock::time_point next = Clock::time_point::max();
        const auto now = Clock::now();
        for (const auto& [id, s] : sessions_) {
            // A session being flushed is passed over: the thread writing for it will either empty
            // the outbox or set a new retry and wake the worker.
            if (s->backoffMs == 0 || s->outbox.empty() || s->flushing) continue;
            if (s->retryAt <= now) {
                due.push_back(id);
            } else {
                next = std::min(next, s->retryAt);
            }
        }
        if (!due.empty()) {
            for (std::uint32_t id : due) sessions_.at(id)->backoffMs = 0;
            lock.unlock();
            for (std::uint32_t id : due) {
                flush(id);
            }
            lock.lock();
            // A retry that failed again set a new back-off.
            continue;
        }
        if (next == Clock::time_point::max()) {
            // No retry is pending, so only a notification ends the wait. A wake-up without cause
            // does no harm, because the loop checks everything again.
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, next);
        }
    }
}

std::size_t AgentxMaster::sessionCount() const {
    std::lock_guard hold(m_);
    return sessions_.size();
}

// The ids come in ascending order, as the map keeps them.
std::vector<std::uint32_t> AgentxMaster::sessionsOf(std::uintptr_t cookie) const {
    std::lock_guard hold(m_);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, s] : sessions_) {
        if (s->cookie == cookie) ids.push_back(id);
    }
    return ids;
}

std::size_t AgentxMaster::queuedRequests(std::uint32_t sessionId) const {
    std::lock_guard hold(m_);
    const auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return 0;
    // A flight counts as one however many jobs it carries, and a batch partly sent counts twice,
    // once in the queue and once in flight.
    return it->second->jobs.size() + (it->second->flying ? 1 : 0);
}

AgentxCounters AgentxMaster::counters() const {
    std::lock_guard hold(m_);
    // Returns a copy made under the lock, so the counts belong to one moment.
    return counters_;
}

}  // namespace tvr::snmpengine
