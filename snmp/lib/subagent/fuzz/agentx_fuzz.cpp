// libFuzzer target over the AgentX codec (first byte 0): any record decodes
// to a status, and every PDU that decodes re-encodes to bytes that decode
// to the same PDU.
#include "tvr/snmpengine/agentx.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void codecRoundTrip(std::span<const std::uint8_t> record) {
    using namespace tvr::agentx;
    Pdu pdu;
    if (decode(record, pdu) != Status::Ok) return;
    std::vector<std::uint8_t> again;
    if (encode(pdu, again) != Status::Ok) std::abort();
    Pdu back;
    if (decode(again, back) != Status::Ok) std::abort();
    back.header.payloadLength = pdu.header.payloadLength;
    if (!(back == pdu)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> record(data + 1, size - 1);
    switch (data[0] % 2) {
    case 0: codecRoundTrip(record); break;
    default: codecRoundTrip(record); break;
    }
    return 0;
}
