/*
 * Runs the life of a sub-agent: Initialize names and starts the session, then has each access
 * object build its cells and registers it, and the destructor undoes this. The registered flag on
 * the access object links the two, so an Initialize that raised halfway leaves only the objects it
 * got through marked for unregistering.
 */
#include "CSubAgent.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <exception>

namespace {

[[noreturn]] void raiseWith(DWORD code, std::uintptr_t parameter) { RaiseException(code, 0, 1, &parameter); }

}  // namespace

CSubAgent::CSubAgent(DWORD timeoutMs) : m_session(timeoutMs) { TVRLogEvent(0x41480002, 0, 0); }

CSubAgent::~CSubAgent() {
    TVRLogEvent(0x41480003, 0, 0);
    const LONG count = accessCount();
    for (auto& access : m_access) {
        if (access && access->isRegistered() == 1) {
            try {
                // A structured exception from the session is logged and goes no further, because
                // the remaining objects must still be unregistered and deleted.
                m_session.unregisterAccess(access.get());
            } catch (const tvr::plat::StructuredException& e) {
                TVRLogException(e);
            }
            access->setRegistered(0);
        }
        access.reset();
    }
    m_access.clear();
    TVRLogEvent(0x01480002, static_cast<DWORD>(count), 0);
}

void CSubAgent::Trap(const char16_t*) { TVRLogEvent(0x41480001, 0, 0); }

void CSubAgent::Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr, DWORD startTimeoutSeconds) {
    TVRLogEvent(0x41480000, 0, 0);
    if (m_access.empty()) RaiseException(0xC1480000, 0, 0, nullptr);
    m_session.setName(name);
    m_session.setDescr(descr);
    const int started = m_session.start(startTimeoutSeconds);
    if (started != 0) raiseWith(0xC1480001, static_cast<std::uintptr_t>(started));
    TVRLogEvent(0x01480000, 0, 0);
    for (std::size_t i = 0; i < m_access.size(); ++i) {
        CSubAgentAccess* access = m_access[i].get();
        if (access == nullptr) continue;
        access->Initialize(nullptr);
        // The cells are built before registration, so the table is filled by the time the session
        // can pass requests to it.
        access->InitMibTree(mib);
        const int status = m_session.registerAccess(access);
        if (status != 0) raiseWith(0xC1480002, static_cast<std::uintptr_t>(status));
        access->setRegistered(1);
        TVRLogEvent(0x01480001, static_cast<DWORD>(i), static_cast<DWORD>(status));
    }
}
