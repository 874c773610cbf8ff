// libFuzzer target over the AgentX master's receive path. The input is a
// sequence of records, each a 2-byte length and its bytes.
//   first byte even: the engine's master over an in-memory transport; each
//     record's first byte picks one of three transports and the rest is the
//     PDU, except that a first byte of 0xFF posts an SNMP request (Get,
//     GetNext or Set by the next byte) into the registered space. Every PDU
//     the master writes must decode and fit 1480 bytes, and every request
//     must end exactly once.
//   first byte odd: SnmpHub's mailbox receive path with its hellos, names
//     and sends to sub-agent mailboxes that are not there.
#include "harness.h"

#include "snmphub_agentx.h"

#include "tvr/snmpengine/agentx.h"
#include "tvr/snmpengine/agentx_master.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace tvr;
using snmpengine::test::Message;

class Host final : public snmpengine::AgentxHost {
public:
    SendResult send(std::uintptr_t cookie, const agentx::Pdu& pdu, std::span<const std::uint8_t> bytes) override {
        agentx::Pdu back;
        if (bytes.size() > 1480 || agentx::decode(bytes, back) != agentx::Status::Ok || back.header.type != pdu.header.type)
            std::abort();
        // Every fourth write finds the transport full, every ninth gone.
        ++writes;
        if (cookie == 3 && writes % 9 == 0) return SendResult::Failed;
        if (writes % 4 == 0) return SendResult::Full;
        return SendResult::Sent;
    }
    void notify(std::uintptr_t, const agentx::Pdu&) override {}
    snmpengine::OidSpace* contextTree(std::span<const std::uint8_t> context) override {
        return !context.empty() && context[0] == 'c' ? &contextSpace : nullptr;
    }
    snmpengine::OidSpace contextSpace;
    unsigned writes = 0;
};

struct Ended {
    int count = 0;
};

void engineSide(std::span<const std::uint8_t> data) {
    snmpengine::test::LockingPort port;
    snmpengine::OidSpace space;
    Host host;
    Ended ended;
    int posted = 0;
    {
        snmpengine::Engine engine(port, space);
        snmpengine::AgentxMaster master(engine, space, host);
        snmpengine::Completion done;
        done.cookie = &ended;
        done.send = [](void* c, std::span<const std::uint8_t>) { ++static_cast<Ended*>(c)->count; };
        done.dropped = [](void* c) { ++static_cast<Ended*>(c)->count; };
        std::size_t at = 0;
        while (at + 2 <= data.size()) {
            const std::size_t n = std::min<std::size_t>((data[at] << 8 | data[at + 1]) & 0x7FF, data.size() - at - 2);
            const std::span<const std::uint8_t> record = data.subspan(at + 2, n);
            at += 2 + n;
            if (record.empty()) continue;
            if (record[0] == 0xFF) {
                Message m;
                m.pdu = record.size() > 1 ? static_cast<std::uint8_t>(0xA0 + record[1] % 4) : 0xA0;
                if (m.pdu == 0xA2) m.pdu = 0xA5;
                m.field3 = 3;
                m.requestId = ++posted;
                snmpengine::Oid name{1, 3, 6, 1, 4, 1};
                for (std::size_t k = 2; k < record.size() && k < 12; ++k) name.push_back(record[k]);
                m.varBinds.push_back({name, snmpengine::Value::integer(1)});
                engine.receive(snmpengine::test::encode(m), done);
                continue;
            }
            master.dispatch(record.subspan(1), static_cast<std::uintptr_t>(record[0] % 3 + 1));
        }
        // The master goes first: waiting requests end as genErr.
    }
    if (ended.count != posted) std::abort();
}

void hubSide(std::span<const std::uint8_t> data) {
    static snmpengine::test::LockingPort port;
    static snmpengine::OidSpace space;
    static snmpengine::Engine engine(port, space);
    static bool attached = [] {
        snmpmstr::AgentxAttach(&engine, &space);
        return true;
    }();
    (void)attached;
    std::size_t at = 0;
    while (at + 2 <= data.size()) {
        const std::size_t n = std::min<std::size_t>((data[at] << 8 | data[at + 1]) & 0x7FF, data.size() - at - 2);
        snmpmstr::AgentxReceive(data.data() + at + 2, static_cast<int>(n), snmpmstr::kNamedMailbox);
        at += 2 + n;
    }
    snmpmstr::RemoveAllAxTransports();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        engineSide(rest);
    } else {
        hubSide(rest);
    }
    return 0;
}
