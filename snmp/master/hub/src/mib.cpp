// The agent-local MIB: scalar groups and the two configuration tables.
#include "snmphub_mib.h"

#include "snmp_port.h"

#include "tvr/snmpengine/ber.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>

namespace snmpmstr {

using tvr::snmpengine::ErrorStatus;
using tvr::snmpengine::Oid;
using tvr::snmpengine::OidView;
using tvr::snmpengine::Value;
using tvr::snmpengine::compareOid;
using tvr::snmpengine::hasPrefix;

namespace {

// The two BER tags that the SET tests below accept; any other type is answered with wrongType.
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctets = 0x04;

// The write community and the packet key are there only for the device
// itself and for requests enciphered under the operator's own packet key
// (the only requests that count as enciphered); their GET gives none of
// them the value but the zero-length string, as secrets that are only
// written do (RFC 3414's key-change objects): loopback is every local
// user's, and under any one storage key the read community, which its
// reader knows, gives away the keystream of the others. The device's own
// programs read the stored values instead.
bool localOrEnciphered() {
    // Asked again at each lookup, so the same OID can exist for one request and be absent for the
    // next. A loopback source passes whether or not its request was enciphered.
    const RequestOrigin& o = CurrentRequest();
    return (o.enciphered && OwnPacketKey()) || IsLoopback(o.source);
}

// Keeps embedded zero octets; untilZero() is the variant that cuts there.
std::string octetsText(const Value& v) { return std::string(v.octets.begin(), v.octets.end()); }

// Up to the first zero octet.
std::string untilZero(const Value& v) {
    std::string t = octetsText(v);
    if (const auto z = t.find('\0'); z != std::string::npos) t.resize(z);
    return t;
}

Value enciphered(const std::string& text) {
    const auto enc = StorageCipher({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return Value::string(enc);
}

// The type is judged before the value: an OCTET STRING gets wrongType, the integer 3 gets
// wrongValue.
ErrorStatus oneOrTwo(const Value& v) {
    if (v.tag != kInteger) return ErrorStatus::wrongType;
    return v.number == 1 || v.number == 2 ? ErrorStatus::noError : ErrorStatus::wrongValue;
}

// The limit counts every octet received, including those behind a zero octet that untilZero()
// later drops. With a limit of 10, twelve octets are refused even if the fourth is zero and just
// three would be stored. Zero length passes.
ErrorStatus octetsUpTo(const Value& v, std::size_t max) {
    if (v.tag != kOctets) return ErrorStatus::wrongType;
    return v.octets.size() <= max ? ErrorStatus::noError : ErrorStatus::wrongLength;
}

// Scalars under one base OID, each at base.arc.0.
class ScalarGroup final : public tvr::snmpengine::Handler {
public:
    // One object described by its callbacks. They read and write settings() when called, so a
    // scalar holds no value of its own and a changed setting shows at the next GET.
    struct Scalar {
        std::uint32_t arc;
        std::function<Value()> get;
        std::function<ErrorStatus(const Value&)> test;  // empty: read-only
        std::function<void(const Value&)> set;
        std::function<bool()> visible;  // empty: always
    };

    // The last three callbacks cover the group as a whole: write stores it after a change,
    // snapshot copies it when a SET begins, restore puts that copy back. A group without writable
    // scalars leaves them empty.
    ScalarGroup(Oid base, std::vector<Scalar> scalars, std::function<void()> write = {},
                std::function<void()> snapshot = {}, std::function<void()> restore = {})
        : base_(std::move(base)), scalars_(std::move(scalars)), write_(std::move(write)),
          snapshot_(std::move(snapshot)), restore_(std::move(restore)) {
        // next() returns the first candidate it meets past the starting point, which is the right
        // successor only in ascending order. The callers needn't add in order: the snmp group adds
        // arc 30 after arc 32.
        std::sort(scalars_.begin(), scalars_.end(), [](const Scalar& a, const Scalar& b) { return a.arc < b.arc; });
    }
    const Oid& base() const { return base_; }
    // Each object's own subtree, as the group registers them.
    std::vector<Oid> objects() const {
        // The instance .0 is left out, so a request for another instance also arrives here and can
        // be answered with noSuchInstance. For base 1.3.6.1.2.1.1 and arc 5 the entry is
        // 1.3.6.1.2.1.1.5.
        std::vector<Oid> out;
        for (const Scalar& s : scalars_) {
            out.push_back(base_);
            out.back().push_back(s.arc);
        }
        return out;
    }

    // Under base 1.3.6.1.2.1.1, the name 1.3.6.1.2.1.1.5.0 has two arcs more than the base and
    // ends in 0, so it yields the value; 1.3.6.1.2.1.1.5.1 is noSuchInstance. A scalar hidden from
    // this request is noSuchObject, just like an arc that isn't defined.
    Value get(OidView name) override {
        const Scalar* s = find(name);
        if (s == nullptr) return Value::exception(tvr::ber::kNoSuchObject);
        if (name.size() != base_.size() + 2 || name.back() != 0)
            return Value::exception(tvr::ber::kNoSuchInstance);
        return s->get();
    }
    bool next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) override {
        for (const Scalar& s : scalars_) {
            // Skipping instead of stopping lets a walk go on to the next visible scalar without
            // showing that one was passed over.
            if (s.visible && !s.visible()) continue;
            Oid candidate = base_;
            candidate.push_back(s.arc);
            candidate.push_back(0);
            const int c = compareOid(candidate, after);
            if (c < 0 || (c == 0 && !inclusive)) continue;
            // An empty limit means no upper bound. Since the arcs ascend, once one candidate
            // reaches the limit the later ones do too, so the search can end.
            if (!limit.empty() && compareOid(candidate, limit) >= 0) return false;
            name = std::move(candidate);
            value = s.get();
            return true;
        }
        return false;
    }
    // RFC 3416: an object that is not here cannot be created (noCreation);
    // a read-only one is notWritable, whatever instance is named; only .0
    // of a writable one exists.
    ErrorStatus test(OidView name, const Value& value) override {
        const Scalar* s = find(name);
        if (s == nullptr) return ErrorStatus::noCreation;
        // This has to come before the instance check, or a read-only object named with a wrong
        // instance would be answered with noCreation.
        if (!s->test) return ErrorStatus::notWritable;
        if (name.size() != base_.size() + 2 || name.back() != 0) return ErrorStatus::noCreation;
        return s->test(value);
    }
    // The value isn't checked again here; the type, length and instance are judged in test(),
    // which has to accept the variable first.
    ErrorStatus set(OidView name, const Value& value) override {
        const Scalar* s = find(name);
        if (s == nullptr || !s->set) return ErrorStatus::notWritable;
        s->set(value);
        // Runs for each variable set, so the stored copy follows every single change and not just
        // the end of the SET.
        if (write_) write_();
        return ErrorStatus::noError;
    }
    // Puts back the whole group as it stood at beginSet(), whichever variable is named, so undoing
    // several variables ends in the same state as undoing one. The write afterwards brings the
    // stored copy back in line too.
    ErrorStatus undo(OidView, const Value&) override {
        if (restore_) restore_();
        if (write_) write_();
        return ErrorStatus::noError;
    }
    void beginSet() override {
        if (snapshot_) snapshot_();
    }

private:
    // The one place that turns a name into a scalar for get(), test() and set(). A hidden scalar
    // comes back as null, so those three treat it as absent. What follows the arc is left to the
    // caller to check.
    const Scalar* find(OidView name) const {
        if (name.size() < base_.size() + 1 || !hasPrefix(name, base_)) return nullptr;
        const std::uint32_t arc = name[base_.size()];
        for (const Scalar& s : scalars_) {
            if (s.arc == arc) return (s.visible && !s.visible()) ? nullptr : &s;
        }
        return nullptr;
    }

    Oid base_;
    std::vector<Scalar> scalars_;
    std::function<void()> write_, snapshot_, restore_;
};

// One row of either table.
struct Row {
    // In network byte order, so the first octet in memory is the first of the dotted text; next(),
    // select() and test() read the octets in that order. A source row leaves port and community
    // unused, a trap row leaves mask unused.
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t port = 0;
    std::string community;
    // A stored row has 1. While a SET is pending, 4 asks for a new row, 6 for removal, and 0 means
    // an existing row is kept.
    std::uint32_t status = 1;
};

// The source table (columns address, mask, status) and the trap table
// (address, port, community, status), indexed by the row's four address
// octets.
class TableGroup final : public tvr::snmpengine::Handler {
public:
    enum class Kind { Sources, Traps };

    TableGroup(Kind kind, Oid base) : kind_(kind), base_(std::move(base)) {}
    const Oid& base() const { return base_; }

    Value get(OidView name) override {
        const auto col = column(name);
        if (!col) return Value::exception(tvr::ber::kNoSuchObject);
        const auto rows = load();
        // The subspan is in range because column() has already made sure that the name reaches at
        // least one arc past the base.
        const int at = select(rows, name.subspan(base_.size() + 1));
        if (at < 0) return Value::exception(tvr::ber::kNoSuchInstance);
        return cell(rows[static_cast<std::size_t>(at)], *col);
    }
    bool next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) override {
        const auto rows = load();
        bool found = false;
        Oid best;
        std::size_t bestRow = 0;
        std::uint32_t bestCol = 0;
        for (std::uint32_t c = 1; c <= columns(); ++c) {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                Oid candidate = base_;
                candidate.push_back(c);
                const auto* o = reinterpret_cast<const std::uint8_t*>(&rows[r].address);
                candidate.insert(candidate.end(), {o[0], o[1], o[2], o[3]});
                const int cmp = compareOid(candidate, after);
                if (cmp < 0 || (cmp == 0 && !inclusive)) continue;
                // The strict comparison keeps the first of two rows with the same address, the one
                // select() finds as well, so GET and GETNEXT agree.
                if (!found || compareOid(candidate, best) < 0) {
                    found = true;
                    best = std::move(candidate);
                    bestRow = r;
                    bestCol = c;
                }
            }
            if (found) break;  // later columns sort after every row of this one
        }
        if (!found || (!limit.empty() && compareOid(best, limit) >= 0)) return false;
        name = std::move(best);
        value = cell(rows[bestRow], bestCol);
        return true;
    }

