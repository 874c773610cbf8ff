// The laser driver through the device host on the simulated laser engine:
// Code 39 lines at a fixed rate in real time (BM_FixedRate*/RATE: lines
// delivered, decoded and dropped per run, with the compact and with the
// main decoder); label records per second while wand emulation streams in
// fast pace, the engine outrunning the reader (each line is a read of its
// own, so every decoded line gives a record), beside the lines the engine
// delivered meanwhile; and trigger pull to label at a reader in this
// process with the engine sweeping 100 times a second.
//
// Fixed rate, measured on the 8-core development machine (16 Dec, two
// seconds a run, 2000 lines a second set, about 3900 delivered a run):
// every line the DMA took is now decoded or counted as dropped by the
// driver (taken = queued + dropped, decoded = queued, checked with counts
// at each step). At a load average of 4.7 to 6: the compact decoder
// dropped 0, 0, 0 and 2 lines (1992 to 1995 decoded/s), the main decoder
// 0, 3, 4 and 17; at 10 to 11, 1 to 20 a run (1850 to 1990 decoded/s); at
// 11.4 to 13.5, 7 to 59 (the engine delivering 1650 to 1910 sweeps/s); at
// 12 to 20 the engine often falls further behind (1450 to 1750 sweeps/s)
// and runs drop 21 to 192. The drops follow the late sweeps
// (late_sweeps: sweeps more than 2 ms behind their time, made up at
// once): their lines come in a burst, as lines pile up in the DMA buffer
// while the driver's threads are held off the processor, and the driver's
// queue of 10 lines holds 5 ms of them. Nearly all drops came while the
// decode thread had been woken for a line and was not yet running; few
// while it waited for a free record (the reader behind) or decoded.
// Host processor time per line 230 to 330 us at a load of 5 to 11.
//
// 17 Dec, ten runs of each (both decoders) at a load of 10 to 21, other
// builds on the machine: on CPUs 6,7 at the host's normal scheduling 1 to
// 3 runs in 10 dropped none, the others 1 to 48; on all eight 2 to 4 in
// 10. A scheduler trace (perf sched, drop markers) showed each burst: a
// thread of the road (FPGA interrupt, state, decode) held off its
// processor 3 to 15 ms by another program's busy thread (a compiler, a
// linker, the sandbox agent's worker at nice -10, a kernel thread), often
// with the other processor idle, then the state thread queueing 20 lines
// or more from the DMA buffer within 0.1 ms. With TVR_HOST_REALTIME=1
// (the road real-time, and the readers: below) 7 and 9 runs in 10
// dropped none on CPUs 6,7 (late_sweeps median 26 against 101 to 219), 5
// and 7 in 10 on all eight; what is left came with wake-ups of several
// milliseconds even for real-time threads (an idle virtual processor
// woken late). Real time costs 345 to 368 us of host time a line against
// 211 to 231 on two processors, 856 to 864 against 222 to 255 on eight.
// With only the driver's threads real-time the readers, at the normal
// policy, were held off in turn: the 10 records filled, the decode thread
// waited for a free one, and runs dropped as many lines as before.
// Trigger pull to label: median 38 ms in every case (90th percentile
// 40 to 44 ms).
//
// Found with this bench and mended: about 14 lines a run reached the
// decoder cut (a DMA-FIFO interrupt handled after the next buffer was
// armed took the arming's 0xFFFF as an empty line, so that buffer's first
// line lost two widths), and up to 22 whole lines a run were let go
// unqueued and uncounted when a wand buffer's end interrupt was handled
// before the interrupts of its last lines.
//
// Found earlier with this bench and mended: wand emulation queued one line per
// DMA-FIFO interrupt; lines close together raise one interrupt, so about
// one line a buffer was lost when the buffer was finished (20 of 1000 at
// 500 lines/s, 1 in 20 at 2000). Every whole line written is queued now.
//
// Fast pace (16 Dec, load 9): compact decoder 9000 records/s (engine 14500
// lines/s), main decoder 12300 (15200), two readers 13200 (17200); host
// processor time 107 to 125 us and 5.4 to 5.5 thread wake-ups per line.
// Earlier (load 11 to 12): compact 3600 to 7300 records/s, main 2400 to
// 7700; at a load of 27 to 30: compact 700 to 1750, main 770 to 2000.
// Trigger pull to label (real-time sweeps): 38 ms mean. 17 Dec, CPUs 6,7,
// load 15 to 19: compact 8,700, main 12,300, two readers 10,900 records/s;
// with TVR_HOST_REALTIME=1, 5,000, 4,800 and 6,500 (the moves between
// processors of real-time threads cost more than the drops they save).
//
// Where the time goes: each wake-up costs tens of microseconds of kernel
// time on this machine. Per line: the sim and the FPGA interrupt thread
// one each (in fast pace the sweep's start of scan and its line come with
// one interrupt when the DMA already runs), the state thread one, the
// decode thread and the device host's read serving about 0.7 each, the
// good-read beep thread about 0.6. With one reader each record is a round
// trip between two processes; in fast pace the reader falls behind first
// and the lines the decode thread cannot queue meanwhile are dropped
// (counted), hence fewer records than lines there.
#include "bench_main.h"
#include "HdiLabelRecord.h"
#include "TVREventLog.h"
#include "TvrHdi.h"
#include "scanline_bench.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvr::hdi;
using Bytes = std::vector<std::uint8_t>;

