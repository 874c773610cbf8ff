// The master agent's side of the SNMP engine's port: the request lock is an
// snmplock, the engine's clock the tick count and its timer the one engine
// timer of SetEngineTimer. The access check is the agent's.
#pragma once

#include "snmp_port.h"

#include "tvr/snmpengine/engine.h"

#include <functional>

class SnmpEnginePort final : public tvr::snmpengine::Port {
public:
    using AccessCheck =
        std::function<tvr::snmpengine::Access(tvr::snmpengine::PduType, std::span<const std::uint8_t> community)>;

    // Creates the engine's three locks in their order: the request lock,
    // the timer-queue lock, and the sessions and trees lock.
    explicit SnmpEnginePort(AccessCheck check);
    ~SnmpEnginePort();
    SnmpEnginePort(const SnmpEnginePort&) = delete;
    SnmpEnginePort& operator=(const SnmpEnginePort&) = delete;

    // The engine the engine timer runs (one per process, as the timer is).
    void attach(tvr::snmpengine::Engine* engine);
    // The tree of the context a request's community names (none: the
    // default tree).
    using TreeLookup = std::function<tvr::snmpengine::OidSpace*(std::span<const std::uint8_t> community)>;
    void setTreeLookup(TreeLookup lookup) { tree_ = std::move(lookup); }

    tvr::snmpengine::Access checkAccess(tvr::snmpengine::PduType type,
                                        std::span<const std::uint8_t> community) override;
    bool enterRead() override { return WaitForReadLock(&requestLock) == 0; }
    void leaveRead() override { ReleaseReadLock(&requestLock); }
    bool enterWrite() override { return WaitForWriteLock(&requestLock) == 0; }
    void leaveWrite() override { ReleaseWriteLock(&requestLock); }
    std::uint32_t milliseconds() override { return GetMilliseconds(); }
    void setTimer(std::uint32_t ms) override;
    tvr::snmpengine::OidSpace* treeOf(std::span<const std::uint8_t> community) override {
        return tree_ ? tree_(community) : nullptr;
    }

    snmplock requestLock;
    snmplock timerQueueLock;
    snmplock treeLock;

private:
    static void onTimer(void*);

    AccessCheck check_;
    TreeLookup tree_;
};
