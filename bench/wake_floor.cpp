// Cross-process wake-ups against the machine's floor. In one run and for
// each placement (both ends on one processor, on two, unpinned; and two
// processors shared with a third process that spins), measures the round
// trip of one byte over a pipe pair and of a futex word in shared memory
// between two processes, then the platform's own hand-offs: a 1480-byte
// mailbox round trip, an event set-to-wake round trip (two hops) and a
// registry get of a DWORD (one request to the platform server and its
// answer), with the server's transport alone (a socket pair and epoll)
// beside them, and how often the server had run on the client's processor
// (the synchronous hand-off a pipe gets). Each platform figure is printed
// as its median over the floor, the smaller of the pipe's and the futex's
// medians in the same placement.
//
// The benchmark sets its own affinity (sched_setaffinity) before it starts
// the peers and the platform server, which inherit it. Peers are this
// program again (--peer ...), forked for the floor and started as a program
// of the install for the platform paths.
#include "bench_main.h"
#include "tvr_IPC.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBound = 10000;
constexpr int kMessage = 1480;
constexpr const char* kBack = "wake_master";
constexpr const char* kForth = "wake_session";

// ---- placements ----------------------------------------------------------------

enum Placement { kOne, kTwo, kFree, kTwoLoaded, kPlacements };
const char* const kPlacementNames[] = {"one processor", "two processors", "unpinned", "two + spinner"};

cpu_set_t g_initial;  // the affinity the program started with

std::vector<int> allowedCpus() {
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &g_initial)) cpus.push_back(c);
    return cpus;
}

// Sets this process's affinity for a placement (children inherit it).
bool place(Placement p) {
    const std::vector<int> cpus = allowedCpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (p == kFree) {
        set = g_initial;
    } else {
        const std::size_t want = p == kOne ? 1 : 2;
        if (cpus.size() < want) return false;
        for (std::size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &set);
    }
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// A third process spinning on the placement's processors while it lives.
class Spinner {
public:
    explicit Spinner(bool on) {
        if (!on) return;
        pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
        pid_ = pid;
    }
    ~Spinner() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    pid_t pid_ = -1;
};

// ---- results -------------------------------------------------------------------

struct Figures {
    double pipe = 0, futex = 0;
    std::map<std::string, double> platform;
    double serverShare = -1;  // of registry gets after which the server had run on the client's processor
};
Figures g_figures[kPlacements];

double floorOf(Placement p) {
    const Figures& f = g_figures[p];
    if (f.pipe > 0 && f.futex > 0) return std::min(f.pipe, f.futex);
    return std::max(f.pipe, f.futex);
}

double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one round trip per iteration; records the median (µs) and, for a
// platform path, its ratio to the floor of the placement.
template <typename Trip>
double timeTrips(benchmark::State& state, Trip&& trip) {
    std::vector<double> trips;
    trips.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!trip()) {
            state.SkipWithError("no answer");
            break;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double m = median(trips);
    state.counters["median_us"] = m;
    return m;
}

void notePlatform(benchmark::State& state, Placement p, const char* what, double m) {
    if (m <= 0) return;
    g_figures[p].platform[what] = m;
    if (floorOf(p) > 0) state.counters["x_floor"] = m / floorOf(p);
}

// ---- the floor: pipe and futex between two forked processes --------------------

void PipeRoundTrip(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    int ping[2], pong[2];
    if (::pipe(ping) != 0 || ::pipe(pong) != 0) return state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        while (::read(ping[0], &c, 1) == 1 && c != 'q') (void)!::write(pong[1], &c, 1);
        ::_exit(0);
    }
    const double m = timeTrips(state, [&] {
        char c = 'p';
        return ::write(ping[1], &c, 1) == 1 && ::read(pong[0], &c, 1) == 1;
    });
    const char q = 'q';
    (void)!::write(ping[1], &q, 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ping[0], ping[1], pong[0], pong[1]}) ::close(fd);
    g_figures[p].pipe = m;
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// Waits until *word is `want`, sleeping on the futex.
void futexAwait(std::atomic<std::uint32_t>* word, std::uint32_t want) {
    for (std::uint32_t v = word->load(); v != want; v = word->load()) futex(word, FUTEX_WAIT, v);
}

