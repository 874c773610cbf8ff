// libFuzzer target for the BER layer and the SNMPv1 codec.
//
// Input: byte 0 selects the layer (bit 0: the BER reader over every element
// and value, else tvr_SnmpBER::decode); the rest is the packet.
//
// Checked: nothing is read outside the input (the sanitizers watch), the
// reader answers a status and never throws, every value read writes back
// to an element that reads to the same value, the codec refuses only with
// its own code, and whatever it decodes encodes to a packet that decodes
// and encodes to the same bytes again.
//
// Refusals write trace lines to the event log of the device root that
// TVR_DEVICE_ROOT names: tools/fuzz-snmp-ber gives the run a fresh one.
#include "tvr_SnmpBER.h"

#include "tvr/platform/seh.h"
#include "tvr/snmpengine/ber.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using tvr::ber::Element;
using tvr::ber::Reader;
using tvr::ber::Status;
using tvr::ber::Writer;

void check(bool ok) {
    if (!ok) std::abort();
}

// The value of one primitive, written back and read again.
void roundTripValue(const Element& e) {
    Writer w;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::uint64_t u64 = 0;
    std::vector<std::uint32_t> arcs;
    std::array<std::uint8_t, 4> ip{};
    bool written = false;
    if (tvr::ber::decodeInt32(e.contents, i) == Status::Ok) {
        w.writeInt32(i);
        Reader r(w.bytes());
        std::int32_t back = 0;
        check(r.readInt32(back) == Status::Ok && back == i && r.atEnd());
        check(w.bytes().size() - 2 == e.contents.size());  // the input was minimal too
        written = true;
    }
    if (tvr::ber::decodeUnsigned32(e.contents, u) == Status::Ok) {
        Writer w32;
        w32.writeUnsigned32(tvr::ber::kCounter32, u);
        std::uint32_t back = 0;
        check(Reader(w32.bytes()).readUnsigned32(tvr::ber::kCounter32, back) == Status::Ok && back == u);
    }
    if (tvr::ber::decodeUnsigned64(e.contents, u64) == Status::Ok) {
        Writer w64;
        w64.writeUnsigned64(tvr::ber::kCounter64, u64);
        Element again;
        Reader r(w64.bytes());
        std::uint64_t back = 0;
        check(r.next(again) == Status::Ok && tvr::ber::decodeUnsigned64(again.contents, back) == Status::Ok && back == u64);
    }
    if (tvr::ber::decodeObjectId(e.contents, arcs) == Status::Ok) {
        Writer wo;
        wo.writeObjectId(arcs);
        if (wo.status() == Status::Ok) {
            std::vector<std::uint32_t> back;
            check(Reader(wo.bytes()).readObjectId(back) == Status::Ok && back == arcs);
        } else {
            // Only an OID whose second arc the first group cannot carry under 0 and 1.
            check(wo.status() == Status::BadObjectId);
        }
    }
    if (tvr::ber::decodeIpAddress(e.contents, ip) == Status::Ok) check(e.contents.size() == 4);
    (void)written;
}

void walk(std::span<const std::uint8_t> data, int depth) {
    Reader r(data);
    while (!r.atEnd()) {
        Element e;
        const Status s = r.next(e);
        if (s != Status::Ok) {
            check(r.remaining() > 0);
            return;
        }
        check(e.contents.data() >= data.data() && e.contents.data() + e.contents.size() <= data.data() + data.size());
        if (e.constructed()) {
            if (depth < 64) walk(e.contents, depth + 1);
        } else {
            roundTripValue(e);
        }
    }
}

std::vector<std::uint8_t> encoded(const tvr_SnmpMsg& msg) {
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(msg, &n);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + n);
}

void codec(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<tvr_SnmpMsg> msg;
    try {
        msg = tvr_SnmpBER::decode(data, static_cast<int>(size));
    } catch (const tvr::plat::StructuredException& e) {
        check(e.code() == SNMPCLIENT_E_ILLEGAL_PACKET);
        return;
    }
    std::vector<std::uint8_t> first;
    try {
        first = encoded(*msg);
    } catch (const tvr::plat::StructuredException& e) {
        // Decoded OIDs always have two arcs; only a second arc of 40 or
        // more under 0 or 1 cannot be written back.
        check(e.code() == SNMPCLIENT_E_ILLEGAL_PACKET);
        return;
    }
    const auto again = tvr_SnmpBER::decode(first.data(), static_cast<int>(first.size()));
    check(encoded(*again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> packet(data + 1, size - 1);
    try {
        if (data[0] & 1) walk(packet, 0);
        else codec(packet.data(), packet.size());
    } catch (...) {
        std::abort();  // nothing else may escape
    }
    return 0;
}
