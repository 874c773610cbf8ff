/*
 * Carries the state that a sub-agent session and its request thread share, with the operations on
 * it. PDUs leave through writeToMaster under masterMutex. An answer comes back on the request
 * thread, which stores it with takeResponse, and the thread waiting in awaitResponse recognises it
 * by its packet id. Lookups in the registration table take treeMutex, because registrations change
 * the table from another thread.
 */
#include "session_core.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/mutex_owner.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace agentx = tvr::agentx;

namespace tvr::subagent {

void closeMailbox(std::unique_ptr<tvr_LocalMailbox>& box) {
    if (!box) return;
    try {
        box->close();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(SUBAGENT_LOG_EXCEPTION, "mailbox close raised 0x%08X", e.code());
    }
    // Reached after a raised exception too, so the pointer is empty either way and a second call
    // returns at once.
    box.reset();
}

}  // namespace tvr::subagent

using tvr::subagent::closeMailbox;

tvr_SnmpSubAgent::Core::~Core() {
    closeMailbox(own);
    closeMailbox(master);
    if (responseEvent != nullptr) CloseHandle(responseEvent);
    if (thread != nullptr) CloseHandle(thread);
    forgetMaster();
    if (runningMutex != nullptr) CloseHandle(runningMutex);  // abandoned, if its thread still holds it
}

bool tvr_SnmpSubAgent::Core::watchMaster() {
    // Dropping the old handle first means a failed call leaves nothing watched, and masterEnded
    // then answers false.
    forgetMaster();
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, SNMP_MASTER_RUNNING_MUTEX);
    if (lock == nullptr) return false;
    const DWORD pid = tvr::plat::mutexOwnerProcessId(lock);
    CloseHandle(lock);
    if (pid != 0) masterProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
    return masterProcess != nullptr;
}

void tvr_SnmpSubAgent::Core::forgetMaster() {
    if (masterProcess != nullptr) CloseHandle(masterProcess);
    masterProcess = nullptr;
}

bool tvr_SnmpSubAgent::Core::masterEnded() const {
    return masterProcess != nullptr && WaitForSingleObject(masterProcess, 0) == WAIT_OBJECT_0;
}

agentx::Pdu tvr_SnmpSubAgent::Core::openPdu() const {
    agentx::Pdu open;
    open.header = header(agentx::PduType::Open);
    open.header.sessionId = 0;
    // The field is one byte of whole seconds, kept within 1 to 255: 500 ms gives 1, 2500 ms gives
    // 2, 300000 ms gives 255.
    open.timeout = std::max<std::uint8_t>(1, static_cast<std::uint8_t>(std::min<DWORD>(timeoutMs / 1000, 255)));
    open.descr.assign(descr, descr + std::strlen(descr));
    return open;
}

bool tvr_SnmpSubAgent::Core::writeToMaster(std::span<const std::uint8_t> pdu) {
    std::lock_guard lock(masterMutex);
    if (sink) {
        sink(pdu);
        return true;
    }
    if (!master) return false;
    record.resize(IPC_NAME_SIZE + pdu.size());
    // The name goes out at its full fixed width, zero padding included, so the PDU starts at the
    // same offset in each record.
    std::memcpy(record.data(), name, IPC_NAME_SIZE);
    std::copy(pdu.begin(), pdu.end(), record.begin() + IPC_NAME_SIZE);
    return master->write(record.data(), static_cast<int>(record.size())) == tvr_IPC::SUCCESS;
}

agentx::Header tvr_SnmpSubAgent::Core::header(agentx::PduType type) const {
    agentx::Header h;
    h.type = type;
    h.flags = byteOrder.load();
    h.sessionId = sessionId.load();
    return h;
}

void tvr_SnmpSubAgent::Core::takeResponse(std::uint32_t packetId, std::uint16_t error) {
    {
        std::lock_guard lock(responseMutex);
        response = error;
        responsePacketId = packetId;
    }
    if (responseEvent != nullptr) SetEvent(responseEvent);
}

void tvr_SnmpSubAgent::Core::setResponseField(std::uint16_t value) {
    std::lock_guard lock(responseMutex);
    response = value;
}

// The event is only a wake-up; the stored packet id decides. It is checked before the first wait,
// so a Response that came before this call is found. Waiting in slices lets masterGone be noticed:
// a time-out of 600 ms waits 250, 250 and about 100 ms.
std::optional<std::uint16_t> tvr_SnmpSubAgent::Core::awaitResponse(std::uint32_t packetId, DWORD timeout) {
    const DWORD begin = GetTickCount();
    for (;;) {
        {
            std::lock_guard lock(responseMutex);
            if (responsePacketId == packetId) return response;
        }
        // A master that is gone answers nothing: no need to wait it out.
        if (masterGone.load()) return std::nullopt;
        const DWORD spent = GetTickCount() - begin;
        if (spent >= timeout) return std::nullopt;
        const DWORD slice = std::min<DWORD>(timeout - spent, tvr::subagent::kMasterWatchMs);
        if (WaitForSingleObject(responseEvent, slice) == WAIT_FAILED) return std::nullopt;
    }
}

tvr_SnmpMibTree::Result tvr_SnmpSubAgent::Core::lookupBase(const tvr_SnmpOID& oid) {
    std::lock_guard lock(treeMutex);
    return tree.getBaseOID(oid);
}

int tvr_SnmpSubAgent::Core::lookupNext(const tvr_SnmpOID& oid, tvr_SnmpMibTree::Result& next) {
    std::lock_guard lock(treeMutex);
    return tree.getNext(oid, next);
}