    void beginSet() override {
        // Rows gathered by the previous SET must not leak into this one: their completed and
        // applied marks would make testComplete() and set() skip the work.
        pending_.clear();
        snapshot_ = load();
        snapshotTaken_ = true;
    }
    // Checks one column and collects its value in the row's Pending entry; the settings stay
    // untouched until set(). Variables of one row share that entry, so a SET may name the columns
    // in whatever order it likes.
    ErrorStatus test(OidView name, const Value& value) override {
        const auto col = column(name);
        if (!col) return ErrorStatus::notWritable;
        Pending& p = pendingFor(name);
        if (*col == 1) {
            if (value.tag != kOctets) return ErrorStatus::wrongType;
            if (value.octets.size() < 7 || value.octets.size() > 15) return ErrorStatus::wrongValue;
            const auto a = ParseAddress(octetsText(value));
            if (!a) return ErrorStatus::wrongValue;
            const auto* o = reinterpret_cast<const std::uint8_t*>(&*a);
            if (o[0] < 1 || o[0] > 223 || o[1] > 254 || o[2] > 254) return ErrorStatus::wrongValue;
            p.row.address = *a;
        } else if (*col == statusColumn()) {
            if (value.tag != kInteger) return ErrorStatus::wrongType;
            // Creating needs an index without a row and removing needs one with a row. Any other
            // status is refused, even writing back the 1 that a GET returns.
            const bool ok = (value.number == 4 && p.selected < 0) || (value.number == 6 && p.selected >= 0);
            if (!ok) return ErrorStatus::wrongValue;
            p.row.status = static_cast<std::uint32_t>(value.number);
        } else if (kind_ == Kind::Sources) {  // mask
            if (value.tag != kOctets) return ErrorStatus::wrongType;
            if (value.octets.size() < 7 || value.octets.size() > 15) return ErrorStatus::wrongValue;
            const auto m = ParseAddress(octetsText(value));
            if (!m) return ErrorStatus::wrongValue;
            p.row.mask = *m;
        } else if (*col == 2) {  // port
            if (value.tag != kInteger) return ErrorStatus::wrongType;
            p.row.port = static_cast<std::uint32_t>(value.number);
        } else {  // community
            const ErrorStatus st = octetsUpTo(value, kCommunityMax);
            if (st != ErrorStatus::noError) return st;
            p.row.community = octetsText(value);
        }
        return ErrorStatus::noError;
    }
    // Judges the row as a whole once its columns have been tested. It is called with each
    // variable's name, but the first call for a row settles it and the rest return at once.
    ErrorStatus testComplete(OidView name) override {
        Pending& p = pendingFor(name);
        if (p.completed) return ErrorStatus::noError;
        p.completed = true;
        // The index isn't copied into the address, so a new row has to name column 1 in the same
        // SET. An existing row passes because pendingFor() started from its stored address.
        if (p.row.address == 0) return ErrorStatus::inconsistentValue;
        if (p.row.mask == 0) p.row.mask = 0xFFFFFFFFu;
        if (p.row.port == 0) p.row.port = 162;
        return ErrorStatus::noError;
    }
    // The first variable of a row applies the whole row from what test() collected, which is why
    // the value passed in is ignored. Later variables of that row find it applied and do nothing.
    ErrorStatus set(OidView name, const Value&) override {
        Pending& p = pendingFor(name);
        if (p.applied) return ErrorStatus::noError;
        p.applied = true;
        // Loaded afresh, so that a row which an earlier set() of the same SET has just added isn't
        // lost when the table is stored again.
        auto rows = load();
        if (p.selected < 0) {
            // The pending 4 is a request, not a state, so the stored row gets 1. A new row is
            // created even if the SET left out the status column, as pendingFor() presets it.
            p.row.status = 1;
            rows.push_back(p.row);
        } else if (static_cast<std::size_t>(p.selected) < rows.size()) {
            Row& r = rows[static_cast<std::size_t>(p.selected)];
            if (p.row.status == 6) {
                // The selected row goes, even when this SET changed its address.
                rows.erase(rows.begin() + p.selected);
            } else {
                // The address is also the row's index, so after a change of column 1 the row
                // answers under the new address.
                r.address = p.row.address;
                r.mask = p.row.mask;
                r.port = p.row.port;
                r.community = p.row.community;
                r.status = 1;
            }
        }
        store(rows);
        return ErrorStatus::noError;
    }
    ErrorStatus undo(OidView, const Value&) override {
        // Without a snapshot the saved list is empty, and storing it would wipe the table.
        // Otherwise the complete table goes back, whichever row is named.
        if (snapshotTaken_) store(snapshot_);
        return ErrorStatus::noError;
    }

private:
    // What one SET wants of one row, gathered by test(), finished by testComplete() and carried
    // out by set().
    struct Pending {
        // Position of the row in the loaded list, or -1 if the index has no row yet.
        int selected = -1;
        Row row;
        bool completed = false;
        bool applied = false;
    };

