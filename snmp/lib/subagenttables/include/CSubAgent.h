// CSubAgent: the base of every sub-agent of the system. It embeds one
// AgentX session and owns the access objects its subclass prepares; the
// subclass's Initialize fills them in and calls CSubAgent::Initialize,
// which starts the session and registers each access object.
#pragma once

#include "CSubAgentAccess.h"

#include <memory>
#include <vector>

class TVR_SUBAGENTTABLES_API CSubAgent {
public:
    explicit CSubAgent(DWORD timeoutMs);
    // Unregisters the registered access objects and deletes them all.
    virtual ~CSubAgent();
    // Owns its session and access objects: not copyable.
    CSubAgent(const CSubAgent&) = delete;
    CSubAgent& operator=(const CSubAgent&) = delete;

    // Subclasses send their notifications.
    virtual void Trap(const char16_t* text);
    // Raises 0xC1480000 without access objects, 0xC1480001 (the start
    // status) and 0xC1480002 (the registration status).
    virtual void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr,
                            DWORD startTimeoutSeconds) = 0;

    tvr_SnmpSubAgent& session() { return m_session; }
    LONG accessCount() const { return static_cast<LONG>(m_access.size()); }

protected:
    tvr_SnmpSubAgent m_session;
    std::vector<std::unique_ptr<CSubAgentAccess>> m_access;
};
