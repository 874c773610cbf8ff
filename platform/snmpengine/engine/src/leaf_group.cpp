/*
 * Serves SNMP reads and writes from a table of leaves kept in OID order, keyed by full instance
 * name. Reads go through get for an exact name and next for a walk. A write runs test first, then
 * set, then undo if it has to be rolled back; set itself checks only that the leaf exists, so it
 * relies on test having passed.
 */
#include "tvr/snmpengine/leaf_group.h"

namespace tvr::snmpengine {

void LeafGroup::add(OidView name, Value value, bool writable, Check check) {
    // Adding a name again replaces the whole leaf. The initial value also fixes the type, since
    // test compares tags with it.
    leaves_[Oid(name.begin(), name.end())] = Leaf{std::move(value), writable, std::move(check)};
}

bool LeafGroup::has(OidView name) const { return leaves_.find(name) != leaves_.end(); }

const Value* LeafGroup::find(OidView name) const {
    const auto it = leaves_.find(name);
    return it == leaves_.end() ? nullptr : &it->second.value;
}

Value LeafGroup::get(OidView name) {
    if (const auto it = leaves_.find(name); it != leaves_.end()) return it->second.value;
    // An instance of an object that exists (a leaf shares everything but
    // the last arc) is noSuchInstance; anything else noSuchObject.
    if (!name.empty()) {
        // With 1.5.0 stored, asking for 1.5.1 searches from 1.5 and finds 1.5.0, giving 0x81;
        // asking for 1.9.0 gives 0x80.
        const OidView object = name.first(name.size() - 1);
        const auto it = leaves_.lower_bound(object);
        if (it != leaves_.end() && hasPrefix(it->first, object) && it->first.size() > object.size())
            return Value::exception(0x81);
    }
    return Value::exception(0x80);
}

bool LeafGroup::next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) {
    const auto it = inclusive ? leaves_.lower_bound(after) : leaves_.upper_bound(after);
    // The limit is exclusive and an empty one means no bound. On false, name and value stay
    // untouched.
    if (it == leaves_.end() || (!limit.empty() && compareOid(it->first, limit) >= 0)) return false;
    name = it->first;
    value = it->second.value;
    return true;
}

ErrorStatus LeafGroup::test(OidView name, const Value& value) {
    const auto it = leaves_.find(name);
    if (it == leaves_.end()) return ErrorStatus::noCreation;
    if (!it->second.writable) return ErrorStatus::notWritable;
    // Tags are compared before the leaf's own check runs, so that check sees only values of the
    // stored type.
    if (value.tag != it->second.value.tag) return ErrorStatus::wrongType;
    return it->second.check ? it->second.check(value) : ErrorStatus::noError;
}

ErrorStatus LeafGroup::set(OidView name, const Value& value) {
    const auto it = leaves_.find(name);
    if (it == leaves_.end()) return ErrorStatus::commitFailed;
    it->second.value = value;
    return ErrorStatus::noError;
}

ErrorStatus LeafGroup::undo(OidView name, const Value& previous) {
    const auto it = leaves_.find(name);
    if (it == leaves_.end()) return ErrorStatus::undoFailed;
    // An exception as the previous value means there was nothing to restore, so the entry is
    // removed.
    if (previous.isException()) {
        leaves_.erase(it);
    } else {
        it->second.value = previous;
    }
    return ErrorStatus::noError;
}

}  // namespace tvr::snmpengine
