/*
 * Builds the object tree the demo agent serves and decides who may read or write it. The values
 * live in leaf groups, which DemoTree fills before registering them under their subtrees in one
 * OidSpace. Uptime is the exception: it is computed at each read. Access depends on the community
 * and the request type, and one shared lock separates readers from writers.
 */
#include "demo_tree.h"

#include "tvr/snmpengine/ber.h"

namespace tvr::snmpengine::demo {

namespace {

const Oid kSystem{1, 3, 6, 1, 2, 1, 1};
const Oid kUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kDemo{1, 3, 6, 1, 4, 1, 32473, 99};

Oid under(const Oid& base, std::initializer_list<std::uint32_t> arcs) {
    Oid o = base;
    o.insert(o.end(), arcs);
    return o;
}

// n counts octets, not characters, and is itself allowed: upTo(8, v) takes 8 octets and refuses 9.
ErrorStatus upTo(std::size_t n, const Value& v) {
    return v.octets.size() > n ? ErrorStatus::wrongLength : ErrorStatus::noError;
}

}  // namespace

SystemGroup::SystemGroup() {
    leaves_.add(under(kSystem, {1, 0}), Value::text("snmpengine-demo: the SNMP engine's demo agent"));
    leaves_.add(under(kSystem, {2, 0}), Value::objectId(under(kDemo, {0})));
    // The stored 0 only holds the place, so that walks find the leaf; fresh puts in the real
    // value.
    leaves_.add(kUpTime, Value::unsigned32(ber::kTimeTicks, 0));
    leaves_.add(under(kSystem, {4, 0}), Value::text("operator"), true, [](const Value& v) { return upTo(255, v); });
    leaves_.add(under(kSystem, {5, 0}), Value::text("demo"), true, [](const Value& v) { return upTo(255, v); });
    leaves_.add(under(kSystem, {6, 0}), Value::text("bench"), true, [](const Value& v) { return upTo(255, v); });
    leaves_.add(under(kSystem, {7, 0}), Value::integer(72));
}

Value SystemGroup::fresh(OidView name, Value value) const {
    if (compareOid(name, kUpTime) == 0) {
        // TimeTicks are hundredths of a second: 12345 ms gives 1234. The cast below keeps the low
        // 32 bits, so the count starts again from 0 after about 497 days.
        const auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count() / 10;
        value.number = static_cast<std::uint32_t>(cs);
    }
    return value;
}

Value SystemGroup::get(OidView name) { return fresh(name, leaves_.get(name)); }

bool SystemGroup::next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) {
    if (!leaves_.next(after, inclusive, limit, name, value)) return false;
    // fresh needs the name that was found, not the one asked after, or a walk arriving at the
    // uptime would return the stored 0.
    value = fresh(name, std::move(value));
    return true;
}

Access DemoPort::checkAccess(PduType type, std::span<const std::uint8_t> community) {
    const std::string_view c(reinterpret_cast<const char*>(community.data()), community.size());
    if (c == "private") return Access::Allowed;
    if (c == "public") return type == PduType::Set ? Access::BadCommunityUse : Access::Allowed;
    return Access::BadCommunityName;
}

bool DemoPort::enterRead() {
    // Waits while a writer holds the lock; the thread that takes it must also release it through
    // leaveRead.
    lock_.lock_shared();
    return true;
}
void DemoPort::leaveRead() { lock_.unlock_shared(); }
bool DemoPort::enterWrite() {
    lock_.lock();
    return true;
}
void DemoPort::leaveWrite() { lock_.unlock(); }

DemoTree::DemoTree(std::size_t extraLeaves) {
    // One writable leaf per SET type; INTEGER takes 1..10 only (wrongValue,
    // v1 badValue), the OCTET STRING at most 8 octets.
    const Oid w = under(kDemo, {1});
    writable.add(under(w, {1, 0}), Value::integer(1), true, [](const Value& v) {
        return v.number >= 1 && v.number <= 10 ? ErrorStatus::noError : ErrorStatus::wrongValue;
    });
    writable.add(under(w, {2, 0}), Value::unsigned32(ber::kGauge32, 2), true);
    writable.add(under(w, {3, 0}), Value::unsigned32(ber::kTimeTicks, 3), true);
    writable.add(under(w, {4, 0}), Value::string(std::vector<std::uint8_t>{127, 0, 0, 1}, ber::kIpAddress), true);
    writable.add(under(w, {5, 0}), Value::objectId(kSystem), true);
    writable.add(under(w, {6, 0}), Value::text("eight"), true, [](const Value& v) { return upTo(8, v); });
    writable.add(under(w, {7, 0}), Value::string(std::vector<std::uint8_t>{0x9F, 0x78, 0x04, 0, 0, 0, 1}, ber::kOpaque), true);
    writable.add(under(w, {8, 0}), Value::big(8));  // Counter64: read-only, skipped by v1 walks
    writable.add(under(w, {9, 0}), Value::integer(9));  // read-only

    const Oid entry = under(kDemo, {2, 1});
    // The column comes before the row in the name: row 3 gives 1.3 = 3, 2.3 = "row 3" and 3.3 =
    // 3000, of which only the text is writable.
    for (std::uint32_t row = 1; row <= 5; ++row) {
        table.add(under(entry, {1, row}), Value::integer(static_cast<std::int32_t>(row)));
        table.add(under(entry, {2, row}), Value::text("row " + std::to_string(row)), true,
                  [](const Value& v) { return upTo(32, v); });
        table.add(under(entry, {3, row}), Value::unsigned32(ber::kCounter32, row * 1000));
    }
    for (std::size_t i = 0; i < extraLeaves; ++i)
        extra.add(under(kDemo, {3, static_cast<std::uint32_t>(i)}), Value::integer(static_cast<std::int32_t>(i)));

    space.registerSubtree(kSystem, 127, system);
    space.registerSubtree(w, 127, writable);
    space.registerSubtree(under(kDemo, {2}), 127, table);
    // With no extra leaves the subtree stays unregistered, so no empty group is put into the
    // space.
    if (extraLeaves > 0) space.registerSubtree(under(kDemo, {3}), 127, extra);
}

}  // namespace tvr::snmpengine::demo
