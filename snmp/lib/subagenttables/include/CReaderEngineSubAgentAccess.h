// CReaderEngineSubAgentAccess: an access object whose table rows are the
// reader ports the ADC connection object ("Travenor.ADCConnection")
// reports.
#pragma once

#include "CSubAgentAccess.h"

#include <memory>

class TVR_SUBAGENTTABLES_API CReaderEngineSubAgentAccess : public CSubAgentAccess {
public:
    explicit CReaderEngineSubAgentAccess(const tvr_SnmpOID& oid, LONG priority = DEFAULT_PRIORITY);
    ~CReaderEngineSubAgentAccess() override;

    // Rows = the ports of the ADC connection, in its order; none when the
    // object cannot be made or initialised. The thread must have
    // initialised COM.
    virtual void SetRowCount();

    LONG rowCount() const { return m_rowCount; }
    const ULONG* rowIds() const { return m_rowIds.get(); }

protected:
    LONG m_rowCount = 0;
    std::unique_ptr<ULONG[]> m_rowIds;
};
