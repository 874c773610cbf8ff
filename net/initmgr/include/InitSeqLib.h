// The init-manager member contract: everything that crosses between the
// init manager (CInitMgr.h) and a member library. A member library exports
// the three plain C entry points below, owns one CInitClient (its code is
// in InitSeqLib) and answers the numbered steps of E_INIT_STEP.
//
// Call order for one member: LoadLibraryW, GetDllObjPointer,
// DefaultInit + InitIC, SSConnect, dependency linking, steps, then
// DeleteDllObj(false) after a partial back-down or DeleteDllObj(true) +
// FreeLibrary after the exit back-down.
#pragma once

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

#include <atomic>
#include <cstdint>

#ifndef INITSEQ_API
#define INITSEQ_API __attribute__((visibility("default")))
#endif

// Result of every manager and member operation.
enum NXL_STATUS : std::uint32_t {
    NXL_SUCCESS = 0,
    NXL_SEQ_FAILED = 1,           // a member reported a failure; also a failed bring-up's answer
    NXL_BUSY = 3,                 // the member cannot take the step now; the manager retries
    NXL_NOT_DISPATCHED = 4,       // the running command lost its admission
    NXL_LOAD_FAILED = 5,
    NXL_UNLOAD_FAILED = 6,
    NXL_EVENTS_FAILED = 8,
    NXL_NOT_LOADED = 9,           // no library or object; a single-member command on an unlisted member
    NXL_NO_DELETE_ENTRY = 10,     // the library has no DeleteDllObj
    NXL_NO_OBJECT = 11,           // GetDllObjPointer returned null
    NXL_NO_ENTRY = 12,            // no GetDllObjPointer or no InitIC
    NXL_NO_HANDLER = 13,
    NXL_SWAPPABLE = 14,           // answer to step 27
    NXL_INCOMPATIBLE = 15,        // a dependency's version does not fit
    NXL_WRONG_ID = 16,            // step 1 carried another member's identifier
    NXL_EXCEPTION = 17,           // in a manager operation or inside a member's step
    NXL_SEQ_EXCEPTION = 18,       // while sequencing or in a forced reset
    NXL_TOO_MANY_EVENTS = 19,
    NXL_TOO_MANY_DEPENDENCIES = 20,
    NXL_WAIT_FAILED = 21,
    NXL_MEMBER_FAULT = 22,
    NXL_OUT_OF_ORDER = 23,        // a step out of order for the member's state, or outside the table
    NXL_NOT_IN_LIST = 24,         // SubSystemIsLoaded on an unlisted identifier
    NXL_RESET_EXCEPTION = 25,     // also: a packed report's row has no record
    NXL_UNKNOWN_MEMBER = 26,      // a bring-up names an unlisted member
    NXL_THREAD_FAILED = 27,
    NXL_INITIC_EXCEPTION = 28,
};

enum t_NXL_SEVERITY : std::uint32_t {
    NXL_SEV_INFO = 1,       // the default of every record
    NXL_SEV_FAULT = 2,      // a failure the manager must act on
    NXL_SEV_REQUEST = 3,    // ask for a configuration update of another member
    NXL_SEV_SHUTDOWN = 4,   // ask the host program to exit
};

// What CInitClient::SetStatus writes.
enum t_NXL_STATUS_FLAGS : std::uint32_t {
    NXL_FLG_FAULT_RECORD = 0x001,  // the fault record instead of the message record
    NXL_FLG_STATUS = 0x002,
    NXL_FLG_VALUE = 0x004,
    NXL_FLG_ID = 0x008,
    NXL_FLG_LAST_ERROR = 0x010,    // the detail from the calling thread's last error
    NXL_FLG_DETAIL = 0x020,        // the detail from the argument (not with 0x010)
    NXL_FLG_SEVERITY = 0x080,
    NXL_FLG_MANAGER = 0x100,       // with 0x001: the manager's write that releases the fault lock
};
// The manager's resets of the two records.
inline constexpr std::uint32_t NXL_FLG_RESET_FAULT = 0x1AF;
inline constexpr std::uint32_t NXL_FLG_RESET_MESSAGE = 0x0AE;

// Member identifiers. The manager holds at most 7 members.
enum E_SS_ID : std::int32_t {
    SS_ID_NONE = -1,
    SS_ID_CFG_MGR = 0,      // NetConfigMgr, not part of the system
    SS_ID_CFG_AGENT = 1,    // NetConfigAgent
    SS_ID_RESERVED_2 = 2,   // placeholder rows of the member table, never loaded
    SS_ID_DOVRANT = 4,      // TVRDovrant
    SS_ID_RESERVED_5 = 5,
    SS_ID_NO_SINGLE = 9,    // step 9 of the exit back-down and step 27: no single member
};