    std::uint32_t columns() const { return kind_ == Kind::Sources ? 3 : 4; }
    // The status is the last column of both tables: 3 for sources, 4 for traps.
    std::uint32_t statusColumn() const { return columns(); }

    // Checks the column arc alone; whether the rest of the name is a valid index is for select()
    // to say.
    std::optional<std::uint32_t> column(OidView name) const {
        if (name.size() < base_.size() + 1 || !hasPrefix(name, base_)) return std::nullopt;
        const std::uint32_t c = name[base_.size()];
        if (c < 1 || c > columns()) return std::nullopt;
        return c;
    }

    static int select(const std::vector<Row>& rows, OidView instance) {
        if (instance.size() != 4) return -1;
        for (std::uint32_t x : instance) {
            if (x > 255) return -1;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto* o = reinterpret_cast<const std::uint8_t*>(&rows[i].address);
            if (o[0] == instance[0] && o[1] == instance[1] && o[2] == instance[2] && o[3] == instance[3])
                return static_cast<int>(i);
        }
        return -1;
    }

    // Finds or starts the entry for the row a name belongs to. The name must reach past the column
    // arc, which column() ensures in test() before this is called. The reference stays valid while
    // other rows are added, because std::map doesn't move its elements.
    Pending& pendingFor(OidView name) {
        const Oid instance(name.begin() + static_cast<std::ptrdiff_t>(base_.size() + 1), name.end());
        auto it = pending_.find(instance);
        if (it != pending_.end()) return it->second;
        Pending p;
        const auto rows = load();
        p.selected = select(rows, instance);
        if (p.selected >= 0) {
            // Starting from the stored row lets columns that the SET doesn't name keep their
            // values.
            p.row = rows[static_cast<std::size_t>(p.selected)];
            p.row.status = 0;
        } else {
            p.row.status = 4;
        }
        return pending_.emplace(instance, std::move(p)).first->second;
    }

