/*
 * Runs the owner's side of a sub-agent session. start connects to the master, creates the own
 * mailbox, exchanges the Open and its answer, and only then creates the request thread. From there
 * on that thread reads the own mailbox, so registering and unregistering send a PDU and wait for
 * the thread to hand over the Response; the registration table changes only when its error is 0.
 * Traps are sent without waiting for an answer. The destructor sends a Close to the master and
 * another to the request thread, then waits a limited time for that thread to end.
 */
#include "agentx_convert.h"
#include "request_thread.h"
#include "session_core.h"

#include "TVREventLog.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstring>

using tvr::subagent::closeMailbox;
using tvr::subagent::RequestThread;
namespace agentx = tvr::agentx;

namespace {

using tvr::subagent::kConnectRetryMs;
// Slept before each attempt to create the own mailbox, the first included, so even a smooth start
// takes at least this long.
constexpr DWORD kOwnMailboxRetryMs = 250;
// How long the destructor gives the request thread to take its Close.
constexpr DWORD kThreadEndWaitMs = 5000;

void logCaught(const char* where, const tvr::plat::StructuredException& e) {
    TVRLogString(SUBAGENT_LOG_EXCEPTION, "%s raised 0x%08X", where, e.code());
}

// Windows-1252 text of at most `max` characters into a zeroed field.
void setText(char* field, std::size_t max, const char16_t* text) {
    const std::u16string_view wide = text != nullptr ? std::u16string_view(text) : std::u16string_view();
    // Raised before the field is touched, so a text that is too long leaves the old one in place.
    // The field must have max + 1 bytes; the last one stays zero as the terminator.
    if (wide.size() > max) RaiseException(tvr_SnmpSubAgent::E_TEXT_TOO_LONG, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    const std::string narrow = tvr::str::toCp1252(wide);
    std::memset(field, 0, max + 1);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), max));
}

// Rounds down and caps at one byte: 2500 ms gives 2, 300000 ms gives 255. Less than a second gives
// 0, which openPdu would raise to 1.
std::uint8_t seconds(DWORD milliseconds) { return static_cast<std::uint8_t>(std::min<DWORD>(milliseconds / 1000, 255)); }

}  // namespace

tvr_SnmpSubAgent::tvr_SnmpSubAgent(DWORD timeoutMs) : core_(std::make_shared<Core>(timeoutMs)) {}

tvr_SnmpSubAgent::~tvr_SnmpSubAgent() {
    core_->stopping = true;
    agentx::Pdu close;
    close.header = core_->header(agentx::PduType::Close);
    close.header.packetId = core_->nextPacketId();
    close.reason = agentx::kReasonShutdown;
    std::vector<std::uint8_t> bytes;
    agentx::encode(close, bytes);
    try {
        core_->writeToMaster(bytes);  // nothing when there is no master
    } catch (const tvr::plat::StructuredException& e) {
        logCaught("Close to the master", e);
    }
    // The request thread reads bare PDUs, so the same bytes go to the own mailbox without the name
    // that writeToMaster puts in front.
    if (core_->own && core_->thread != nullptr) {
        // The own mailbox holds one message: while the thread works on one,
        // the Close waits its turn.
        const DWORD begin = GetTickCount();
        for (;;) {
            // Keeps this value when the write raises, which ends the loop. Only FULL is tried
            // again, for about five seconds; with the wait for the thread afterwards the
            // destructor can take about ten.
            tvr_IPC::Status status = tvr_IPC::CLOSED;
            try {
                status = core_->own->write(bytes.data(), static_cast<int>(bytes.size()));
            } catch (const tvr::plat::StructuredException& e) {
                logCaught("Close to the request thread", e);
            }
            if (status != tvr_IPC::FULL || GetTickCount() - begin > kThreadEndWaitMs) break;
            Sleep(10);
        }
        // The thread keeps the core alive, but must not reach the handlers
        // after their owner let them go.
        WaitForSingleObject(core_->thread, kThreadEndWaitMs);
    }
}