enum E_INIT_STEP : std::uint32_t {
    IS_NONE = 0,
    IS_IDENTIFY = 1,        // 0 when the identifier is the member's own, else 16
    IS_PREPARE = 3,
    IS_LOAD = 4,            // configuration, working objects, fault event
    IS_STEP_5 = 5,
    IS_STEP_6 = 6,
    IS_READY_CHECK = 7,     // last step of a bring-up; 0 marks the member init-done
    IS_OPEN_GATE = 8,       // the entry gate opens
    IS_RESET_FAULT = 9,     // first step of a back-down
    IS_BUSY_TEST = 10,      // closes the entry gate, or busy while calls run
    IS_CMD_11 = 11, IS_CMD_12, IS_CMD_13, IS_CMD_14, IS_CMD_15, IS_CMD_16, IS_CMD_17, IS_CMD_18,
    IS_DOWN_19 = 19,        // 6..8 to 5
    IS_DOWN_20 = 20,        // 5 to 4
    IS_DOWN_21 = 21,        // 4 to 3, working objects destroyed
    IS_CLOSE_FAULT = 22,
    IS_RESET_STATE = 23,
    IS_DOWN_LAST = 24,      // last step of a back-down
    IS_SINGLE_25 = 25,
    IS_SWAP_QUERY = 27,     // 14 when active and swappable
    IS_CONFIG_UPDATE = 28,
};
inline constexpr std::uint32_t IS_LAST_STEP = 28;

// Sequencer commands; their step lists are fixed in CInitMgr.
enum tagIM_SEQ_CMD : std::uint32_t {
    IM_CMD_BRING_UP = 0,
    IM_CMD_RE_BRING_UP = 1,       // after a forced reset
    IM_CMD_RESET_BACK_DOWN = 2,
    IM_CMD_EXIT_BACK_DOWN = 3,
    IM_CMD_SINGLE_STEP = 4,
    IM_CMD_SWAP = 5,
    IM_CMD_CONFIG_UPDATE = 6,     // one member
    IM_CMD_NONE = 7,
};

struct typeSS_VERSION {
    std::uint16_t major;
    std::uint16_t minor;
};

// One of the two status records of a CInitClient.
struct NXL_STATUS_REC {
    NXL_STATUS status;
    DWORD detail;           // a system error or exception code
    std::uint16_t value;    // member-defined sub-code
    E_SS_ID id;             // the member the record concerns
    t_NXL_SEVERITY severity;
};

// The manager's status block (Registrar and Sequencer return it); the host
// reads the status.
// The fields are atomic (each of a plain field's size): the host's thread
// and the fault watch both write the one block.
struct NXL_STATUS_EX {
    NXL_STATUS_EX() = default;
    NXL_STATUS_EX(NXL_STATUS s, DWORD d, DWORD r, DWORD o, E_SS_ID f)
        : status(s), detail(d), resetCount(r), operation(o), faultMember(f) {}
    NXL_STATUS_EX(const NXL_STATUS_EX& other) { *this = other; }
    // Field by field: a copy is not one atomic snapshot.
    NXL_STATUS_EX& operator=(const NXL_STATUS_EX& other) {
        status = other.status.load();
        detail = other.detail.load();
        resetCount = other.resetCount.load();
        operation = other.operation.load();
        faultMember = other.faultMember.load();
        return *this;
    }

    std::atomic<NXL_STATUS> status;
    std::atomic<DWORD> detail;
    std::atomic<DWORD> resetCount;       // forced resets so far
    std::atomic<DWORD> operation;        // the step being dispatched or an operation code
    std::atomic<E_SS_ID> faultMember;    // -1 none, 9 during the exit back-down
};
static_assert(sizeof(NXL_STATUS_EX) == 20);

class CInitClient;

// One row of the manager's load list; a free row has identifier -1 and
// null pointers.
struct RG_IM_SS_LIST {
    E_SS_ID id;
    CInitClient* client;
    CInitClient* msgClient;       // the same client, for its message record
    NXL_STATUS_REC* faultRecord;
    HMODULE module;
};

struct NXL_DEPENDENCY {
    E_SS_ID id;
    HMODULE module;
    CInitClient* client;
};

using NXL_MSG_HANDLER = NXL_STATUS (*)(E_SS_ID id, E_INIT_STEP step);

