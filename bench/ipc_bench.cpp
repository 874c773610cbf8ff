// Local mailboxes between two processes, with AgentX-sized messages (1480
// bytes): the round trip of one message out and its echo back, and how many
// messages per second one writer gets through to a reading owner. The peer
// is this program again (--peer), started as a program of the install.
#include "bench_main.h"
#include "tvr_IPC.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kBound = 10000;
constexpr int kMessage = 1480;
// The master's mailbox has the default sizes, a sub-agent session's 1500 x 1.
constexpr const char* kBack = "bench_master";
constexpr const char* kForth = "bench_session";
constexpr int kStopLength = 1;
constexpr int kSyncLength = 2;

// Writes, waiting while the ring is full; false when it stays full or closed.
bool writeAll(tvr_LocalMailbox& box, const unsigned char* data, int length) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    for (;;) {
        const auto status = box.write(data, length);
        if (status == tvr_IPC::SUCCESS) return true;
        if (status != tvr_IPC::FULL || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
}

// The peer: owns the session mailbox, echoes each message to the master's
// mailbox (or, in count mode, answers a sync message with one of its own).
int runPeer(bool echo) {
    tvr_LocalMailbox forth(kForth, echo ? 1500 : 1024, echo ? 1 : 5);
    tvr_LocalMailbox back(kBack);
    if (forth.create() != tvr_IPC::SUCCESS || back.open() != tvr_IPC::SUCCESS) return 2;
    std::vector<unsigned char> buffer(5120);
    const unsigned char ready = 'r';
    if (!writeAll(back, &ready, 1)) return 3;
    for (;;) {
        int got = 0;
        if (forth.read(buffer.data(), static_cast<int>(buffer.size()), &got, kBound) != tvr_IPC::SUCCESS) return 4;
        if (got == kStopLength) return 0;
        if (echo && !writeAll(back, buffer.data(), got)) return 5;
        if (!echo && got == kSyncLength && !writeAll(back, buffer.data(), got)) return 5;
    }
}

// The bench's side of one peer: the master's mailbox and the session's.
class Pair {
public:
    explicit Pair(bool echo) : back_(kBack), forth_(kForth) {
        if (back_.create() != tvr_IPC::SUCCESS) return;
        std::u16string args = echo ? u"--peer echo" : u"--peer count";
        if (!CreateProcessW(u"ipc_bench", args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi_))
            return;
        unsigned char ready = 0;
        int got = 0;
        ok_ = back_.read(&ready, 1, &got, kBound) == tvr_IPC::SUCCESS && forth_.open() == tvr_IPC::SUCCESS;
    }
    ~Pair() {
        if (pi_.hProcess != nullptr) {
            const unsigned char stop = 's';
            if (ok_) writeAll(forth_, &stop, kStopLength);
            if (WaitForSingleObject(pi_.hProcess, kBound) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
    }
    bool ok() const { return ok_; }
    tvr_LocalMailbox& back() { return back_; }
    tvr_LocalMailbox& forth() { return forth_; }

private:
    tvr_LocalMailbox back_;
    tvr_LocalMailbox forth_;
    PROCESS_INFORMATION pi_{};
    bool ok_ = false;
};

std::vector<unsigned char> message() {
    std::vector<unsigned char> m(kMessage);
    for (int i = 0; i < kMessage; ++i) m[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 13);
    return m;
}

void MailboxRoundTrip1480(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    std::vector<double> trips;
    try {
        Pair pair(true);
        if (!pair.ok()) {
            state.SkipWithError("peer did not start");
            return;
        }
        const auto out = message();
        std::vector<unsigned char> in(5120);
        trips.reserve(1 << 20);
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            int got = 0;
            if (pair.forth().write(out.data(), kMessage) != tvr_IPC::SUCCESS ||
                pair.back().read(in.data(), static_cast<int>(in.size()), &got, kBound) != tvr_IPC::SUCCESS ||
                got != kMessage) {
                state.SkipWithError("no echo");
                break;
            }
            trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        if (std::memcmp(in.data(), out.data(), kMessage) != 0) state.SkipWithError("echo differs");
    } catch (const tvr::plat::StructuredException& e) {
        state.SkipWithError(e.what());
    }
    tvr::plat::testing::stopPlatformServer();
    if (trips.empty()) return;
    std::sort(trips.begin(), trips.end());
    state.counters["median_us"] = trips[trips.size() / 2];
    state.counters["p99_us"] = trips[trips.size() * 99 / 100];
}
BENCHMARK(MailboxRoundTrip1480)->UseRealTime()->MinTime(2.0);

// One writer streams 1480-byte messages into a default-sized mailbox whose
// owner reads them in another process; a sync message at the end waits
// until the owner has taken every one.
void MailboxMessagesPerSecond1480(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    try {
        Pair pair(false);
        if (!pair.ok()) {
            state.SkipWithError("peer did not start");
            return;
        }
        const auto out = message();
        for (auto _ : state) {
            if (!writeAll(pair.forth(), out.data(), kMessage)) {
                state.SkipWithError("stayed full");
                break;
            }
        }
        const unsigned char sync[kSyncLength] = {'y', 'y'};
        unsigned char answer[8];
        int got = 0;
        if (!writeAll(pair.forth(), sync, kSyncLength) ||
            pair.back().read(answer, sizeof answer, &got, kBound) != tvr_IPC::SUCCESS)
            state.SkipWithError("no sync");
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessage);
    } catch (const tvr::plat::StructuredException& e) {
        state.SkipWithError(e.what());
    }
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(MailboxMessagesPerSecond1480)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        try {
            return runPeer(std::strcmp(argv[2], "echo") == 0);
        } catch (const tvr::plat::StructuredException&) {
            return 6;
        }
    }
    tvr::plat::testing::useShortServerGrace();
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