void tvr_SnmpSubAgent::setName(const char16_t* name) { setText(core_->name, IPC_NAME_SIZE, name); }
void tvr_SnmpSubAgent::setDescr(const char16_t* descr) { setText(core_->descr, SUBAGENT_DESC_SIZE, descr); }
// Any value but the network byte order flag becomes 0, so header() can use the byte as the flags
// of a PDU without setting other bits.
void tvr_SnmpSubAgent::setByteOrder(BYTE flag) { core_->byteOrder = flag == agentx::kNetworkByteOrder ? flag : 0; }
DWORD tvr_SnmpSubAgent::getMBoxConnectWaitTime() const { return core_->connectWaitMs; }
void tvr_SnmpSubAgent::setMBoxConnectWaitTime(DWORD milliseconds) { core_->connectWaitMs = milliseconds; }
int tvr_SnmpSubAgent::getMailboxMessages() const { return core_->mailboxMessages; }
void tvr_SnmpSubAgent::setMailboxMessages(int messages) { core_->mailboxMessages = std::max(messages, 1); }
HANDLE tvr_SnmpSubAgent::getThreadHandle() const { return core_->thread; }
DWORD tvr_SnmpSubAgent::getSessionId() const { return core_->sessionId; }

WORD tvr_SnmpSubAgent::getResponse() const {
    std::lock_guard lock(core_->responseMutex);
    return core_->response;
}

// The result tells which step failed: 251 no master mailbox, 250 the name record, 252 the own
// mailbox, 253 the event or the thread, 254 encoding the Open, 249 sending it, 255 no usable
// answer. Another non-zero value is the error from the master's Response. A session that already
// has its thread returns 0 at once.
tvr_SnmpSubAgentStatus tvr_SnmpSubAgent::start(DWORD timeoutSeconds) {
    Core& c = *core_;
    if (c.thread != nullptr) return 0;
    // Held while this session's process runs, for the master to watch.
    if (c.runningMutex == nullptr) {
        const std::u16string running = std::u16string(SUBAGENT_RUNNING_PREFIX) +
                                       tvr::str::fromCp1252(c.name) + SUBAGENT_RUNNING_SUFFIX;
        c.runningMutex = CreateMutexW(nullptr, FALSE, running.c_str());
        // The zero wait keeps start from blocking when the mutex is already held elsewhere.
        if (c.runningMutex != nullptr) WaitForSingleObject(c.runningMutex, 0);
    }
    c.master = std::make_unique<tvr_LocalMailbox>(AGENTX_MASTER);
    for (DWORD tries = 0;; ++tries) {
        bool opened = false;
        try {
            opened = c.master->open() == tvr_IPC::SUCCESS;
        } catch (const tvr::plat::StructuredException& e) {
            logCaught("opening AGENTX_MASTER", e);
        }
        if (opened) break;
        // The time is counted in retry steps, not measured. With a wait of 5000 ms the attempts
        // come after 0, 2000, 4000 and 6000 ms of sleeping, and the fourth failure gives up
        // because 5000 <= 3 * 2000. A wait of 0 allows one attempt.
        if (c.connectWaitMs <= tries * kConnectRetryMs) {
            c.master.reset();
            return 251;
        }
        Sleep(kConnectRetryMs);
    }
    // Usable at any step from here on, as closeMailbox accepts an empty pointer. Emptying c.own
    // also matters for a later start, whose creation loop runs only while there is none.
    auto failStart = [&](tvr_SnmpSubAgentStatus status) {
        closeMailbox(c.own);
        closeMailbox(c.master);
        return status;
    };

    try {
        // This first record is the name alone, so it is written directly; writeToMaster would send
        // it as the prefix of a PDU.
        if (c.master->write(reinterpret_cast<const unsigned char*>(c.name), IPC_NAME_SIZE) != tvr_IPC::SUCCESS)
            return failStart(250);
    } catch (const tvr::plat::StructuredException& e) {
        logCaught("hello", e);
        return failStart(250);
    }

    for (int i = 0; i < IPC_RETRIES && !c.own; ++i) {
        Sleep(kOwnMailboxRetryMs);
        auto own = std::make_unique<tvr_LocalMailbox>(c.name, MAX_MESSAGE_SIZE, c.mailboxMessages);
        try {
            if (own->create() == tvr_IPC::SUCCESS) c.own = std::move(own);
        } catch (const tvr::plat::StructuredException& e) {
            logCaught("creating the own mailbox", e);
        }
    }
    if (!c.own) return failStart(252);

    // Auto-reset, so one wait consumes the signal. It must exist before the request thread runs,
    // since takeResponse signals it.
    if (c.responseEvent == nullptr) c.responseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c.responseEvent == nullptr) return failStart(253);

    c.watchMaster();
    const agentx::Pdu open = c.openPdu();
    std::vector<std::uint8_t> bytes;
    if (agentx::encode(open, bytes, MAX_PDU_SIZE) != agentx::Status::Ok) return failStart(254);
    try {
        if (!c.writeToMaster(bytes)) return failStart(249);
    } catch (const tvr::plat::StructuredException& e) {
        logCaught("Open", e);
        return failStart(249);
    }

    std::vector<std::uint8_t> record(SUBAGENT_BUF_SIZE);
    int length = 0;
    try {
        // Capped before the multiplication so that the milliseconds fit a signed int: at most
        // 2147483 seconds, which gives 2147483000.
        const DWORD waitMs = std::min<DWORD>(timeoutSeconds, 0x7FFFFFFF / 1000) * 1000;
        // Read on the calling thread, because the request thread that would otherwise take the
        // Response does not exist yet.
        if (c.own->read(record.data(), static_cast<int>(record.size()), &length, static_cast<int>(waitMs)) != tvr_IPC::SUCCESS)
            return failStart(255);
    } catch (const tvr::plat::StructuredException& e) {
        logCaught("reading the Open's answer", e);
        return failStart(255);
    }
    // Read in the byte order its header announces.
    agentx::Pdu answer;
    if (agentx::decode({record.data(), static_cast<std::size_t>(length)}, answer) != agentx::Status::Ok ||
        answer.header.type != agentx::PduType::Response) {
        TVRLogString(SUBAGENT_LOG_DROPPED, "the answer to the Open is no Response (%d bytes)", length);
        return failStart(255);
    }
    c.response = answer.error;
    if (answer.error != 0) return failStart(answer.error);
    // Set before the thread is created: header() copies the id into the PDUs that follow.
    c.sessionId = answer.header.sessionId;

    // The new thread takes over this object and deletes it at its end; it is deleted here only
    // when no thread came into being.
    auto* thread = new RequestThread(core_);
    c.thread = CreateThread(nullptr, 0, &RequestThread::threadMain, thread, 0, &c.threadId);
    if (c.thread == nullptr) {
        delete thread;
        return failStart(253);
    }
    return 0;
}

