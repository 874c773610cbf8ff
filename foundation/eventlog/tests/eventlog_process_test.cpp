// The log across processes: writer processes with a concurrent reader, a
// crowd of processes starting at once, and the hook waking a reader.
#include "log_fixture.h"
#include "peer_text.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"

#include "tvr/platform/testing/peer_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvr::evtlog::test {
namespace {

// The evtlog_peer program as a peer process.
class Peer : public tvr::plat::testing::PeerProcess {
public:
    explicit Peer(std::vector<std::string> args) : PeerProcess(EVTLOG_PEER, std::move(args)) {}
};

struct NamedEvent {
    explicit NamedEvent(const char16_t* name) : handle(CreateEventW(nullptr, TRUE, FALSE, name)) {}
    ~NamedEvent() {
        if (handle != nullptr) CloseHandle(handle);
    }
    HANDLE handle;
};

struct Tally {
    std::uint64_t intact = 0, corrupt = 0, backwards = 0, gaps = 0, overruns = 0;
    std::map<unsigned, long> last;
};

class EventLogProcesses : public LogFixture {
protected:
    // The ring's slot count and write index, read from its mapping.
    static std::pair<DWORD, DWORD> ringIndex() {
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, EVTLOG_RING_MAPPING_NAME);
        if (m == nullptr) return {0, 0};
        const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
        std::pair<DWORD, DWORD> out{0, 0};
        if (view != nullptr) {
            std::memcpy(&out.first, static_cast<const char*>(view) + 4, 4);
            std::memcpy(&out.second, static_cast<const char*>(view) + 12, 4);
            UnmapViewOfFile(view);
        }
        CloseHandle(m);
        return out;
    }

