/*
 * Carries out the member's half of the init sequence. Steps enter through Message, which runs the
 * installed handler and tracks whether initialisation is done. Faults go another way: SetStatus
 * fills the fault record, then SetFaultEvent marks it pending and signals the event. From then on
 * a member's next write waits, unless one request replaces another, until the event is reset and a
 * manager write or UnLockICEvent clears the arbiter bits. SetFaultEvent needs both
 * InitEvtStatArbiter and OpenFaultEvent to have run. A small dependency table answers lookups of
 * modules, clients and versions by member id.
 */
#include "InitSeqLib.h"

#include "caught_exception.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/sync.h"

#include "TVREventLog.h"

namespace {

// Logged when a caller names a dependency entry outside 0..2.
constexpr DWORD kBadDependencyIndex = 0xC1F70017;
// The member side polls its own fault lock in these steps.
constexpr DWORD kFaultLockPollMs = 5;

bool stepClearsInitDone(E_INIT_STEP step) { return step >= IS_RESET_FAULT && step <= IS_DOWN_LAST; }
bool stepSkippedWhenInitDone(E_INIT_STEP step) { return step >= IS_PREPARE && step <= IS_OPEN_GATE; }

}  // namespace

CInitClient::CInitClient()
    : m_dependencyCount(0), m_faultEvent(nullptr), m_managerWindow(nullptr), m_arbiter(0), m_locksMade(false) {
    // DefaultInit closes a fault event that is not null, so the initialiser list must have nulled
    // the handle first.
    DefaultInit();
}

CInitClient::~CInitClient() {
    // A member that never called ReleaseEvtStatArbiter leaves no lock behind.
    if (m_locksMade) ReleaseEvtStatArbiter();
    if (m_faultEvent != nullptr) CloseFaultEvent();
}

// The fault event, arbiter bits and locks stay with their own object; a copied handle would be
// closed by both destructors.
CInitClient& CInitClient::operator=(const CInitClient& other) {
    if (this == &other) return *this;
    m_msgRecord = other.m_msgRecord;
    m_dependencyCount = other.m_dependencyCount;
    m_version = other.m_version;
    m_faultRecord = other.m_faultRecord;
    m_handler = other.m_handler;
    m_initDone = other.m_initDone;
    m_ownId = other.m_ownId;
    for (int i = 0; i < kMaxDependencies; ++i) m_dependencies[i] = other.m_dependencies[i];
    m_managerWindow = other.m_managerWindow;
    return *this;
}

void CInitClient::resetRecord(NXL_STATUS_REC& record) {
    record.status = NXL_SUCCESS;
    record.detail = 0;
    record.value = 0;
    record.id = SS_ID_NONE;
    record.severity = NXL_SEV_INFO;
}

void CInitClient::DefaultInit() {
    resetRecord(m_msgRecord);
    resetRecord(m_faultRecord);
    // An event left open is closed rather than forgotten.
    if (m_faultEvent != nullptr) CloseFaultEvent();
    m_version = {0, 0};
    m_handler = nullptr;
    m_initDone = false;
    m_ownId = SS_ID_NONE;
    for (auto& entry : m_dependencies) entry = {SS_ID_NONE, nullptr, nullptr};
}

void CInitClient::DeInit() {}

void CInitClient::SetMsgHandler(NXL_MSG_HANDLER handler) { m_handler = handler; }
NXL_STATUS CInitClient::GetStatus() const { return m_msgRecord.status; }
E_SS_ID CInitClient::GetThisSsId() const { return m_ownId; }
t_NXL_SEVERITY CInitClient::MsgFaultSeverity() const { return m_msgRecord.severity; }
t_NXL_SEVERITY CInitClient::FltFaultSeverity() const { return m_faultRecord.severity; }
bool CInitClient::IsInitDone() const { return m_initDone; }
HWND CInitClient::GetNXLWindow() const { return m_managerWindow; }

// The row receives pointers into this object, so the client must outlive its use there. A null row
// only stores the window.
NXL_STATUS CInitClient::SSConnect(RG_IM_SS_LIST* row, HWND managerWindow) {
    m_managerWindow = managerWindow;
    if (row != nullptr) {
        row->client = this;
        row->msgClient = this;
        row->faultRecord = &m_faultRecord;
    }
    return m_msgRecord.status;
}

NXL_STATUS CInitClient::Message(E_SS_ID id, E_INIT_STEP step) {
    // Cleared before the handler is looked up, so the member counts as not done even if the step
    // then fails.
    if (stepClearsInitDone(step)) m_initDone = false;
    // A member that is already up answers these steps with success without running its handler a
    // second time.
    if (stepSkippedWhenInitDone(step) && m_initDone) return NXL_SUCCESS;
    if (m_handler == nullptr) return NXL_NO_HANDLER;
    NXL_STATUS answer;
    try {
        answer = m_handler(id, step);
    } catch (...) {
        // No exception crosses back into the manager: the step is recorded
        // as failed with the exception's code.
        const DWORD code = tvr::initmgr::reportCaughtException();
        m_msgRecord.status = NXL_EXCEPTION;
        m_msgRecord.detail = code;
        m_msgRecord.severity = NXL_SEV_FAULT;
        return NXL_EXCEPTION;
    }
    if (step == IS_READY_CHECK && answer == NXL_SUCCESS) m_initDone = true;
    return answer;
}

