/*
 * Serves one AgentX session on its own thread: it reads records from the session's mailbox, runs
 * the registered handlers and writes Responses to the master. Each request is converted to a
 * message, its bindings are worked through in order, and the statuses left in them decide the
 * answer. A set spans several records, so the tested message is kept in pending_ until an UndoSet
 * or CleanupSet with the same transaction id. When the master ends or closes the session, the same
 * thread connects to the next one and repeats the registrations before it goes on serving.
 */
#include "request_thread.h"

#include "agentx_convert.h"

#include "TVREventLog.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/thread.h"

#include <algorithm>
#include <exception>

namespace tvr::subagent {

namespace {

using agentx::PduType;

// Error-status numbers as SNMPv2 defines them (RFC 3416); they go to the master unchanged in the
// Response's error field.
constexpr tvr_SnmpStatus kGenErr = 5;
constexpr tvr_SnmpStatus kNoCreation = 11;
constexpr tvr_SnmpStatus kResourceUnavailable = 13;
constexpr tvr_SnmpStatus kCommitFailed = 14;
constexpr tvr_SnmpStatus kUndoFailed = 15;
// Lies outside both 1-127 and 128-130, so answer() reports no error for it and toAgentx sends the
// binding as NULL.
constexpr tvr_SnmpStatus kStopWalk = 255;
constexpr int kRequestThreadPriority = 2;

bool isException(int error) { return error >= SNMP_NO_SUCH_OBJECT && error <= SNMP_END_OF_MIB_VIEW; }

// The pointers stay owned by the message, in list order, and are good only while it lives. A
// message without a PDU or binding list gives an empty vector.
std::vector<tvr_SnmpVarBind*> bindingsOf(const tvr_SnmpMsg& msg) {
    std::vector<tvr_SnmpVarBind*> out;
    if (msg.getPDU() == nullptr || msg.getPDU()->getVarBindList() == nullptr) return out;
    tvr_SnmpVarBindList::Enumeration e(*msg.getPDU()->getVarBindList());
    while (e.hasMoreElements()) out.push_back(e.nextElement());
    return out;
}

// A handler's status also stands in the binding, whether or not the handler
// stored it there itself.
void settle(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
    // A status the handler stored itself wins over the one it returned, so callers must clear an
    // old error before they call a handler again.
    if (status != 0 && vb.getErrorStat() == 0) vb.setErrorStat(status);
}

// Runs a handler call; an exception it raises is logged and answers genErr.
template <typename Call>
tvr_SnmpStatus guarded(tvr_SnmpVarBind& vb, Call&& call) {
    try {
        const tvr_SnmpStatus status = call();
        settle(vb, status);
        return status;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(SUBAGENT_LOG_HANDLER_FAILED, "handler raised 0x%08X", e.code());
    } catch (const std::exception& e) {
        TVRLogString(SUBAGENT_LOG_HANDLER_FAILED, "handler raised: %s", e.what());
    } catch (...) {
        TVRLogString(SUBAGENT_LOG_HANDLER_FAILED, "handler raised an unknown exception");
    }
    // Overwrites whatever the handler stored before it raised, so a half-finished call cannot pass
    // for a success.
    vb.setErrorStat(kGenErr);
    return kGenErr;
}

}  // namespace

// Gives the part of the OID that identifies the instance under a handler. A column offset replaces
// the subtree's own length as the cut: an offset of 10 cuts after 9 sub-ids, an offset of 0 after
// the whole subtree. An OID that is shorter than the cut, or differs from the subtree before it,
// gives an empty instance.
tvr_SnmpOID instanceFor(const tvr_SnmpAccess& access, const tvr_SnmpOID& oid) {
    const tvr_SnmpOID& subtree = access.getOID();
    const int n = access.getColumnOffset() > 0 ? access.getColumnOffset() - 1 : subtree.countSubIDs();
    if (oid.countSubIDs() >= n && oid.inFamily(subtree, n)) return *oid.strip(n);
    return tvr_SnmpOID();
}

RequestThread::RequestThread(std::shared_ptr<Core> core) : core_(std::move(core)) {
    out_.reserve(tvr_SnmpSubAgent::SUBAGENT_BUF_SIZE);
}

RequestThread::~RequestThread() = default;

DWORD RequestThread::threadMain(void* parameter) {
    // The thread takes ownership of the object passed to it, which must come from new; it is
    // deleted when run() returns, and the creator must not delete it too.
    std::unique_ptr<RequestThread> self(static_cast<RequestThread*>(parameter));
    tvr::plat::setCurrentThreadPriority(kRequestThreadPriority);
    self->run();
    return 0;
}

// Runs until the mailbox breaks, the owner stops the session or reconnect() gives up. The short
// look for a follow-up record is made only straight after a handled one; a read that times out
// clears handled, so an idle thread goes back to sleeping in the long read.
void RequestThread::run() {
    std::vector<std::uint8_t> buffer(tvr_SnmpSubAgent::SUBAGENT_BUF_SIZE);
    const int size = static_cast<int>(buffer.size());
    bool handled = false;
    for (;;) {
        int length = 0;
        try {
            // After a record the master's next one often follows at once
            // (a walk, a manager with requests in flight): looked for a
            // moment before the thread sleeps.
            if (!handled ||
                tvr::ipc::lookForMessage(*core_->own, buffer.data(), size, &length, tvr::ipc::kFollowUpLook) !=
                    tvr_IPC::SUCCESS) {
                // Asleep for a while at most: the master's end is looked
                // for in between.
                if (core_->own->read(buffer.data(), size, &length, static_cast<int>(kMasterWatchMs)) !=
                    tvr_IPC::SUCCESS) {
                    handled = false;
                    // Reached after each failed or timed-out read, which makes it the place where
                    // a master that vanished without a Close is noticed.
                    if (core_->masterEnded() && !reconnect("the master agent's process ended")) return;
                    continue;
                }
            }
        } catch (const tvr::plat::StructuredException& e) {
            // The own mailbox is gone or broken: nothing more can arrive.
            TVRLogString(SUBAGENT_LOG_EXCEPTION, "request thread: mailbox read raised 0x%08X", e.code());
            return;
        }
        if (!handleRecord({buffer.data(), static_cast<std::size_t>(length)})) {
            // A Close: from the session's owner, which ends the thread, or
            // from a master that is shutting down.
            if (core_->stopping.load() || !reconnect("the master agent closed the session")) return;
        }
        handled = true;
    }
}

// Sends a PDU and waits for its Response by reading the mailbox itself, because this thread is the
// one that would otherwise deliver it. An empty result means that encoding or writing failed, the
// time ran out or a Close came; only the Close sets ended. A returned value is the master's error
// code, with 0 for success.
std::optional<std::uint16_t> RequestThread::exchangeHere(const agentx::Pdu& pdu, bool& ended) {
    ended = false;
    std::vector<std::uint8_t> bytes;
    if (agentx::encode(pdu, bytes, tvr_SnmpSubAgent::MAX_PDU_SIZE) != agentx::Status::Ok) return std::nullopt;
    if (!core_->writeToMaster(bytes)) return std::nullopt;
    std::vector<std::uint8_t> record(tvr_SnmpSubAgent::SUBAGENT_BUF_SIZE);
    // The wait covers the whole exchange, not each read: with a limit of 5000 ms and 1200 ms spent
    // on other records, the next read gets 3800 ms. A configured time-out below one second is
    // raised to 1000 ms.
    const DWORD limit = std::max<DWORD>(core_->timeoutMs, 1000);
    const DWORD begin = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 512 ms.
        const DWORD spent = GetTickCount() - begin;
        if (spent >= limit) return std::nullopt;
        int length = 0;
        if (core_->own->read(record.data(), static_cast<int>(record.size()), &length, static_cast<int>(limit - spent)) !=
            tvr_IPC::SUCCESS)
            return std::nullopt;
        const std::span<const std::uint8_t> got(record.data(), static_cast<std::size_t>(length));
        agentx::Pdu answer;
        if (agentx::decode(got, answer) == agentx::Status::Ok && answer.header.type == PduType::Response &&
            answer.header.packetId == pdu.header.packetId) {
            // Stored before returning, as the Register PDUs that follow an Open must carry the new
            // session id.
            if (pdu.header.type == PduType::Open) core_->sessionId = answer.header.sessionId;
            return answer.error;
        }
        // Anything else is served as usual meanwhile; a Close ends the wait.
        if (!handleRecord(got)) {
            ended = true;
            return std::nullopt;
        }
    }
}

