// CKWALSubAgentAccess: the rows (reader ports), the per-port reader objects
// and the ADC connection, and the pending-set store.
#include "KWALSubAgent.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstdint>
#include <new>

namespace {

// Binds one reader to each configured port and hands the bound interfaces out by port number.
// Index i of m_rowIds, readerConfigs, readerControls and kwalConfigs stands for the same port, so
// the vectors are sized together and a look-up goes from port to row to pointer. Initialize or
// AdoptRows has to fill them before the look-ups are of use. A failed binding leaves Initialize as
// a structured exception, and what it had made stays in the members for releaseAll. Undo records
// are kept apart, in m_pendingSets, by instance OID.
constexpr DWORD kBindingError = 0xC1570000;

// The HRESULT travels as the exception's one parameter, so a handler sees both the failed step and
// its cause. The cast to 32 bits comes first because a failing HRESULT is negative: E_FAIL would
// otherwise widen to 0xFFFFFFFF80004005 on a 64-bit build instead of 0x80004005. Callers count on
// no return, since their next lines use the pointer that was just found null.
[[noreturn]] void raiseWith(DWORD code, HRESULT hr) {
    const std::uintptr_t parameter = static_cast<std::uint32_t>(hr);
    RaiseException(code, 0, 1, &parameter);
}

// Takes the pointer by reference and clears it, so releasing the same slot twice drops only one
// reference.
template <class T>
void release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

}  // namespace

CKWALSubAgentAccess::CKWALSubAgentAccess() : CReaderEngineSubAgentAccess(tvr_SnmpOID(KWAL_SUBTREE)) {
    TVRLogEvent(0x41570002, 0, 0);
}

// Each step asks the tree for the entry after r.oid, starting from an empty OID. The entries stay
// in the tree, so the walk does not depend on the record just deleted. The records are only freed,
// not applied: a set still pending here keeps its new value.
CKWALSubAgentAccess::~CKWALSubAgentAccess() {
    TVRLogEvent(0x41570003, 0, 0);
    // Records of sets that never got their cleanup.
    for (tvr_SnmpMibTree::Result r = m_pendingSets->getNext(tvr_SnmpOID()); r.status == tvr_SnmpMibTree::FOUND;
         r = m_pendingSets->getNext(r.oid))
        delete static_cast<KwalUndoRecord*>(r.handler);
    releaseAll();
}

// Works on a half-finished binding too: rows not yet reached hold null, which release skips. The
// size checks allow for vectors of unequal length.
void CKWALSubAgentAccess::releaseAll() {
    // Last made first: each row's second-pass interfaces, then its reader
    // object, and the connection at the end.
    for (std::size_t i = kwalConfigs.size(); i-- > 0;) {
        release(kwalConfigs[i]);
        if (i < readerControls.size()) release(readerControls[i]);
        if (i < readerConfigs.size()) release(readerConfigs[i]);
    }
    kwalConfigs.clear();
    readerControls.clear();
    readerConfigs.clear();
    release(adcConnection);
}