    Value cell(const Row& r, std::uint32_t col) const {
        if (col == 1) return Value::text(AddressText(r.address));
        if (col == statusColumn()) return Value::integer(static_cast<std::int32_t>(r.status));
        // Column 2 is the mask in one table and the port in the other, so the kind has to be
        // settled before the column number is looked at.
        if (kind_ == Kind::Sources) return Value::text(AddressText(r.mask));
        if (col == 2) return Value::integer(static_cast<std::int32_t>(r.port));
        return Value::text(r.community);
    }

    // Returns a copy, so the trap table's lock is held just while copying. set() relies on this:
    // it calls store() after load(), and store() takes the same lock exclusively.
    std::vector<Row> load() const {
        std::vector<Row> rows;
        Settings& s = settings();
        if (kind_ == Kind::Sources) {
            for (const IpEntry& e : s.security.sources) rows.push_back({e.address, e.mask, 0, {}, e.status});
        } else {
            std::shared_lock lock(s.trapTableLock);
            for (const TrapEntry& e : s.traps.destinations) rows.push_back({e.address, 0, e.port, e.community, e.status});
        }
        return rows;
    }
    // Replaces the complete list and then writes it out; Row fields that the table has no column
    // for are dropped.
    void store(const std::vector<Row>& rows) const {
        Settings& s = settings();
        if (kind_ == Kind::Sources) {
            s.security.sources.clear();
            for (const Row& r : rows) s.security.sources.push_back({r.address, r.mask, r.status});
            WriteSecurityStructure();
        } else {
            {
                // The scope ends before WriteTrapDest(), so the write doesn't keep tvrSendTrap()
                // waiting, which takes this lock shared.
                std::unique_lock lock(s.trapTableLock);
                s.traps.destinations.clear();
                for (const Row& r : rows) s.traps.destinations.push_back({r.address, r.port, r.community, r.status});
            }
            WriteTrapDest();
        }
    }