std::string Bin(const char* tool) { return std::string(TVR_BENCH_BUILD_DIR) + "/bin/" + tool; }

int Tool(const char* tool, const std::vector<std::string>& args) {
    tvr::plat::testing::PeerProcess p(Bin(tool), args, {std::string("TVR_INSTALL_DIR=") + TVR_BENCH_BUILD_DIR});
    return p.started() ? p.wait(20000) : -1;
}

std::uint64_t Counter(const char* name) {
    const auto text = tvr::sim::hw::HardwareClient::counters();
    if (!text) return 0;
    std::istringstream in(*text);
    const std::string prefix = std::string(name) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Processor time the device host has used so far (all its threads), in
// microseconds: the drivers' cost per line, which a loaded machine changes
// far less than it changes the rates.
double HostCpuMicroseconds() {
    const int pid = tvr::plat::deviceHostPid();
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Voluntary context switches of all the device host's threads so far: each
// is a thread going to sleep until another wakes it, so their count per
// line is the number of hand-offs a line costs, whatever the load.
double HostWakeUps() {
    const int pid = tvr::plat::deviceHostPid();
    if (pid <= 0) return 0;
    double total = 0;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtod(line.c_str() + 24, nullptr);
    }
    return total;
}

// The bench's reads stand for a scanning application that raises its
// reading threads above the normal priority (not above the decode thread,
// 121). Their device priority goes with their calls into the driver; with
// TVR_HOST_REALTIME set, this process carries it onto the host's scheduler
// as the device host does, so that the reads are not what falls behind
// when other programs load the processors.
constexpr int kReaderPriority = 130;

class ReaderPriority {
public:
    ReaderPriority() : own_(tvr::plat::currentThreadPriority()) {
        static const bool carried = [] {
            const char* rt = std::getenv("TVR_HOST_REALTIME");
            return rt != nullptr && *rt != 0 && std::string(rt) != "0" && tvr::plat::setHostRealTimePriorities(true);
        }();
        (void)carried;
        tvr::plat::setCurrentThreadPriority(kReaderPriority);
    }
    ~ReaderPriority() { tvr::plat::setCurrentThreadPriority(own_); }
    ReaderPriority(const ReaderPriority&) = delete;
    ReaderPriority& operator=(const ReaderPriority&) = delete;

private:
    int own_;
};

// A device root with the laser engine showing a Code 39 line, LDD1:
// enabled with the given port and engine mode.
class Laser {
public:
    // rate: sweeps per second in real time (0: one sweep every 10 ms).
    Laser(bool compact, const char* pace, std::uint32_t port, std::uint32_t mode, int rate = 0) {
        ::setenv("TVR_INSTALL_DIR", TVR_BENCH_BUILD_DIR, 1);
        tvr::plat::testing::useShortServerGrace();
        ok_ = Tool("regtool", {"import", std::string(TVR_BENCH_BUILD_DIR) + "/rom/KVZ.REG"}) == 0 &&
              Tool("simctl", {"init", "laser"}) == 0 && Tool("simctl", {"pace", pace}) == 0;
        if (compact)
            ok_ = ok_ && Tool("regtool", {"set", "HKEY_LOCAL_MACHINE\\Software\\Travenor\\Decodes", "Selection",
                                          "dword", "3"}) == 0;
        ok_ = ok_ && tvr::sim::hw::HardwareClient::set(tvr::sim::hw::kLaserPeriod, "10");
        if (rate > 0)
            ok_ = ok_ && tvr::sim::hw::HardwareClient::set(tvr::sim::hw::kLaserRate, std::to_string(rate));
        const auto symbol = scanline::ZintEncode(BARCODE_CODE39, "BENCH39");
        ok_ = ok_ && symbol.has_value();
        if (ok_) {
            scanline::LineOptions o;
            const auto line = scanline::MakeLine(symbol->runs, o);
            const std::string path = (tvr::sim::simDir() / "bench.widths").string();
            std::ofstream out(path);
            for (std::size_t i = 0; i < line.size(); ++i) out << (i ? " " : "") << line[i];
            out << '\n';
            out.close();
            ok_ = Tool("simctl", {"laser", "show", path, "1"}) == 0;
        }
        activation_ = ActivateDevice(u"Drivers\\Travenor\\LDD", 0);
        h_ = CreateFileW(u"LDD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ok_ = ok_ && activation_ && h_ != INVALID_HANDLE_VALUE;
        Bytes info(scm_port_info::kSize, 0), result(4);
        PutU32(info.data() + scm_port_info::kEnable, 1);
        PutU32(info.data() + scm_port_info::kPort, port);
        PutU32(info.data() + scm_port_info::kDeviceType, mode);
        ok_ = ok_ && Io(TVR_HDI_SET_ENABLE, info, result) && GetU32(result.data()) == 0;
    }
    ~Laser() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        if (activation_) DeactivateDevice(activation_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        tvr::plat::testing::stopPlatformServer();
    }
    bool ok() const { return ok_; }
    bool Io(DWORD code, const Bytes& in, Bytes& out) {
        DWORD n = 0;
        return DeviceIoControl(h_, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                               static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                               static_cast<DWORD>(out.size()), &n, nullptr) != FALSE;
    }
    HANDLE handle() const { return h_; }

private:
    tvr::plat::testing::ScopedDeviceRoot root_;
    bool ok_ = false;
    HANDLE activation_ = nullptr;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Records read per second over one second of wand streaming in fast pace,
// with the lines the engine delivered in the same time. Each record costs
// the reader a round trip to the device host; with two readers (two reads
// in flight on the handle) the round trips overlap, and the rate shows what
// the driver decodes when the reader is not what holds it back.
void LinesDecodedPerSecond(benchmark::State& state, bool compact, int readers) {
    Laser laser(compact, "fast", 1, 14);
    if (!laser.ok()) {
        state.SkipWithError("laser not up");
        return;
    }
    std::uint64_t records = 0, delivered = 0;
    double seconds = 0, hostCpu = 0, wakeUps = 0;
    for (auto _ : state) {
        const double cpuBefore = HostCpuMicroseconds();
        const double wakeUpsBefore = HostWakeUps();
        const std::uint64_t before = Counter("lines delivered");
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::uint64_t> n{0};
        const auto read = [&] {
            const ReaderPriority priority;
            Bytes buffer(kPoolBufferBytes);
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
                DWORD got = 0;
                if (ReadFile(laser.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got)
                    ++n;
            }
        };
        std::vector<std::thread> others;
        for (int i = 1; i < readers; ++i) others.emplace_back(read);
        read();
        for (auto& t : others) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        records += n;
        delivered += Counter("lines delivered") - before;
        hostCpu += HostCpuMicroseconds() - cpuBefore;
        wakeUps += HostWakeUps() - wakeUpsBefore;
    }
    state.counters["records_per_s"] = static_cast<double>(records) / seconds;
    state.counters["engine_lines_per_s"] = static_cast<double>(delivered) / seconds;
    // The device host's processor time per line the engine delivered
    // (sim, interrupt, state and decode threads and the reads together).
    if (delivered > 0) {
        state.counters["host_cpu_us_per_line"] = hostCpu / static_cast<double>(delivered);
        state.counters["host_wakeups_per_line"] = wakeUps / static_cast<double>(delivered);
    }
}
void BM_LinesDecodedPerSecondCompact(benchmark::State& state) { LinesDecodedPerSecond(state, true, 1); }
void BM_LinesDecodedPerSecondMain(benchmark::State& state) { LinesDecodedPerSecond(state, false, 1); }
void BM_LinesDecodedPerSecondCompactTwoReaders(benchmark::State& state) { LinesDecodedPerSecond(state, true, 2); }
BENCHMARK(BM_LinesDecodedPerSecondCompact)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesDecodedPerSecondMain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesDecodedPerSecondCompactTwoReaders)->Iterations(3)->Unit(benchmark::kMillisecond);

// With TVR_LASER_BENCH_TRACE set, the driver's state records are let through
// the event log and read beside the run: the lines the driver dropped (its
// own count, from its "dropped, N so far" records) and the other records
// kept for a look (TVR_LASER_BENCH_TRACE=all prints them). The records cost
// the driver time, so the rates of such a run are not the bench's.
class DriverLog {
public:
    DriverLog() : on_(std::getenv("TVR_LASER_BENCH_TRACE") != nullptr) {
        if (!on_) return;
        EvtLogFilterPair pairs[] = {{0x3F3, 0xF}};
        DWORD codes[1] = {0};
        TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 0xC, codes, 0);
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) == EVTLOG_I_NO_RECORD) break;
        }
        thread_ = std::thread([this] {
            const bool all = std::string(std::getenv("TVR_LASER_BENCH_TRACE")) == "all";
            while (!stop_) {
                EvtLogReadRecord r{};
                const DWORD status = TVRGetEvent(&r, &cursor_);
                if (status == EVTLOG_I_NO_RECORD) {
                    Sleep(1);
                    continue;
                }
                if (status == EVTLOG_W_OVERRUN) ++overruns_;
                if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
                const std::string text(reinterpret_cast<const char*>(r.payload + 12));
                if (all) std::fprintf(stderr, "%u %s\n", static_cast<unsigned>(GetU32(r.payload)), text.c_str());
                if (const auto at = text.find(" dropped, "); text.rfind("LDD: scan line", 0) == 0 && at != std::string::npos)
                    dropped_ = std::max<std::uint64_t>(dropped_, std::strtoull(text.c_str() + at + 10, nullptr, 10));
            }
        });
    }
    ~DriverLog() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool on() const { return on_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t overruns() const { return overruns_; }

private:
    bool on_;
    LONG cursor_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> dropped_{0}, overruns_{0};
    std::thread thread_;
};

