/*
 * Appends readable text of AgentX packets to a trace file, writes master agent events to the event
 * log, and splits strings at delimiters. A traced packet is turned into pieces by TraceAgentxPdu,
 * and each piece goes through WriteTrace on its own between two marker lines. Event logging looks
 * up a fixed record by enum value. The tokenizer keeps a position that nextToken advances and
 * hasMoreTokens reads.
 */
#include "snmp_trace.h"

#include "TVREventLog.h"

#include "tvr/platform/device_root.h"

#include <fcntl.h>
#include <unistd.h>

namespace tvr::snmphub {

namespace {

// The longest text one write of the trace takes.
constexpr std::size_t kTraceTextLimit = 200;

}  // namespace

PacketTrace::PacketTrace(bool on) : PacketTrace(on, tvr::plat::toHostPath(u"\\snmp.trc")) {}

PacketTrace::PacketTrace(bool on, std::filesystem::path file) : on_(on), file_(std::move(file)) {}

// One open, append and close per text; the file is the owner's alone and
// is never followed through a link.
void PacketTrace::WriteTrace(std::string_view text) const {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; the text is
    // then dropped silently. Mode 0600 counts only when this call creates the file.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The limit applies to each piece, not to the packet: a 999-character OID leaves its first 200
    // characters, and the next piece is still written.
    const std::string_view cut = text.substr(0, kTraceTextLimit);
    ssize_t ignored = ::write(fd, cut.data(), cut.size());
    (void)ignored;
    ::close(fd);
}

void PacketTrace::TraceIncoming(const agentx::Pdu& pdu) const {
    if (!on_) return;
    WriteTrace("\r\n\r\n<---- Agentx Incoming Packet <-----\r\n");
    for (const auto& piece : TraceAgentxPdu(pdu, nullptr, secret_)) WriteTrace(piece);
    WriteTrace("<---- Agentx Incoming Packet <-----\r\n");
}

void PacketTrace::TraceOutgoing(const agentx::Pdu& pdu, const std::vector<agentx::VarBind>* list) const {
    if (!on_) return;
    WriteTrace("\r\n\r\n----> Agentx Outgoing Packet ---->\r\n");
    // A non-null list is printed in place of the PDU's own varbinds.
    for (const auto& piece : TraceAgentxPdu(pdu, list, secret_)) WriteTrace(piece);
    WriteTrace("----> Agentx Outgoing Packet ---->\r\n");
}

const EventRecord& eventRecord(AgentEvent event) {
    // The row position is the numeric value of the AgentEvent, so rows must stay in enumerator
    // order, and an event beyond the last row would index outside the table.
    static constexpr EventRecord table[] = {
        {1200, 0x41950000, "snmpmstr::_tWinMain::SNMP Master Agent started\n"},
        {1200, 0xC1950008, "snmpmstr::_tWinMain::Error starting AgentX and shutdown thread\n"},
        {1200, 0xC1950000, "snmpmstr::_tWinMain::SNMP Master Agent aborted\n"},
        {1201, 0xC1950002, "snmpmstr::MasterAgentSetup::Socket Interface initialization failure. iRet = %d\n"},
        {1201, 0xC1950003, "snmpmstr::MasterAgentSetup::Error getting socket for snmp port. iRet = %d\n"},
        {1201, 0xC1950004, "snmpmstr::MasterAgentSetup::Bind error for SNMP socket. iRet = %d\n"},
        {1202, 0xC1950006, "snmpmstr::MasterAgentSendProc::Error sending snmp packet, sendto () failure. iErr = %d\n"},
        {1203, 0xC1950005, "snmpmstr::ProcessSnmpRequests - Error reading snmp packet, select () failure. iErr = %d\n"},
        {1203, 0xC1950007,
         "snmpmstr::ProcessSnmpRequests - Error receiving snmp packet, recvfrom () failure. iErr = %d\n"},
        {1204, 0xC1950000, "snmpagtx::axThreadFuncSNMP - Master Agent aborted\n"},
        {1205, 0xC195000A, "snmpagtx::AgentxSend - Error writing to subagent mailbox\n"},
        {1206, 0xC195000B, "snmplock::InitLock::Error creating mutex semaphore\n"},
        {1207, 0xC195000C, "snmplock::WaitForReadLock::Error getting read lock mutex semaphore\n"},
        {1208, 0xC195000D, "snmplock::WaitForWriteLock::Error getting write lock mutex semaphore\n"},
    };
    return table[static_cast<std::size_t>(event)];
}

void LogAgentEvent(AgentEvent event, DWORD parameter) {
    const EventRecord& r = eventRecord(event);
    // The record's text is the format string; its %d, where present, takes the parameter as a
    // signed int.
    TVRLogString(0x01950000, r.text, static_cast<int>(parameter));
    TVRLogEvent(r.code, parameter, r.eventId);
}

StringTokenizer::StringTokenizer(std::string_view text, std::string_view delimiters)
    : text_(text), delimiters_(delimiters) {}

// Counts the steps from delimiter into token over the whole text, so "//a//b//" gives 2.
std::size_t StringTokenizer::countTokens() const {
    std::size_t n = 0;
    bool inToken = false;
    for (char c : text_) {
        const bool delimiter = delimiters_.find(c) != std::string::npos;
        if (!delimiter && !inToken) ++n;
        inToken = !delimiter;
    }
    return n;
}

bool StringTokenizer::hasMoreTokens() const { return text_.find_first_not_of(delimiters_, at_) != std::string::npos; }

std::string StringTokenizer::nextToken() {
    const std::size_t start = text_.find_first_not_of(delimiters_, at_);
    if (start == std::string::npos) {
        at_ = text_.size();
        // An empty result can only mean the end, since a token found holds at least one character.
        return {};
    }
    std::size_t end = text_.find_first_of(delimiters_, start);
    if (end == std::string::npos) end = text_.size();
    // Steps over one delimiter; the next search skips the rest of a run. In "a/b/c" the first call
    // leaves at_ at 2.
    at_ = end == text_.size() ? end : end + 1;
    return text_.substr(start, end - start);
}

}  // namespace tvr::snmphub