    Kind kind_;
    Oid base_;
    // Keyed by the index arcs that follow the column, and kept until the next beginSet().
    std::map<Oid, Pending> pending_;
    std::vector<Row> snapshot_;
    bool snapshotTaken_ = false;
};

// Takes a pointer to member, so one function serves each text of SystemInfo. Without test and set
// the scalar is read-only and a SET gets notWritable.
ScalarGroup::Scalar textScalar(std::uint32_t arc, std::string SystemInfo::*field, bool writable) {
    ScalarGroup::Scalar s;
    s.arc = arc;
    s.get = [field] { return Value::text(settings().system.*field); };
    if (writable) {
        s.test = [](const Value& v) { return octetsUpTo(v, kSystemTextMax); };
        s.set = [field](const Value& v) { settings().system.*field = untilZero(v); };
    }
    return s;
}

}  // namespace

// Reads dotted numbers up to the first character that is neither digit nor dot. "1.3.6" stores 1
// and 3 at the dots and 6 after the loop. An empty part counts as 0, so "1.3." gives 1, 3, 0. Text
// without a usable character gives an empty result, and components beyond maxComponents are
// dropped.
Oid ParseObjectId(std::string_view text, std::size_t maxComponents) {
    Oid out;
    std::size_t used = 0;
    std::uint64_t current = 0;
    for (char c : text) {
        if (c != '.' && (c < '0' || c > '9')) break;
        ++used;
        if (c == '.') {
            if (out.size() == maxComponents) return out;
            out.push_back(static_cast<std::uint32_t>(current));
            current = 0;
        } else {
            // Stays at 4294967295 when a component is too large, so it can't wrap round to a small
            // number. The cap also keeps the next multiplication by ten well inside 64 bits.
            current = std::min<std::uint64_t>(current * 10 + static_cast<std::uint64_t>(c - '0'), 0xFFFFFFFFu);
        }
    }
    if (used > 0 && out.size() < maxComponents) out.push_back(static_cast<std::uint32_t>(current));
    return out;
}