// Turns a raised structured exception into an empty result, so that a master which dies in the
// middle of the exchange leads to another try and does not end the thread.
std::optional<std::uint16_t> RequestThread::exchangeLogged(const agentx::Pdu& pdu, bool& ended, const char* what) {
    try {
        return exchangeHere(pdu, ended);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(SUBAGENT_LOG_EXCEPTION, "request thread: %s raised 0x%08X", what, e.code());
        return std::nullopt;
    }
}

// Returns true once a session with a new master is open, and false when the owner is stopping or
// the own mailbox fails; run() ends the thread on false. State of the old session (mailbox,
// session id, pending set) is dropped first, so none of it reaches the next master.
bool RequestThread::reconnect(const char* why) {
    TVRLogString(SUBAGENT_LOG_MASTER, "session %s: %s; waiting for the next master to register again", core_->name, why);
    core_->masterGone = true;
    {
        std::lock_guard lock(core_->masterMutex);
        // The mutex guards the mailbox pointer, so it is held for each close and replacement of it
        // here, but not while this thread waits or connects.
        closeMailbox(core_->master);
    }
    core_->forgetMaster();
    core_->sessionId = 0;
    pending_.reset();  // a set the old master can no longer finish
    std::vector<std::uint8_t> record(tvr_SnmpSubAgent::SUBAGENT_BUF_SIZE);
    for (;;) {
        if (core_->stopping.load()) return false;
        // The wait between tries is a read of the own mailbox, so that the
        // owner's Close ends it at once; what the old master left is dropped.
        int length = 0;
        try {
            if (core_->own->read(record.data(), static_cast<int>(record.size()), &length,
                                 static_cast<int>(kConnectRetryMs)) == tvr_IPC::SUCCESS) {
                agentx::Pdu pdu;
                if (agentx::decode({record.data(), static_cast<std::size_t>(length)}, pdu) == agentx::Status::Ok &&
                    pdu.header.type == PduType::Close && core_->stopping.load())
                    return false;
                // Any record that arrives restarts the wait, so a connection is tried only after a
                // read has come back without one. Leftover requests are thus drained before the
                // new session begins.
                continue;
            }
        } catch (const tvr::plat::StructuredException& e) {
            TVRLogString(SUBAGENT_LOG_EXCEPTION, "request thread: mailbox read raised 0x%08X", e.code());
            return false;
        }
        auto master = std::make_unique<tvr_LocalMailbox>(AGENTX_MASTER);
        try {
            if (master->open() != tvr_IPC::SUCCESS) continue;
            // The first record tells the master the name of this session's mailbox. A fixed
            // IPC_NAME_SIZE bytes are written whatever the name's length, so the name's buffer
            // must be at least that long.
            if (master->write(reinterpret_cast<const unsigned char*>(core_->name), tvr_SnmpSubAgent::IPC_NAME_SIZE) !=
                tvr_IPC::SUCCESS) {
                closeMailbox(master);
                continue;
            }
        } catch (const tvr::plat::StructuredException& e) {
            TVRLogString(SUBAGENT_LOG_EXCEPTION, "request thread: reaching the master raised 0x%08X", e.code());
            continue;
        }
        {
            std::lock_guard lock(core_->masterMutex);
            core_->master = std::move(master);
        }
        core_->watchMaster();
        core_->masterGone = false;
        bool ended = false;
        agentx::Pdu open = core_->openPdu();
        // The packet id must be set before sending, since exchangeHere() recognises the Response
        // by it.
        open.header.packetId = core_->nextPacketId();
        const std::optional<std::uint16_t> opened = exchangeLogged(open, ended, "the Open");
        // A Close without a stop request comes from the master; it leaves opened empty and so
        // falls into the retry below.
        if (ended && core_->stopping.load()) return false;
        if (!opened || *opened != 0) {
            // Not this master yet (still starting, or gone again).
            core_->masterGone = true;
            std::lock_guard lock(core_->masterMutex);
            closeMailbox(core_->master);
            continue;
        }
        // Every handler object registered before, once, in table order; the
        // PDUs are made under the table's lock, so none is read while its
        // owner unregisters it.
        std::vector<agentx::Pdu> registrations;
        {
            std::lock_guard lock(core_->treeMutex);
            std::vector<const void*> seen;
            tvr_SnmpMibTree::Result entry;
            // Starts from the empty OID and steps to the next greater entry each time. A handler
            // entered under three OIDs is registered once, at the first of them.
            for (tvr_SnmpOID at; core_->tree.getNext(at, entry) == tvr_SnmpMibTree::FOUND; at = entry.oid) {
                if (std::find(seen.begin(), seen.end(), entry.handler) != seen.end()) continue;
                seen.push_back(entry.handler);
                registrations.push_back(
                    core_->registrationPdu(PduType::Register, *static_cast<const tvr_SnmpAccess*>(entry.handler)));
            }
        }
        int registered = 0;
        for (agentx::Pdu& pdu : registrations) {
            pdu.header.sessionId = core_->sessionId;
            pdu.header.packetId = core_->nextPacketId();
            const std::optional<std::uint16_t> status = exchangeLogged(pdu, ended, "a Register");
            // The new master closed the session while registrations were still going out, so the
            // whole procedure starts again and its result stands for this call too.
            if (ended) return !core_->stopping.load() && reconnect("the master agent closed the session");
            // A refused registration is only logged and counted; the session goes on with the
            // others. The log shows -1 where no answer came at all.
            if (status && *status == 0) ++registered;
            else TVRLogString(SUBAGENT_LOG_DROPPED, "session %s: a registration was refused again (%d)", core_->name,
                              status ? static_cast<int>(*status) : -1);
        }
        TVRLogString(SUBAGENT_LOG_MASTER, "session %s: session %u with the new master, %d of %d registrations", core_->name,
                     static_cast<unsigned>(core_->sessionId.load()), registered, static_cast<int>(registrations.size()));
        return true;
    }
}

