// The engine in process: decode + process + encode of a one-varbind v2c
// GET (target under 1 us median), GetNext against tree size (100 and
// 10 000 leaves) and a GetBulk of 50 repetitions (target under 15 us).
#include "../bench_main.h"
#include "demo_tree.h"

#include "tvr/snmpengine/ber.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tvr::snmpengine;

// Encodes one SNMP request up front, then times Engine::receive answering that same packet again
// and again over a demo tree, so building the request stays outside the measured loop. The version
// field 1 means v2c. f2 and f3 fill the two integers after the request id: error status and error
// index for a GET, non-repeaters and max-repetitions for a GetBulk. The nested lengths rely on
// every begin having its end, four of each here.
std::vector<std::uint8_t> request(std::uint8_t pdu, std::int32_t f2, std::int32_t f3, const Oid& name) {
    tvr::ber::Writer w;
    w.begin(tvr::ber::kSequence);
    w.writeInt32(1);
    const std::string_view community = "public";
    w.writeOctets(std::span(reinterpret_cast<const std::uint8_t*>(community.data()), community.size()));
    w.begin(pdu);
    w.writeInt32(0x1234567);
    w.writeInt32(f2);
    w.writeInt32(f3);
    w.begin(tvr::ber::kSequence);
    w.begin(tvr::ber::kSequence);
    w.writeObjectId(name);
    w.writeNull();
    w.end();
    w.end();
    w.end();
    w.end();
    return w.bytes();
}

struct Sink {
    std::size_t bytes = 0;
};

void run(benchmark::State& state, demo::DemoTree& tree, const std::vector<std::uint8_t>& packet) {
    demo::DemoPort port;
    Engine engine(port, tree.space);
    Sink sink;
    Completion done;
    done.cookie = &sink;
    done.send = [](void* c, std::span<const std::uint8_t> r) { static_cast<Sink*>(c)->bytes += r.size(); };
    done.dropped = [](void*) {};
    for (auto _ : state) engine.receive(packet, done);
    benchmark::DoNotOptimize(sink.bytes);
    // The sum covers the whole loop, so this catches a run with no answer at all, not a single
    // missing one.
    if (sink.bytes == 0) state.SkipWithError("no answer");
}

void BM_GetSysDescr(benchmark::State& state) {
    demo::DemoTree tree;
    run(state, tree, request(0xA0, 0, 0, Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}));
}
BENCHMARK(BM_GetSysDescr);

void BM_GetNextTreeSize(benchmark::State& state) {
    const auto leaves = static_cast<std::uint32_t>(state.range(0));
    demo::DemoTree tree(leaves);
    // From the middle of the extra leaves.
    run(state, tree, request(0xA1, 0, 0, Oid{1, 3, 6, 1, 4, 1, 32473, 99, 3, leaves / 2}));
}
BENCHMARK(BM_GetNextTreeSize)->Arg(100)->Arg(10000);

void BM_GetBulk50(benchmark::State& state) {
    demo::DemoTree tree(100);
    // Zero non-repeaters and 50 repetitions, starting from the parent of the extra leaves.
    run(state, tree, request(0xA5, 0, 50, Oid{1, 3, 6, 1, 4, 1, 32473, 99, 3}));
}
BENCHMARK(BM_GetBulk50);

}  // namespace

TVR_BENCHMARK_MAIN()