void FutexRoundTrip(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    void* mem = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return state.SkipWithError("mmap");
    auto* word = new (mem) std::atomic<std::uint32_t>(0);
    // Odd values are pings, the next even value their answer; 0xFFFFFFFF stops.
    const pid_t child = ::fork();
    if (child == 0) {
        for (std::uint32_t seen = 0;;) {
            std::uint32_t v;
            while ((v = word->load()) == seen) futex(word, FUTEX_WAIT, v);
            if (v == 0xFFFFFFFFu) ::_exit(0);
            seen = v + 1;
            word->store(seen);
            futex(word, FUTEX_WAKE, 1);
        }
    }
    std::uint32_t n = 0;
    const double m = timeTrips(state, [&] {
        word->store(++n);
        futex(word, FUTEX_WAKE, 1);
        futexAwait(word, ++n);
        return true;
    });
    word->store(0xFFFFFFFFu);
    futex(word, FUTEX_WAKE, 1);
    ::waitpid(child, nullptr, 0);
    ::munmap(mem, 4096);
    g_figures[p].futex = m;
}

// The platform server's transport alone: a 64-byte message and its echo
// over a SOCK_SEQPACKET pair, the echoing process waiting in epoll_wait as
// the server does. Beside the floor it shows whether this hand-off keeps
// the synchronous wake-up of a pipe; beside the registry get, what the
// server's own work adds.
constexpr const char* kTransport = "socket + epoll (transport)";

void SocketEpollRoundTrip(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("socketpair");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = pair[1];
        ::epoll_ctl(ep, EPOLL_CTL_ADD, pair[1], &ev);
        char buf[256];
        for (;;) {
            epoll_event got[4];
            if (::epoll_wait(ep, got, 4, -1) < 0) continue;
            const ssize_t n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) ::_exit(0);
            if (::send(pair[1], buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) ::_exit(1);
        }
    }
    ::close(pair[1]);
    char msg[64] = {};
    const double m = timeTrips(state, [&] {
        char in[256];
        return ::send(pair[0], msg, sizeof msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof msg) &&
               ::recv(pair[0], in, sizeof in, 0) == static_cast<ssize_t>(sizeof msg);
    });
    ::close(pair[0]);
    ::waitpid(child, nullptr, 0);
    notePlatform(state, p, kTransport, m);
}

// ---- platform paths -------------------------------------------------------------

// A peer started as a program of the install, ended by the destructor.
class Peer {
public:
    explicit Peer(const char16_t* mode) {
        std::u16string args = std::u16string(u"--peer ") + mode;
        ok_ = CreateProcessW(u"wake_floor", args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                             &pi_) != FALSE;
    }
    ~Peer() {
        if (!ok_) return;
        if (WaitForSingleObject(pi_.hProcess, kBound) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return ok_; }

private:
    PROCESS_INFORMATION pi_{};
    bool ok_ = false;
};

bool writeAll(tvr_LocalMailbox& box, const unsigned char* data, int length) {
    const auto end = Clock::now() + std::chrono::milliseconds(kBound);
    for (;;) {
        const auto status = box.write(data, length);
        if (status == tvr_IPC::SUCCESS) return true;
        if (status != tvr_IPC::FULL || Clock::now() > end) return false;
        std::this_thread::yield();
    }
}

// Echoes every mailbox message until a one-byte one.
int runMailboxPeer() {
    tvr_LocalMailbox forth(kForth, 1500, 1);
    tvr_LocalMailbox back(kBack);
    if (forth.create() != tvr_IPC::SUCCESS || back.open() != tvr_IPC::SUCCESS) return 2;
    std::vector<unsigned char> buffer(5120);
    const unsigned char ready = 'r';
    if (!writeAll(back, &ready, 1)) return 3;
    for (;;) {
        int got = 0;
        if (forth.read(buffer.data(), static_cast<int>(buffer.size()), &got, kBound) != tvr_IPC::SUCCESS) return 4;
        if (got == 1) return 0;
        if (!writeAll(back, buffer.data(), got)) return 5;
    }
}

// Answers each set of "wake_ping" with a set of "wake_pong"; "wake_stop" ends it.
int runEventPeer() {
    HANDLE in[2] = {OpenEventW(EVENT_ALL_ACCESS, FALSE, u"wake_stop"), OpenEventW(EVENT_ALL_ACCESS, FALSE, u"wake_ping")};
    HANDLE out = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"wake_pong");
    if (in[0] == nullptr || in[1] == nullptr || out == nullptr) return 2;
    SetEvent(out);
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, in, FALSE, kBound);
        if (r != WAIT_OBJECT_0 + 1) return r == WAIT_OBJECT_0 ? 0 : 3;
        SetEvent(out);
    }
}

