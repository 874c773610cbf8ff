// AgentX sub-agents: the codec on a 10-binding Response (encode, decode),
// getNext in a registration table of 10 000 entries, and a Get round trip
// master -> sub-agent -> master over the mailboxes, with a master in this
// process (its median in the counter median_us).
#include "bench_main.h"
#include "tvr_IPC.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpMibTree.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/snmpengine/agentx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace agentx = tvr::agentx;

// Names run from 1.3.6.1.4.1.32473.99.1.0.0 to 1.3.6.1.4.1.32473.99.1.9.0. Even i carry an Integer
// equal to i, odd i a 12-byte OctetString, so one PDU takes each of the two value paths of the
// codec five times.
agentx::Pdu tenBindingResponse() {
    agentx::Pdu p;
    p.header.type = agentx::PduType::Response;
    p.header.sessionId = 42;
    p.header.packetId = 7;
    for (std::uint32_t i = 0; i < 10; ++i) {
        agentx::VarBind vb;
        vb.name.ids = {1, 3, 6, 1, 4, 1, 32473, 99, 1, i, 0};
        if (i % 2 == 0) {
            vb.type = agentx::ValueType::Integer;
            vb.number = i;
        } else {
            vb.type = agentx::ValueType::OctetString;
            vb.octets.assign(12, 'x');
        }
        p.varbinds.push_back(std::move(vb));
    }
    return p;
}

void BM_AgentxEncodeResponse10(benchmark::State& state) {
    const agentx::Pdu pdu = tenBindingResponse();
    std::vector<std::uint8_t> out;
    // Reserved once and only cleared in the loop: clear() keeps the capacity, so an encoding of up
    // to 1500 bytes is timed without this buffer growing.
    out.reserve(1500);
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(agentx::encode(pdu, out, 1480));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AgentxEncodeResponse10);

void BM_AgentxDecodeResponse10(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    agentx::encode(tenBindingResponse(), bytes);
    // One Pdu takes the result of every round, so a round decodes over the content of the one
    // before and not into a fresh object.
    agentx::Pdu pdu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(agentx::decode(bytes, pdu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AgentxDecodeResponse10);

// 10 000 registrations under one enterprise subtree, and a probe just
// inside each of them, in random order.
void fillTenThousand(tvr_SnmpMibTree& tree, std::vector<tvr_SnmpOID>& probes) {
    for (ULONG i = 0; i < 100; ++i)
        for (ULONG j = 0; j < 100; ++j) {
            const ULONG ids[] = {1, 3, 6, 1, 4, 1, 32473, 99, i, j};
            tvr_SnmpOID oid;
            oid.setValue(10, ids);
            tree.add(oid, nullptr);
            const ULONG probe[] = {1, 3, 6, 1, 4, 1, 32473, 99, i, j, 5};
            oid.setValue(11, probe);
            probes.push_back(oid);
        }
    // The seed is fixed, so both get-next benchmarks walk the probes in the same order and their
    // times can be compared.
    std::shuffle(probes.begin(), probes.end(), std::mt19937(56));
}

// The result by value, as the table's callers take it.
void BM_MibTreeGetNext10000(benchmark::State& state) {
    tvr_SnmpMibTree tree;
    std::vector<tvr_SnmpOID> probes;
    fillTenThousand(tree, probes);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.getNext(probes[k]));
        k = (k + 1) % probes.size();
    }
}
BENCHMARK(BM_MibTreeGetNext10000);

// Into a kept result, as the request thread's get-next walk asks.
void BM_MibTreeGetNext10000InPlace(benchmark::State& state) {
    tvr_SnmpMibTree tree;
    std::vector<tvr_SnmpOID> probes;
    fillTenThousand(tree, probes);
    // Declared outside the loop so that one Result serves every lookup; the probes and the tree
    // are the same as in the by-value benchmark.
    tvr_SnmpMibTree::Result next;
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.getNext(probes[k], next));
        benchmark::ClobberMemory();
        k = (k + 1) % probes.size();
    }
}
BENCHMARK(BM_MibTreeGetNext10000InPlace);

// Binds INTEGER 42 whatever OID is asked, so the round trip times the mailboxes, the codec and the
// session's dispatch, with next to no work for the value itself.
class ScalarAccess : public tvr_SnmpAccess {
public:
    using tvr_SnmpAccess::tvr_SnmpAccess;
    tvr_SnmpStatus get(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG) override {
        vb.bindInt32(42);
        vb.setValid();
        return 0;
    }
};

