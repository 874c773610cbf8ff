// libFuzzer target for what the manager target does with a received
// answer: tvr_SnmpTarget::decode, with the decipher step and without.
//
// Input: byte 0 selects the path (bit 0: the packet as it came, so a 0x30
// first byte is decoded plainly and any other is deciphered first; else
// the packet is enciphered before it is handed over, so the decipher step
// always runs and gives the fuzzer's bytes back to the codec); the rest is
// the packet.
//
// Checked: nothing is read outside the input (the sanitizers watch), the
// only refusal is the codec's own code, and whatever decodes encodes and
// decodes again to the same bytes.
//
// Refusals write trace lines to the event log of the device root that
// TVR_DEVICE_ROOT names: tools/fuzz-snmp-answer gives the run a fresh one.
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> encoded(const tvr_SnmpMsg& msg) {
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(msg, &n);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<std::uint8_t> packet(data + 1, data + size);
    if ((data[0] & 1) == 0 && !packet.empty()) {
        const tvr_buffer key;
        check(tvr_CompressEncrypt::transformInPlace(packet.data(), static_cast<int>(packet.size()), key, 1));
        if (packet[0] == 0x30) return 0;  // would be taken as plain: the other path covers it
    }
    std::unique_ptr<tvr_SnmpMsg> msg;
    try {
        msg = tvr_SnmpTarget::decode(packet.data(), static_cast<int>(packet.size()));
    } catch (const tvr::plat::StructuredException& e) {
        check(e.code() == SNMPCLIENT_E_ILLEGAL_PACKET);
        return 0;
    }
    check(msg != nullptr);
    const auto once = encoded(*msg);
    const auto again = tvr_SnmpTarget::decode(once.data(), static_cast<int>(once.size()));
    check(encoded(*again) == once);
    return 0;
}