void CKWALSubAgentAccess::Initialize(const char16_t*) {
    TVRLogEvent(0x41570004, 0, 0);
    // Adopted rows are already bound; going on would overwrite their pointers with null without
    // releasing them.
    if (adopted_) return;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetRowCount();
    if (m_rowCount <= 0 || m_rowIds == nullptr) {
        TVRLogString(kBindingError, "KWALSubAgent-Initialize - RaiseException: Call to SetRowCount() returned 0 rows");
        RaiseException(KWAL_E_NO_ROWS, 0, 0, nullptr);
    }
    const auto rows = static_cast<std::size_t>(m_rowCount);
    // Turns the C++ exception into a structured one, so that running out of memory reaches the
    // caller in the same form as the other failures.
    try {
        readerControls.assign(rows, nullptr);
        readerConfigs.assign(rows, nullptr);
        kwalConfigs.assign(rows, nullptr);
    } catch (const std::bad_alloc&) {
        RaiseException(KWAL_E_OUT_OF_MEMORY, 0, 0, nullptr);
    }

    CLSID connectionClass{};
    HRESULT hr = CLSIDFromProgID(u"Travenor.ADCConnection", &connectionClass);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(connectionClass, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                              reinterpret_cast<void**>(&adcConnection));
    if (FAILED(hr) || adcConnection == nullptr) {
        TVRLogString(kBindingError, "KWALSubAgent-Initialize - Raise Exception: Instantiate IADCConnection failed. hr = 0x%08X",
                     static_cast<unsigned>(hr));
        raiseWith(KWAL_E_CONNECTION_CREATE, hr);
    }
    hr = adcConnection->Initialize();
    if (FAILED(hr)) {
        TVRLogString(kBindingError, "KWALSubAgent-Initialize - Raise Exception: Initialize IADCConnection failed. hr = 0x%08X",
                     static_cast<unsigned>(hr));
        raiseWith(KWAL_E_CONNECTION_INIT, hr);
    }

    CLSID readerClass{};
    hr = CLSIDFromProgID(u"Travenor.BarCodeReader", &readerClass);
    if (FAILED(hr)) RaiseException(static_cast<DWORD>(hr), 0, 0, nullptr);

    std::vector<std::u16string> devices(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        hr = CoCreateInstance(readerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBarCodeReaderConfig,
                              reinterpret_cast<void**>(&readerConfigs[i]));
        if (FAILED(hr) || readerConfigs[i] == nullptr) {
            TVRLogString(kBindingError,
                         "KWALSubAgent-Initialize - Raise Exception: CoCreateInstance IBarCodeReader failed. hr = 0x%08X",
                         static_cast<unsigned>(hr));
            // A success code with a null pointer is reported as E_POINTER, so the parameter never
            // reads as success.
            raiseWith(KWAL_E_READER_CREATE, FAILED(hr) ? hr : E_POINTER);
        }
        // An empty device name with the port: the device assigned to it.
        devices[i] = tvr::str::format(u"@%d", static_cast<int>(m_rowIds[i]));
        hr = readerConfigs[i]->Initialize(devices[i].c_str(), 3);
        if (FAILED(hr)) {
            TVRLogString(kBindingError,
                         "KWALSubAgent-Initialize - Raise Exception: Initialize IBarCodeReader failed. hr = 0x%08X",
                         static_cast<unsigned>(hr));
            raiseWith(KWAL_E_READER_INIT, hr);
        }
        TVRLogEvent(0x01570001, static_cast<DWORD>(hr), 0);
        hr = readerConfigs[i]->QueryInterface(IID_IK7PConfig3, reinterpret_cast<void**>(&kwalConfigs[i]));
        if (FAILED(hr) || kwalConfigs[i] == nullptr) {
            TVRLogString(kBindingError,
                         "KWALSubAgent-Initialize - Raise Exception: QueryInterface IBarCodeReader failed. hr = 0x%08X",
                         static_cast<unsigned>(hr));
            raiseWith(KWAL_E_READER_QUERY, FAILED(hr) ? hr : E_POINTER);
        }
        TVRLogEvent(0x01570002, static_cast<DWORD>(hr), 0);
    }

    // Starts only when every port has passed the first loop. The control interface comes from the
    // same reader object and is initialized with the same device name, for example "@3" for port
    // 3.
    for (std::size_t i = 0; i < rows; ++i) {
        const int row = static_cast<int>(i);
        hr = readerConfigs[i]->QueryInterface(IID_IBarCodeReaderControl, reinterpret_cast<void**>(&readerControls[i]));
        if (FAILED(hr) || readerControls[i] == nullptr) {
            TVRLogString(kBindingError, "[%d] Initialize - EXCEPTION IBarcodeRdrCtrl creation.  index: %d, hr: 0x%x", 1466, row,
                         static_cast<unsigned>(hr));
            raiseWith(KWAL_E_READER_CREATE, FAILED(hr) ? hr : E_POINTER);
        }
        hr = readerControls[i]->Initialize(devices[i].c_str(), 3);
        if (FAILED(hr)) {
            TVRLogString(kBindingError, "[%d] Initialize - EXCEPTION Initializing IBarcodeRdrCtrl. port: %s, index: %d, hr: 0x%x",
                         1479, tvr::str::toUtf8(devices[i]).c_str(), row, static_cast<unsigned>(hr));
            raiseWith(KWAL_E_READER_INIT, hr);
        }
        // The row keeps the second pass's interface.
        release(kwalConfigs[i]);
        // QueryInterface writes over kwalConfigs[i], so the first loop's reference has to be
        // released before this call or it would leak. The release also leaves null there, so the
        // check below cannot mistake the old pointer for a new one.
        hr = readerControls[i]->QueryInterface(IID_IK7PConfig3, reinterpret_cast<void**>(&kwalConfigs[i]));
        if (FAILED(hr) || kwalConfigs[i] == nullptr) {
            TVRLogString(kBindingError, "[%d] Initialize - EXCEPTION Initializing KWALConfig. index: %d, hr: 0x%x", 1492, row,
                         static_cast<unsigned>(hr));
            raiseWith(KWAL_E_READER_QUERY, FAILED(hr) ? hr : E_POINTER);
        }
        TVRLogString(0x01570000, "[%d] Initialize - KWALConfig initialized", 1498);
    }
}

