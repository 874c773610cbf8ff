// Test helpers: requests encoded with the BER writer, responses read back
// with the BER reader, and an engine over a permissive port.
#pragma once

#include "tvr/snmpengine/ber.h"
#include "tvr/snmpengine/engine.h"
#include "tvr/snmpengine/leaf_group.h"

#include <gtest/gtest.h>

#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

namespace tvr::snmpengine::test {

// The defaults make a v2c Get, as version 0 is v1 and 1 is v2c. field2 and field3 hold the error
// status and index in a response, and the non-repeaters and max-repetitions in a GetBulk request.
struct Message {
    std::int32_t version = 1;
    std::string community = "public";
    std::uint8_t pdu = 0xA0;
    std::int32_t requestId = 42;
    std::int32_t field2 = 0;
    std::int32_t field3 = 0;
    std::vector<VarBind> varBinds;
};

inline void writeValue(ber::Writer& w, const Value& v) {
    switch (v.tag) {
    case ber::kInteger: w.writeInt32(static_cast<std::int32_t>(v.number)); break;
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks: w.writeUnsigned32(v.tag, static_cast<std::uint32_t>(v.number)); break;
    case ber::kCounter64: w.writeUnsigned64(v.tag, v.counter64); break;
    case ber::kObjectId: w.writeObjectId(v.oid); break;
    case ber::kOctetString:
    case ber::kOpaque:
    case ber::kIpAddress: w.writeOctets(v.octets, v.tag); break;
    // NULL and the exception tags both have empty contents, so the tag is all that differs.
    default: w.writeNull(v.tag); break;
    }
}

inline std::vector<std::uint8_t> encode(const Message& m) {
    ber::Writer w;
    // Each begin opens a wrapper that its matching end closes, innermost first: varbind, varbind
    // list, PDU, message.
    w.begin(ber::kSequence);
    w.writeInt32(m.version);
    w.writeOctets(std::span(reinterpret_cast<const std::uint8_t*>(m.community.data()), m.community.size()));
    w.begin(m.pdu);
    w.writeInt32(m.requestId);
    w.writeInt32(m.field2);
    w.writeInt32(m.field3);
    w.begin(ber::kSequence);
    for (const VarBind& vb : m.varBinds) {
        w.begin(ber::kSequence);
        w.writeObjectId(vb.name);
        writeValue(w, vb.value);
        w.end();
    }
    w.end();
    w.end();
    w.end();
    return w.bytes();
}

// A Response message read back; nullopt when it does not decode.
inline std::optional<Message> decode(std::span<const std::uint8_t> bytes) {
    Message m;
    // The inner readers start on `bytes` only because they need some range; enter then sets each
    // to the contents of its element.
    ber::Reader top(bytes), msg(bytes), pdu(bytes), list(bytes);
    std::span<const std::uint8_t> community;
    // Octets left over after the message make the decode fail, and the same holds after the PDU
    // below.
    if (top.enter(ber::kSequence, msg) != ber::Status::Ok || !top.atEnd()) return std::nullopt;
    if (msg.readInt32(m.version) != ber::Status::Ok || msg.readOctets(community) != ber::Status::Ok) return std::nullopt;
    m.community.assign(community.begin(), community.end());
    // peekTag needs at least one octet left to look at.
    if (msg.atEnd()) return std::nullopt;
    // The PDU tag is taken as it came, so a test can check which type was sent back.
    m.pdu = msg.peekTag();
    if (msg.enter(m.pdu, pdu) != ber::Status::Ok || !msg.atEnd()) return std::nullopt;
    if (pdu.readInt32(m.requestId) != ber::Status::Ok || pdu.readInt32(m.field2) != ber::Status::Ok ||
        pdu.readInt32(m.field3) != ber::Status::Ok || pdu.enter(ber::kSequence, list) != ber::Status::Ok)
        return std::nullopt;
    while (!list.atEnd()) {
        ber::Reader vb(bytes);
        VarBind bind;
        ber::Element e;
        if (list.enter(ber::kSequence, vb) != ber::Status::Ok || vb.readObjectId(bind.name) != ber::Status::Ok ||
            vb.next(e) != ber::Status::Ok)
            return std::nullopt;
        bind.value.tag = e.tag;
        std::int32_t i = 0;
        std::uint32_t u = 0;
        switch (e.tag) {
        case ber::kInteger: ber::decodeInt32(e.contents, i); bind.value.number = i; break;
        case ber::kCounter32:
        case ber::kGauge32:
        case ber::kTimeTicks: ber::decodeUnsigned32(e.contents, u); bind.value.number = u; break;
        case ber::kCounter64: ber::decodeUnsigned64(e.contents, bind.value.counter64); break;
        case ber::kObjectId: ber::decodeObjectId(e.contents, bind.value.oid); break;
        case ber::kOctetString:
        case ber::kOpaque:
        case ber::kIpAddress: bind.value.octets.assign(e.contents.begin(), e.contents.end()); break;
        // NULL and the exceptions have no contents to read; the tag stored above says everything.
        default: break;
        }
        m.varBinds.push_back(std::move(bind));
    }
    return m;
}

// Allows "public" and "private" for every PDU type, reports "readonly" as a known community used
// wrongly, and any other name as unknown. Its enter and leave calls take no lock, so it does
// nothing to keep concurrent requests apart.
class OpenPort final : public Port {
public:
    Access checkAccess(PduType, std::span<const std::uint8_t> community) override {
        const std::string c(community.begin(), community.end());
        if (c == "public" || c == "private") return Access::Allowed;
        if (c == "readonly") return Access::BadCommunityUse;
        return Access::BadCommunityName;
    }
    bool enterRead() override { return true; }
    void leaveRead() override {}
    bool enterWrite() override { return true; }
    void leaveWrite() override {}
};

// Runs one datagram through the engine; the response, or nullopt when the
// engine dropped it.
inline std::optional<std::vector<std::uint8_t>> roundTrip(Engine& engine, std::span<const std::uint8_t> packet) {
    // Lives on this stack frame and is reached through the cookie, so the engine must call back
    // before receive returns.
    struct Outcome {
        bool answered = false;
        bool dropped = false;
        std::vector<std::uint8_t> bytes;
    } outcome;
    Completion done;
    done.cookie = &outcome;
    done.send = [](void* c, std::span<const std::uint8_t> r) {
        auto* o = static_cast<Outcome*>(c);
        o->answered = true;
        // Copied here, since the span is only known to be valid during the callback.
        o->bytes.assign(r.begin(), r.end());
    };
    done.dropped = [](void* c) { static_cast<Outcome*>(c)->dropped = true; };
    engine.receive(packet, done);
    // The flags are equal when neither callback ran or when both did, and either case fails the
    // test.
    if (outcome.answered == outcome.dropped) ADD_FAILURE() << "a request must end exactly once";
    if (outcome.dropped) return std::nullopt;
    return outcome.bytes;
}

// A port whose request lock is a real reader/writer lock.
class LockingPort : public Port {
public:
    // Every community is allowed, so that tests with this port depend on the locking alone.
    Access checkAccess(PduType, std::span<const std::uint8_t>) override { return Access::Allowed; }
    // Blocks until the lock is free and so never returns false. A shared_mutex must be released by
    // the thread that took it, so enter and leave have to be paired on one thread.
    bool enterRead() override {
        lock_.lock_shared();
        return true;
    }
    void leaveRead() override { lock_.unlock_shared(); }
    // Waits for all readers to leave and keeps new ones out until leaveWrite.
    bool enterWrite() override {
        lock_.lock();
        return true;
    }
    void leaveWrite() override { lock_.unlock(); }

private:
    std::shared_mutex lock_;
};

}  // namespace tvr::snmpengine::test
