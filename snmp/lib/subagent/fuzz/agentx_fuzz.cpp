// libFuzzer target over the AgentX codec and the request thread.
//   first byte even: any record decodes to a status, and every PDU that
//                    decodes re-encodes to bytes that decode the same;
//   first byte odd:  the record goes to the request thread of a session
//                    with three registrations (one a range), whose every
//                    answer must decode as a Response.
#include "request_thread.h"
#include "scripted_access.h"

#include "tvr/snmpengine/agentx.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace tvr;

void codecRoundTrip(std::span<const std::uint8_t> record) {
    agentx::Pdu pdu;
    if (agentx::decode(record, pdu) != agentx::Status::Ok) return;
    std::vector<std::uint8_t> again;
    if (agentx::encode(pdu, again) != agentx::Status::Ok) std::abort();
    agentx::Pdu back;
    if (agentx::decode(again, back) != agentx::Status::Ok) std::abort();
    back.header.payloadLength = pdu.header.payloadLength;
    if (!(back == pdu)) std::abort();
}

struct Session {
    Session() : core(std::make_shared<tvr_SnmpSubAgent::Core>(1000)) {
        core->sink = [](std::span<const std::uint8_t> pdu) {
            agentx::Pdu answer;
            if (agentx::decode(pdu, answer) != agentx::Status::Ok || answer.header.type != agentx::PduType::Response)
                std::abort();
        };
        scalar.put(u"1.0", 1);
        scalar.put(u"2.0", 2);
        table.setColumnOffset(12);
        table.setLastColumn(3);
        table.put(u"1.4", 14);
        table.put(u"2.9", 29);
        other.put(u"7.0", 7);
        other.queryStatus = 10;
        core->tree.add(scalar.getOID(), &scalar);
        core->tree.add(other.getOID(), &other);
        for (ULONG column = 1; column <= 3; ++column) {
            tvr_SnmpOID o(table.getOID());
            o.setIDAt(12, column);
            core->tree.add(o, &table);
        }
        thread = std::make_unique<subagent::RequestThread>(core);
    }
    std::shared_ptr<tvr_SnmpSubAgent::Core> core;
    subagent::test::ScriptedAccess scalar{u"1.3.6.1.4.1.32473.99.1"};
    subagent::test::ScriptedAccess table{u"1.3.6.1.4.1.32473.99.2.2.1.1"};
    subagent::test::ScriptedAccess other{u"1.3.6.1.4.1.32473.99.3"};
    std::unique_ptr<subagent::RequestThread> thread;
};

void dispatch(std::span<const std::uint8_t> record) {
    static Session session;
    session.thread->handleRecord(record);
    // The handlers' call logs would grow without bound over a run.
    session.scalar.clearCalls();
    session.table.clearCalls();
    session.other.clearCalls();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> record(data + 1, size - 1);
    if (data[0] % 2 == 0) codecRoundTrip(record);
    else dispatch(record);
    return 0;
}
