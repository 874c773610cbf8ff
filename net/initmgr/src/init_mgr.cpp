/*
 * Loads a small set of member DLLs into rows, connects them and drives them through numbered
 * steps, with one step list per command. Registrar fills the rows and loads the libraries; it has
 * to run before a bring-up, because connecting skips rows that have no client. Sequencer then
 * admits a command, and runCommand connects members, sends the steps through DispatchMsg and
 * sendStep, and finishes in runAfterSteps. Results travel through m_status and the members' own
 * records rather than through return values. LogStatusReport may clear m_status, so its answer
 * decides whether work goes on. Admission, counters and the back-down position live in
 * sequenceState, outside the manager.
 */
#include "CInitMgr.h"
#include "InitSeqTestHooks.h"

#include "advanced_group.h"
#include "caught_exception.h"
#include "seq_state.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/sync.h"

#include <array>
#include <atomic>

using tvr::initmgr::reportCaughtException;
using tvr::initmgr::sequenceState;

// SSLookup searches this table by id and takes the first match, so SS_ID_CFG_MGR resolves to
// NetConfigMgr.DLL at index 2 and not to the later entries with the same id. An index here is
// unrelated to an index in m_rows.
const IM_MEMBER_FILE InitSeqMemberTable[kImRows] = {
    {SS_ID_CFG_AGENT, u"NetConfigAgent.DLL"},
    {SS_ID_DOVRANT, u"TVRDovrant.DLL"},
    {SS_ID_CFG_MGR, u"NetConfigMgr.DLL"},
    {SS_ID_RESERVED_5, u"TvrXxxx.DLL"},
    {SS_ID_RESERVED_2, u"TvrXxxx.DLL"},
    {SS_ID_CFG_MGR, u""},
    {SS_ID_CFG_MGR, u""},
};

namespace {

// A list that uses all eight places has no closing 0; the loop in runCommand then ends with the
// array.
constexpr int kMaxSteps = 8;
using StepList = std::array<std::uint32_t, kMaxSteps>;
// Each command's steps; a list ends at its first 0.
constexpr std::array<StepList, 7> kCommandSteps = {{
    {1, 3, 4, 5, 6, 8, 7, 0},
    {1, 4, 5, 6, 8, 7, 0, 0},
    {9, 10, 19, 20, 21, 22, 23, 24},
    {9, 10, 19, 20, 21, 22, 23, 24},
    {25, 0, 0, 0, 0, 0, 0, 0},
    {11, 12, 13, 14, 15, 16, 17, 18},
    {28, 0, 0, 0, 0, 0, 0, 0},
}};

// With the wait below, a member that stays busy holds up a step for about 100 x 100 ms = 10 s
// before the sender gives up on it.
constexpr int kBusyAttempts = 100;
constexpr DWORD kBusyWaitMs = 100;
// Interval at which the waits for the previous fault watch and for other active sequences look at
// their condition again.
constexpr DWORD kSequenceWaitMs = 50;
constexpr DWORD kLeaveWaitMs = 8;

// These commands share the lastBackDownStep guard in sendStep, and runCommand makes them full or
// partial by the stop step.
bool isBackDownCommand(tagIM_SEQ_CMD command) {
    return command == IM_CMD_RESET_BACK_DOWN || command == IM_CMD_EXIT_BACK_DOWN;
}
bool validRow(int row) { return row >= 0 && row < kImRows; }
bool memberIdInRange(E_SS_ID id) { return id >= 0 && id < kImRows; }

}  // namespace

// The event handles must be null before Init runs, since it creates an event only where the handle
// is null. The two locks made here belong to the object alone, unlike the shared ones that Init
// counts.
CInitMgr::CInitMgr()
    : m_admissionEvent(nullptr), m_delayEvent(nullptr), m_terminationEvent(nullptr), m_locksMade(false),
      m_threads{}, m_closing(false), m_zeroConfigThread(nullptr) {
    InitializeCriticalSection(&m_threadLock);
    InitializeCriticalSection(&m_rowsLock);
    Init();
}