// Owns the handlers and the copies that undo needs. The callbacks hold a reference to this object
// and the OidSpace refers to the handlers, so both must stay at a fixed address; the unique_ptrs
// see to that.
struct LocalMib::Groups {
    std::vector<std::unique_ptr<ScalarGroup>> scalars;
    std::vector<std::unique_ptr<TableGroup>> tables;
    SystemInfo systemSaved;
    SecurityStructure securitySaved;
    std::uint32_t authSaved = 1, thresholdSaved = 10;
    tvr::snmpengine::OidSpace* space = nullptr;
    std::vector<std::uint32_t> ids;
};

// Builds the groups and then registers them. The counter callbacks keep a reference to engine and
// the destructor uses space, so both must outlive this object.
LocalMib::LocalMib(tvr::snmpengine::OidSpace& space, const tvr::snmpengine::Engine& engine)
    : groups_(std::make_unique<Groups>()) {
    Groups& g = *groups_;
    using S = ScalarGroup::Scalar;

    // System group.
    std::vector<S> system;
    system.push_back(textScalar(1, &SystemInfo::descr, false));
    system.push_back({2, [] { return Value::objectId(ParseObjectId(settings().system.objectId)); }, {}, {}, {}});
    // 0x43 is the SNMP tag for TimeTicks; 0x41, used for the counters below, is Counter32.
    system.push_back({3, [] { return Value::unsigned32(0x43, GetUpTime()); }, {}, {}, {}});
    system.push_back(textScalar(4, &SystemInfo::contact, true));
    system.push_back(textScalar(5, &SystemInfo::name, true));
    system.push_back(textScalar(6, &SystemInfo::location, true));
    g.scalars.push_back(std::make_unique<ScalarGroup>(
        Oid{1, 3, 6, 1, 2, 1, 1}, std::move(system), [] { WriteSystemInfo(); },
        [&g] { g.systemSaved = settings().system; }, [&g] { settings().system = g.systemSaved; }));

    // Trap settings shared by snmpEnableAuthenTraps and the trap scalars.
    auto trapsSnapshot = [&g] {
        // Just these two settings are saved, not the destinations, so undoing a trap scalar leaves
        // the rows of the trap table alone.
        g.authSaved = settings().traps.authenticationTrapStatus;
        g.thresholdSaved = settings().traps.trapThreshold;
    };
    auto trapsRestore = [&g] {
        settings().traps.authenticationTrapStatus = g.authSaved;
        settings().traps.trapThreshold = g.thresholdSaved;
    };
    // One setting offered under two OIDs. The arc is filled in before each use: 30 in the snmp
    // group, 2 among the trap scalars.
    S authTraps{0,
                [] { return Value::integer(static_cast<std::int32_t>(settings().traps.authenticationTrapStatus)); },
                oneOrTwo,
                [](const Value& v) { settings().traps.authenticationTrapStatus = static_cast<std::uint32_t>(v.number); },
                {}};

    // The snmp group.
    std::vector<S> snmp;
    for (std::uint32_t arc = 1; arc <= 32; ++arc) {
        // Arcs 7 and 23 are unused in the standard snmp group, and 30 is the writable authTraps
        // added after the loop.
        if (arc == 7 || arc == 23 || arc == 30) continue;
        const auto counter = static_cast<tvr::snmpengine::Counter>(arc);
        // The counter is captured by value because the loop variable changes, the engine by
        // reference so that each GET reads the current count.
        snmp.push_back({arc, [&engine, counter] { return Value::unsigned32(0x41, engine.counter(counter)); }, {}, {}, {}});
    }
    authTraps.arc = 30;
    snmp.push_back(authTraps);
    g.scalars.push_back(std::make_unique<ScalarGroup>(Oid{1, 3, 6, 1, 2, 1, 11}, std::move(snmp),
                                                      [] { WriteTrapDest(); }, trapsSnapshot, trapsRestore));

    // The constant.
    g.scalars.push_back(std::make_unique<ScalarGroup>(
        Oid{1, 3, 6, 1, 4, 1, 2, 2, 1, 1}, std::vector<S>{{1, [] { return Value::integer(8001); }, {}, {}, {}}}));

    // Security scalars.
    std::vector<S> security;
    // Builds a community scalar. A hidden one reads as an empty string even for a requester
    // allowed to see it; the other is returned enciphered, with a community that isn't valid read
    // as empty text.
    auto community = [](std::uint32_t arc, Community SecurityStructure::*field, bool hidden) {
        S s;
        s.arc = arc;
        s.get = [field, hidden] {
            const Community& c = settings().security.*field;
            return hidden ? Value::text({}) : enciphered(c.valid ? c.text : std::string());
        };
        s.test = [](const Value& v) { return octetsUpTo(v, kCommunityMax); };
        s.set = [field](const Value& v) { settings().security.*field = Community{untilZero(v), true}; };
        // As test() and set() look scalars up through the same check, this restricts writing as
        // well as reading.
        if (hidden) s.visible = localOrEnciphered;
        return s;
    };
    security.push_back(community(2, &SecurityStructure::readCommunity, false));
    security.push_back(community(3, &SecurityStructure::writeCommunity, true));
    auto rule = [](std::uint32_t arc, std::uint32_t SecurityStructure::*field) {
        return S{arc, [field] { return Value::integer(static_cast<std::int32_t>(settings().security.*field)); },
                 oneOrTwo,
                 [field](const Value& v) { settings().security.*field = static_cast<std::uint32_t>(v.number); },
                 {}};
    };
    security.push_back(rule(4, &SecurityStructure::readEncryption));
    security.push_back(rule(5, &SecurityStructure::writeEncryption));
    security.push_back({6, [] { return Value::text({}); },
                        [](const Value& v) { return octetsUpTo(v, kPacketKeyMax); },
                        [](const Value& v) { settings().security.packetKey = untilZero(v); }, localOrEnciphered});
    g.scalars.push_back(std::make_unique<ScalarGroup>(
        Oid{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1}, std::move(security), [] { WriteSecurityStructure(); },
        [&g] { g.securitySaved = settings().security; },
        [&g] {
            // The source rows belong to the source table, which has its own snapshot. Restoring
            // the whole structure would overwrite them with this group's copy, so the current rows
            // are carried across.
            auto sources = settings().security.sources;
            settings().security = g.securitySaved;
            settings().security.sources = std::move(sources);
        }));

    // Trap scalars.
    std::vector<S> traps;
    // The snmp group received its own copy, so changing the arc here doesn't affect it.
    authTraps.arc = 2;
    traps.push_back(authTraps);
    traps.push_back({3, [] { return Value::integer(static_cast<std::int32_t>(settings().traps.trapThreshold)); },
                     [](const Value& v) { return v.tag == kInteger ? ErrorStatus::noError : ErrorStatus::wrongType; },
                     [](const Value& v) { settings().traps.trapThreshold = static_cast<std::uint32_t>(v.number); }, {}});
    g.scalars.push_back(std::make_unique<ScalarGroup>(Oid{1, 3, 6, 1, 4, 1, 32473, 10, 5, 2}, std::move(traps),
                                                      [] { WriteTrapDest(); }, trapsSnapshot, trapsRestore));

    // Both tables lie under arc 1 of a scalar group's base. The scalars there start at arc 2, so
    // the registered subtrees don't overlap.
    g.tables.push_back(std::make_unique<TableGroup>(TableGroup::Kind::Sources, Oid{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 1, 1}));
    g.tables.push_back(std::make_unique<TableGroup>(TableGroup::Kind::Traps, Oid{1, 3, 6, 1, 4, 1, 32473, 10, 5, 2, 1, 1}));

    g.space = &space;
    // Each scalar object on its own, as a sub-agent registers its objects:
    // one that registers the same object at the same priority is refused as
    // a duplicate, one registering a whole group leaves these objects to
    // the agent (the more specific registration), one registering an
    // instance or a better priority takes the object over.
    for (auto& s : g.scalars) {
        // 127 is the default priority in AgentX, where a lower number wins. The ids are kept for
        // the destructor.
        for (const Oid& object : s->objects()) g.ids.push_back(space.registerSubtree(object, 127, *s));
    }
    // The table is registered as one subtree, so rows that come and go need no registration of
    // their own.
    for (auto& t : g.tables) g.ids.push_back(space.registerSubtree(t->base(), 127, *t));
}

LocalMib::~LocalMib() {
    // Has to happen while the handlers still exist; groups_ is destroyed after this body, and the
    // space must not keep referring to them.
    for (std::uint32_t id : groups_->ids) groups_->space->unregister(id);
}

}  // namespace snmpmstr