// Answers the session's Open and Register from AGENTX_MASTER, then stops.
void answerOpenAndRegister(tvr_LocalMailbox& master) {
    std::vector<std::uint8_t> record(2048);
    for (int answered = 0; answered < 2;) {
        int n = 0;
        if (master.read(record.data(), 2048, &n, 5000) != tvr_IPC::SUCCESS) return;
        // The PDU starts after the first 20 bytes of a record. A record with nothing behind them,
        // or one that does not decode, is passed over and not counted as an answer.
        if (n <= 20) continue;
        agentx::Pdu request;
        if (agentx::decode({record.data() + 20, static_cast<std::size_t>(n - 20)}, request) != agentx::Status::Ok) continue;
        agentx::Pdu response;
        response.header.type = agentx::PduType::Response;
        // The session takes its ID from the answer to its Open, so 42 here has to equal the
        // sessionId of the Get sent in the timed loop. The packet ID is copied because AgentX
        // pairs a Response with its request by it.
        response.header.sessionId = 42;
        response.header.packetId = request.header.packetId;
        std::vector<std::uint8_t> bytes;
        agentx::encode(response, bytes);
        tvr_LocalMailbox session("bench_agent");
        // The session's mailbox may not exist yet: up to 100 tries 10 ms apart, so about one
        // second of patience.
        for (int i = 0; i < 100 && session.open() != tvr_IPC::SUCCESS; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session.write(bytes.data(), static_cast<int>(bytes.size()));
        ++answered;
    }
}

void BM_GetRoundTripThroughMailboxes(benchmark::State& state) {
    tvr::plat::testing::useShortServerGrace();
    tvr::plat::testing::ScopedDeviceRoot root;
    {
        tvr_LocalMailbox master(AGENTX_MASTER, 2048, 5);
        // Created before the session starts, because the session's Open is read from this mailbox.
        master.create();
        // Declared before the session and so destroyed after it: the session is given a pointer to
        // this object.
        ScalarAccess access(tvr_SnmpOID(u"1.3.6.1.4.1.32473.99.1"));
        tvr_SnmpSubAgent session(2000);
        session.setName(u"bench_agent");
        // This thread is busy in start and registerAccess, so the two answers have to come from
        // another one. The join comes before the loop so that this thread is then the sole reader
        // of master and the helper cannot take a Response.
        std::thread helper([&] { answerOpenAndRegister(master); });
        const int started = session.start(5);
        const int registered = started == 0 ? session.registerAccess(&access) : -1;
        helper.join();
        if (started != 0 || registered != 0) {
            state.SkipWithError("the session did not start");
            return;
        }
        tvr_LocalMailbox toSession("bench_agent");
        toSession.open();
        agentx::Pdu get;
        get.header.type = agentx::PduType::Get;
        get.header.sessionId = 42;
        get.ranges.push_back({agentx::Oid{{1, 3, 6, 1, 4, 1, 32473, 99, 1, 1, 0}, false}, {}});
        std::vector<std::uint8_t> bytes, record(2048);
        std::vector<double> micros;
        for (auto _ : state) {
            ++get.header.packetId;
            bytes.clear();
            agentx::encode(get, bytes);
            // The clock starts after the encoding: median_us covers write, sub-agent and read,
            // while the benchmark's own time includes encoding the Get.
            const auto begin = std::chrono::steady_clock::now();
            toSession.write(bytes.data(), static_cast<int>(bytes.size()));
            int n = 0;
            if (master.read(record.data(), 2048, &n, 5000) != tvr_IPC::SUCCESS) {
                state.SkipWithError("no Response");
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        }
        if (!micros.empty()) {
            // Puts just the middle element in its sorted place, which is cheaper than a full sort.
            // With an even count it is the upper middle: of 4 samples, index 2.
            std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2), micros.end());
            state.counters["median_us"] = micros[micros.size() / 2];
        }
        toSession.close();
        // The session's destructor closes it; the master mailbox goes last.
    }
    tvr::plat::testing::stopPlatformServer();
}
// Most of a round trip is waiting for other threads, which the CPU time of this one would not
// show.
BENCHMARK(BM_GetRoundTripThroughMailboxes)->UseRealTime();

}  // namespace

TVR_BENCHMARK_MAIN()
