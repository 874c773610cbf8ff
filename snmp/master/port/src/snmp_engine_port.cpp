/*
 * Ties the engine to the agent's locks, access check and process-wide timer. The engine arms the
 * timer through setTimer; on expiry onTimer finds port and engine in the two atomics that attach
 * fills, and runs timerExpired under the timer-queue lock. An expiry with nothing attached is
 * dropped, so attach comes before the first request.
 */
#include "snmp_engine_port.h"

#include <atomic>

namespace {

// The engine whose timer is pending; the timer's callback has no argument.
std::atomic<tvr::snmpengine::Engine*> timedEngine{nullptr};
std::atomic<SnmpEnginePort*> timedPort{nullptr};

// How soon the timer comes back when the timer-queue lock cannot be had.
constexpr DWORD kRetryMs = 100;

}  // namespace

SnmpEnginePort::SnmpEnginePort(AccessCheck check) : check_(std::move(check)) {
    InitLock(&requestLock);
    InitLock(&timerQueueLock);
    InitLock(&treeLock);
}

SnmpEnginePort::~SnmpEnginePort() {
    SnmpEnginePort* self = this;
    // Detaches only if this port is still the attached one, so destroying an old port leaves a
    // newer one's timer working.
    if (timedPort.compare_exchange_strong(self, nullptr)) timedEngine.store(nullptr);
}

void SnmpEnginePort::attach(tvr::snmpengine::Engine* engine) {
    timedPort.store(engine != nullptr ? this : nullptr);
    timedEngine.store(engine);
}

tvr::snmpengine::Access SnmpEnginePort::checkAccess(tvr::snmpengine::PduType type,
                                                    std::span<const std::uint8_t> community) {
    // Without a check function every community is refused.
    return check_ ? check_(type, community) : tvr::snmpengine::Access::BadCommunityName;
}

void SnmpEnginePort::setTimer(std::uint32_t ms) { SetEngineTimer(ms, &SnmpEnginePort::onTimer); }

void SnmpEnginePort::onTimer(void*) {
    SnmpEnginePort* port = timedPort.load();
    tvr::snmpengine::Engine* engine = timedEngine.load();
    if (port == nullptr || engine == nullptr) return;
    if (WaitForWriteLock(&port->timerQueueLock) != 0) {
        // The timer is one-shot: without this new start the missed expiry would be lost and
        // waiting requests would not time out.
        SetEngineTimer(kRetryMs, &SnmpEnginePort::onTimer);
        return;
    }
    engine->timerExpired();
    ReleaseWriteLock(&port->timerQueueLock);
}