namespace {

// The subtree and, for a range registration, the OIDs of every further
// column up to the last, as the registration table holds them.
std::vector<tvr_SnmpOID> registeredOids(const tvr_SnmpAccess& access) {
    // The offset counts sub-ids from 1. Subtree 1.3.6.5.2 with offset 5 and last column 4 gives
    // 1.3.6.5.2, 1.3.6.5.3 and 1.3.6.5.4. A last column of 0 or an offset outside the subtree
    // gives the subtree alone.
    std::vector<tvr_SnmpOID> oids{access.getOID()};
    const LONG offset = access.getColumnOffset();
    if (access.getLastColumn() == 0 || offset < 1 || offset > access.getOID().countSubIDs() ||
        offset > tvr_SnmpOID::kMaxIdPosition)
        return oids;
    const ULONG first = access.getOID().getIDAt(offset);
    // The second condition ends the loop when v wraps to 0 after the highest sub-id, which a last
    // column of 0xFFFFFFFF would otherwise never let it pass.
    for (ULONG v = first + 1; v <= static_cast<ULONG>(access.getLastColumn()) && v > first; ++v) {
        tvr_SnmpOID column(access.getOID());
        column.setIDAt(offset, v);
        oids.push_back(column);
    }
    return oids;
}

}  // namespace

agentx::Pdu tvr_SnmpSubAgent::Core::registrationPdu(agentx::PduType type, const tvr_SnmpAccess& access) const {
    const Core& c = *this;
    agentx::Pdu pdu;
    pdu.header = c.header(type);
    if (const tvr_SnmpContext* context = access.getContext()) {
        // The flag announces the context string in the encoded PDU, so the two are set together;
        // without a context neither is.
        pdu.header.flags |= agentx::kNonDefaultContext;
        int length = 0;
        std::unique_ptr<BYTE[]> bytes = context->getValue(&length);
        pdu.context.assign(bytes.get(), bytes.get() + length);
    }
    if (type == agentx::PduType::Register) pdu.timeout = seconds(c.timeoutMs);
    pdu.priority = static_cast<std::uint8_t>(access.getPriority());
    pdu.rangeSubId = static_cast<std::uint8_t>(access.getColumnOffset());
    pdu.subtree = tvr::subagent::toAgentx(access.getOID());
    pdu.subtree.include = false;
    pdu.upperBound = static_cast<std::uint32_t>(access.getLastColumn());
    return pdu;
}