// Returns false only for a Close; damaged records, failed handlers and unknown types all return
// true, so the caller's loop goes on. It also runs inside exchangeHere(), which means that
// requests can be served while an Open or Register awaits its answer.
bool RequestThread::handleRecord(std::span<const std::uint8_t> record) {
    agentx::Pdu pdu;
    std::size_t consumed = 0;
    const agentx::Status status = agentx::decode(record, pdu, &consumed);
    // Leftover bytes count as damage too: a record must hold exactly one PDU. Nothing is answered,
    // as the header of such a record cannot be relied on.
    if (status != agentx::Status::Ok || consumed != record.size()) {
        TVRLogString(SUBAGENT_LOG_DROPPED, "dropped a record of %u bytes: %s", static_cast<unsigned>(record.size()),
                     status != agentx::Status::Ok ? agentx::statusText(status) : "bytes after the PDU");
        return true;
    }
    try {
        switch (pdu.header.type) {
        case PduType::Response: core_->takeResponse(pdu.header.packetId, pdu.error); return true;
        case PduType::Ping: return true;
        case PduType::Close: core_->setResponseField(pdu.reason); return false;
        case PduType::Get:
        case PduType::GetNext:
        case PduType::TestSet: serveRequest(pdu); return true;
        case PduType::CommitSet: serveSetPhase(pdu, Phase::CommitSet); return true;
        case PduType::UndoSet: serveSetPhase(pdu, Phase::UndoSet); return true;
        case PduType::CleanupSet: serveSetPhase(pdu, Phase::CleanupSet); return true;
        default:
            // GetBulk, the index and capabilities PDUs and whatever a master
            // has no business sending: answered, so that the master need
            // not wait out its time-out.
            answer(pdu, nullptr, agentx::kProcessingError);
            return true;
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(SUBAGENT_LOG_EXCEPTION, "request type %u raised 0x%08X", static_cast<unsigned>(pdu.header.type), e.code());
    } catch (const std::exception& e) {
        TVRLogString(SUBAGENT_LOG_EXCEPTION, "request type %u raised: %s", static_cast<unsigned>(pdu.header.type), e.what());
    }
    // AgentX defines no Response to a CleanupSet, so a failure there ends with the log entry.
    if (pdu.header.type != PduType::CleanupSet) answer(pdu, nullptr, agentx::kProcessingError);
    return true;
}

// Get and GetNext are finished within this call, while a TestSet leaves its message behind for the
// later phases of the set.
void RequestThread::serveRequest(const agentx::Pdu& pdu) {
    std::unique_ptr<tvr_SnmpMsg> msg = convertToInternalForm(pdu);
    if (pdu.header.type == PduType::Get) {
        processBindings(*msg, Phase::Get, pdu, nullptr, false);
        answer(pdu, msg.get());
        return;
    }
    if (pdu.header.type == PduType::GetNext) {
        std::vector<agentx::Oid> ends;
        for (const auto& range : pdu.ranges) ends.push_back(range.end);
        processBindings(*msg, Phase::GetNext, pdu, &ends, false);
        answer(pdu, msg.get());
        return;
    }
    // TestSet. A transaction the master never cleaned up (it gave up in
    // the middle) would refuse every later set: one older than twice the
    // session's time-out is ended as by a CleanupSet.
    const DWORD staleAfter = 2 * std::max<DWORD>(core_->timeoutMs, 1000);
    if (pending_ && GetTickCount() - pendingSince_ > staleAfter) {
        TVRLogString(SUBAGENT_LOG_STALE_SET, "set transaction %u abandoned by the master: cleaned up", pendingTransaction_);
        endPending(pdu, Phase::CleanupSet);
    }
    // Read after the stale check, which may just have emptied pending_. One set is held at a time:
    // a second is refused with resourceUnavailable and leaves the first untouched.
    const bool refuse = pending_ != nullptr;
    processBindings(*msg, Phase::TestSet, pdu, nullptr, refuse);
    // A set names objects, not exceptions: one that does not exist here
    // cannot be made (RFC 3416), whatever a handler reported for it.
    for (tvr_SnmpVarBind* vb : bindingsOf(*msg)) {
        // Turning 128-130 into 11 also changes how the result travels: answer() puts it in the
        // Response's error and index instead of sending an exception in the binding.
        if (isException(vb->getErrorStat())) vb->setErrorStat(kNoCreation);
    }
    answer(pdu, msg.get());
    // A failed test is kept as well, so that a following CleanupSet still reaches the handlers.
    // The answer must be written before this, because the message is moved away here.
    if (!refuse) {
        pending_ = std::move(msg);
        pendingTransaction_ = pdu.header.transactionId;
        pendingSince_ = GetTickCount();
    }
}

// Runs a later phase on the message saved by the TestSet, so handlers find the bindings they
// tested. Without a matching transaction a CleanupSet is ignored, while a commit or undo is
// answered with resourceUnavailable.
void RequestThread::serveSetPhase(const agentx::Pdu& pdu, Phase phase) {
    if (!pending_ || pdu.header.transactionId != pendingTransaction_) {
        if (phase == Phase::CleanupSet) return;
        answer(pdu, nullptr, static_cast<std::uint16_t>(kResourceUnavailable));
        return;
    }
    for (tvr_SnmpVarBind* vb : bindingsOf(*pending_)) {
        // The earlier phase left its marks in the bindings: processBindings() would skip one that
        // is still valid, and an old error would be reported again.
        vb->setInvalid();
        vb->setErrorStat(0);
    }
    processBindings(*pending_, phase, pdu, nullptr, false);
    if (phase != Phase::CleanupSet) answer(pdu, pending_.get());
    // A commit keeps the message because an undo or cleanup may still follow; the other two phases
    // end the transaction. The answer above still reads the message, so the release comes last.
    if (phase != Phase::CommitSet) pending_.reset();
}

void RequestThread::endPending(const agentx::Pdu& request, Phase phase) {
    for (tvr_SnmpVarBind* vb : bindingsOf(*pending_)) {
        vb->setInvalid();
        vb->setErrorStat(0);
    }
    // The handlers must see the transaction id of the set being ended, not that of the request
    // which happened to trigger the cleanup. No Response is sent.
    agentx::Pdu own = request;
    own.header.transactionId = pendingTransaction_;
    processBindings(*pending_, phase, own, nullptr, false);
    pending_.reset();
}

// Works through the bindings in order and stops at the first real error, so later ones stay
// untouched. Exceptions do not stop it: with results 0, 128 and 0, all three bindings are visited.
void RequestThread::processBindings(tvr_SnmpMsg& msg, Phase phase, const agentx::Pdu& request,
                                    const std::vector<agentx::Oid>* ends, bool refuse) {
    const std::vector<tvr_SnmpVarBind*> bindings = bindingsOf(msg);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        tvr_SnmpVarBind& vb = *bindings[i];
        if (vb.isValid()) continue;  // answered with an earlier binding by a table handler
        tvr_SnmpStatus status;
        if (refuse) {
            vb.setErrorStat(kResourceUnavailable);
            status = kResourceUnavailable;
        } else if (phase == Phase::GetNext) {
            status = getNextWalk(msg, vb, request, ends != nullptr && i < ends->size() ? &(*ends)[i] : nullptr);
        } else {
            status = callHandler(msg, vb, phase, request);
        }
        const int error = vb.getErrorStat();
        // An exception belongs to its binding alone; the later bindings are
        // still answered (left unvisited they would go back as NULL values).
        if (isException(error) && (status == 0 || isException(status))) continue;
        if (error != 0 || status != 0) return;
    }
}