CInitMgr::~CInitMgr() {
    // The watches use the manager: they end before it goes.
    m_closing = true;
    // Set before the joins below: a thread waiting on this event would otherwise not wake, and the
    // infinite wait would not return.
    if (m_terminationEvent != nullptr) SetEvent(m_terminationEvent);
    for (HANDLE& thread : m_threads) {
        if (thread == nullptr) continue;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    // Locks and events go only after the joins, because a running thread could still be using
    // them.
    DeleteCriticalSection(&m_threadLock);
    DeleteCriticalSection(&m_rowsLock);
    for (HANDLE* event : {&m_admissionEvent, &m_delayEvent, &m_terminationEvent}) {
        if (*event != nullptr) CloseHandle(*event);
        *event = nullptr;
    }
    // m_locksMade is false when Init could not create its events; this manager then never raised
    // lockUsers and must not lower it.
    if (m_locksMade) {
        auto& state = sequenceState();
        DeleteCriticalSection(&m_faultWatchLock);
        if (--state.lockUsers == 0) {
            DeleteCriticalSection(&state.admissionLock);
            DeleteCriticalSection(&state.entryLock);
        }
        m_locksMade = false;
    }
}

// Puts the manager and the shared state into their starting condition. Event handles and locks
// that already exist are kept, so a repeated call neither leaks events nor counts this manager
// twice in lockUsers.
void CInitMgr::Init() {
    m_status.status = NXL_SUCCESS;
    m_status.detail = 0;
    m_status.resetCount = 0;
    m_status.operation = 0;
    m_status.faultMember = SS_ID_NONE;
    m_activeSequences = 0;
    m_faultWatchEnded = true;
    m_faultWatchThread = 0;
    m_faultWatchResult = NXL_SUCCESS;
    m_phase = IM_PHASE_NONE;
    m_hostWindow = nullptr;
    m_secondWindow = nullptr;
    for (int row = 0; row < kImRows; ++row) freeRow(row);
    // Manual-reset events, initially unset: once set, an event releases all its waiters and stays
    // set until ResetEvent.
    for (HANDLE* event : {&m_admissionEvent, &m_delayEvent, &m_terminationEvent})
        if (*event == nullptr) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto& state = sequenceState();
    if (m_admissionEvent != nullptr && m_delayEvent != nullptr && m_terminationEvent != nullptr) {
        if (!m_locksMade) {
            // The first manager makes the shared locks. With a second one the count is 2, and the
            // first destructor brings it to 1 and leaves the locks in place.
            if (state.lockUsers++ == 0) {
                InitializeCriticalSection(&state.admissionLock);
                InitializeCriticalSection(&state.entryLock);
            }
            InitializeCriticalSection(&m_faultWatchLock);
            m_locksMade = true;
        }
    } else {
        // Reported with fault severity, so the report does not clear the status and the caller can
        // still read NXL_EVENTS_FAILED.
        m_status.status = NXL_EVENTS_FAILED;
        LogStatusReport(IM_EV_NO_EVENTS, kImNoRow, NXL_SEV_FAULT, false);
    }
    state.lastBackDownStep = 0;
    state.activeSequences = 0;
    state.currentCommand = IM_CMD_NONE;
    state.pendingCommand = IM_CMD_NONE;
    state.terminating = false;
    state.admission = IM_ADM_IDLE;
    state.marker = 0;
    if (m_admissionEvent != nullptr) ResetEvent(m_admissionEvent);
}

// Clears the record only. It does not release the library, which is why SSUnLoad calls FreeLibrary
// first.
void CInitMgr::freeRow(int row) { m_rows[row] = {SS_ID_NONE, nullptr, nullptr, nullptr, nullptr}; }

// Used inside catch handlers: the code from reportCaughtException becomes the detail, and the
// caller chooses the status.
void CInitMgr::setExceptionDetail(NXL_STATUS status) {
    m_status.detail = reportCaughtException();
    m_status.status = status;
}

// The manager keeps ownership and closes the handle in its destructor, so callers must not close
// it.
HANDLE CInitMgr::GetTerminationEvent() const { return m_terminationEvent; }

int CInitMgr::CheckAdapterSwap() { return -1; }

// List 1 searches the live rows, list 2 the file table; another number gives -1. Searching list 1
// for SS_ID_NONE can find a free row, so callers that need a real member test for that id
// themselves.
int CInitMgr::SSLookup(E_SS_ID id, int list) const {
    if (list == 1) {
        for (int row = 0; row < kImRows; ++row)
            if (m_rows[row].id == id) return row;
    } else if (list == 2) {
        for (int row = 0; row < kImRows; ++row)
            if (InitSeqMemberTable[row].id == id) return row;
    }
    return -1;
}

// --- Load list, loading and connecting ------------------------------------

NXL_STATUS CInitMgr::CreateDLLLoadList(int* swapRow, bool* swapFlag, bool build) {
    // Row 0 is set even when build is false, so the configuration manager is listed after any
    // call.
    m_rows[0].id = SS_ID_CFG_MGR;
    if (build) {
        tvr::initmgr::MemberEnables enables;
        bool fallback = true;
        try {
            if (tvr::initmgr::readMemberEnables(enables)) {
                // The OR of the three settings is 0 or 1 only if each of them is 0 or 1. Settings
                // 1, 0, 1 give 1 and are used; a 2 among them gives 2 or 3 and selects the
                // fallback, as does a failed read.
                const DWORD any = enables.cfgMgr | enables.cfgSA | enables.dovr;
                fallback = any != 0 && any != 1;
            }
        } catch (...) {
            reportCaughtException();
            fallback = true;
        }
        if (fallback) {
            m_rows[0].id = SS_ID_CFG_MGR;
            m_rows[1].id = SS_ID_CFG_AGENT;
        } else {
            // Row order is also the order of bring-up. With cfgSA at 1 the rows are manager,
            // agent, Dovrant; with cfgSA at 0 Dovrant moves up to row 1, so no gap is left.
            int row = 0;
            m_rows[row++].id = SS_ID_CFG_MGR;
            if (enables.cfgSA == 1) m_rows[row++].id = SS_ID_CFG_AGENT;
            m_rows[row].id = SS_ID_DOVRANT;
        }
    }
    if (swapFlag != nullptr && *swapFlag && swapRow != nullptr) {
        if (CheckAdapterSwap() == -1) *swapFlag = false;
    }
    return NXL_SUCCESS;
}

// Fills the rows and loads their libraries under the rows lock. A null host keeps the windows from
// an earlier call. The returned pointer refers to the manager's own m_status, so later calls
// change what it shows and it ends with the manager.
NXL_STATUS_EX* CInitMgr::Registrar(HWND host, HWND second, bool reload, bool build) {
    EnterCriticalSection(&m_rowsLock);
    try {
        if (host != nullptr) {
            m_hostWindow = host;
            m_secondWindow = second;
        }
        int swapRow = -1;
        bool swap = reload;
        m_status.status = CreateDLLLoadList(&swapRow, &swap, build);
        for (int row = 0; row < kImRows; ++row) {
            if (SSLoad(row) == NXL_SUCCESS) continue;
            // The configuration manager is not part of the system: its
            // absence is the normal case.
            if (m_rows[row].id == SS_ID_CFG_MGR) {
                m_status.status = NXL_SUCCESS;
                continue;
            }
            // A row without a client has no status record, so this information report clears
            // m_status and the loop goes on: one missing library does not keep the others from
            // loading.
            if (LogStatusReport(IM_EV_LOAD_FAILED, row, NXL_SEV_INFO, false) != NXL_SUCCESS) break;
        }
    } catch (...) {
        setExceptionDetail(NXL_EXCEPTION);
        LogStatusReport(IM_EV_REGISTRAR_EXCEPTION, kImNoRow, NXL_SEV_FAULT, false);
    }
    LeaveCriticalSection(&m_rowsLock);
    return &m_status;
}

// Loads the library of one row and fetches its client object. A row that already has a module is
// left alone and answers success, so calling Registrar again does not load it twice.
// m_status.status is overwritten on each call, also by success.
NXL_STATUS CInitMgr::SSLoad(int row) {
    if (!validRow(row)) return m_status.status = NXL_NOT_LOADED;
    NXL_STATUS answer = NXL_SUCCESS;
    try {
        RG_IM_SS_LIST& r = m_rows[row];
        if (memberIdInRange(r.id) && r.module == nullptr) {
            m_status.operation = IM_OP_LOAD;
            const int file = SSLookup(r.id, 2);
            if (file < 0 || InitSeqMemberTable[file].name[0] == 0) {
                answer = NXL_NOT_LOADED;
            } else if ((r.module = LoadLibraryW(InitSeqMemberTable[file].name)) == nullptr) {
                // Read straight after the failed load, before another system call can replace the
                // error code.
                m_status.detail = GetLastError();
                answer = NXL_LOAD_FAILED;
            } else {
                auto getObject = reinterpret_cast<PFN_GetDllObjPointer>(::GetProcAddressW(r.module, kGetDllObjPointerName));
                if (getObject == nullptr) {
                    answer = NXL_NO_ENTRY;
                } else {
                    r.client = getObject();
                    r.msgClient = r.client;
                    if (r.client == nullptr) answer = NXL_NO_OBJECT;
                }
            }
        }
    } catch (...) {
        m_status.detail = reportCaughtException();
        answer = NXL_EXCEPTION;
    }
    m_status.status = answer;
    return answer;
}

// Runs connectMember under the rows lock and turns exceptions into a status, so the lock is
// released on each path.
NXL_STATUS CInitMgr::PreInitMemberDLL(int row) {
    if (!validRow(row)) return NXL_SEQ_FAILED;
    EnterCriticalSection(&m_rowsLock);
    NXL_STATUS result;
    try {
        result = connectMember(row);
    } catch (...) {
        setExceptionDetail(NXL_EXCEPTION);
        result = NXL_EXCEPTION;
    }
    LeaveCriticalSection(&m_rowsLock);
    return result;
}

NXL_STATUS CInitMgr::connectMember(int row) {
    RG_IM_SS_LIST& r = m_rows[row];
    // Free rows, rows without a client and members already initialised count as success, which
    // lets a repeated bring-up pass over them.
    if (r.id == SS_ID_NONE || r.client == nullptr || r.client->IsInitDone()) return NXL_SUCCESS;
    NXL_STATUS result;
    auto initIC = reinterpret_cast<PFN_InitIC>(::GetProcAddressW(r.module, kInitICName));
    if (initIC == nullptr) {
        m_status.detail = GetLastError();
        result = NXL_NO_ENTRY;
    } else {
        // The inner handler tells an exception from the member's own start-up calls
        // (NXL_INITIC_EXCEPTION) apart from one raised elsewhere in connecting, which
        // PreInitMemberDLL reports as NXL_EXCEPTION.
        try {
            r.client->DefaultInit();
            initIC();
            result = r.client->SSConnect(&r, m_hostWindow);
        } catch (...) {
            m_status.detail = reportCaughtException();
            result = NXL_INITIC_EXCEPTION;
        }
    }
    if (result != NXL_SUCCESS) {
        // The fault severity keeps this status in m_status after the report. runCommand ignores
        // the return value and stops its connecting loop on m_status.
        m_status.status = result;
        LogStatusReport(IM_EV_CONNECT_FAILED, row, NXL_SEV_FAULT, false);
        return result;
    }
    const int count = r.client->m_dependencyCount;
    if (count > CInitClient::kMaxDependencies) {
        m_status.status = NXL_TOO_MANY_DEPENDENCIES;
        LogStatusReport(IM_EV_TOO_MANY_DEPENDENCIES, row, NXL_SEV_INFO, false);
        return NXL_TOO_MANY_DEPENDENCIES;
    }
    // Gives the member the module and client of each dependency it names. A dependency that is not
    // listed keeps its entry unchanged; one that is listed but did not load is passed on with the
    // nulls in its row.
    for (int i = 0; i < count; ++i) {
        const E_SS_ID id = r.client->GetDllEntry(i);
        if (!memberIdInRange(id)) continue;
        const int other = SSLookup(id, 1);
        if (other < 0) continue;
        r.client->SetDllEntry(i, m_rows[other].module, m_rows[other].client);
    }
    return NXL_SUCCESS;
}

// With free false, the member is only told through its delete entry, and row and library stay.
// With free true the library is released and the row cleared. A row with no module answers
// success.
NXL_STATUS CInitMgr::SSUnLoad(int row, bool free) {
    if (!validRow(row)) return m_status.status = NXL_NOT_LOADED;
    NXL_STATUS answer = NXL_SUCCESS;
    EnterCriticalSection(&m_rowsLock);
    try {
        RG_IM_SS_LIST& r = m_rows[row];
        if (r.id != SS_ID_NONE && r.module != nullptr) {
            m_status.operation = IM_OP_UNLOAD;
            auto deleteObject = reinterpret_cast<PFN_DeleteDllObj>(::GetProcAddressW(r.module, kDeleteDllObjName));
            if (deleteObject == nullptr) {
                m_status.detail = GetLastError();
                answer = NXL_NO_DELETE_ENTRY;
            } else {
                deleteObject(free);
                // The object belongs to the DLL, so the pointers to it are dropped before the
                // library can go.
                if (free) {
                    r.client = nullptr;
                    r.msgClient = nullptr;
                    r.faultRecord = nullptr;
                }
            }
            // Reached even when the delete entry is missing: the library is still released, and
            // the answer stays NXL_NO_DELETE_ENTRY unless FreeLibrary fails too. After a failed
            // FreeLibrary the row keeps its id and module.
            if (free) {
                if (FreeLibrary(r.module)) {
                    freeRow(row);
                } else {
                    m_status.detail = GetLastError();
                    answer = NXL_UNLOAD_FAILED;
                }
            }
        }
    } catch (...) {
        m_status.detail = reportCaughtException();
        answer = NXL_EXCEPTION;
    }
    LeaveCriticalSection(&m_rowsLock);
    m_status.status = answer;
    return answer;
}

// On entry *row is one above the first row to ask; on success it holds the row found. From 5 the
// search asks 4 down to 0, and if 3 answers, the next call starts at 2. At 0 nothing is left and
// the answer is NXL_SEQ_FAILED. On failure *row is unchanged.
NXL_STATUS CInitMgr::FindActiveSwapableDLL(int* row) {
    if (row == nullptr) return NXL_SEQ_FAILED;
    try {
        for (int r = *row - 1; r >= 0; --r) {
            if (!validRow(r)) continue;
            RG_IM_SS_LIST& entry = m_rows[r];
            if (entry.id == SS_ID_NONE || entry.client == nullptr) continue;
            if (entry.client->Message(SS_ID_NO_SINGLE, IS_SWAP_QUERY) == NXL_SWAPPABLE) {
                *row = r;
                return NXL_SUCCESS;
            }
        }
        return NXL_SEQ_FAILED;
    } catch (...) {
        setExceptionDetail(NXL_EXCEPTION);
        m_status.operation = IM_OP_SWAP_QUERY;
        return NXL_EXCEPTION;
    }
}

NXL_STATUS CInitMgr::SubSystemIsLoaded(E_SS_ID id, typeSS_VERSION* out) {
    try {
        // 0xFFFF marks the version as not known. It stays there even with a success answer while
        // the phase is not IM_PHASE_UP, so success alone does not mean that the version is valid.
        if (out != nullptr) *out = {0xFFFF, 0xFFFF};
        const int row = SSLookup(id, 1);
        if (row < 0 || id == SS_ID_NONE) return NXL_NOT_IN_LIST;
        if (m_phase == IM_PHASE_FAILED) return NXL_SEQ_FAILED;
        if (m_rows[row].client == nullptr) return NXL_NOT_LOADED;
        if (m_phase == IM_PHASE_UP && out != nullptr) *out = m_rows[row].client->m_version;
        return NXL_SUCCESS;
    } catch (...) {
        reportCaughtException();
        return NXL_EXCEPTION;
    }
}

// --- Sequencing -------------------------------------------------------------

NXL_STATUS_EX* CInitMgr::Sequencer(tagIM_SEQ_CMD command, E_INIT_STEP stop, E_SS_ID member) {
    auto& state = sequenceState();
    if (command > IM_CMD_CONFIG_UPDATE) {
        // No step list: refused before admission, never taken for a
        // sequence that succeeded.
        m_status.status = NXL_OUT_OF_ORDER;
        m_status.operation = command;
        return &m_status;
    }
    bool succeeded = true;
    // Counted before admission, so commands still waiting to be admitted are included in what an
    // exit back-down waits for.
    m_activeSequences = static_cast<DWORD>(InterlockedIncrement(&state.activeSequences));
    try {
        // Ordinary commands reach the admission one at a time; a back-down
        // pushing in ahead of a waiting command does not take the lock.
        bool admitted = false;
        if (SeqCmdReady(SCR_PREEMPT, command) == SCA_GO) {
            admitted = SeqCmdPendingOnEntry(command);
        } else {
            EnterCriticalSection(&state.entryLock);
            try {
                admitted = SeqCmdPendingOnEntry(command);
            } catch (...) {
                // The outer handler does not know about this lock, so it has to be released before
                // the exception goes on.
                LeaveCriticalSection(&state.entryLock);
                throw;
            }
            LeaveCriticalSection(&state.entryLock);
        }
        if (admitted) {
            runCommand(command, stop, member, succeeded);
            if (command == IM_CMD_EXIT_BACK_DOWN) {
                // This command counts itself, so 1 means that no other sequence is left. With two
                // others active the count is 3, and it is read again at least every 50 ms until
                // both have ended. The atomic read matches the interlocked changes made by other
                // threads.
                while (std::atomic_ref<LONG>(state.activeSequences).load() > 1)
                    WaitForSingleObject(m_delayEvent, kSequenceWaitMs);
            }
            // A later report may have cleared m_status after a failure; succeeded remembers it, so
            // the caller does not read success.
            if (!succeeded && m_status.status == NXL_SUCCESS) m_status.status = NXL_SEQ_FAILED;
        }
    } catch (...) {
        setExceptionDetail(NXL_SEQ_EXCEPTION);
        LogStatusReport(IM_EV_SEQ_EXCEPTION, kImNoRow, NXL_SEV_FAULT, false);
    }
    // The counter goes down on every path, so that an exit back-down never
    // waits on a sequence that ended by an exception.
    m_activeSequences = static_cast<DWORD>(InterlockedDecrement(&state.activeSequences));
    return &m_status;
}

// Carries out one admitted command: bring-ups connect the members first, then the step list is
// sent, then the closing work runs, and last the admission is given up. succeeded is only ever set
// to false here, so the caller must pass it in as true.
void CInitMgr::runCommand(tagIM_SEQ_CMD command, E_INIT_STEP stop, E_SS_ID member, bool& succeeded) {
    bool nothingSent = true;
    bool single = false;
    bool trackPhase = false;
    bool backDown = false;
    bool connectFailed = false;
    E_SS_ID sendId = SS_ID_NONE;
    int index = 0;

    switch (command) {
    case IM_CMD_CONFIG_UPDATE:
        single = true;
        index = SSLookup(member, 1);
        if (index < 0 || member == SS_ID_NONE) {
            m_status.status = NXL_NOT_LOADED;
            m_status.operation = IM_OP_SINGLE_UNLISTED;
            m_status.detail = static_cast<DWORD>(member);
        }
        break;
    case IM_CMD_BRING_UP:
        // Stays set through the whole sending of steps; runAfterSteps resets it just before a new
        // fault watch starts.
        SetEvent(m_terminationEvent);
        m_status.operation = IM_OP_BRING_UP;
        if (member != SS_ID_NONE) {
            single = true;
            index = SSLookup(member, 1);
            if (index < 0) m_status.status = NXL_UNKNOWN_MEMBER;
        }
        break;
    case IM_CMD_RE_BRING_UP:
        m_status.operation = IM_OP_RE_BRING_UP;
        break;
    case IM_CMD_EXIT_BACK_DOWN:
        m_status.faultMember = SS_ID_NO_SINGLE;
        backDown = true;
        break;
    default:
        break;
    }
    if (command == IM_CMD_BRING_UP || command == IM_CMD_RE_BRING_UP) {
        if (!single) {
            trackPhase = true;
            // Only a bring-up of the whole list moves the phase. One for a single member leaves it
            // as it was.
            m_phase = IM_PHASE_RUNNING;
        }
        if (m_status.status == NXL_SUCCESS) {
            // PreInitMemberDLL's answer is not used: the loop ends when a failure remains in
            // m_status. The outer test also keeps a member index of -1 from being used as a row.
            for (int row = single ? index : 0; row < kImRows && m_status.status == NXL_SUCCESS; ++row)
                PreInitMemberDLL(row);
            connectFailed = m_status.status != NXL_SUCCESS;
        }
    }
    if (isBackDownCommand(command)) {
        // Without a stop step the back-down is full, which means that failures do not end it and
        // libraries are released afterwards. An exit back-down is full whatever the stop step.
        if (stop == IS_NONE) backDown = true;
        m_status.operation = backDown ? IM_OP_FULL_BACK_DOWN : IM_OP_PARTIAL_BACK_DOWN;
        m_phase = IM_PHASE_NONE;
        // The first step carries the id of the faulty member, so that sendStep can leave that
        // member until last. Once a step has gone through, sendId is cleared and later steps go
        // out without it.
        sendId = m_status.faultMember;
        if (backDown) SetEvent(m_terminationEvent);
    }

    const StepList& steps = kCommandSteps[command];
    for (std::uint32_t step : steps) {
        // The stop step itself is not sent: with the list 1, 4, 5, 6, 8, 7 and a stop of 6, the
        // steps sent are 1, 4 and 5.
        if (step == IS_NONE || step == stop) break;
        // A full back-down goes on after a failure, so that one failing member does not keep the
        // later steps from the rest.
        if (m_status.status != NXL_SUCCESS && !backDown) break;
        // A single command whose member is not listed sends nothing.
        if (single && index < 0) break;
        try {
            if (!single) {
                TVRLogEvent(IM_EV_STEP_TO_ALL, step, command);
                DispatchMsg(static_cast<E_INIT_STEP>(step), command, sendId, -1);
            } else {
                TVRLogEvent(IM_EV_STEP_TO_ONE, step, static_cast<DWORD>(member));
                DispatchMsg(static_cast<E_INIT_STEP>(step), command, SS_ID_NONE, index);
            }
            nothingSent = false;
            for (int row = single ? index : 0; row < kImRows; ++row) {
                const RG_IM_SS_LIST& r = m_rows[row];
                if (r.id == SS_ID_NONE || r.client == nullptr || r.client->GetStatus() == NXL_SUCCESS) continue;
                // DispatchMsg does not return member failures, so they are collected from the
                // clients here. The status is copied into m_status for the report to pack; the
                // report clears it again unless the member's record has fault severity, so only
                // such a fault ends the sequence.
                m_status.status = r.client->GetStatus();
                if (LogStatusReport(IM_EV_MEMBER_STATUS, row, NXL_SEV_INFO, false) != NXL_SUCCESS) {
                    succeeded = false;
                    if (trackPhase) m_phase = IM_PHASE_FAILED;
                }
                if (single) break;
            }
            sendId = SS_ID_NONE;
        } catch (...) {
            setExceptionDetail(NXL_SEQ_EXCEPTION);
        }
    }

    if (!succeeded && trackPhase) m_phase = IM_PHASE_FAILED;
    if (nothingSent || m_status.status == NXL_SEQ_EXCEPTION) {
        // A member that could not be connected keeps its status: the
        // bring-up failed, it did not merely send nothing.
        const t_NXL_SEVERITY severity = connectFailed ? NXL_SEV_FAULT : NXL_SEV_INFO;
        const DWORD code = nothingSent ? IM_EV_NOTHING_SENT : IM_EV_SEND_EXCEPTION;
        // After a failed connection the fault severity keeps the status, so succeeded becomes
        // false, a tracked phase becomes IM_PHASE_FAILED and the bring-up's closing work is
        // skipped.
        if (LogStatusReport(code, kImNoRow, severity, false) != NXL_SUCCESS) {
            succeeded = false;
            if (trackPhase) m_phase = IM_PHASE_FAILED;
        }
    }

    // A full back-down gets its closing work even after failures, since that is where the
    // libraries are released.
    if ((succeeded && m_status.status == NXL_SUCCESS) || backDown) runAfterSteps(command, backDown);

    // The phase is set while the command still holds its admission.
    if (trackPhase && m_phase == IM_PHASE_RUNNING) m_phase = IM_PHASE_UP;
    while (SeqCmdReady(SCR_LEAVE, command) == SCA_NOT_READY) WaitForSingleObject(m_delayEvent, kLeaveWaitMs);
}

void CInitMgr::runAfterSteps(tagIM_SEQ_CMD command, bool backDown) {
    switch (command) {
    case IM_CMD_BRING_UP:
    case IM_CMD_RE_BRING_UP:
        while (m_faultWatchThread != 0 && !m_faultWatchEnded) WaitForSingleObject(m_delayEvent, kSequenceWaitMs);
        // Cleared before the new watch starts; cleared afterwards, it could wipe out the end of a
        // watch that finished at once, and the next bring-up would wait for ever.
        m_faultWatchEnded = false;
        // The last zero-configuration watch sees the termination event
        // before it is reset, so that no watch is left waiting for ever.
        if (m_zeroConfigThread != nullptr) {
            SetEvent(m_terminationEvent);
            WaitForSingleObject(m_zeroConfigThread, INFINITE);
            m_zeroConfigThread = nullptr;
        }
        // The event was set when the bring-up began and does not reset itself, so a watch started
        // before this call would find it already set.
        ResetEvent(m_terminationEvent);
        if (!startFaultWatch()) {
            // m_faultWatchEnded is already false, so a thread value of 0 is what lets the next
            // bring-up pass the wait above.
            m_faultWatchThread = 0;
            m_status.status = NXL_THREAD_FAILED;
            m_status.detail = GetLastError();
            LogStatusReport(IM_EV_NO_FAULT_WATCH, kImNoRow, NXL_SEV_FAULT, false);
        }
        break;
    case IM_CMD_SWAP: {
        // One past the last row, because the search begins below the value it is given. Each find
        // lowers the row, so the loop ends even if an unload fails and the member stays.
        int row = kImRows;
        while (FindActiveSwapableDLL(&row) == NXL_SUCCESS) {
            if (SSUnLoad(row, true) != NXL_SUCCESS) LogStatusReport(IM_EV_SWAP_UNLOAD_FAILED, row, NXL_SEV_INFO, false);
        }
        SetEvent(m_terminationEvent);
        break;
    }
    case IM_CMD_RESET_BACK_DOWN:
        // A full back-down has already set the event in runCommand, so here it only marks the
        // process as terminating.
        if (!backDown)
            SetEvent(m_terminationEvent);
        else
            sequenceState().terminating = true;
        unloadPass(backDown);
        break;
    case IM_CMD_EXIT_BACK_DOWN:
        unloadPass(backDown);
        break;
    default:
        break;
    }
}

// A full pass releases the libraries, a partial one only calls the members' delete entries. A
// failure is reported and the pass goes on with the next row.
void CInitMgr::unloadPass(bool backDown) {
    for (int row = 0; row < kImRows; ++row) {
        if (SSUnLoad(row, backDown) == NXL_SUCCESS) continue;
        if (backDown)
            LogStatusReport(IM_EV_UNLOAD_FAILED, row, NXL_SEV_INFO, false);
        else
            LogStatusReport(IM_EV_RELEASE_FAILED, row, NXL_SEV_INFO, false);
    }
}

NXL_STATUS CInitMgr::DispatchMsg(E_INIT_STEP step, tagIM_SEQ_CMD command, E_SS_ID id, int index) {
    try {
        return sendStep(step, command, id, index);
    } catch (...) {
        // The sequencer goes on with its next step.
        setExceptionDetail(NXL_SEQ_EXCEPTION);
        return NXL_SEQ_EXCEPTION;
    }
}

// Sends one step to one row, or to the whole list when index is -1. Member failures are left in
// the members' records; the answer only tells whether the step was accepted.
NXL_STATUS CInitMgr::sendStep(E_INIT_STEP step, tagIM_SEQ_CMD command, E_SS_ID id, int index) {
    if (SeqCmdReady(SCR_DISPATCH, command) != SCA_GO) return NXL_NOT_DISPATCHED;
    if (step == IS_NONE || step > IS_LAST_STEP || (index != -1 && !validRow(index))) return NXL_OUT_OF_ORDER;
    auto& state = sequenceState();
    m_status.operation = step;
    const bool backDownCommand = isBackDownCommand(command);
    // Steps already sent since the last bring-up are answered with success and not repeated. With
    // lastBackDownStep at 20, steps 10, 19 and 20 are skipped and 21 goes out. This relies on
    // back-down lists being in rising order.
    if (backDownCommand && step <= state.lastBackDownStep) return NXL_SUCCESS;

    std::array<int, kImRows + 1> order{};
    int count = 0;
    if (index != -1) {
        order[count++] = index;
    } else if (step >= IS_RESET_FAULT) {
        // These steps run from the last row to the first, the reverse of bring-up, with the row
        // named by id moved to the end. Of rows 0 to 2 with id in row 1, the order is 2, 0, 1.
        int deferred = -1;
        for (int row = kImRows - 1; row >= 0; --row) {
            if (id != SS_ID_NONE && m_rows[row].id == id && deferred < 0) {
                deferred = row;
                continue;
            }
            order[count++] = row;
        }
        if (deferred >= 0) order[count++] = deferred;
    } else {
        for (int row = 0; row < kImRows; ++row) order[count++] = row;
        if (step == IS_PREPARE || step == IS_LOAD) state.lastBackDownStep = 0;
    }

    for (int i = 0; i < count; ++i) {
        RG_IM_SS_LIST& r = m_rows[order[i]];
        if (r.id == SS_ID_NONE || r.client == nullptr || r.msgClient == nullptr) continue;
        // A member normally hears its own id. When the caller passes an id, each member hears that
        // one instead, whichever row it is in.
        E_SS_ID sent = r.id;
        if (id != SS_ID_NONE)
            sent = id;
        else if (step == IS_RESET_FAULT || step == IS_CMD_11)
            sent = SS_ID_NONE;
        const auto* hooks = tvr::initmgr::activeHooks();
        if (hooks != nullptr && hooks->step)
            hooks->step(tvr::initmgr::testing::StepPoint::Before, step, command, order[i]);
        try {
            NXL_STATUS answer = NXL_SUCCESS;
            for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
                answer = r.client->Message(sent, step);
                if (answer != NXL_BUSY) break;
                WaitForSingleObject(m_delayEvent, kBusyWaitMs);
            }
            // An answer other than NXL_BUSY counts as a failure only if the client reports fault
            // severity. NXL_BUSY left after the last attempt is kept as it is.
            if (answer != NXL_BUSY && r.client->MsgFaultSeverity() != NXL_SEV_FAULT) answer = NXL_SUCCESS;
            // Written only while the record still shows success, so a failure that the member
            // recorded itself is not overwritten.
            if (answer != NXL_SUCCESS && (answer == NXL_BUSY || backDownCommand) &&
                r.msgClient->GetStatus() == NXL_SUCCESS)
                r.msgClient->SetStatus(NXL_FLG_STATUS, answer, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
        } catch (...) {
            // The exception is noted on the member that raised it, and the loop goes on with the
            // next row.
            const DWORD code = reportCaughtException();
            r.msgClient->SetStatus(NXL_FLG_STATUS | NXL_FLG_DETAIL, NXL_EXCEPTION, 0, SS_ID_NONE, code, NXL_SEV_INFO);
        }
        if (hooks != nullptr && hooks->step)
            hooks->step(tvr::initmgr::testing::StepPoint::After, step, command, order[i]);
    }
    // Set after the last row, so a step broken off by an exception outside the inner handler can
    // be sent again.
    if (backDownCommand) state.lastBackDownStep = step;
    return NXL_SUCCESS;
}

// --- Status reports -----------------------------------------------------------

const NXL_STATUS_REC* CInitMgr::memberRecord(int row, bool fault) const {
    if (!validRow(row) || m_rows[row].client == nullptr) return nullptr;
    return fault ? &m_rows[row].client->m_faultRecord : &m_rows[row].client->m_msgRecord;
}

// Packs the state into 32 bits, from the low end: manager status 5, member status 5, value 5,
// operation 5, member id 4, record id 4, command 2, reset flag 1, fault flag 1. Status 3 with
// operation 9 and the rest 0 gives 3 + (9 << 15) = 0x48003. Wider values lose their upper bits: a
// status of 33 shows as 1.
DWORD CInitMgr::PackStatus(int row, bool fault, DWORD* detail) const {
    const NXL_STATUS_REC* record = memberRecord(row, fault);
    const bool memberRow = validRow(row);
    DWORD packed = m_status.status & 0x1F;
    if (record != nullptr) {
        packed |= (record->status & 0x1Fu) << 5;
        packed |= (record->value & 0x1Fu) << 10;
        packed |= (static_cast<DWORD>(record->id) & 0xFu) << 24;
    } else if (memberRow) {
        // A valid row without a client has no record, and this code in the member status field
        // marks that case.
        packed |= static_cast<DWORD>(NXL_RESET_EXCEPTION) << 5;
    }
    packed |= (m_status.operation & 0x1Fu) << 15;
    if (fault)
        packed |= (static_cast<DWORD>(m_status.faultMember) & 0xFu) << 20;
    else if (memberRow)
        packed |= (static_cast<DWORD>(m_rows[row].id) & 0xFu) << 20;
    // Two bits hold the command, so values that differ by 4 look the same: 5 shows as 1.
    packed |= (static_cast<DWORD>(sequenceState().currentCommand) & 0x3u) << 28;
    if (m_status.resetCount >= 1) packed |= 1u << 30;
    if (fault) packed |= 1u << 31;
    // The member's own detail wins; the manager's is used when the member has none or holds 0.
    if (detail != nullptr) *detail = (record != nullptr && record->detail != 0) ? record->detail : m_status.detail.load();
    return packed;
}

// Packs first and resets afterwards, because the reset clears the values being logged. The answer
// is the status left after the reset: success tells the caller to go on, anything else that the
// failure stands.
NXL_STATUS CInitMgr::LogStatusReport(DWORD code, int row, t_NXL_SEVERITY severity, bool fault) {
    DWORD detail = 0;
    const DWORD packed = PackStatus(row, fault, &detail);
    TVRLogEvent(code == 0 ? IM_EV_REPORT : code, packed, detail);
    ResetStatus(row, severity, fault);
    return m_status.status;
}

NXL_STATUS CInitMgr::ResetStatus(int row, t_NXL_SEVERITY severity, bool fault) {
    try {
        m_status.detail = 0;
        m_status.operation = 0;
        // The record has to be examined before SetStatus below resets it, since its severity
        // decides whether m_status is cleared. An information report on a member whose record
        // holds a fault leaves the status standing.
        const NXL_STATUS_REC* record = memberRecord(row, fault);
        if (severity == NXL_SEV_INFO && (record == nullptr || record->severity != NXL_SEV_FAULT))
            m_status.status = NXL_SUCCESS;
        if (validRow(row) && m_rows[row].client != nullptr) {
            CInitClient* client = m_rows[row].client;
            if (fault)
                client->SetStatus(NXL_FLG_RESET_FAULT, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
            else
                client->SetStatus(NXL_FLG_RESET_MESSAGE, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
        }
    } catch (...) {
        reportCaughtException();
        m_status.status = NXL_RESET_EXCEPTION;
    }
    return m_status.status;
}

namespace tvr::initmgr {

// Made on the first call, which C++ guards against concurrent callers, and shared by any managers
// in the process. It outlives them, so Init has to put its values back.
SequenceState& sequenceState() {
    static SequenceState state;
    return state;
}

}  // namespace tvr::initmgr