// Lines at a fixed rate: the engine sweeps the Code 39 symbol `rate` times
// a second in real time (it does not wait for the driver) for two seconds
// of wand streaming, two reads in flight. The sweeps then stop, the lines
// still in the driver are read, and every line is accounted for: swept,
// taken by the DMA, decoded (a record each, every line being a read of its
// own). Lines the DMA did not take found no buffer armed; lines taken and
// not decoded were dropped by the driver (its line queue full) or not read.
void FixedRate(benchmark::State& state, bool compact) {
    using tvr::sim::hw::HardwareClient;
    const int rate = static_cast<int>(state.range(0));
    Laser laser(compact, "step", 1, 14, rate);
    DriverLog log;
    if (!laser.ok()) {
        state.SkipWithError("laser not up");
        return;
    }
    std::uint64_t swept = 0, taken = 0, decoded = 0, late = 0;
    double seconds = 0, hostCpu = 0;
    for (auto _ : state) {
        const std::uint64_t sweptBefore = Counter("laser sweeps"), takenBefore = Counter("lines delivered");
        const std::uint64_t lateBefore = Counter("late laser sweeps");
        const double cpuBefore = HostCpuMicroseconds();
        std::atomic<std::uint64_t> n{0};
        std::atomic<bool> done{false};
        std::atomic<int> reading{2};
        const auto read = [&] {
            const ReaderPriority priority;
            Bytes buffer(kPoolBufferBytes);
            while (!done) {
                DWORD got = 0;
                if (ReadFile(laser.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                    got && !done)
                    ++n;
            }
            --reading;
        };
        std::thread a(read), b(read);
        Sleep(100);  // both reads waiting
        const auto start = std::chrono::steady_clock::now();
        HardwareClient::set(tvr::sim::hw::kPace, "realtime");
        Sleep(2000);
        HardwareClient::set(tvr::sim::hw::kPace, "step");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Sleep(500);  // the lines in the driver are read
        const std::uint64_t records = n;
        const std::uint64_t s = Counter("laser sweeps") - sweptBefore, t = Counter("lines delivered") - takenBefore;
        late += Counter("late laser sweeps") - lateBefore;
        hostCpu += HostCpuMicroseconds() - cpuBefore;
        done = true;
        for (int i = 0; i < 500 && reading > 0; ++i) {  // lines that end the reads still waiting
            HardwareClient::step(1);
            Sleep(10);
        }
        a.join();
        b.join();
        swept += s;
        taken += t;
        decoded += records;
    }
    state.counters["delivered_per_s"] = static_cast<double>(swept) / seconds;
    state.counters["decoded_per_s"] = static_cast<double>(decoded) / seconds;
    state.counters["not_taken"] = static_cast<double>(swept - std::min(swept, taken));
    state.counters["dropped"] = static_cast<double>(taken - std::min(taken, decoded));
    // Sweeps the engine made up more than 2 ms late, its own thread
    // having been held off the processor: they come in bursts, the lines of
    // several sweeps within a few microseconds, as lines pile up in the DMA
    // buffer while the driver's threads are held off.
    state.counters["late_sweeps"] = static_cast<double>(late);
    if (log.on()) {
        state.counters["driver_dropped"] = static_cast<double>(log.dropped());
        state.counters["log_overruns"] = static_cast<double>(log.overruns());
    }
    if (swept > 0) state.counters["host_cpu_us_per_line"] = hostCpu / static_cast<double>(swept);
}
void BM_FixedRateCompact(benchmark::State& state) { FixedRate(state, true); }
void BM_FixedRateMain(benchmark::State& state) { FixedRate(state, false); }
BENCHMARK(BM_FixedRateCompact)->Arg(1000)->Arg(2000)->Arg(2500)->Arg(3000)->Arg(4000)->Arg(6000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedRateMain)->Arg(1000)->Arg(2000)->Arg(2500)->Arg(3000)->Arg(4000)->Arg(6000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A software pull to the label at the reader, the engine sweeping every
// 10 ms in real time (the read starts its DMA at the third start of scan).
void BM_TriggerPullToLabel(benchmark::State& state) {
    Laser laser(true, "realtime", 1, 10);
    if (!laser.ok()) {
        state.SkipWithError("laser not up");
        return;
    }
    Bytes none, buffer(kPoolBufferBytes);
    std::vector<double> ms;
    const ReaderPriority priority;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        laser.Io(TVR_HDI_SOFT_TRIGGER_ON, {}, none);
        DWORD n = 0;
        if (!ReadFile(laser.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) {
            state.SkipWithError("no label");
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
        laser.Io(TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
        Sleep(30);  // back in IDLE
    }
    // The target is on the median; the time shown is the mean.
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_TriggerPullToLabel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

TVR_BENCHMARK_MAIN()