tvr_SnmpStatus RequestThread::callHandler(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, Phase phase, const agentx::Pdu& request) {
    // The status for an OID without a handler depends on the phase, so that each reply carries an
    // error that fits it; a cleanup with no handler simply succeeds.
    const tvr_SnmpMibTree::Result base = core_->lookupBase(*vb.getOID());
    auto* access = static_cast<tvr_SnmpAccess*>(base.handler);
    if (access == nullptr) {
        const tvr_SnmpStatus error = phase == Phase::CommitSet ? kCommitFailed
                                     : phase == Phase::UndoSet  ? kUndoFailed
                                     : phase == Phase::CleanupSet ? 0
                                     : phase == Phase::TestSet    ? kNoCreation
                                                                  : 2;  // noSuchName
        vb.setErrorStat(error);
        return error;
    }
    const tvr_SnmpOID instance = instanceFor(*access, *vb.getOID());
    const ULONG tx = request.header.transactionId;
    return guarded(vb, [&] {
        switch (phase) {
        case Phase::Get: return access->get(msg, vb, instance, tx);
        case Phase::TestSet: return access->query(msg, vb, instance, tx);
        case Phase::CommitSet: return access->set(msg, vb, instance, tx);
        case Phase::UndoSet: return access->cleanup(msg, vb, instance, tx, CLEANUP_UNDO);
        case Phase::CleanupSet: return access->cleanup(msg, vb, instance, tx, CLEANUP_COMMITTED);
        // processBindings() sends GetNext through getNextWalk(), so this case is present only to
        // complete the switch.
        case Phase::GetNext: break;
        }
        return tvr_SnmpStatus{0};
    });
}

