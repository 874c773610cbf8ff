// A local group whose instances are kept in an ordered table: scalars and
// table cells with their values, each read-only or writable with a value
// check. SET is two-phase (test, then set) with undo, as the engine asks.
#pragma once

#include "tvr/snmpengine/engine.h"

#include <functional>
#include <map>

namespace tvr::snmpengine {

class LeafGroup final : public Handler {
public:
    // A value check for a writable leaf: noError, or the status to answer.
    using Check = std::function<ErrorStatus(const Value&)>;

    void add(OidView name, Value value, bool writable = false, Check check = {});
    bool has(OidView name) const;
    const Value* find(OidView name) const;
    std::size_t size() const { return leaves_.size(); }

    Value get(OidView name) override;
    bool next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) override;
    ErrorStatus test(OidView name, const Value& value) override;
    ErrorStatus set(OidView name, const Value& value) override;
    ErrorStatus undo(OidView name, const Value& previous) override;

private:
    struct Leaf {
        Value value;
        bool writable = false;
        Check check;
    };
    struct Less {
        using is_transparent = void;
        bool operator()(OidView a, OidView b) const { return compareOid(a, b) < 0; }
        bool operator()(const Oid& a, const Oid& b) const { return compareOid(a, b) < 0; }
        bool operator()(const Oid& a, OidView b) const { return compareOid(a, b) < 0; }
        bool operator()(OidView a, const Oid& b) const { return compareOid(a, b) < 0; }
    };
    std::map<Oid, Leaf, Less> leaves_;
};

}  // namespace tvr::snmpengine
