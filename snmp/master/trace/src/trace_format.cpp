/*
 * Turns an AgentX PDU into a sequence of text pieces without doing any file work itself.
 * TraceAgentxPdu emits the header, an optional context and the fields of the PDU type, then hands
 * varbinds or search ranges to TraceVarBind, which renders names through OidToText. Pieces stay
 * separate because the file writer cuts each one by itself. Whether a string value is shown or
 * starred is decided per varbind in TraceAgentxPdu and passed down as a flag.
 */
#include "snmp_trace.h"

#include <cstdio>

namespace tvr::snmphub {

namespace {

// The trace's OID texts hold up to 1000 characters.
constexpr std::size_t kOidTextCapacity = 1000;

// snprintf cuts the result to 255 characters plus the NUL. Text of variable length, such as OIDs
// and octets, is therefore pushed as its own piece instead of passing through here.
template <typename... Args>
std::string format(const char* f, Args... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// Copies by count, so zero bytes stay in the text and nothing is escaped.
std::string bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

const char* typeName(agentx::PduType t) {
    switch (t) {
    case agentx::PduType::Open: return "Open\r\n";
    case agentx::PduType::Close: return "Close\r\n";
    case agentx::PduType::Register: return "Register\r\n";
    case agentx::PduType::Unregister: return "Unregister\r\n";
    case agentx::PduType::Get: return "Get\r\n";
    case agentx::PduType::GetNext: return "GetNext\r\n";
    case agentx::PduType::GetBulk: return "GetBulk\r\n";
    case agentx::PduType::TestSet: return "TestSet\r\n";
    case agentx::PduType::CommitSet: return "CommitSet\r\n";
    case agentx::PduType::UndoSet: return "UndoSet\r\n";
    case agentx::PduType::CleanupSet: return "CleanupSet\r\n";
    case agentx::PduType::Notify: return "Notify\r\n";
    case agentx::PduType::Ping: return "Ping\r\n";
    case agentx::PduType::IndexAllocate: return "IndexAllocate\r\n";
    case agentx::PduType::IndexDeallocate: return "IndexDeallocate\r\n";
    case agentx::PduType::AddAgentCaps: return "AddAgentCaps\r\n";
    case agentx::PduType::RemoveAgentCaps: return "RemoveAgetnCaps\r\n";  // the system's own spelling
    case agentx::PduType::Response: return "Response\r\n";
    }
    // Reached when the header holds a number that matches no case, since the type may come from a
    // plain cast; the test uses 40.
    return "Illegal packet Type\r\n";
}

bool setPhase(agentx::PduType t) {
    return t == agentx::PduType::TestSet || t == agentx::PduType::CommitSet || t == agentx::PduType::UndoSet ||
           t == agentx::PduType::CleanupSet;
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
    for (auto& s : more) out.push_back(std::move(s));
}

}  // namespace

void OidToText(std::span<const std::uint32_t> ids, char* buffer, std::size_t capacity) {
    if (capacity == 0) return;
    const std::string text = OidToText(ids);
    const std::size_t n = std::min(text.size(), capacity - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
}

std::string OidToText(std::span<const std::uint32_t> ids) {
    if (ids.empty()) return "<empty object id>";
    std::string text;
    // The size test stops the work early on long OIDs. One round adds at most 11 characters, a dot
    // and ten digits, so the text can overshoot the limit slightly and is trimmed after the loop.
    // With ids of 4000000000, the 91st brings it to 1000 characters, cut to 999.
    for (std::size_t i = 0; i < ids.size() && text.size() < kOidTextCapacity; ++i) {
        if (i != 0) text += '.';
        text += std::to_string(static_cast<unsigned long>(ids[i]));
    }
    if (text.size() > kOidTextCapacity - 1) text.resize(kOidTextCapacity - 1);
    return text;
}

std::vector<std::string> TraceVarBind(const agentx::VarBind& vb, bool masked) {
    std::vector<std::string> out;
    out.push_back(OidToText(vb.name.ids));
    out.push_back(format(" Inc:%d ", vb.name.include ? 1 : 0));
    out.push_back("   \t");
    switch (vb.type) {
    case agentx::ValueType::Integer:
        out.push_back("Number: ");
        // The cast to 32 bits restores the sign: 0xFFFFFFFF prints as -1. The counter types below
        // stay unsigned.
        out.push_back(format("%ld", static_cast<long>(static_cast<std::int32_t>(vb.number))));
        out.push_back("\r\n");
        break;
    case agentx::ValueType::OctetString:
        out.push_back(format("String(%d): ", static_cast<int>(vb.octets.size())));
        // The star count is fixed at eight, while the piece before it still gives the real length:
        // a masked six-byte value reads "String(6): ********".
        out.push_back(masked ? std::string("********") : bytes(vb.octets));
        out.push_back("\r\n");
        break;
    case agentx::ValueType::Null: out.push_back("Empty\r\n"); break;
    case agentx::ValueType::ObjectId:
        out.push_back("Object ID: ");
        out.push_back(OidToText(vb.oid.ids));
        out.push_back("\r\n");
        break;
    case agentx::ValueType::IpAddress:
        // Guards the four index reads; an address of another length prints UNKNOWN.
        if (vb.octets.size() == 4) {
            out.push_back(format("IP Address: %d.%d.%d.%d\r\n", vb.octets[0], vb.octets[1], vb.octets[2], vb.octets[3]));
        } else {
            out.push_back("UNKNOWN\r\n");
        }
        break;
    case agentx::ValueType::Counter32: out.push_back(format("Counter: %lu\r\n", static_cast<unsigned long>(vb.number))); break;
    case agentx::ValueType::Gauge32: out.push_back(format("Gauge: %lu\r\n", static_cast<unsigned long>(vb.number))); break;
    // This text ends without a line break, unlike the other cases, and VarbindsByType expects
    // exactly that.
    case agentx::ValueType::TimeTicks: out.push_back(format("Time Ticks: %lu", static_cast<unsigned long>(vb.number))); break;
    case agentx::ValueType::Opaque:
        out.push_back(format("Opaque: Length=%d\r\n", static_cast<int>(vb.octets.size())));
        out.push_back(bytes(vb.octets));
        out.push_back("\r\n");
        break;
    case agentx::ValueType::Counter64: out.push_back("Attempt to use a v2 type in a v1 setting\r\n"); break;
    case agentx::ValueType::NoSuchObject: out.push_back("No such object\r\n"); break;
    case agentx::ValueType::NoSuchInstance: out.push_back("No such instance\r\n"); break;
    case agentx::ValueType::EndOfMibView: out.push_back("End of mib\r\n"); break;
    default: out.push_back("UNKNOWN\r\n"); break;
    }
    return out;
}

// list may be null and secret may be empty. The caller's list matters only for types that carry
// varbinds; for the others it is ignored.
std::vector<std::string> TraceAgentxPdu(const agentx::Pdu& pdu, const std::vector<agentx::VarBind>* list,
                                        const std::function<bool(const agentx::Oid&)>& secret) {
    std::vector<std::string> out;
    const agentx::Header& h = pdu.header;
    out.push_back(format("Version=%d, Session = %d, Pdu Type = ", h.version, static_cast<int>(h.sessionId)));
    out.push_back(typeName(h.type));
    // A Register shows its context even without the flag; an empty context is never printed.
    if (((h.flags & agentx::kNonDefaultContext) != 0 || h.type == agentx::PduType::Register) && !pdu.context.empty()) {
        out.push_back(format("Context: Length=%d, Value=", static_cast<int>(pdu.context.size())));
        out.push_back(bytes(pdu.context));
        out.push_back("\r\n");
    }
    out.push_back(format("Trx = %d, Pkt Id = %d", static_cast<int>(h.transactionId), static_cast<int>(h.packetId)));
    out.push_back("\r\n");
    bool varbinds = false;
    switch (h.type) {
    case agentx::PduType::Open:
    case agentx::PduType::AddAgentCaps:
    case agentx::PduType::RemoveAgentCaps:
        out.push_back(format("Timeout=%d, Prefix=\r\n", pdu.timeout));
        out.push_back("Object Id=");
        out.push_back(OidToText(pdu.id.ids));
        out.push_back("\r\n");
        out.push_back("Description=");
        out.push_back(bytes(pdu.descr));
        out.push_back("\r\n");
        break;
    case agentx::PduType::Close: out.push_back(format("Reason=%d\r\n", pdu.reason)); break;
    case agentx::PduType::Register:
    case agentx::PduType::Unregister:
        out.push_back(format("Timeout=%d, Priority=%d, Range=%d\r\n", pdu.timeout, pdu.priority, pdu.rangeSubId));
        out.push_back("Region=");
        out.push_back(OidToText(pdu.subtree.ids));
        out.push_back("\r\n");
        out.push_back(format("Bound=%d\r\n", static_cast<int>(pdu.upperBound)));
        break;
    case agentx::PduType::Response:
        // "%uld" is the system's own text: the value, then a letter l.
        out.push_back(format("SysUpTime=%uld, Error=%d, Index=%d\r\n", pdu.sysUpTime, pdu.error, pdu.index));
        // The shared varbind code after the switch runs later, so the SysUpTime line comes before
        // the bindings.
        varbinds = true;
        break;
    case agentx::PduType::Get:
    case agentx::PduType::GetNext:
    case agentx::PduType::TestSet:
    case agentx::PduType::CommitSet:
    case agentx::PduType::UndoSet:
    case agentx::PduType::CleanupSet:
    case agentx::PduType::Notify: varbinds = true; break;
    // Types without a case, such as Ping and GetBulk, end after the header lines.
    default: break;
    }
    if (!varbinds) return out;
    // Values written in a set phase are what a manager sets: keys and
    // communities among them, so their strings never reach the file.
    const bool maskAll = setPhase(h.type);
    auto one = [&](const agentx::VarBind& vb) {
        // An empty std::function throws when called, hence the test before the call. In a set
        // phase the predicate is not consulted at all.
        const bool masked = maskAll || (secret && secret(vb.name));
        append(out, TraceVarBind(vb, masked));
    };
    // A given list wins over both the ranges and the PDU's varbinds, even when it is empty.
    if (list != nullptr) {
        for (const auto& vb : *list) {
            out.push_back("vb list \r\n");
            one(vb);
        }
    } else if (h.type == agentx::PduType::Get || h.type == agentx::PduType::GetNext) {
        // A request's search ranges: the start as the varbind's name, the
        // end behind it.
        for (const auto& range : pdu.ranges) {
            // Only the name is filled in, so the default type decides the value text, which the
            // tests expect to be "Empty". There is no value to mask, hence the false below.
            agentx::VarBind vb;
            vb.name = range.start;
            append(out, TraceVarBind(vb, false));
            // A range with an empty end OID prints its start alone.
            if (!range.end.ids.empty()) {
                out.push_back("vb->ax_search_end = \r\n");
                out.push_back(OidToText(range.end.ids));
                out.push_back("\r\n\r\n");
            }
        }
    } else {
        for (const auto& vb : pdu.varbinds) one(vb);
    }
    return out;
}

}  // namespace tvr::snmphub