    // Starts the writers, reads while they write and after they end. With
    // lapFirst the reader starts only once the writers are a whole ring
    // ahead of it, so that it is lapped however the processes are
    // scheduled (a reader running beside one writer at a time keeps up).
    Tally writeAndRead(unsigned writers, unsigned perWriter, bool lapFirst = false) {
        NamedEvent go(u"evtlog_test_go");
        std::vector<std::unique_ptr<Peer>> peers;
        for (unsigned w = 0; w < writers; ++w)
            peers.push_back(std::make_unique<Peer>(
                std::vector<std::string>{"write", std::to_string(w), std::to_string(perWriter), "evtlog_test_go"}));
        Tally t;
        std::map<unsigned, bool> gapAllowed;
        LONG cursor = -1;
        readAll(cursor);
        SetEvent(go.handle);
        const auto drain = [&] {
            for (;;) {
                EvtLogReadRecord r{};
                const DWORD status = TVRGetEvent(&r, &cursor);
                if (status == EVTLOG_I_NO_RECORD) return;
                if (status == EVTLOG_W_OVERRUN) {
                    ++t.overruns;
                    for (unsigned w = 0; w < writers; ++w) gapAllowed[w] = true;
                    continue;
                }
                const auto rec = status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && code(r) == kPeerCode
                                     ? parsePeerText(text(r))
                                     : std::nullopt;
                if (!rec) {
                    ++t.corrupt;
                    continue;
                }
                const auto it = t.last.find(rec->writer);
                const long previous = it == t.last.end() ? -1 : it->second;
                if (static_cast<long>(rec->seq) <= previous) ++t.backwards;
                else if (static_cast<long>(rec->seq) != previous + 1 && !gapAllowed[rec->writer]) ++t.gaps;
                gapAllowed[rec->writer] = false;
                t.last[rec->writer] = rec->seq;
                ++t.intact;
            }
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (lapFirst) {
            const auto start = static_cast<DWORD>(cursor);
            for (;;) {
                const auto [slots, written] = ringIndex();
                if (slots == 0 || written - start > slots || std::chrono::steady_clock::now() > end) break;
                std::this_thread::yield();
            }
        }
        for (;;) {
            drain();
            bool all = true;
            for (auto& p : peers) all = p->poll() && all;
            if (all || std::chrono::steady_clock::now() > end) break;
            std::this_thread::yield();
        }
        drain();
        for (auto& p : peers) {
            EXPECT_TRUE(p->waitExit(1000));
            EXPECT_EQ(p->exitCode(), 0);
        }
        return t;
    }
};

TEST_F(EventLogProcesses, WritersAndAConcurrentReaderWhileTheRingHoldsEverything) {
    const DWORD queueSize = 4u << 20;
    setRegistryValue(u"QueueSize", REG_DWORD, &queueSize, 4);
    load();
    const Tally t = writeAndRead(6, 3000);
    EXPECT_EQ(t.corrupt, 0u);
    EXPECT_EQ(t.backwards, 0u);
    EXPECT_EQ(t.gaps, 0u);
    EXPECT_EQ(t.overruns, 0u);
    EXPECT_EQ(t.intact, 6u * 3000u);
    for (unsigned w = 0; w < 6; ++w) EXPECT_EQ(t.last.at(w), 2999);
}

TEST_F(EventLogProcesses, WritersLapTheReaderWhoIsToldOfIt) {
    load();  // the default ring of 32768 bytes
    const Tally t = writeAndRead(4, 3000, true);
    SCOPED_TRACE("intact " + std::to_string(t.intact) + ", corrupt " + std::to_string(t.corrupt) + ", gaps " +
                 std::to_string(t.gaps) + ", overruns " + std::to_string(t.overruns));
    EXPECT_GT(t.overruns, 0u);
    EXPECT_EQ(t.backwards, 0u);
    // A writer process held up for a whole lap in mid-copy can spoil one
    // word of a newer record (see the ring); that must stay a rare event.
    EXPECT_LE(t.corrupt, t.intact / 100);
    EXPECT_LE(t.gaps, t.corrupt);
    EXPECT_GT(t.intact, 0u);
}

TEST_F(EventLogProcesses, ProcessesStartingTogetherShareOneRing) {
    const DWORD queueSize = 16384;
    setRegistryValue(u"QueueSize", REG_DWORD, &queueSize, 4);
    NamedEvent go(u"evtlog_test_go");
    NamedEvent finish(u"evtlog_test_finish");
    constexpr unsigned kPeers = 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (unsigned k = 0; k < kPeers; ++k)
        peers.push_back(std::make_unique<Peer>(
            std::vector<std::string>{"start", std::to_string(k), "evtlog_test_go", "evtlog_test_finish"}));
    SetEvent(go.handle);
    for (auto& p : peers) EXPECT_EQ(p->line(20000), "2048") << "every process sees the configured ring";
    load();  // opens what the peers made
    const auto records = readFromStart();
    SetEvent(finish.handle);
    unsigned started = 0;
    std::map<DWORD, int> seen;
    for (const auto& r : records) {
        if (r.type == EVTLOG_RECORD_MESSAGE && text(r) == "TVREventLog started\n") ++started;
        if (r.type == EVTLOG_RECORD_EVENT && code(r) == kPeerCode) {
            ++seen[le32(r.payload + 12)];
            EXPECT_EQ(le32(r.payload + 16), queueSize);
        }
    }
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(seen.size(), kPeers);
    for (auto& p : peers) {
        EXPECT_TRUE(p->waitExit(20000));
        EXPECT_EQ(p->exitCode(), 0);
    }
}

TEST_F(EventLogProcesses, HookWakesAReaderInAnotherProcess) {
    load();
    HANDLE hook = TVRHookEvents();
    ASSERT_NE(hook, nullptr);
    ResetEvent(hook);
    LONG cursor = -1;
    readAll(cursor);
    NamedEvent go(u"evtlog_test_go");
    SetEvent(go.handle);
    Peer writer({"write", "9", "1", "evtlog_test_go"});
    ASSERT_EQ(WaitForSingleObject(hook, 20000), WAIT_OBJECT_0);
    const auto got = readAll(cursor).records;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(parsePeerText(text(got[0]))->writer, 9u);
    EXPECT_TRUE(writer.waitExit(20000));
    TVRUnhookEvents();
}

// Writers killed in the middle of their appends leave records that are
// never finished. The log still reads through to its end: every record
// read is whole, every record of the writers that lived is there, and the
// losses are marked (EVTLOG_W_OVERRUN) instead of holding the rest back.
TEST_F(EventLogProcesses, WritersKilledInMidAppendLeaveALogThatReads) {
    const DWORD queueSize = 32u << 20;  // holds everything: no loss but the killed writers'
    setRegistryValue(u"QueueSize", REG_DWORD, &queueSize, 4);
    load();
    // Bounded runs (CI, the sanitizer build) start a fifth of the crowd.
    const char* mode = std::getenv("TVR_LONG_TESTS");
    const bool bounded = mode != nullptr && std::string(mode) == "bounded";
    const unsigned kWriters = bounded ? 60 : 300, kKilled = bounded ? 10 : 48;
    constexpr unsigned kPerWriter = 100, kPerVictim = 5000;
    auto isVictim = [&](unsigned w) { return w % (kWriters / kKilled) == 0 && w / (kWriters / kKilled) < kKilled; };
    NamedEvent go(u"evtlog_test_go");
    std::vector<std::unique_ptr<Peer>> peers;
    for (unsigned w = 0; w < kWriters; ++w)
        peers.push_back(std::make_unique<Peer>(std::vector<std::string>{
            "write", std::to_string(w), std::to_string(isVictim(w) ? kPerVictim : kPerWriter), "evtlog_test_go"}));

    std::map<unsigned, unsigned> count;
    std::map<unsigned, long> last;
    unsigned corrupt = 0, backwards = 0, overruns = 0;
    LONG cursor = -1;
    readAll(cursor);
    DWORD status = EVTLOG_I_NO_RECORD;
    const auto drain = [&] {
        for (int guard = 0; guard < 10000000; ++guard) {
            EvtLogReadRecord r{};
            status = TVRGetEvent(&r, &cursor);
            if (status == EVTLOG_I_NO_RECORD) return;
            if (status == EVTLOG_W_OVERRUN) ++overruns;
            if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT || code(r) != kPeerCode) continue;
            const auto rec = parsePeerText(text(r));
            if (!rec) {
                ++corrupt;
                continue;
            }
            const auto it = last.find(rec->writer);
            if (it != last.end() && static_cast<long>(rec->seq) <= it->second) ++backwards;
            last[rec->writer] = rec->seq;
            ++count[rec->writer];
        }
    };
    SetEvent(go.handle);
    // Each writer to be killed is killed once it is seen writing.
    std::vector<bool> killed(kWriters, false);
    unsigned left = kKilled;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (left > 0 && std::chrono::steady_clock::now() < until) {
        drain();
        for (unsigned w = 0; w < kWriters; ++w) {
            if (!isVictim(w) || killed[w]) continue;
            if (count[w] == 0 && !peers[w]->poll()) continue;
            peers[w]->kill();  // done already if it ended first
            killed[w] = true;
            --left;
        }
    }
    for (unsigned w = 0; w < kWriters; ++w) {
        if (isVictim(w)) continue;
        EXPECT_TRUE(peers[w]->waitExit(60000));
        EXPECT_EQ(peers[w]->exitCode(), 0);
    }
    // A writer killed before it began to fill its reservation holds the
    // reader for some seconds; every other loss is passed at once.
    const auto complete = [&] {
        for (unsigned w = 0; w < kWriters; ++w)
            if (!isVictim(w) && count[w] != kPerWriter) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        drain();
        if (complete()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);

    EXPECT_EQ(status, EVTLOG_I_NO_RECORD);
    EXPECT_EQ(corrupt, 0u);
    EXPECT_EQ(backwards, 0u);
    unsigned cut = 0, survivors = 0, survivorRecords = 0;
    for (unsigned w = 0; w < kWriters; ++w) {
        if (!isVictim(w)) {
            // Every record of a writer that lived is read, its last one too
            // (which it may finish just before it ends).
            EXPECT_EQ(count[w], kPerWriter) << "writer " << w << ", last read " << (last.count(w) ? last[w] : -1L);
            ++survivors;
            survivorRecords += count[w];
        } else if (count[w] < kPerVictim) {
            ++cut;
        }
    }
    EXPECT_EQ(survivorRecords, survivors * kPerWriter);
    EXPECT_GT(cut, 0u);  // writers did die in mid-log
    // The reader is at the end of the log: what is appended now is read next.
    TVRLogString(kPeerCode, "%s", peerText(kWriters, 0).c_str());
    EvtLogReadRecord r{};
    ASSERT_EQ(TVRGetEvent(&r, &cursor), EVTLOG_S_OK);
    EXPECT_EQ(parsePeerText(text(r))->writer, kWriters);
    std::printf("killed in mid-log %u of %u, losses marked %u\n", cut, kKilled, overruns);
}

}  // namespace
}  // namespace tvr::evtlog::test