void MailboxRoundTrip1480(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    tvr::plat::testing::ScopedDeviceRoot root;
    double m = 0;
    try {
        tvr_LocalMailbox back(kBack);
        tvr_LocalMailbox forth(kForth);
        if (back.create() != tvr_IPC::SUCCESS) return state.SkipWithError("mailbox");
        Peer peer(u"mailbox");
        unsigned char ready = 0;
        int got = 0;
        if (!peer.ok() || back.read(&ready, 1, &got, kBound) != tvr_IPC::SUCCESS || forth.open() != tvr_IPC::SUCCESS)
            return state.SkipWithError("peer did not start");
        std::vector<unsigned char> out(kMessage, 0x5A), in(5120);
        m = timeTrips(state, [&] {
            int n = 0;
            return forth.write(out.data(), kMessage) == tvr_IPC::SUCCESS &&
                   back.read(in.data(), static_cast<int>(in.size()), &n, kBound) == tvr_IPC::SUCCESS && n == kMessage;
        });
        const unsigned char stop = 's';
        writeAll(forth, &stop, 1);
    } catch (const tvr::plat::StructuredException& e) {
        state.SkipWithError(e.what());
    }
    tvr::plat::testing::stopPlatformServer();
    notePlatform(state, p, "mailbox round trip", m);
}

void EventRoundTrip(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    tvr::plat::testing::ScopedDeviceRoot root;
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, u"wake_stop");
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"wake_ping");
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"wake_pong");
    double m = 0;
    {
        Peer peer(u"event");
        if (!peer.ok() || WaitForSingleObject(pong, kBound) != WAIT_OBJECT_0) {
            state.SkipWithError("peer did not start");
        } else {
            m = timeTrips(state, [&] { return SetEvent(ping) && WaitForSingleObject(pong, kBound) == WAIT_OBJECT_0; });
        }
        SetEvent(stop);
    }
    for (HANDLE h : {stop, ping, pong}) CloseHandle(h);
    tvr::plat::testing::stopPlatformServer();
    notePlatform(state, p, "event set-to-wake (2 hops)", m);
}

// The processor a process last ran on (field 39 of /proc/<pid>/stat), or -1.
int lastProcessor(std::uint32_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char buf[1024] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* q = std::strrchr(buf, ')');
    if (n == 0 || q == nullptr) return -1;
    int field = 2;  // the one the ')' ends
    for (++q; *q != 0 && field < 39; ++q)
        if (*q == ' ') ++field;
    int cpu = -1;
    return std::sscanf(q, "%d", &cpu) == 1 ? cpu : -1;
}