// Takes over the caller's references: there is no AddRef here, yet releaseAll will call Release on
// each pointer. Lists shorter than ports leave null in the remaining rows, and a port with a null
// reader is still a row.
void CKWALSubAgentAccess::AdoptRows(const std::vector<ULONG>& ports, const std::vector<IK7PConfig3*>& configs,
                                    const std::vector<IBarCodeReaderControl*>& controls, IADCConnection* connection) {
    releaseAll();
    m_rowCount = static_cast<LONG>(ports.size());
    // At least one element is allocated, so m_rowIds is not null even for an empty port list.
    m_rowIds.reset(new ULONG[ports.empty() ? 1 : ports.size()]());
    for (std::size_t i = 0; i < ports.size(); ++i) m_rowIds[i] = ports[i];
    kwalConfigs.assign(ports.size(), nullptr);
    readerControls.assign(ports.size(), nullptr);
    readerConfigs.assign(ports.size(), nullptr);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i < configs.size()) kwalConfigs[i] = configs[i];
        if (i < controls.size()) readerControls[i] = controls[i];
    }
    adcConnection = connection;
    adopted_ = true;
}

// Gives the index, not the port: with ports 1 and 3, port 3 is row 1 and port 2 gives -1. If a
// port were listed twice, the first row would win.
int CKWALSubAgentAccess::rowOf(ULONG port) const {
    for (LONG i = 0; i < m_rowCount && m_rowIds != nullptr; ++i)
        if (m_rowIds[i] == port) return static_cast<int>(i);
    return -1;
}

IK7PConfig3* CKWALSubAgentAccess::kwalConfigFor(ULONG port) const {
    TVRLogEvent(0x41570007, port, 0);
    const int row = rowOf(port);
    return row >= 0 && static_cast<std::size_t>(row) < kwalConfigs.size() ? kwalConfigs[row] : nullptr;
}

IBarCodeReaderControl* CKWALSubAgentAccess::readerControlFor(ULONG port) const {
    const int row = rowOf(port);
    return row >= 0 && static_cast<std::size_t>(row) < readerControls.size() ? readerControls[row] : nullptr;
}

// Lends the pointer without AddRef, so a caller must not release it. It can be null, as after
// AdoptRows with no connection.
IADCConnection* CKWALSubAgentAccess::GetIADCConnectionCfgPtr() const {
    TVRLogString(0x41570000, "CKWALSubAgentAccess::GetIADCConnectionCfgPtr - Function entry");
    return adcConnection;
}

// The first record of a transaction wins, because it holds the value from before the transaction;
// a later one could hold a value the same transaction had already written. A record left by
// another transaction is replaced. On false the new record is freed with the unique_ptr.
bool CKWALSubAgentAccess::keepUndo(const tvr_SnmpOID& instance, std::unique_ptr<KwalUndoRecord> record) {
    if (record == nullptr) return false;
    const tvr_SnmpMibTree::Result there = m_pendingSets->get(instance);
    if (there.status == tvr_SnmpMibTree::FOUND) {
        auto* held = static_cast<KwalUndoRecord*>(there.handler);
        if (held != nullptr && held->transaction == record->transaction) return false;
        // The tree gets the new record before the old one is deleted, so it never points at freed
        // memory.
        m_pendingSets->replace(instance, record.release());
        delete held;
        return true;
    }
    m_pendingSets->add(instance, record.release());
    return true;
}

// Removes the record as it hands it over, so a second cleanup of the same instance gets null, as
// does one that had no set before it.
std::unique_ptr<KwalUndoRecord> CKWALSubAgentAccess::takeUndo(const tvr_SnmpOID& instance) {
    const tvr_SnmpMibTree::Result there = m_pendingSets->remove(instance);
    if (there.status != tvr_SnmpMibTree::FOUND) return nullptr;
    return std::unique_ptr<KwalUndoRecord>(static_cast<KwalUndoRecord*>(there.handler));
}
