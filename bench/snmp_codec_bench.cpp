// The SNMPv1 codec: decode and encode of a 10-binding GetResponse, beside
// net-snmp's own snmp_comstr_parse/snmp_pdu_parse and snmp_build on the
// same message in the same run, with the ratios of processor time printed
// (net-snmp is linked into this benchmark only).
#include "bench_main.h"
#include "ratio_reporter.h"
#include "snmp_codec_netsnmp.h"

#include "SnmpTypes.h"
#include "tvr_SnmpBER.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kBindings = 10;

// Our encoding of the message net-snmp's builder makes: same bindings,
// request id and community.
std::unique_ptr<tvr_SnmpMsg> response() {
    auto msg = std::make_unique<tvr_SnmpMsg>(std::make_unique<tvr_SnmpRRPDU>(),
                                             std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    msg->getPDU()->setType(SNMP_PDU_RESPONSE);
    static_cast<tvr_SnmpRRPDU*>(msg->getPDU())->setRRID(5);
    for (int i = 1; i <= kBindings; ++i) {
        const ULONG arcs[] = {1, 3, 6, 1, 4, 1, 32473, 15, 3, 3, 1, 1, 7, static_cast<ULONG>(i)};
        auto name = std::make_unique<tvr_SnmpOID>();
        name->setValue(14, arcs);
        auto b = std::make_unique<tvr_SnmpVarBind>(std::move(name));
        b->bindTimeTicks(100u * static_cast<ULONG>(i));
        msg->addVarBind(std::move(b));
    }
    return msg;
}

std::vector<std::uint8_t> packet() {
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(*response(), &n);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + n);
}

void OursDecode(benchmark::State& state) {
    const auto bytes = packet();
    for (auto _ : state) {
        auto msg = tvr_SnmpBER::decode(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(msg.get());
    }
}

void NetSnmpDecode(benchmark::State& state) {
    const auto bytes = packet();
    if (!netsnmpbench::parse(bytes.data(), bytes.size())) state.SkipWithError("net-snmp refused the packet");
    for (auto _ : state) benchmark::DoNotOptimize(netsnmpbench::parse(bytes.data(), bytes.size()));
}

void OursEncode(benchmark::State& state) {
    const auto msg = response();
    for (auto _ : state) {
        int n = 0;
        auto bytes = tvr_SnmpBER::encode(*msg, &n);
        benchmark::DoNotOptimize(bytes.get());
    }
}

void NetSnmpEncode(benchmark::State& state) {
    netsnmpbench::Builder builder(kBindings);
    if (builder.build() == 0) state.SkipWithError("net-snmp could not build the message");
    for (auto _ : state) benchmark::DoNotOptimize(builder.build());
}

BENCHMARK(OursDecode);
BENCHMARK(NetSnmpDecode);
BENCHMARK(OursEncode);
BENCHMARK(NetSnmpEncode);

}  // namespace

int main(int argc, char** argv) {
    // Both sides must agree on the message before they are timed.
    netsnmpbench::Builder builder(kBindings);
    if (builder.build() == 0 || builder.packet() != packet()) {
        std::fprintf(stderr, "net-snmp's packet differs from ours\n");
        return 1;
    }
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvrbench::RatioReporter reporter({{"OursDecode", "NetSnmpDecode", "net-snmp/ours Decode"},
                                      {"OursEncode", "NetSnmpEncode", "net-snmp/ours Encode"}},
                                     false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
