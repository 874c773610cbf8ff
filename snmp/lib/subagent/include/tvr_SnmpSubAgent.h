// AgentX sub-agent sessions (SubAgentCore). A session talks AgentX to the
// master agent over local mailboxes: the master owns AGENTX_MASTER, every
// session owns a mailbox named after itself. Records to the master carry
// the sender's 20-byte name and then one PDU (a record of the name alone is
// the hello); records from the master are one bare PDU.
//
// A session is named, started once, registers handler objects
// (tvr_SnmpAccess) for subtrees, answers the master's requests on its own
// request thread and sends notifications; destroying it closes it.
#pragma once

#include "tvr_SnmpMibTree.h"
#include "tvr_SnmpMsg.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpVarBind.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

// The master agent's mailbox.
inline constexpr char AGENTX_MASTER[] = "AGENTX_MASTER";
// The named mutex the running master agent holds for its life: its owner
// is the process a session watches, to learn that its master is gone.
inline constexpr char16_t SNMP_MASTER_RUNNING_MUTEX[] = u"SnmpHubIsRunning";
// A session holds the mutex TVR_<name>_RUN from its start, so that the
// master can watch the sub-agent's process in turn.
inline constexpr char16_t SUBAGENT_RUNNING_PREFIX[] = u"TVR_";
inline constexpr char16_t SUBAGENT_RUNNING_SUFFIX[] = u"_RUN";

// The status a MIB handler returns and stores in the binding's error: 0,
// the SNMP error statuses 1-18, the exceptions 128 noSuchObject, 129
// noSuchInstance and 130 endOfMibView; 6 asks a table for its next cell and
// 255 ends a get-next walk.
using tvr_SnmpStatus = LONG;

enum tvr_SnmpCleanupType : int {
    CLEANUP_COMMITTED = 0,  // CleanupSet: the transaction is over
    CLEANUP_UNDO = 1,       // UndoSet: take back what the commit did
};

// Results of the session operations: 0 done, 1 not written to the master,
// 5 no Response (a failed or run-out wait), 249-255 the steps of start,
// anything else the error of the master's Response (256 openFailed, 263
// duplicateRegistration, ...).
using tvr_SnmpSubAgentStatus = int;

// MIB handler base: the request thread calls it for the bindings under its
// subtree. A handler answers by writing the binding's value (and, for
// get-next, its OID), marking it valid and returning 0; any other status
// ends the processing of the request. The defaults store their status in
// the binding's error.
class TVR_SUBAGENT_API tvr_SnmpAccess {
public:
    static constexpr LONG DEFAULT_PRIORITY = 128;

    tvr_SnmpAccess();
    explicit tvr_SnmpAccess(const tvr_SnmpOID& oid, LONG priority = DEFAULT_PRIORITY);
    tvr_SnmpAccess(const tvr_SnmpOID& oid, const tvr_SnmpContext* context, LONG priority = DEFAULT_PRIORITY);
    tvr_SnmpAccess(const tvr_SnmpAccess& other);
    tvr_SnmpAccess& operator=(const tvr_SnmpAccess& other);
    virtual ~tvr_SnmpAccess();

    // Get, and the inclusive start of a get-next: 128 noSuchObject.
    virtual tvr_SnmpStatus get(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId);
    // CommitSet: 5 genErr.
    virtual tvr_SnmpStatus set(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId);
    // TestSet: 17 notWritable.
    virtual tvr_SnmpStatus query(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId);
    // GetNext: 130 endOfMibView.
    virtual tvr_SnmpStatus getNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG packetId);
    // UndoSet (15 undoFailed) and CleanupSet (0).
    virtual tvr_SnmpStatus cleanup(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId,
                                   tvr_SnmpCleanupType type);

    const tvr_SnmpOID& getOID() const { return oid_; }
    void setOID(const tvr_SnmpOID& oid) { oid_ = oid; }
    // Null for the default context.
    const tvr_SnmpContext* getContext() const { return context_.get(); }
    void setContext(const tvr_SnmpContext* context);
    LONG getPriority() const { return priority_; }
    void setPriority(LONG priority) { priority_ = priority; }
    // 1-based position of the range sub-id in the subtree OID; 0 = no range.
    LONG getColumnOffset() const { return columnOffset_; }
    void setColumnOffset(LONG offset) { columnOffset_ = offset; }
    // The range's upper bound; 0 = no range.
    LONG getLastColumn() const { return lastColumn_; }
    void setLastColumn(LONG column) { lastColumn_ = column; }

