// The demo agent's tree, shared by the program, the fuzz target and the
// benchmarks: a system group, a writable group of every SET type with a
// check per leaf, and a table.
#pragma once

#include "tvr/snmpengine/engine.h"
#include "tvr/snmpengine/leaf_group.h"

#include <chrono>
#include <string>

namespace tvr::snmpengine::demo {

// 1.3.6.1.2.1.1: sysUpTime.0 counts from construction.
class SystemGroup final : public Handler {
public:
    SystemGroup();
    Value get(OidView name) override;
    bool next(OidView after, bool inclusive, OidView limit, Oid& name, Value& value) override;
    ErrorStatus test(OidView name, const Value& value) override { return leaves_.test(name, value); }
    ErrorStatus set(OidView name, const Value& value) override { return leaves_.set(name, value); }
    ErrorStatus undo(OidView name, const Value& previous) override { return leaves_.undo(name, previous); }

private:
    Value fresh(OidView name, Value value) const;
    LeafGroup leaves_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Communities: "public" reads, "private" reads and writes; a SET with
// "public" is a bad use, any other community a bad name. The locks are a
// reader/writer lock of the process.
class DemoPort final : public Port {
public:
    Access checkAccess(PduType type, std::span<const std::uint8_t> community) override;
    bool enterRead() override;
    void leaveRead() override;
    bool enterWrite() override;
    void leaveWrite() override;

private:
    std::shared_mutex lock_;
};

struct DemoTree {
    // `extraLeaves` adds that many read-only INTEGER leaves under
    // 1.3.6.1.4.1.32473.99.3 (tree-size benchmarks).
    explicit DemoTree(std::size_t extraLeaves = 0);

    SystemGroup system;
    LeafGroup writable;  // 1.3.6.1.4.1.32473.99.1
    LeafGroup table;     // 1.3.6.1.4.1.32473.99.2.1.C.R
    LeafGroup extra;
    OidSpace space;
};

}  // namespace tvr::snmpengine::demo
