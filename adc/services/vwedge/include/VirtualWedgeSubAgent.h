// VirtualWedgeSubAgent: the sub-agent that serves the keyboard wedge's
// settings, 1.3.6.1.4.1.32473.15.3.2: one table row (id 1) with the enable
// status, preamble, postamble, data-grid filter and code page. A get reads
// the registry; a set changes every wedge port and then the registry; an
// UndoSet puts the old value back.
#pragma once

#include "CReaderEngineSubAgentAccess.h"
#include "CSubAgent.h"

class CVirtualWedge;

inline constexpr DWORD VWAGENT_E_NO_WEDGE = 0xC14A0001;
inline constexpr DWORD VWAGENT_E_NO_MEMORY = 0xC14A000B;
inline constexpr DWORD VWAGENT_TIMEOUT_MS = 5000;
inline constexpr char16_t VWAGENT_SUBTREE[] = u"1.3.6.1.4.1.32473.15.3.2";
inline constexpr char16_t VWAGENT_NAME[] = u"VirtualWedgeSubAgent";

class CVirtualWedgeSubAgentAccess;

// A column handler: (access, operation, binding, instance, cleanup type).
using VwObjectHandler = tvr_SnmpStatus (*)(CVirtualWedgeSubAgentAccess& access, int op, tvr_SnmpMsg& msg,
                                           tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                           tvr_SnmpCleanupType type);

class CVirtualWedgeSubAgentAccess final : public CReaderEngineSubAgentAccess {
public:
    CVirtualWedgeSubAgentAccess();
    ~CVirtualWedgeSubAgentAccess() override;
    // One row (id 1) and the host's wedge; raises 0xC14A0001 without one.
    void Initialize(const char16_t* text) override;
    void InitMibTree(const char16_t* text) override;
    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) override;

    CVirtualWedge* wedge() const { return wedge_; }
    // The pending-set store: the old value of an instance set in the
    // current request (kept: false when one is kept already).
    bool keepOld(const tvr_SnmpOID& instance, void* record);
    void* takeOld(const tvr_SnmpOID& instance);
    int pendingCount() const { return m_pendingSets->getCount(); }

private:
    CVirtualWedge* wedge_ = nullptr;
    VwObjectHandler handlers_[6] = {};
};

class VirtualWedgeSubAgent final : public CSubAgent {
public:
    VirtualWedgeSubAgent();
    // Creates the access object and starts the session "VirtualWedgeSubAgent"
    // ("Virtual Wedge Sub-Agent"); the name, description and time-out given
    // are not used.
    void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr,
                    DWORD startTimeoutSeconds) override;
    CVirtualWedgeSubAgentAccess* access() const;
};
