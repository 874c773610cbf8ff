// The fault watch, the zero-configuration watch and the forced reset.
#include "CInitMgr.h"
#include "InitSeqTestHooks.h"

#include "caught_exception.h"
#include "seq_state.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"

#include <memory>
#include <vector>

using tvr::initmgr::reportCaughtException;

namespace {

constexpr char16_t kZeroConfigEventName[] = u"TvrnZeroConfigUpdateEvent";

}  // namespace

// The watch's own handles (the member may close its event meanwhile),
// taken by the thread that ran the bring-up's steps, so that the watch
// never reads a member's event while a step changes it.
struct CInitMgr::WatchList {
    std::vector<HANDLE> handles;
    std::vector<int> rows;  // the row of handles[i]; -1 for the termination event
    ~WatchList() {
        for (HANDLE h : handles) CloseHandle(h);
    }
    void add(HANDLE source, int row) {
        HANDLE own = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return;
        handles.push_back(own);
        rows.push_back(row);
    }
};

namespace {

struct WatchStart {
    CInitMgr* manager;
    std::unique_ptr<CInitMgr::WatchList> list;
};

}  // namespace

void CInitMgr::keepThread(HANDLE thread) {
    EnterCriticalSection(&m_threadLock);
    // Threads that ended give their place back.
    for (HANDLE& h : m_threads) {
        if (h != nullptr && h != m_zeroConfigThread && WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
            CloseHandle(h);
            h = nullptr;
        }
    }
    bool kept = false;
    for (HANDLE& h : m_threads) {
        if (h == nullptr) {
            h = thread;
            kept = true;
            break;
        }
    }
    LeaveCriticalSection(&m_threadLock);
    if (!kept) {
        // More live watches than places: cannot happen with one fault watch
        // and one zero-configuration watch per bring-up; wait for it here.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

bool CInitMgr::startFaultWatch() {
    if (m_closing.load()) return true;
    auto start = std::make_unique<WatchStart>(WatchStart{this, std::make_unique<WatchList>()});
    WatchList& list = *start->list;
    list.add(m_terminationEvent, -1);
    EnterCriticalSection(&m_rowsLock);
    for (int row = 0; row < kImRows; ++row) {
        const RG_IM_SS_LIST& r = m_rows[row];
        if (r.id == SS_ID_NONE || r.client == nullptr || r.client->m_faultEvent == nullptr) continue;
        list.add(r.client->m_faultEvent, row);
    }
    LeaveCriticalSection(&m_rowsLock);
    if (const auto* hooks = tvr::initmgr::activeHooks(); hooks != nullptr && hooks->watchList) {
        hooks->watchList(list.handles);
        list.rows.resize(list.handles.size(), kImNoRow);
    }
    DWORD id = 0;
    HANDLE watch = CreateThread(nullptr, 0, &CInitMgr::InitSeqFaultWatch, start.get(), 0, &id);
    if (watch == nullptr) return false;
    start.release();  // the thread owns it now
    m_faultWatchThread = id;
    keepThread(watch);
    HANDLE zero = CreateThread(nullptr, 0, &CInitMgr::InitSeqZeroConfigWatch, this, 0, nullptr);
    if (zero != nullptr) {
        m_zeroConfigThread = zero;
        keepThread(zero);
    }
    return true;
}

DWORD CInitMgr::InitSeqFaultWatch(void* startBlock) {
    std::unique_ptr<WatchStart> start(static_cast<WatchStart*>(startBlock));
    CInitMgr* self = start->manager;
    EnterCriticalSection(&self->m_faultWatchLock);
    try {
        self->runFaultWatch(*start->list);
    } catch (...) {
        // No exception leaves the thread.
        self->m_status.detail = reportCaughtException();
        self->LogStatusReport(IM_EV_FAULT_WATCH_EXCEPTION, kImNoRow, NXL_SEV_FAULT, false);
        self->m_faultWatchEnded = true;
        self->m_faultWatchThread = 0;
    }
    LeaveCriticalSection(&self->m_faultWatchLock);
    return 0;
}

void CInitMgr::runFaultWatch(WatchList& list) {
    NXL_STATUS result = NXL_SUCCESS;
    bool resetStarted = false;
    const auto* hooks = tvr::initmgr::activeHooks();
    for (;;) {
        if (list.handles.size() >= MAXIMUM_WAIT_OBJECTS) {
            result = NXL_TOO_MANY_EVENTS;
            break;
        }
        if (list.handles.size() <= 1) break;
        const DWORD count = static_cast<DWORD>(list.handles.size());
        const DWORD woken = WaitForMultipleObjects(count, list.handles.data(), FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + count) {
            result = NXL_WAIT_FAILED;
            break;
        }
        // The termination event stays set: the zero-configuration watch
        // waits on it too, and the next bring-up resets it.
        if (woken == WAIT_OBJECT_0) break;
        ResetEvent(list.handles[woken]);
        const bool goOn = actOnFault(list.rows[woken], result, resetStarted);
        if (hooks != nullptr && hooks->faultActed) hooks->faultActed(list.rows[woken]);
        if (!goOn) break;
    }
    if (resetStarted) m_status.faultMember = SS_ID_NONE;
    // A forced reset that brought the members up again started the next
    // fault watch, which owns the identifier and the ended flag now.
    const bool nextWatch = resetStarted && (m_faultWatchThread != 0 || result == NXL_SUCCESS);
    if (!nextWatch) {
        m_faultWatchEnded = true;
        m_faultWatchThread = 0;
    }
    m_faultWatchResult = result;
    if (result == NXL_TOO_MANY_EVENTS || result == NXL_WAIT_FAILED) {
        m_status.status = result;
        LogStatusReport(IM_EV_FAULT_WATCH_ENDED, kImNoRow, NXL_SEV_FAULT, false);
    }
    if (hooks != nullptr && hooks->watchEnded) hooks->watchEnded(result);
}

// One member's fault; false ends the watch. The member's row and record
// are read under the load-list lock; commands run outside it.
bool CInitMgr::actOnFault(int row, NXL_STATUS& result, bool& resetStarted) {
    const bool memberRow = row >= 0 && row < kImRows;
    EnterCriticalSection(&m_rowsLock);
    CInitClient* client = memberRow ? m_rows[row].client : nullptr;
    m_status.faultMember = memberRow ? m_rows[row].id : SS_ID_NONE;
    const NXL_STATUS_REC* record = client != nullptr ? &client->m_faultRecord : nullptr;
    const t_NXL_SEVERITY severity = record != nullptr ? record->severity : NXL_SEV_INFO;
    const E_SS_ID target = record != nullptr ? record->id : SS_ID_NONE;
    if (record != nullptr && severity == NXL_SEV_REQUEST) {
        const E_SS_ID from = m_status.faultMember;
        LeaveCriticalSection(&m_rowsLock);
        if ((from == SS_ID_CFG_AGENT || from == SS_ID_RESERVED_5) &&
            (target == SS_ID_RESERVED_2 || target == SS_ID_DOVRANT)) {
            Sequencer(IM_CMD_CONFIG_UPDATE, IS_NONE, target);
            TVRLogEvent(IM_EV_CONFIG_UPDATE, static_cast<DWORD>(target), 0);
        }
        EnterCriticalSection(&m_rowsLock);
        ResetStatus(row, NXL_SEV_INFO, true);
        LeaveCriticalSection(&m_rowsLock);
        m_status.faultMember = SS_ID_NONE;
        return true;
    }
    if (record != nullptr && severity == NXL_SEV_SHUTDOWN) {
        LogStatusReport(IM_EV_MEMBER_FAULT, row, NXL_SEV_INFO, true);
        LeaveCriticalSection(&m_rowsLock);
        if (m_hostWindow != nullptr) PostMessageW(m_hostWindow, WM_CLOSE, 0, 0);
        return true;
    }
    m_status.status = NXL_MEMBER_FAULT;
    const bool remains = LogStatusReport(IM_EV_MEMBER_FAULT, memberRow ? row : kImNoRow, NXL_SEV_INFO, true) !=
                         NXL_SUCCESS;
    LeaveCriticalSection(&m_rowsLock);
    if (!remains) return true;
    if (SeqCmdReady(SCR_MAY_RESET, IM_CMD_NONE) != SCA_REFUSE) {
        m_faultWatchThread = 0;
        resetStarted = true;
        result = ForceResetSequence();
    }
    return false;
}

NXL_STATUS CInitMgr::ForceResetSequence() {
    NXL_STATUS status = NXL_SUCCESS;
    try {
        m_status.operation = IM_OP_FORCED_RESET;
        ++m_status.resetCount;
        // The fault is reported already; left in the block it would stop
        // the reset back-down before its first step.
        m_status.status = NXL_SUCCESS;
        status = Sequencer(IM_CMD_RESET_BACK_DOWN, IS_RESET_STATE, SS_ID_NONE)->status;
        if (status == NXL_SUCCESS) status = Sequencer(IM_CMD_RE_BRING_UP, IS_NONE, SS_ID_NONE)->status;
    } catch (...) {
        m_status.detail = reportCaughtException();
        m_status.status = status = NXL_SEQ_EXCEPTION;
        m_status.operation = IM_OP_FORCED_RESET;
    }
    if (status != NXL_SUCCESS) {
        m_status.status = status;
        LogStatusReport(0, kImNoRow, NXL_SEV_FAULT, false);
        if (m_hostWindow != nullptr) PostMessageW(m_hostWindow, WM_CLOSE, 0, 0);
    }
    return status;
}

DWORD CInitMgr::InitSeqZeroConfigWatch(void* manager) {
    auto* self = static_cast<CInitMgr*>(manager);
    try {
        HANDLE named = CreateEventW(nullptr, TRUE, FALSE, kZeroConfigEventName);
        if (named == nullptr) return 0;
        const HANDLE both[2] = {self->m_terminationEvent, named};
        for (;;) {
            const DWORD woken = WaitForMultipleObjects(2, both, FALSE, INFINITE);
            if (woken != WAIT_OBJECT_0 + 1) break;
            // Consumed only: nothing acts on a zero-configuration update.
            ResetEvent(named);
        }
        CloseHandle(named);
    } catch (...) {
        reportCaughtException();
    }
    return 0;
}