E_SS_ID CInitClient::GetDllEntry(int index) const {
    if (index < 0 || index >= kMaxDependencies) {
        // The last argument tells the callers apart: 0 for a read here, 1 for a write in
        // SetDllEntry.
        TVRLogEvent(kBadDependencyIndex, static_cast<DWORD>(index), 0);
        return SS_ID_NONE;
    }
    return m_dependencies[index].id;
}

bool CInitClient::SetDllEntry(int index, HMODULE module, CInitClient* client) {
    if (index < 0 || index >= kMaxDependencies) {
        TVRLogEvent(kBadDependencyIndex, static_cast<DWORD>(index), 1);
        return false;
    }
    m_dependencies[index].module = module;
    m_dependencies[index].client = client;
    return true;
}

// The first match wins. Unused entries hold SS_ID_NONE, so asking for that id can find one.
const NXL_DEPENDENCY* CInitClient::findDependency(E_SS_ID id) const {
    for (const auto& entry : m_dependencies)
        if (entry.id == id) return &entry;
    return nullptr;
}

HMODULE CInitClient::GetLibHandle(E_SS_ID id) const {
    const NXL_DEPENDENCY* entry = findDependency(id);
    return entry != nullptr ? entry->module : nullptr;
}

bool CInitClient::MemberIsLoaded(E_SS_ID id) const { return GetLibHandle(id) != nullptr; }

FARPROC CInitClient::GetProcAddressW(E_SS_ID id, LPCWSTR name) const {
    HMODULE module = GetLibHandle(id);
    if (module == nullptr) return nullptr;
    return ::GetProcAddressW(module, name);
}

bool CInitClient::GetSSVersion(typeSS_VERSION* out, E_SS_ID id) const {
    if (out == nullptr) return false;
    if (id == SS_ID_NONE) {
        *out = m_version;
        return true;
    }
    for (const auto& entry : m_dependencies) {
        if (entry.id == id && entry.client != nullptr) {
            *out = entry.client->m_version;
            return true;
        }
    }
    return false;
}

NXL_STATUS CInitClient::ValidateCompatibility(E_SS_ID id, std::uint16_t major, std::uint16_t minor) {
    typeSS_VERSION theirs{};
    if (!MemberIsLoaded(id) || !GetSSVersion(&theirs, id)) return NXL_SUCCESS;
    // The major version must match and the minor may be newer: asked for 2.3, a dependency at 2.5
    // passes, while 2.2 and 3.0 fail.
    if (theirs.major != major || theirs.minor < minor) {
        m_msgRecord.status = NXL_INCOMPATIBLE;
        m_msgRecord.id = id;
        return NXL_INCOMPATIBLE;
    }
    return NXL_SUCCESS;
}

// Fields whose flag is missing keep their old value. With both detail flags set, the thread's last
// error wins over the passed detail.
void CInitClient::writeRecord(NXL_STATUS_REC& record, std::uint32_t flags, NXL_STATUS status,
                              std::uint16_t value, E_SS_ID id, DWORD detail, t_NXL_SEVERITY severity) {
    if (flags & NXL_FLG_STATUS) record.status = status;
    if (flags & NXL_FLG_VALUE) record.value = value;
    if (flags & NXL_FLG_ID) record.id = id;
    if (flags & NXL_FLG_LAST_ERROR)
        record.detail = GetLastError();
    else if (flags & NXL_FLG_DETAIL)
        record.detail = detail;
    if (flags & NXL_FLG_SEVERITY) record.severity = severity;
}

