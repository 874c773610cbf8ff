// The init manager: chooses the member libraries from the network settings,
// loads them, connects each member's CInitClient and runs the sequencer
// commands, each a fixed list of steps sent to every member in a fixed
// order, with every failure written to the event log (facility 0x1F7).
//
// One manager per process: the last back-down step, the active-sequence
// counter and the command admission are process-wide, and Init resets them.
#pragma once

#include "InitSeqLib.h"

#include <atomic>
#include <cstdint>

// Event-log codes of the init manager.
inline constexpr DWORD IM_EV_STEP_TO_ALL = 0x41F70000;       // step, command
inline constexpr DWORD IM_EV_STEP_TO_ONE = 0x41F70001;       // step, member
inline constexpr DWORD IM_EV_REPORT = 0x41F70002;            // report without a code of its own
inline constexpr DWORD IM_EV_CONFIG_UPDATE = 0x41F70004;     // target, 0
inline constexpr DWORD IM_EV_MEMBER_STATUS = 0x81F70007;
inline constexpr DWORD IM_EV_MEMBER_FAULT = 0x81F70008;
inline constexpr DWORD IM_EV_NO_EVENTS = 0xC1F70009;
inline constexpr DWORD IM_EV_NOTHING_SENT = 0xC1F7000A;
inline constexpr DWORD IM_EV_SEND_EXCEPTION = 0xC1F7000B;
inline constexpr DWORD IM_EV_SEQ_EXCEPTION = 0xC1F7000C;
inline constexpr DWORD IM_EV_NO_FAULT_WATCH = 0xC1F7000D;
inline constexpr DWORD IM_EV_SWAP_UNLOAD_FAILED = 0xC1F7000E;
inline constexpr DWORD IM_EV_UNLOAD_FAILED = 0xC1F7000F;
inline constexpr DWORD IM_EV_RELEASE_FAILED = 0xC1F70010;
inline constexpr DWORD IM_EV_LOAD_FAILED = 0xC1F70011;
inline constexpr DWORD IM_EV_REGISTRAR_EXCEPTION = 0xC1F70012;
inline constexpr DWORD IM_EV_CONNECT_FAILED = 0xC1F70013;
inline constexpr DWORD IM_EV_TOO_MANY_DEPENDENCIES = 0xC1F70014;
inline constexpr DWORD IM_EV_FAULT_WATCH_ENDED = 0xC1F70015;
inline constexpr DWORD IM_EV_FAULT_WATCH_EXCEPTION = 0xC1F70016;

// Operation codes of the status block (otherwise the step being sent).
enum IM_OPERATION : std::uint32_t {
    IM_OP_SWAP_QUERY = 27,
    IM_OP_SINGLE_UNLISTED = 28,
    IM_OP_BRING_UP = 29,
    IM_OP_RE_BRING_UP = 30,
    IM_OP_PARTIAL_BACK_DOWN = 31,
    IM_OP_FULL_BACK_DOWN = 32,
    IM_OP_LOAD = 33,
    IM_OP_UNLOAD = 34,
    IM_OP_FORCED_RESET = 36,
};

// Bring-up phase.
enum IM_PHASE : std::uint32_t {
    IM_PHASE_NONE = 0,
    IM_PHASE_RUNNING = 1,
    IM_PHASE_UP = 2,
    IM_PHASE_FAILED = 3,
};

// Command admission between the host's thread and the fault watch: the
// question asked and its answer.
enum E_SCR_TYPE : std::uint32_t {
    SCR_MAY_RESET = 1,
    SCR_PREEMPT = 2,
    SCR_ENTER = 3,
    SCR_RESUME = 4,
    SCR_DISPATCH = 5,
    SCR_LEAVE = 6,
};
enum E_SC_ACTION : std::uint32_t {
    SCA_REFUSE = 3,
    SCA_NOT_READY = 4,
    SCA_GO = 5,
    SCA_QUEUED = 6,
    SCA_ABORT = 8,
};
// The admission state SeqCmdReady reads and changes.
enum IM_ADMISSION : std::uint32_t {
    IM_ADM_IDLE = 0,
    IM_ADM_WAITING = 1,
    IM_ADM_HAND_OVER = 2,
    IM_ADM_DISPLACING = 3,
    IM_ADM_ABORTED = 8,
};
inline constexpr std::uint32_t IM_PREEMPT_MARKER = 7;

// What the admission rules read and change, process-wide.
struct IM_ADMISSION_STATE {
    tagIM_SEQ_CMD current;
    tagIM_SEQ_CMD pending;
    std::uint32_t state;       // IM_ADMISSION
    bool terminating;
    std::uint32_t marker;      // 0 or IM_PREEMPT_MARKER
};
// What an answer asks the caller to do with the admission event.
enum IM_EVENT_ACTION : std::uint32_t { IM_EVT_NONE = 0, IM_EVT_SIGNAL = 1, IM_EVT_RESET = 2 };
// The admission rules as a pure function: the answer to `question` for
// `command`, with the state changed in place and the event action to take.
// An unknown question answers 3 (refuse) and changes nothing.
INITSEQ_API E_SC_ACTION SeqCmdRule(E_SCR_TYPE question, tagIM_SEQ_CMD command, IM_ADMISSION_STATE& state,
                                   IM_EVENT_ACTION* event);