// Returns 1 when nothing was sent, 5 when no Response came, otherwise the error from the Response.
// Waiting blocks the caller for up to the session's time-out.
tvr_SnmpSubAgentStatus tvr_SnmpSubAgent::exchange(std::uint8_t pduType, tvr_SnmpAccess& access) {
    const auto type = static_cast<agentx::PduType>(pduType);
    Core& c = *core_;
    agentx::Pdu pdu = c.registrationPdu(type, access);
    pdu.header.packetId = c.nextPacketId();
    std::vector<std::uint8_t> bytes;
    // Nothing is sent for a PDU that cannot be encoded: no Response would come.
    if (agentx::encode(pdu, bytes, MAX_PDU_SIZE) != agentx::Status::Ok) return 1;
    if (type == agentx::PduType::Register) {
        // An exception raised here goes on to the caller of registerAccess, whereas one from
        // sending an Unregister is logged and turned into 1.
        if (!c.writeToMaster(bytes)) return 1;
    } else {
        try {
            if (!c.writeToMaster(bytes)) return 1;
        } catch (const tvr::plat::StructuredException& e) {
            logCaught("Unregister", e);
            return 1;
        }
    }
    const std::optional<std::uint16_t> response = c.awaitResponse(pdu.header.packetId, c.timeoutMs);
    if (!response) return 5;
    if (*response != 0) return *response;
    // Taken only after the wait, so the request thread can still look up handlers while the
    // Response is outstanding. The table is given the address of the access object, which
    // therefore has to outlive its registration.
    std::lock_guard lock(c.treeMutex);
    for (const tvr_SnmpOID& oid : registeredOids(access)) {
        if (type == agentx::PduType::Register) c.tree.add(oid, &access);
        else c.tree.remove(oid);
    }
    return 0;
}

tvr_SnmpSubAgentStatus tvr_SnmpSubAgent::registerAccess(tvr_SnmpAccess* access) {
    // Without the request thread nobody would hand over the Response, so a session that has not
    // started is refused before anything is sent.
    if (access == nullptr || core_->thread == nullptr) return 1;
    return exchange(static_cast<std::uint8_t>(agentx::PduType::Register), *access);
}

tvr_SnmpSubAgentStatus tvr_SnmpSubAgent::unregisterAccess(tvr_SnmpAccess* access) {
    if (access == nullptr || core_->thread == nullptr) return 1;
    return exchange(static_cast<std::uint8_t>(agentx::PduType::Unregister), *access);
}

// A result of 0 means that the Notify was written to the master's mailbox, not that the master
// accepted it. The bindings may be null; the trap OID may not.
tvr_SnmpSubAgentStatus tvr_SnmpSubAgent::sendTrap(tvr_VarBindListPtr bindings, std::unique_ptr<tvr_SnmpOID> trapOid) {
    if (trapOid == nullptr) return 1;
    Core& c = *core_;
    agentx::Pdu pdu;
    pdu.header = c.header(agentx::PduType::Notify);
    pdu.header.packetId = c.nextPacketId();
    agentx::VarBind trap;
    trap.type = agentx::ValueType::ObjectId;
    trap.name = tvr::subagent::toAgentx(*tvr_SnmpTrapPDU::getTrapOID());
    trap.oid = tvr::subagent::toAgentx(*trapOid);
    trap.oid.include = false;
    // The trap OID has to come before the caller's bindings, as AgentX expects snmpTrapOID.0 at
    // the head of a Notify; the others follow in list order.
    pdu.varbinds.push_back(std::move(trap));
    if (bindings) {
        tvr_SnmpVarBindList::Enumeration e(*bindings);
        while (e.hasMoreElements()) pdu.varbinds.push_back(tvr::subagent::toAgentx(*e.nextElement()));
    }
    // Each call builds its Notify in a buffer of its own: sessions of one
    // process send traps side by side.
    std::vector<std::uint8_t> bytes;
    if (agentx::encode(pdu, bytes, MAX_PDU_SIZE) != agentx::Status::Ok) return 1;
    try {
        return c.writeToMaster(bytes) ? 0 : 1;
    } catch (const tvr::plat::StructuredException& e) {
        logCaught("Notify", e);
        return 1;
    }
}