bool CInitClient::SetStatus(std::uint32_t flags, NXL_STATUS status, std::uint16_t value, E_SS_ID id, DWORD detail,
                            t_NXL_SEVERITY severity) {
    if (!(flags & NXL_FLG_FAULT_RECORD)) {
        writeRecord(m_msgRecord, flags, status, value, id, detail, severity);
        return true;
    }
    // The last error is read before any lock call can change it.
    const DWORD lastError = GetLastError();
    auto write = [&] {
        // Put back because writeRecord reads the thread's last error itself.
        SetLastError(lastError);
        writeRecord(m_faultRecord, flags, status, value, id, detail, severity);
    };
    if (!m_locksMade) {
        // No arbiter (InitIC not run): nothing to hand over against.
        write();
        return true;
    }
    if (flags & NXL_FLG_MANAGER) {
        // The manager's reset: refused while the member's fault is still
        // signalled, i.e. not yet taken by the fault watch.
        EnterCriticalSection(&m_faultLock);
        bool refused = false;
        if (m_arbiter.load() & kFaultLocked) {
            if (m_faultEvent != nullptr && WaitForSingleObject(m_faultEvent, 0) == WAIT_OBJECT_0)
                refused = true;
            else
                m_arbiter.fetch_and(~(kFaultLocked | kFaultRequest));
        }
        if (!refused) write();
        LeaveCriticalSection(&m_faultLock);
        return true;
    }
    // Without the severity flag, the severity already in the record decides whether this write
    // counts as a request.
    const t_NXL_SEVERITY newSeverity = (flags & NXL_FLG_SEVERITY) ? severity : m_faultRecord.severity;
    EnterCriticalSection(&m_writerLock);
    // A pending fault is waited out, except that a request may replace a
    // pending request.
    for (;;) {
        const std::uint32_t bits = m_arbiter.load();
        if (!(bits & kFaultLocked)) break;
        // With a request pending, a new request goes ahead and overwrites it, but a write of
        // another severity keeps polling.
        if ((bits & kFaultRequest) && newSeverity == NXL_SEV_REQUEST) break;
        Sleep(kFaultLockPollMs);
    }
    EnterCriticalSection(&m_faultLock);
    // The bit must follow the severity being written, since the next writer judges the pending
    // record by it.
    if (newSeverity == NXL_SEV_REQUEST)
        m_arbiter.fetch_or(kFaultRequest);
    else
        m_arbiter.fetch_and(~kFaultRequest);
    write();
    LeaveCriticalSection(&m_faultLock);
    LeaveCriticalSection(&m_writerLock);
    return true;
}

// Repeated calls clear the bits but keep the existing locks, as a critical section must not be
// initialised twice.
void CInitClient::InitEvtStatArbiter() {
    m_arbiter = 0;
    if (m_locksMade) return;
    InitializeCriticalSection(&m_faultLock);
    InitializeCriticalSection(&m_writerLock);
    m_locksMade = true;
}

void CInitClient::ReleaseEvtStatArbiter() {
    m_arbiter = 0;
    if (!m_locksMade) return;
    DeleteCriticalSection(&m_faultLock);
    DeleteCriticalSection(&m_writerLock);
    m_locksMade = false;
}

bool CInitClient::OpenFaultEvent() {
    if (m_faultEvent != nullptr) CloseFaultEvent();
    // Manual reset, so the zero-timeout waits that test for a pending fault do not consume the
    // signal.
    m_faultEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_faultEvent == nullptr) {
        m_msgRecord.detail = GetLastError();
        return false;
    }
    return true;
}

bool CInitClient::ResetFaultEvent() { return m_faultEvent != nullptr && ResetEvent(m_faultEvent) != FALSE; }

void CInitClient::CloseFaultEvent() {
    if (m_faultEvent == nullptr) return;
    // The fault watch waits on a duplicate of this handle, which outlives the close; the reset
    // keeps an old signal from waking it.
    ResetEvent(m_faultEvent);
    CloseHandle(m_faultEvent);
    m_faultEvent = nullptr;
}

bool CInitClient::SetFaultEvent() {
    if (m_faultEvent == nullptr || !m_locksMade) return false;
    EnterCriticalSection(&m_faultLock);
    // The bit goes up before the signal. Otherwise a quick reset and UnLockICEvent could come in
    // between, leaving the bit set with no signal behind it.
    const std::uint32_t before = m_arbiter.fetch_or(kFaultLocked);
    bool ok = true;
    if (!SetEvent(m_faultEvent)) {
        // Restores the earlier bits, so writers do not wait for a fault that was not signalled.
        m_arbiter.store(before);
        m_faultRecord.detail = GetLastError();
        ok = false;
    }
    LeaveCriticalSection(&m_faultLock);
    return ok;
}

void CInitClient::LockICEvent() { m_arbiter.fetch_or(kFaultLocked); }

// Refuses while the event is still signalled; without an event the bits are simply cleared.
bool CInitClient::UnLockICEvent() {
    if (m_faultEvent != nullptr && WaitForSingleObject(m_faultEvent, 0) == WAIT_OBJECT_0) return false;
    m_arbiter.fetch_and(~(kFaultLocked | kFaultRequest));
    return true;
}

bool CInitClient::ExportedAPIEntryArbiter(LONG* counter, CRITICAL_SECTION* lock) {
    if (counter == nullptr || lock == nullptr) return false;
    EnterCriticalSection(lock);
    // Swapping -1 for -1 changes nothing and just reads the counter, where -1 means closed. A
    // counter of 0 becomes 1 and the entry is granted; at -1 it stays and the entry is refused.
    // The lock joins test and increment for others that take it too.
    const bool open = M_InterlockedTestExchange(counter, -1, -1) != -1;
    if (open) InterlockedIncrement(counter);
    LeaveCriticalSection(lock);
    return open;
}

// Returns the value found before the exchange. The comparand comes second here but last in
// InterlockedCompareExchange.
LONG M_InterlockedTestExchange(LONG* target, LONG comparand, LONG replacement) {
    return InterlockedCompareExchange(target, replacement, comparand);
}