struct IM_MEMBER_FILE {
    E_SS_ID id;
    char16_t name[30];   // up to 29 wide characters
};
inline constexpr int kImRows = 7;
inline constexpr int kImNoRow = 7;     // a report that concerns no member
// The member libraries by identifier; a lookup takes the first match.
INITSEQ_API extern const IM_MEMBER_FILE InitSeqMemberTable[kImRows];

class INITSEQ_API CInitMgr {
public:
    CInitMgr();
    ~CInitMgr();
    // The system has one manager, and the object owns events and locks.
    CInitMgr(const CInitMgr&) = delete;
    CInitMgr& operator=(const CInitMgr&) = delete;

    void Init();
    // Fills the load list and loads the members' libraries.
    NXL_STATUS_EX* Registrar(HWND host, HWND second, bool reload, bool build);
    // Runs the command's steps up to (not including) `stop` (0: all) for
    // every member (-1) or one.
    NXL_STATUS_EX* Sequencer(tagIM_SEQ_CMD command, E_INIT_STEP stop, E_SS_ID member);
    HANDLE GetTerminationEvent() const;
    NXL_STATUS SubSystemIsLoaded(E_SS_ID id, typeSS_VERSION* out);
    int CheckAdapterSwap();

    // Read-only views for the host and for tests.
    const RG_IM_SS_LIST& Row(int row) const { return m_rows[row]; }
    IM_PHASE Phase() const { return m_phase; }

    // Below: the manager's own steps, exported as well.
    NXL_STATUS CreateDLLLoadList(int* swapRow, bool* swapFlag, bool build);
    NXL_STATUS SSLoad(int row);
    NXL_STATUS SSUnLoad(int row, bool free);
    NXL_STATUS PreInitMemberDLL(int row);
    int SSLookup(E_SS_ID id, int list) const;
    NXL_STATUS DispatchMsg(E_INIT_STEP step, tagIM_SEQ_CMD command, E_SS_ID id, int index);
    NXL_STATUS FindActiveSwapableDLL(int* row);
    DWORD PackStatus(int row, bool fault, DWORD* detail) const;
    NXL_STATUS LogStatusReport(DWORD code, int row, t_NXL_SEVERITY severity, bool fault);
    NXL_STATUS ResetStatus(int row, t_NXL_SEVERITY severity, bool fault);
    E_SC_ACTION SeqCmdReady(E_SCR_TYPE question, tagIM_SEQ_CMD command);
    bool SeqCmdPendingOnEntry(tagIM_SEQ_CMD command);
    // Takes the members down to step 23 and brings them up again.
    NXL_STATUS ForceResetSequence();
    // The fault watch and the zero-configuration watch; `manager` is the
    // CInitMgr.
    // The handles a fault watch waits on.
    struct WatchList;
    // The fault watch's argument is its start block (the manager and the
    // wait list its starter built).
    static DWORD InitSeqFaultWatch(void* startBlock);
    static DWORD InitSeqZeroConfigWatch(void* manager);
    // The fault watch's last result, and the status block.
    NXL_STATUS FaultWatchResult() const { return m_faultWatchResult; }
    const NXL_STATUS_EX& Status() const { return m_status; }

private:
    void freeRow(int row);
    NXL_STATUS connectMember(int row);
    NXL_STATUS sendStep(E_INIT_STEP step, tagIM_SEQ_CMD command, E_SS_ID id, int index);
    void setExceptionDetail(NXL_STATUS status);
    bool startFaultWatch();
    void keepThread(HANDLE thread);
    void runFaultWatch(WatchList& list);
    bool actOnFault(int row, NXL_STATUS& result, bool& resetStarted);
    void runCommand(tagIM_SEQ_CMD command, E_INIT_STEP stop, E_SS_ID member, bool& succeeded);
    void runAfterSteps(tagIM_SEQ_CMD command, bool backDown);
    void unloadPass(bool backDown);
    const NXL_STATUS_REC* memberRecord(int row, bool fault) const;

    NXL_STATUS_EX m_status;
    std::atomic<DWORD> m_activeSequences;
    std::atomic<DWORD> m_faultWatchThread;
    std::atomic<NXL_STATUS> m_faultWatchResult;
    std::atomic<bool> m_faultWatchEnded;
    HANDLE m_admissionEvent;
    HANDLE m_delayEvent;
    HANDLE m_terminationEvent;
    RG_IM_SS_LIST m_rows[kImRows];
    CRITICAL_SECTION m_faultWatchLock;
    IM_PHASE m_phase;
    HWND m_hostWindow;
    HWND m_secondWindow;
    bool m_locksMade;
    // The watch threads started, joined by the destructor.
    static constexpr int kMaxThreads = 8;
    HANDLE m_threads[kMaxThreads];
    CRITICAL_SECTION m_threadLock;
    // Guards the load list between the host's thread (loading, connecting,
    // unloading) and the fault watch (its wait list, a member's record).
    CRITICAL_SECTION m_rowsLock;
    std::atomic<bool> m_closing;
    HANDLE m_zeroConfigThread;  // the last one started (its handle is in m_threads)
};
