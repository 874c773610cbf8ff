// libFuzzer target for the engine's whole receive path (decode, access
// check, processing, encode) on the demo agent's tree.
//
// Checked: every packet ends exactly once, answered or dropped; an answer
// fits the transport, reads back as a Response with the request's id and
// is itself dropped when fed back in; every drop is counted by one of the
// snmp group counters (a parse error, a bad version or community, a
// silent drop, or a received response or trap); nothing is read outside
// the input and nothing leaks (the sanitizers watch).
#include "demo_tree.h"

#include "tvr/snmpengine/ber.h"

#include <cstdlib>

namespace {

using namespace tvr::snmpengine;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Outcome {
    int ends = 0;
    bool answered = false;
    std::vector<std::uint8_t> bytes;
};

Completion completion(Outcome& o) {
    Completion done;
    done.cookie = &o;
    done.send = [](void* c, std::span<const std::uint8_t> r) {
        auto* out = static_cast<Outcome*>(c);
        ++out->ends;
        out->answered = true;
        out->bytes.assign(r.begin(), r.end());
    };
    done.dropped = [](void* c) { ++static_cast<Outcome*>(c)->ends; };
    return done;
}

std::uint32_t dropCount(const Engine& e) {
    std::uint32_t n = 0;
    for (Counter c : {Counter::InASNParseErrs, Counter::InBadVersions, Counter::InBadCommunityNames,
                      Counter::InBadCommunityUses, Counter::SilentDrops, Counter::InGetResponses, Counter::InTraps})
        n += e.counter(c);
    return n;
}

// The request id of a packet that decodes far enough; false otherwise.
bool requestIdOf(std::span<const std::uint8_t> p, std::int32_t& id, std::uint8_t& pdu) {
    tvr::ber::Reader top(p), msg(p), body(p);
    std::int32_t version = 0;
    std::span<const std::uint8_t> community;
    if (top.enter(tvr::ber::kSequence, msg) != tvr::ber::Status::Ok) return false;
    if (msg.readInt32(version) != tvr::ber::Status::Ok || msg.readOctets(community) != tvr::ber::Status::Ok || msg.atEnd())
        return false;
    pdu = msg.peekTag();
    if (msg.enter(pdu, body) != tvr::ber::Status::Ok) return false;
    return body.readInt32(id) == tvr::ber::Status::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static demo::DemoTree tree(20);
    static demo::DemoPort port;
    static Engine engine(port, tree.space);

    const std::span<const std::uint8_t> packet(data, size);
    const std::uint32_t dropsBefore = dropCount(engine);
    Outcome o;
    engine.receive(packet, completion(o));
    check(o.ends == 1);
    if (!o.answered) {
        // Informs and reports are the only drops no counter names.
        std::int32_t id = 0;
        std::uint8_t pdu = 0;
        const bool otherPdu = requestIdOf(packet, id, pdu) && (pdu == 0xA6 || pdu == 0xA8);
        check(dropCount(engine) == dropsBefore + 1 || (otherPdu && dropCount(engine) == dropsBefore));
        return 0;
    }
    check(o.bytes.size() <= engine.maxMessage());
    std::int32_t requestId = 0, answerId = 0;
    std::uint8_t requestPdu = 0, answerPdu = 0;
    check(requestIdOf(packet, requestId, requestPdu));
    check(requestIdOf(o.bytes, answerId, answerPdu));
    check(answerPdu == 0xA2 && answerId == requestId);
    Outcome again;
    engine.receive(o.bytes, completion(again));
    check(again.ends == 1 && !again.answered);
    return 0;
}