// The outcome is left in the binding, not returned. For an included start the exact instance is
// tried with get() first, and only its failure leads on to getNext().
void RequestThread::doNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, tvr_SnmpAccess& access, const agentx::Pdu& request) {
    const tvr_SnmpOID instance = instanceFor(access, *vb.getOID());
    if (vb.getOID()->isIncluded()) {
        const tvr_SnmpStatus status =
            guarded(vb, [&] { return access.get(msg, vb, instance, request.header.transactionId); });
        if (status == 0 || status == kStopWalk) return;
    }
    // Clears the error of the failed get(); otherwise settle() would keep it and a successful
    // getNext() would still look like a failure.
    vb.setErrorStat(0);
    guarded(vb, [&] { return access.getNext(msg, vb, instance, request.header.packetId); });
}

// Finds the next instance after the start across all handlers. The handler covering the start
// gives a first candidate, then later entries are asked as long as one could hold something
// nearer. The result must also lie before the end of the range.
tvr_SnmpStatus RequestThread::getNextWalk(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const agentx::Pdu& request,
                                          const agentx::Oid* end) {
    // A copy, because handlers rename the binding while every later comparison and each new try
    // needs the original start.
    const tvr_SnmpOID start = *vb.getOID();
    // An exception goes back under the name that was asked for, with a NULL value, whatever a
    // handler had put there.
    auto restoreStart = [&] {
        auto name = std::make_unique<tvr_SnmpOID>(start);
        name->setInclude(false);
        vb.setOID(std::move(name));
        vb.setVar(std::make_unique<tvr_SnmpNull>());
    };
    tvr_SnmpMibTree::Result base = core_->lookupBase(start);
    if (base.handler == nullptr) {
        restoreStart();
        vb.setErrorStat(SNMP_END_OF_MIB_VIEW);
        return SNMP_END_OF_MIB_VIEW;
    }
    doNext(msg, vb, *static_cast<tvr_SnmpAccess*>(base.handler), request);
    if (vb.getErrorStat() == kStopWalk) return kStopWalk;
    bool candidate = vb.getErrorStat() == 0;

    // Each step looks up past the entry the last one found, in place.
    tvr_SnmpMibTree::Result next;
    next.oid.setValue(base.oid);
    for (;;) {
        core_->lookupNext(next.oid, next);
        if (next.handler == nullptr) break;
        const tvr_SnmpOID& at = next.oid;
        if (tvr_SnmpOID::compare(start, at) >= 0) continue;
        if (candidate && tvr_SnmpOID::compare(*vb.getOID(), at) < 0) break;
        auto scratchName = std::make_unique<tvr_SnmpOID>(start);
        scratchName->setInclude(false);
        // Each later handler works on a binding of its own, so a failure cannot damage the
        // candidate already in vb.
        tvr_SnmpVarBind scratch(std::move(scratchName), std::make_unique<tvr_SnmpNull>());
        doNext(msg, scratch, *static_cast<tvr_SnmpAccess*>(next.handler), request);
        if (scratch.getErrorStat() != 0) continue;
        if (!candidate || tvr_SnmpOID::compare(*scratch.getOID(), *vb.getOID()) < 0) {
            vb.setOID(scratch.removeOID());
            vb.setVar(scratch.removeVar());
            vb.setErrorStat(0);
            vb.setValid();
            candidate = true;
        }
        break;
    }
    // A candidate at or past the end of the search range is no answer for it.
    if (candidate && end != nullptr && !end->ids.empty()) {
        tvr_SnmpOID endOid;
        fromAgentx(*end, endOid);
        if (tvr_SnmpOID::compare(*vb.getOID(), endOid) >= 0) {
            restoreStart();
            vb.setErrorStat(SNMP_END_OF_MIB_VIEW);
            return SNMP_END_OF_MIB_VIEW;
        }
    }
    // With no candidate, vb still holds the first handler's error. An exception gets the start
    // name back; any other error is returned as it stands.
    if (!candidate && isException(vb.getErrorStat())) restoreStart();
    return vb.getErrorStat();
}

