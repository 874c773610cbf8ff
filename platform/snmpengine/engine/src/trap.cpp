/*
 * Encodes SNMPv1 trap messages. The varbinds, the fixed trap fields and the message head are
 * encoded into separate buffers first, because each BER length must be known before the octets it
 * covers; then they are joined in wire order. The engine method applies its own size limit and
 * counts a trap only once it has been encoded.
 */
#include "tvr/snmpengine/trap.h"

#include "message.h"

namespace tvr::snmpengine {

namespace {

void appendHeader(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t length) {
    out.push_back(tag);
    // Lengths below 128 take one octet. 300 takes the long form: two length octets, so 0x82 0x01
    // 0x2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    const std::size_t octets = ber::lengthOfLength(length) - 1;
    out.push_back(static_cast<std::uint8_t>(0x80 | octets));
    for (std::size_t i = octets; i-- > 0;) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// One tag octet, the length octets and the contents: 10 becomes 12, and 300 becomes 304.
std::size_t wrappedSize(std::size_t contents) { return 1 + ber::lengthOfLength(contents) + contents; }

}  // namespace

bool encodeTrapV1(const TrapV1& trap, std::vector<std::uint8_t>& out, std::size_t maxMessage) {
    // Nothing is appended until the last check has passed, so a false return leaves `out` empty.
    out.clear();
    std::vector<std::uint8_t> binds;
    for (const VarBind& vb : trap.varBinds) {
        // SNMPv1 has neither Counter64 nor the exception values, so one such varbind refuses the
        // whole trap.
        if (vb.value.tag == ber::kCounter64 || vb.value.isException()) return false;
        if (!encodeVarBind(vb.name, vb.value, binds)) return false;
    }
    ber::Writer fields;
    fields.writeObjectId(trap.enterprise);
    fields.writeIpAddress(trap.agentAddress);
    fields.writeInt32(trap.generic);
    fields.writeInt32(trap.specific);
    fields.writeUnsigned32(ber::kTimeTicks, trap.timeStamp);
    ber::Writer head;
    head.writeInt32(0);  // version-1
    head.writeOctets(trap.community);
    if (!fields.complete() || !head.complete()) return false;

    // Sizes are added from the inside out, since each wrapper's length depends on what it holds.
    const std::size_t pdu = fields.bytes().size() + wrappedSize(binds.size());
    const std::size_t message = head.bytes().size() + wrappedSize(pdu);
    if (wrappedSize(message) > maxMessage) return false;
    out.reserve(wrappedSize(message));
    appendHeader(out, ber::kSequence, message);
    out.insert(out.end(), head.bytes().begin(), head.bytes().end());
    appendHeader(out, static_cast<std::uint8_t>(PduType::TrapV1), pdu);
    out.insert(out.end(), fields.bytes().begin(), fields.bytes().end());
    appendHeader(out, ber::kSequence, binds.size());
    out.insert(out.end(), binds.begin(), binds.end());
    return true;
}

bool Engine::encodeTrap(const TrapV1& trap, std::vector<std::uint8_t>& out) {
    if (!encodeTrapV1(trap, out, maxMessage_)) return false;
    count(Counter::OutTraps);
    count(Counter::OutPkts);
    return true;
}

}  // namespace tvr::snmpengine