// Share of 1000 gets (untimed) after which the server had last run on the
// processor the client runs on: near 1 when the request and the reply
// hand the processor over the way a pipe does, low when every hand-off
// wakes the other side on a processor of its own.
double serverOnClientsProcessor(HKEY key) {
    const std::uint32_t pid = tvr::plat::testing::platformServerInfo().pid;
    int same = 0, samples = 0;
    for (int i = 0; i < 1000; ++i) {
        DWORD v = 0, size = 4, type = 0;
        if (RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != 0) break;
        const int mine = ::sched_getcpu();
        const int server = lastProcessor(pid);
        if (server < 0) break;
        same += server == mine;
        ++samples;
    }
    return samples == 0 ? -1 : static_cast<double>(same) / samples;
}

void RegistryGetDword(benchmark::State& state) {
    const auto p = static_cast<Placement>(state.range(0));
    if (!place(p)) return state.SkipWithError("not enough processors");
    Spinner spin(p == kTwoLoaded);
    tvr::plat::testing::ScopedDeviceRoot root;
    HKEY key = nullptr;
    double m = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Wake", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != 0) {
        state.SkipWithError("registry");
    } else {
        const DWORD value = 42;
        RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        g_figures[p].serverShare = serverOnClientsProcessor(key);
        m = timeTrips(state, [&] {
            DWORD v = 0, size = 4, type = 0;
            return RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == 0 &&
                   v == 42;
        });
        RegCloseKey(key);
    }
    tvr::plat::testing::stopPlatformServer();
    notePlatform(state, p, "registry get", m);
}

void placements(benchmark::internal::Benchmark* b) {
    for (int p = 0; p < kPlacements; ++p) b->Arg(p);
    b->UseRealTime()->MinTime(0.5);
}

// The floor of every placement first: the platform figures divide by it.
BENCHMARK(PipeRoundTrip)->Apply(placements);
BENCHMARK(FutexRoundTrip)->Apply(placements);
BENCHMARK(SocketEpollRoundTrip)->Apply(placements);
BENCHMARK(MailboxRoundTrip1480)->Apply(placements);
BENCHMARK(EventRoundTrip)->Apply(placements);
BENCHMARK(RegistryGetDword)->Apply(placements);

void printSummary() {
    std::printf("\nmedian round trips (us) and ratio to the floor, per placement\n");
    std::printf("%-28s", "");
    for (int p = 0; p < kPlacements; ++p) std::printf(" %18s", kPlacementNames[p]);
    std::printf("\n%-28s", "pipe");
    for (int p = 0; p < kPlacements; ++p) std::printf(" %18.2f", g_figures[p].pipe);
    std::printf("\n%-28s", "futex");
    for (int p = 0; p < kPlacements; ++p) std::printf(" %18.2f", g_figures[p].futex);
    for (const char* what : {kTransport, "mailbox round trip", "event set-to-wake (2 hops)", "registry get"}) {
        std::printf("\n%-28s", what);
        for (int p = 0; p < kPlacements; ++p) {
            const auto it = g_figures[p].platform.find(what);
            const double f = floorOf(static_cast<Placement>(p));
            if (it == g_figures[p].platform.end() || f <= 0) {
                std::printf(" %18s", "-");
                continue;
            }
            char cell[40];
            std::snprintf(cell, sizeof cell, "%.2f (%.1fx)", it->second, it->second / f);
            std::printf(" %18s", cell);
        }
    }
    std::printf("\n%-28s", "  server on client's cpu");
    for (int p = 0; p < kPlacements; ++p) {
        if (g_figures[p].serverShare < 0) {
            std::printf(" %18s", "-");
            continue;
        }
        char cell[40];
        std::snprintf(cell, sizeof cell, "%.0f%%", g_figures[p].serverShare * 100);
        std::printf(" %18s", cell);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        try {
            return std::strcmp(argv[2], "mailbox") == 0 ? runMailboxPeer() : runEventPeer();
        } catch (const tvr::plat::StructuredException&) {
            return 6;
        }
    }
    ::sched_getaffinity(0, sizeof g_initial, &g_initial);
    tvr::plat::testing::useShortServerGrace();
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::sched_setaffinity(0, sizeof g_initial, &g_initial);
    printSummary();
    return 0;
}
