/*
 * Fills a table's row count and row ids from the ports that a COM object reports. SetRowCount
 * drops the earlier rows first and stores new ones only after the connection was created,
 * initialised and counted, so a failure in those steps leaves zero rows and a null id array.
 */
#include "CReaderEngineSubAgentAccess.h"

#include "IADCConnection.h"
#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/seh.h"

#include <new>

CReaderEngineSubAgentAccess::CReaderEngineSubAgentAccess(const tvr_SnmpOID& oid, LONG priority)
    : CSubAgentAccess(oid, priority) {
    TVRLogEvent(0x41480012, 0, 0);
}

CReaderEngineSubAgentAccess::~CReaderEngineSubAgentAccess() { TVRLogEvent(0x41480013, 0, 0); }

void CReaderEngineSubAgentAccess::SetRowCount() {
    TVRLogEvent(0x41480014, 0, 0);
    m_rowCount = 0;
    m_rowIds.reset();
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"Travenor.ADCConnection", &clsid))) return;
    IADCConnection* connection = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                reinterpret_cast<void**>(&connection))) ||
        connection == nullptr)
        return;
    DWORD count = 0;
    if (SUCCEEDED(connection->Initialize()) && SUCCEEDED(connection->GetPortCount(&count))) {
        std::unique_ptr<ULONG[]> ids;
        try {
            // With zero ports one element is still allocated, so rowIds() is not null after a
            // successful call.
            ids.reset(new ULONG[count > 0 ? count : 1]());
        } catch (const std::bad_alloc&) {
            // Raising skips the Release at the end, so the connection is released here.
            connection->Release();
            RaiseException(0xC1480011, 0, 0, nullptr);
        }
        DWORD stored = 0;
        DWORD port = 0;
        for (HRESULT hr = connection->GetFirstPort(&port); hr == S_OK && stored < count; hr = connection->GetNextPort(&port))
            ids[stored++] = port;
        m_rowCount = static_cast<LONG>(count);
        m_rowIds = std::move(ids);
    }
    connection->Release();
}
