// What a session and its request thread share. The thread holds the core
// too, so that a thread still finishing a record never reaches freed state.
#pragma once

#include "tvr_IPC.h"
#include "tvr_SnmpMibTree.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/snmpengine/agentx.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// Trace and warning records of the sub-agent sessions (facility 0x195).
inline constexpr DWORD SUBAGENT_LOG_DROPPED = 0x81950101;      // an undecodable or unexpected record
inline constexpr DWORD SUBAGENT_LOG_HANDLER_FAILED = 0xC1950102;  // a handler raised an exception
inline constexpr DWORD SUBAGENT_LOG_STALE_SET = 0x81950103;     // a set transaction abandoned by the master
inline constexpr DWORD SUBAGENT_LOG_EXCEPTION = 0xC1950104;     // an exception caught in a session step
inline constexpr DWORD SUBAGENT_LOG_MASTER = 0x41950105;        // the master went away, or came back

namespace tvr::subagent {
// Closes and releases a mailbox; a failure is logged.
void closeMailbox(std::unique_ptr<tvr_LocalMailbox>& box);
// How often the request thread looks whether its master still runs, and
// how often it tries to reach a new one.
inline constexpr DWORD kMasterWatchMs = 250;
inline constexpr DWORD kConnectRetryMs = 2000;
}  // namespace tvr::subagent

struct tvr_SnmpSubAgent::Core {
    explicit Core(DWORD timeout) : timeoutMs(timeout) {}
    ~Core();

    // The 20 name bytes followed by the PDU, written as one record; false
    // when there is no master mailbox or the write failed.
    bool writeToMaster(std::span<const std::uint8_t> pdu);
    // The next packet id of a Register, Unregister, Notify or Close.
    std::uint32_t nextPacketId() { return packetCounter.fetch_add(1); }
    // A header with the session's byte order and id.
    tvr::agentx::Header header(tvr::agentx::PduType type) const;

    // Hand-over of Responses from the request thread.
    void takeResponse(std::uint32_t packetId, std::uint16_t error);
    // Waits for the Response to packetId; empty when none came in time.
    std::optional<std::uint16_t> awaitResponse(std::uint32_t packetId, DWORD timeoutMs);
    void setResponseField(std::uint16_t value);
    // The Open of a new session, and a Register or Unregister of an access
    // object's subtree (and range).
    tvr::agentx::Pdu openPdu() const;
    tvr::agentx::Pdu registrationPdu(tvr::agentx::PduType type, const tvr_SnmpAccess& access) const;
    // Learns the master's process from the owner of its running-lock;
    // false when no master holds it (nothing is watched then).
    bool watchMaster();
    void forgetMaster();
    // The watched master process has ended.
    bool masterEnded() const;

    // Registration table lookups, locked against registrations running on
    // the owner's thread.
    tvr_SnmpMibTree::Result lookupBase(const tvr_SnmpOID& oid);
    // Into `next`, whose OID may be the one looked up; returns the status.
    int lookupNext(const tvr_SnmpOID& oid, tvr_SnmpMibTree::Result& next);

    const DWORD timeoutMs;
    std::atomic<BYTE> byteOrder{0};
    char name[tvr_SnmpSubAgent::IPC_NAME_SIZE + 1] = {};
    char descr[tvr_SnmpSubAgent::SUBAGENT_DESC_SIZE + 1] = {};
    DWORD connectWaitMs = tvr_SnmpSubAgent::DEFAULT_CONNECT_WAIT_MS;
    int mailboxMessages = tvr_SnmpSubAgent::MAX_MESSAGES;
    std::atomic<std::uint32_t> sessionId{0};
    std::atomic<std::uint32_t> packetCounter{0};

    std::mutex treeMutex;
    tvr_SnmpMibTree tree;

    std::mutex masterMutex;
    std::unique_ptr<tvr_LocalMailbox> master;
    // The record being written to the master, kept between writes (under
    // masterMutex) so that an answer needs no buffer of its own.
    std::vector<std::uint8_t> record;
    std::unique_ptr<tvr_LocalMailbox> own;
    // Where the request thread's records go instead of AGENTX_MASTER, when
    // set (a scripted master in tests and the fuzz target): the PDU alone.
    std::function<void(std::span<const std::uint8_t>)> sink;

    std::mutex responseMutex;
    std::uint16_t response = 0;
    std::optional<std::uint32_t> responsePacketId;
    HANDLE responseEvent = nullptr;

    HANDLE thread = nullptr;
    DWORD threadId = 0;
    // Set by the session's destructor before it sends its Close: the
    // request thread then ends on a Close instead of finding a new master.
    std::atomic<bool> stopping{false};
    // No master to answer now: registrations and waits give up at once.
    std::atomic<bool> masterGone{false};
    HANDLE masterProcess = nullptr;  // the request thread's after start
    HANDLE runningMutex = nullptr;   // TVR_<name>_RUN, held by the thread that started
};