// The member-side object. A member allocates one, fills its version and
// dependency count in InitIC and answers steps through its handler.
class INITSEQ_API CInitClient {
public:
    static constexpr int kMaxDependencies = 3;
    // Arbiter flags.
    static constexpr std::uint32_t kFaultLocked = 0x1;    // signalled, not yet taken
    static constexpr std::uint32_t kFaultRequest = 0x2;   // the pending fault is a request

    CInitClient();
    ~CInitClient();
    // Copies the records, version, identifiers, dependency table and
    // window; each object keeps its own locks, arbiter flags and fault event.
    CInitClient(const CInitClient&) = delete;
    CInitClient& operator=(const CInitClient& other);

    void DefaultInit();
    void DeInit();
    void SetMsgHandler(NXL_MSG_HANDLER handler);
    NXL_STATUS GetStatus() const;
    E_SS_ID GetThisSsId() const;
    t_NXL_SEVERITY MsgFaultSeverity() const;
    t_NXL_SEVERITY FltFaultSeverity() const;
    bool IsInitDone() const;
    HWND GetNXLWindow() const;

    NXL_STATUS SSConnect(RG_IM_SS_LIST* row, HWND managerWindow);
    // Steps 9-24 clear init-done; 3-8 are skipped while init-done; no
    // handler answers 13. No exception leaves: a throwing step answers 17.
    NXL_STATUS Message(E_SS_ID id, E_INIT_STEP step);

    // Dependency entries 0..2; other indexes are refused (-1, false).
    E_SS_ID GetDllEntry(int index) const;
    bool SetDllEntry(int index, HMODULE module, CInitClient* client);
    HMODULE GetLibHandle(E_SS_ID id) const;
    bool MemberIsLoaded(E_SS_ID id) const;
    FARPROC GetProcAddressW(E_SS_ID id, LPCWSTR name) const;

    bool GetSSVersion(typeSS_VERSION* out, E_SS_ID id) const;
    NXL_STATUS ValidateCompatibility(E_SS_ID id, std::uint16_t major, std::uint16_t minor);

    bool SetStatus(std::uint32_t flags, NXL_STATUS status, std::uint16_t value, E_SS_ID id, DWORD detail,
                   t_NXL_SEVERITY severity);

    void InitEvtStatArbiter();
    void ReleaseEvtStatArbiter();
    bool OpenFaultEvent();
    bool ResetFaultEvent();
    void CloseFaultEvent();
    bool SetFaultEvent();
    void LockICEvent();
    bool UnLockICEvent();

    // The entry gate of a member's exported functions: true (the counter
    // incremented) unless the gate is closed (-1).
    static bool ExportedAPIEntryArbiter(LONG* counter, CRITICAL_SECTION* lock);

    // The contract's fields, in their order.
    NXL_STATUS_REC m_msgRecord;
    std::uint16_t m_dependencyCount;
    HANDLE m_faultEvent;
    typeSS_VERSION m_version;
    NXL_STATUS_REC m_faultRecord;
    NXL_MSG_HANDLER m_handler;
    bool m_initDone;
    E_SS_ID m_ownId;
    NXL_DEPENDENCY m_dependencies[kMaxDependencies];
    HWND m_managerWindow;

private:
    static void resetRecord(NXL_STATUS_REC& record);
    void writeRecord(NXL_STATUS_REC& record, std::uint32_t flags, NXL_STATUS status, std::uint16_t value,
                     E_SS_ID id, DWORD detail, t_NXL_SEVERITY severity);
    const NXL_DEPENDENCY* findDependency(E_SS_ID id) const;

    std::atomic<std::uint32_t> m_arbiter;
    CRITICAL_SECTION m_faultLock;
    CRITICAL_SECTION m_writerLock;
    bool m_locksMade;
};

// Atomically replaces *target by replacement when it equals comparand;
// returns the old value. With both -1 it only reads.
INITSEQ_API LONG M_InterlockedTestExchange(LONG* target, LONG comparand, LONG replacement);

// The member library's entry points, bound by name.
using PFN_GetDllObjPointer = CInitClient* (*)();
using PFN_InitIC = void (*)();
using PFN_DeleteDllObj = void (*)(bool destroy);
inline constexpr char16_t kGetDllObjPointerName[] = u"GetDllObjPointer";
inline constexpr char16_t kInitICName[] = u"InitIC";
inline constexpr char16_t kDeleteDllObjName[] = u"DeleteDllObj";