// Builds and writes the Response. The first binding with a status from 1 to 127 supplies the error
// and its position counted from 1: statuses 0, 11 and 5 give error 11 at index 2. An error passed
// by the caller takes precedence and leaves the index alone.
void RequestThread::answer(const agentx::Pdu& request, const tvr_SnmpMsg* msg, std::uint16_t error) {
    agentx::Pdu response;
    response.header = core_->header(PduType::Response);
    // Copied from the request, as the master matches a Response by its packet id.
    response.header.transactionId = request.header.transactionId;
    response.header.packetId = request.header.packetId;
    response.error = error;
    if (msg != nullptr) {
        int position = 0;
        for (const tvr_SnmpVarBind* vb : bindingsOf(*msg)) {
            ++position;
            const int status = vb->getErrorStat();
            if (status >= 1 && status <= 127 && response.error == 0) {
                response.error = static_cast<std::uint16_t>(status);
                response.index = static_cast<std::uint16_t>(position);
            }
            response.varbinds.push_back(toAgentx(*vb));
        }
    }
    out_.clear();
    agentx::Status status = agentx::encode(response, out_, tvr_SnmpSubAgent::MAX_PDU_SIZE);
    if (status != agentx::Status::Ok) {
        // Too big for one record, or a handler's value the wire cannot carry.
        response.varbinds.clear();
        // The second try carries no bindings and so fits: 1 (tooBig) if size was the trouble,
        // genErr otherwise. The index is zeroed because it would point at a binding no longer
        // there.
        response.error = status == agentx::Status::TooBig ? 1 : static_cast<std::uint16_t>(kGenErr);
        response.index = 0;
        status = agentx::encode(response, out_, tvr_SnmpSubAgent::MAX_PDU_SIZE);
    }
    if (status == agentx::Status::Ok && !core_->writeToMaster(out_))
        TVRLogString(SUBAGENT_LOG_DROPPED, "Response to packet %u not written to the master", request.header.packetId);
}

}  // namespace tvr::subagent
