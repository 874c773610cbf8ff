// KWALSubAgent: the sub-agent that serves the scanner part of the device
// MIB, 1.3.6.1.4.1.32473.15.3, five tables whose rows are the reader ports.
// Each port has one reader object opened with NODATA (it carries settings
// and never receives labels); the objects answer through its KWAL setting
// interface, its control interface, the ADC connection object or the
// platform beeper.
#pragma once

#include "CReaderEngineSubAgentAccess.h"
#include "CSubAgent.h"

#include "IADCConnection.h"
#include "K7PKWALPH.h"

#include <memory>
#include <vector>

// Status codes of the sub-agent (facility 0x157), raised during the port
// binding with the failing status as their one parameter.
inline constexpr DWORD KWAL_E_NO_ROWS = 0xC1570000;
inline constexpr DWORD KWAL_E_CONNECTION_CREATE = 0xC1570001;
inline constexpr DWORD KWAL_E_CONNECTION_INIT = 0xC1570002;
inline constexpr DWORD KWAL_E_READER_CREATE = 0xC1570003;
inline constexpr DWORD KWAL_E_READER_INIT = 0xC1570004;
inline constexpr DWORD KWAL_E_READER_QUERY = 0xC1570005;
inline constexpr DWORD KWAL_E_OUT_OF_MEMORY = 0xC1570075;
// Bare event of a request whose port is not a row.
inline constexpr DWORD KWAL_EVT_NO_READER = 0xC1570007;

// How long the master waits for the sub-agent's answers.
inline constexpr DWORD KWAL_SUBAGENT_TIMEOUT_MS = 25000;

// The registered subtree.
inline constexpr char16_t KWAL_SUBTREE[] = u"1.3.6.1.4.1.32473.15.3";

class CKWALSubAgentAccessPrimary;

// An object handler: (access, operation, message, binding, instance OID,
// packet id, cleanup type) -> SNMP status. The operation is an SnmpOpType
// (a get-next reaches handlers as a get); the instance is the binding's OID
// below the subtree; the port is the last sub-id of the binding's OID.
using KwalObjectHandler = tvr_SnmpStatus (*)(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg& msg,
                                             tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                             tvr_SnmpCleanupType type);

inline constexpr int KWAL_HANDLER_COUNT = 102;

// One record of the pending-set store: what a set read before it wrote,
// for the undo. A KWAL object keeps the reader's answer, a beeper, port
// state or scanner selection object the old number, the selection by name
// the old device name.
struct KwalUndoRecord {
    ULONG transaction = 0;  // the request that made it
    DWORD answerLength = 0;
    BYTE answer[80] = {};
    DWORD oldValue = 0;
    char16_t oldName[32] = {};
};

class CKWALSubAgentAccess : public CReaderEngineSubAgentAccess {
public:
    CKWALSubAgentAccess();
    // Releases the per-port interfaces and the connection, last made first.
    ~CKWALSubAgentAccess() override;

    // The port binding: one row per port of the ADC connection, each with a
    // NODATA reader object initialised twice (the second pass's interfaces
    // are kept). Raises 0xC1570000-0xC1570005 or 0xC1570075.
    void Initialize(const char16_t* text) override;

    // The row's interface of the port, or null when the port is not a row.
    IK7PConfig3* kwalConfigFor(ULONG port) const;
    IBarCodeReaderControl* readerControlFor(ULONG port) const;
    IADCConnection* GetIADCConnectionCfgPtr() const;

    // Rows made from given interfaces instead of the binding (the object
    // tests' and benchmarks' stand-ins); the access takes over the
    // references, and a later Initialize keeps them.
    void AdoptRows(const std::vector<ULONG>& ports, const std::vector<IK7PConfig3*>& configs,
                   const std::vector<IBarCodeReaderControl*>& controls, IADCConnection* connection);

    // The pending-set store: the record kept for the instance (false when
    // the same request keeps one there already: its first set holds the
    // value to go back to; one of an earlier request that got no cleanup is
    // replaced), and the record taken out again (null when none).
    bool keepUndo(const tvr_SnmpOID& instance, std::unique_ptr<KwalUndoRecord> record);
    std::unique_ptr<KwalUndoRecord> takeUndo(const tvr_SnmpOID& instance);
    int pendingCount() const { return m_pendingSets->getCount(); }

protected:
    std::vector<IBarCodeReaderControl*> readerControls;
    std::vector<IBarCodeReaderConfig*> readerConfigs;
    std::vector<IK7PConfig3*> kwalConfigs;
    IADCConnection* adcConnection = nullptr;
    KwalObjectHandler handlers[KWAL_HANDLER_COUNT] = {};

private:
    bool adopted_ = false;
    int rowOf(ULONG port) const;
    void releaseAll();
};

class CKWALSubAgentAccessPrimary final : public CKWALSubAgentAccess {
public:
    // Registers the five tables' columns for every row.
    void InitMibTree(const char16_t* text) override;
    // Calls the handler whose number the cell stores.
    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) override;
};

class KWALSubAgent final : public CSubAgent {
public:
    KWALSubAgent();
    // Creates the access object and starts the session; the binding's and
    // the start's exceptions propagate.
    void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr,
                    DWORD startTimeoutSeconds) override;

    CKWALSubAgentAccessPrimary* access() const;
};

// The services host's start of the sub-agent: made and initialised with
// (null, null, null, 1). A failure is logged with the host's text and
// gives null (the host goes on without the sub-agent); *status receives
// the raised code, 0 on success.
std::unique_ptr<KWALSubAgent> StartKWALSubAgent(DWORD* status = nullptr);
