// Several writer threads and a concurrent reader over one ring: every record
// read is intact and each writer's records come in order, with gaps only
// where the reader was told of an overrun. Also run under ThreadSanitizer.
#include "le.h"
#include "records.h"
#include "ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tvr::evtlog {
namespace {

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
    return h;
}

// A binary record: u32 writer, u32 sequence, filler, then the checksum of
// everything before it in the data.
void makeRecord(Payload& p, std::uint32_t writer, std::uint32_t seq) {
    std::uint8_t data[128];
    const std::uint16_t n = static_cast<std::uint16_t>(12 + (seq * 7 + writer) % 110);
    storeLe32(data, writer);
    storeLe32(data + 4, seq);
    for (std::uint16_t k = 8; k < n - 4; ++k) data[k] = static_cast<std::uint8_t>(seq + k * writer);
    storeLe32(data + n - 4, fnv1a(data, n - 4u));
    binaryRecord(p, seq, writer, 0xC1030099, n, 1, data, "threads");
}

struct Outcome {
    std::uint64_t intact = 0, overruns = 0, corrupt = 0, backwards = 0, gaps = 0, givenUp = 0;
    std::map<std::uint32_t, std::int64_t> last;  // writer -> last sequence seen
    std::uint32_t lastSequenceRead = 0;
};

Outcome runWriters(std::uint32_t queueSize, std::uint32_t writerCount, std::uint32_t perWriter) {
    const std::size_t bytes = queueSize + ring_layout::kOverhead;
    std::vector<std::uint32_t> memory(bytes / 4 + 1, 0);
    Ring ring;
    Outcome out;
    if (!ring.layOut(memory.data(), bytes, queueSize)) return out;
    ring.publish();

    std::atomic<std::uint32_t> running{writerCount};
    std::atomic<std::uint32_t> givenUp{0};
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < writerCount; ++w) {
        writers.emplace_back([&, w] {
            Ring mine;
            if (mine.attach(memory.data(), bytes)) {
                Payload p;
                for (std::uint32_t s = 0; s < perWriter; ++s) {
                    makeRecord(p, w, s);
                    if (!mine.append(p.type, p.bytes.data(), p.length)) givenUp.fetch_add(1);
                }
            }
            running.fetch_sub(1);
        });
    }

    std::map<std::uint32_t, bool> gapAllowed;  // after an overrun, one gap per writer
    LONG cursor = -1;
    EvtLogReadRecord record{};
    const auto drain = [&] {
        for (;;) {
            const DWORD status = ring.read(record, cursor);
            if (status == EVTLOG_I_NO_RECORD) return;
            if (status == EVTLOG_W_OVERRUN) {
                ++out.overruns;
                for (std::uint32_t w = 0; w < writerCount; ++w) gapAllowed[w] = true;
                continue;
            }
            if (status != EVTLOG_S_OK || record.type != EVTLOG_RECORD_BINARY) {
                ++out.corrupt;
                continue;
            }
            const std::uint8_t* data = record.payload + 32;
            const std::uint16_t n = loadLe16(record.payload + 12);
            if (n < 12 || n > 128 || loadLe32(data + n - 4) != fnv1a(data, n - 4u)) {
                ++out.corrupt;
                continue;
            }
            const std::uint32_t w = loadLe32(data);
            const std::int64_t s = loadLe32(data + 4);
            const auto it = out.last.find(w);
            const std::int64_t previous = it == out.last.end() ? -1 : it->second;
            if (s <= previous) ++out.backwards;
            else if (s != previous + 1 && !gapAllowed[w]) ++out.gaps;
            gapAllowed[w] = false;
            out.last[w] = s;
            out.lastSequenceRead = static_cast<std::uint32_t>(s);
            ++out.intact;
        }
    };
    while (running.load() != 0) {
        drain();
        std::this_thread::yield();
    }
    for (auto& t : writers) t.join();
    drain();
    out.givenUp = givenUp.load();
    return out;
}

TEST(RingThreads, EveryRecordIntactAndInOrderWhileTheRingHoldsThemAll) {
    const Outcome out = runWriters(4u << 20, 6, 3000);
    EXPECT_EQ(out.corrupt, 0u);
    EXPECT_EQ(out.backwards, 0u);
    EXPECT_EQ(out.gaps, 0u);
    EXPECT_EQ(out.overruns, 0u);
    EXPECT_EQ(out.givenUp, 0u);
    EXPECT_EQ(out.intact, 6u * 3000u);
    for (std::uint32_t w = 0; w < 6; ++w) EXPECT_EQ(out.last.at(w), 2999) << "writer " << w;
}

TEST(RingThreads, LappedReaderIsToldAndResumesInOrder) {
    const Outcome out = runWriters(65536, 6, 3000);
    EXPECT_GT(out.overruns, 0u);
    EXPECT_EQ(out.backwards, 0u);
    // A writer that the others lapped in mid-copy gives up its record; held
    // up between its last check and a store, it can still spoil one word of
    // a newer record until it puts the word back, and a reader copying that
    // record meanwhile sees it fail its checksum (and a gap in its writer's
    // sequence). Nothing else may, and no spoiled header may hold the reader
    // back from the records after it.
    EXPECT_LE(out.corrupt, out.givenUp);
    EXPECT_LE(out.gaps, out.corrupt) << "a gap without an overrun";
    EXPECT_GT(out.intact, 0u);
    EXPECT_EQ(out.lastSequenceRead, 2999u) << "the last record appended is its writer's last";
}

}  // namespace
}  // namespace tvr::evtlog