private:
    tvr_SnmpOID oid_;
    std::unique_ptr<tvr_SnmpContext> context_;
    LONG priority_ = DEFAULT_PRIORITY;
    LONG columnOffset_ = 0;
    LONG lastColumn_ = 0;
};

class TVR_SUBAGENT_API tvr_SnmpSubAgent {
public:
    static constexpr int MAX_MESSAGE_SIZE = 1500;  // message size of the own mailbox
    static constexpr int MAX_MESSAGES = 1;         // its queue length unless set
    static constexpr int IPC_NAME_SIZE = 20;       // the name prefix of records to the master
    static constexpr int SUBAGENT_BUF_SIZE = 1500;
    static constexpr int SUBAGENT_DESC_SIZE = 80;
    static constexpr int IPC_RETRIES = 4;          // attempts to create the own mailbox
    // The longest encoded PDU: a record holds the name and the PDU.
    static constexpr int MAX_PDU_SIZE = SUBAGENT_BUF_SIZE - IPC_NAME_SIZE;
    static constexpr DWORD DEFAULT_CONNECT_WAIT_MS = 60000;
    // Raised by setName and setDescr for texts that are too long.
    static constexpr DWORD E_TEXT_TOO_LONG = 0xC1920000;

    // timeoutMs: how long registrations wait for the master; the AgentX
    // time-out of the session is timeoutMs / 1000 seconds.
    explicit tvr_SnmpSubAgent(DWORD timeoutMs);
    // Sends Close (reason shutdown) to the master and to the request thread.
    ~tvr_SnmpSubAgent();
    tvr_SnmpSubAgent(const tvr_SnmpSubAgent&) = delete;
    tvr_SnmpSubAgent& operator=(const tvr_SnmpSubAgent&) = delete;

    // At most 20 characters (Windows-1252); also the own mailbox's name.
    void setName(const char16_t* name);
    // At most 80 characters; sent in the Open.
    void setDescr(const char16_t* descr);
    // 0x10 (network byte order) or 0; other values are taken as 0.
    void setByteOrder(BYTE flag);
    DWORD getMBoxConnectWaitTime() const;
    void setMBoxConnectWaitTime(DWORD milliseconds);
    // The queue length of the own mailbox (MAX_MESSAGES unless set), taken
    // at start; values below 1 count as 1.
    int getMailboxMessages() const;
    void setMailboxMessages(int messages);
    // The request thread (null before start); it signals when the thread ended.
    HANDLE getThreadHandle() const;
    // The error of the latest Response (or the reason of a Close) from the master.
    WORD getResponse() const;
    // The session id the master gave (0 before start).
    DWORD getSessionId() const;

    // Opens the session: 0, or 249-255, or the Open Response's error.
    // The request thread then watches the master: when its process ends,
    // or it closes the session, the thread logs it, waits for the next
    // master (trying every 2 s, as start does), opens a new session with it
    // and registers every registered handler object again.
    tvr_SnmpSubAgentStatus start(DWORD timeoutSeconds);
    // The handler object stays the caller's and must outlive its registration.
    tvr_SnmpSubAgentStatus registerAccess(tvr_SnmpAccess* access);
    tvr_SnmpSubAgentStatus unregisterAccess(tvr_SnmpAccess* access);
    // Sends a Notify: snmpTrapOID.0 = trapOid, then the bindings. 0 when
    // sent, 1 when it could not be built; the Response is not awaited.
    tvr_SnmpSubAgentStatus sendTrap(tvr_VarBindListPtr bindings, std::unique_ptr<tvr_SnmpOID> trapOid);

    // Shared with the request thread, which may outlive the session object.
    struct Core;

private:
    // Sends a Register or Unregister (PDU types 3 and 4) and awaits its
    // Response; on success enters or removes the registered OIDs.
    tvr_SnmpSubAgentStatus exchange(std::uint8_t type, tvr_SnmpAccess& access);

    std::shared_ptr<Core> core_;
};
