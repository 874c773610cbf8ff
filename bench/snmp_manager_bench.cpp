// The SNMP manager: one GET of sysUpTime.0 through tvr_SnmpTarget::sendAndWait
// beside net-snmp's snmp_synch_response against the same snmpd in the same
// run (ratio printed; net-snmp is linked into this benchmark only), the
// payload cipher on 1400-byte packets, and timer start and cancel.
//
// snmpd (package snmpd) is started by the benchmark on a free port of
// 127.0.0.1 with a configuration and state directory of its own, and ended
// by pid at the end; without it the exchange benchmarks are skipped.
#include "bench_main.h"
#include "ratio_reporter.h"
#include "netsnmp_get_bench.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpTarget.h"
#include "tvr_Timer.h"

#include "tvr/platform/testing/peer_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The agent of this run.
struct Agent {
    fs::path dir;
    int port = 0;
    std::unique_ptr<tvr::plat::testing::PeerProcess> process;

    Agent() {
        if (!fs::exists("/usr/sbin/snmpd")) return;
        char templ[] = "/tmp/tvr-snmp-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        dir = templ;
        const std::string conf = (dir / "snmpd.conf").string();
        if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fputs("rocommunity public 127.0.0.1\ndontLogTCPWrappersConnects yes\n", f);
            std::fclose(f);
        }
        {
            UDPProvider probe;
            port = probe.getLocalPort();
        }
        const std::string d = dir.string();
        process = std::make_unique<tvr::plat::testing::PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                                     "udp:127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d,
                                     "HOME=" + d});
        std::string banner;
        for (int i = 0; i < 5 && banner.find("NET-SNMP version") == std::string::npos; ++i) banner = process->line(10000);
        if (banner.find("NET-SNMP version") == std::string::npos) process.reset();
    }
    ~Agent() {
        if (process != nullptr) process->kill();
        if (!dir.empty()) fs::remove_all(dir);
    }
    bool up() const { return process != nullptr; }
};

Agent& agent() {
    static Agent a;
    return a;
}

std::unique_ptr<tvr_SnmpMsg> upTimeGet() {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_GET);
    auto msg = std::make_unique<tvr_SnmpMsg>(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2.1.1.3.0"));
    b->bindNull();
    msg->addVarBind(std::move(b));
    return msg;
}

void OursGet(benchmark::State& state) {
    if (!agent().up()) {
        state.SkipWithError("snmpd is not available");
        return;
    }
    tvr_SnmpTarget target(u"127.0.0.1", 0, agent().port);
    UDPProvider socket;
    const auto msg = upTimeGet();
    for (auto _ : state) {
        if (target.sendAndWait(*msg, socket.getSocket()) == nullptr) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

void NetSnmpGet(benchmark::State& state) {
    netsnmpbench::RunSessionGets(state, agent().up(), agent().port);
}

void Cipher1400(benchmark::State& state) {
    std::vector<BYTE> packet(1400);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<BYTE>(i * 7);
    const tvr_buffer key;
    for (auto _ : state) {
        tvr_CompressEncrypt::transformInPlace(packet.data(), static_cast<int>(packet.size()), key, 1);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1400);
}

void noop(void*) {}

void TimerStartCancel(benchmark::State& state) {
    tvr_Timer timer(tvr_Timer::ONE_SHOT, 3600000, noop, nullptr);
    for (auto _ : state) {
        timer.Start();
        timer.Cancel();
    }
}

BENCHMARK(OursGet)->UseRealTime();
BENCHMARK(NetSnmpGet)->UseRealTime();
BENCHMARK(Cipher1400);
BENCHMARK(TimerStartCancel);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvrbench::RatioReporter reporter({{"OursGet/real_time", "NetSnmpGet/real_time", "net-snmp/ours GET round trip"}},
                                     true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
