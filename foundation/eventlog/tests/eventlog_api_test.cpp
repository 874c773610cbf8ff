// The exports in one process: start-up, the four record kinds, the filter
// and trace point through their exports, the hook, clear, queue size,
// persistence across a new boot and bad input.
#include "log_fixture.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <array>
#include <atomic>
#include <map>
#include <thread>

#include "peer_text.h"

namespace tvr::evtlog::test {
namespace {

using EventLogApi = LogFixture;

TEST_F(EventLogApi, FirstStartWritesItsMessageAndSavesTheDefaultFilter) {
    load();
    const auto records = readFromStart();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EVTLOG_RECORD_MESSAGE);
    EXPECT_EQ(text(records[0]), "TVREventLog started\n");
    EXPECT_EQ(TVRGetQueueSize(), 0x8000u);

    DWORD type = 0;
    const auto stored = registryValue(u"EventFilter", &type);
    ASSERT_EQ(stored.size(), 180u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(stored[40] | stored[41] << 8, 0) << "no pairs";
    // The mask has one bit per severity, taken from the top two bits of a code: warning is 2 and
    // gives 4, error is 3 and gives 8, together 12.
    EXPECT_EQ(stored[42] | stored[43] << 8, 12) << "warning and error pass";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored.data() + 126)), u"EventFilter");

    EvtLogFilterPair pairs[10];
    DWORD codes[20];
    // The counts start at 9 so that the zeros checked below must have been written by the call.
    WORD np = 9, nc = 9, mask = 0;
    ASSERT_EQ(TVRGetEventFilter(1, pairs, 10, &np, &mask, codes, 20, &nc), EVTLOG_S_FILTER);
    EXPECT_EQ(np, 0);
    EXPECT_EQ(nc, 0);
    EXPECT_EQ(mask, 12);
}

TEST_F(EventLogApi, EachExportAppendsItsRecord) {
    load();
    LONG cursor = -1;
    // Steps the cursor past the start message, so that the later read returns just the records
    // logged here.
    readAll(cursor);
    const std::array<std::uint32_t, 40> words = [] {
        std::array<std::uint32_t, 40> w{};
        for (std::uint32_t k = 0; k < w.size(); ++k) w[k] = k * 0x01010101u;
        return w;
    }();
    EXPECT_EQ(TVRLogEvent(0xC3EB0001, 5, 0xFFFFFFFF), 0);
    EXPECT_EQ(TVRLogString(0xC1030000, "%d %s %ls %08X", 42, "narrow", u"wide", 0xBEEFu), 0);
    EXPECT_EQ(TVRLogString(0xC1030001, "%s", std::string(300, 'L').c_str()), 0);
    EXPECT_EQ(TVRLogBinary(0xC1030002, 40, 4, words.data(), "caption"), 0);
    EXPECT_EQ(TVRLogMsg(u"msg %d %ls", 7, u"x\u00e9"), 0);
    EXPECT_EQ(TVRLogMsg(u"%ls", std::u16string(200, u'M').c_str()), 0);

    const auto got = readAll(cursor).records;
    ASSERT_EQ(got.size(), 6u);
    // Each kind of record carries the id of the logging thread at payload offset 4.
    for (const auto& r : got) EXPECT_EQ(le32(r.payload + 4), GetCurrentThreadId());
    EXPECT_EQ(got[0].type, EVTLOG_RECORD_EVENT);
    EXPECT_EQ(code(got[0]), 0xC3EB0001u);
    EXPECT_EQ(le32(got[0].payload + 12), 5u);
    EXPECT_EQ(le32(got[0].payload + 16), 0xFFFFFFFFu);
    EXPECT_EQ(got[1].type, EVTLOG_RECORD_TEXT);
    EXPECT_EQ(text(got[1]), "42 narrow wide 0000BEEF");
    // Long text is cut to end at the same payload byte in both kinds. Here 119 characters, the
    // four of the ending and a NUL make 124, which from offset 12 reaches 136. The message further
    // down starts at 8 and so keeps 123 characters.
    EXPECT_EQ(text(got[2]), std::string(119, 'L') + "...\n");
    EXPECT_EQ(got[3].type, EVTLOG_RECORD_BINARY);
    // 40 items of 4 bytes are 160 bytes; 128 bytes hold 32 of them, and the stored count is that
    // of the items kept.
    EXPECT_EQ(got[3].payload[12] | got[3].payload[13] << 8, 32) << "cut to 128 bytes of whole items";
    EXPECT_EQ(got[3].payload[15], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(got[3].payload + 16), "caption");
    EXPECT_EQ(0, std::memcmp(got[3].payload + 32, words.data(), 128));
    EXPECT_EQ(got[4].type, EVTLOG_RECORD_MESSAGE);
    // The wide U+00E9 is stored as the single byte E9, not as a UTF-8 pair.
    EXPECT_EQ(text(got[4]), "msg 7 x\xe9");
    EXPECT_EQ(text(got[5]), std::string(123, 'M') + "...\n");
}

TEST_F(EventLogApi, FilterDecidesButMessagesAlwaysPass) {
    load();
    LONG cursor = -1;
    readAll(cursor);
    EXPECT_EQ(TVRLogEvent(0x43EB0000, 0, 0), 0);       // information: dropped by default
    EXPECT_EQ(TVRLogString(0x43EB0000, "hidden"), 0);
    EXPECT_EQ(TVRLogEvent(0xC3EB0000, 0, 0), 0);
    // Facility 0x3EB with an empty mask lets no severity through, and the default mask passed
    // below is 0 as well. What still gets in does so by the code list or by being a message.
    const EvtLogFilterPair pairs[] = {{0x3EB, 0}};
    const DWORD codes[] = {0xC3EB0042};
    ASSERT_EQ(TVRSetEventFilter(1, pairs, 1, 0, codes, 1), EVTLOG_S_FILTER);
    EXPECT_EQ(TVRLogEvent(0xC3EB0000, 0, 0), 0);       // facility blocked
    EXPECT_EQ(TVRLogEvent(0xC3EB0042, 0, 0), 0);       // listed code
    EXPECT_EQ(TVRLogMsg(u"still here"), 0);
    const auto got = readAll(cursor).records;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(code(got[0]), 0xC3EB0000u);
    EXPECT_EQ(code(got[1]), 0xC3EB0042u);
    EXPECT_EQ(text(got[2]), "still here");
}

// In stop mode, coded events are logged up to and including the trigger and then dropped, while
// messages continue. Resetting arms the trace point again, and events are logged as before.
TEST_F(EventLogApi, TracePointThroughItsExports) {
    load();
    LONG cursor = -1;
    readAll(cursor);
    EXPECT_NE(TVRSetTracePointCriteria(0x43EB0007, EVTLOG_TRACE_STOP), 0u);
    DWORD traceCode = 0, mode = 0, state = 9;
    EXPECT_NE(TVRGetTracePointCriteria(&traceCode, &mode), 0u);
    EXPECT_EQ(traceCode, 0x43EB0007u);
    EXPECT_EQ(mode, EVTLOG_TRACE_STOP);
    TVRLogEvent(0xC3EB0001, 0, 0);
    TVRLogEvent(0x43EB0007, 0, 0);  // the trigger, logged although information
    TVRLogEvent(0xC3EB0002, 0, 0);  // ends the trace
    TVRLogEvent(0xC3EB0003, 0, 0);
    TVRLogMsg(u"messages go on");
    EXPECT_NE(TVRGetTracePointStatus(&state), 0u);
    EXPECT_EQ(state, EVTLOG_TRACE_DONE);
    auto got = readAll(cursor).records;
    // The records are the event before the trigger, the trigger and the message; codes ending in 2
    // and 3 came after the trigger and are missing.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(code(got[0]), 0xC3EB0001u);
    EXPECT_EQ(code(got[1]), 0x43EB0007u);
    EXPECT_EQ(got[2].type, EVTLOG_RECORD_MESSAGE);

    EXPECT_NE(TVRResetTracePoint(), 0u);
    EXPECT_NE(TVRGetTracePointStatus(&state), 0u);
    EXPECT_EQ(state, EVTLOG_TRACE_ARMED);
    TVRLogEvent(0xC3EB0004, 0, 0);
    got = readAll(cursor).records;
    ASSERT_EQ(got.size(), 1u);
}

TEST_F(EventLogApi, HookSignalsEveryAppendUntilUnhooked) {
    load();
    HANDLE hook = TVRHookEvents();
    ASSERT_NE(hook, nullptr);
    // Starts from a known unsignalled state, so that a signal seen later can only come from an
    // append after this point.
    ASSERT_TRUE(ResetEvent(hook));
    TVRLogEvent(0x43EB0000, 0, 0);  // dropped: no signal
    EXPECT_EQ(WaitForSingleObject(hook, 0), WAIT_TIMEOUT);
    TVRLogEvent(0xC3EB0000, 0, 0);
    EXPECT_EQ(WaitForSingleObject(hook, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hook, 0), WAIT_OBJECT_0) << "manual reset: the reader resets it";
    // Without this reset the event would still be signalled from the append above, and the last
    // check could not show that unhooking worked.
    ResetEvent(hook);
    EXPECT_EQ(TVRUnhookEvents(), 0u);
    TVRLogEvent(0xC3EB0000, 0, 0);
    EXPECT_EQ(WaitForSingleObject(hook, 0), WAIT_TIMEOUT);
}

TEST_F(EventLogApi, ClearHidesTheLogFromNewReaders) {
    load();
    // An explicit index 0 rather than -1: only -1 is replaced by the shared read start, which is
    // all that clearing moves. This cursor therefore still walks the records from the beginning.
    LONG old = 0;
    TVRLogEvent(0xC3EB0001, 0, 0);
    const DWORD start = TVRClearEventLog();
    // The returned index counts slots, not records. The start message has 8 bytes before its text
    // and 21 with the NUL, so 29 bytes take 4 payload slots plus a header slot. An event's 20
    // bytes take 3 plus 1.
    EXPECT_EQ(start, 5u + 4u) << "after the start message and one event";
    LONG fresh = -1;
    EvtLogReadRecord r{};
    EXPECT_EQ(TVRGetEvent(&r, &fresh), EVTLOG_I_NO_RECORD);
    EXPECT_EQ(readAll(old).records.size(), 2u) << "a reader with its own cursor still reads";
    TVRLogEvent(0xC3EB0002, 0, 0);
    fresh = -1;
    ASSERT_EQ(TVRGetEvent(&r, &fresh), EVTLOG_S_OK);
    EXPECT_EQ(code(r), 0xC3EB0002u);
}

// The ring's slot count as another reader of the mapping sees it.
DWORD sharedSlotCount() {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, EVTLOG_RING_MAPPING_NAME);
    // 0xFFFFFFFF stands for failure; it cannot be mistaken for a slot count, which is zero or a
    // power of two.
    if (m == nullptr) return 0xFFFFFFFF;
    const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    // Offset 4 is the slot count in the shared header, read through a separate view so that the
    // check does not depend on the module's own state.
    const DWORD slots = view == nullptr ? 0xFFFFFFFF : le32(static_cast<const BYTE*>(view) + 4);
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(m);
    return slots;
}

TEST_F(EventLogApi, QueueSizeComesFromTheRegistry) {
    struct Case {
        DWORD queueSize, slots;
        bool logs;
    };
    // 40000 is rounded down to 32768 bytes, which is 4096 slots of 8 bytes, and 8192 gives 1024. A
    // size of 4 is less than one slot, so the ring exists but every append is refused. The huge
    // value ends up with the same 4096 slots as the default size.
    for (const Case c : {Case{40000, 4096, true}, Case{8192, 1024, true}, Case{4, 0, false},
                         Case{0xFFFFFFF0u, 4096, true}}) {
        SCOPED_TRACE(c.queueSize);
        unload();  // a new boot
        // Written between unloading and loading, because the size takes effect when the log is set
        // up.
        setRegistryValue(u"QueueSize", REG_DWORD, &c.queueSize, 4);
        load();
        EXPECT_EQ(TVRGetQueueSize(), c.queueSize) << "the configured size, not the one used";
        EXPECT_EQ(sharedSlotCount(), c.slots);
        TVRLogEvent(0xC3EB0001, 0, 0);
        // Two records are the start message and the event. With no slots, even the start message
        // is missing.
        EXPECT_EQ(readFromStart().size(), c.logs ? 2u : 0u);
    }
}

TEST_F(EventLogApi, FilterAndTracePointSurviveANewBoot) {
    load();
    EXPECT_NE(TVRSetTracePointCriteria(0xC1040009, EVTLOG_TRACE_HALF_QUEUE), 0u);
    // Facility 0x12E admits all four severities, 0x3EB only warnings. The calls at the end of the
    // test tell these pairs, the default mask and the code list apart.
    const EvtLogFilterPair pairs[] = {{0x12E, 15}, {0x3EB, 4}};
    const DWORD codes[] = {0x43EB0005, 0x01470000};
    ASSERT_EQ(TVRSetEventFilter(1, pairs, 2, 4, codes, 2), EVTLOG_S_FILTER);
    TVRLogEvent(0xC3EB0001, 0, 0);

    reload();  // every named object gone: the block comes back from the registry
    const auto records = readFromStart();
    // The one record is the start message of the new boot; ring contents are not saved, unlike the
    // filter and trace point.
    ASSERT_EQ(records.size(), 1u) << "a new ring";
    EvtLogFilterPair got[10];
    DWORD gotCodes[20];
    WORD np = 0, nc = 0, mask = 0;
    ASSERT_EQ(TVRGetEventFilter(1, got, 10, &np, &mask, gotCodes, 20, &nc), EVTLOG_S_FILTER);
    ASSERT_EQ(np, 2);
    EXPECT_EQ(got[0].facility, 0x12E);
    EXPECT_EQ(got[1].severityMask, 4);
    EXPECT_EQ(mask, 4);
    ASSERT_EQ(nc, 2);
    EXPECT_EQ(gotCodes[1], 0x01470000u);
    DWORD traceCode = 0, mode = 0;
    TVRGetTracePointCriteria(&traceCode, &mode);
    EXPECT_EQ(traceCode, 0xC1040009u);
    EXPECT_EQ(mode, EVTLOG_TRACE_HALF_QUEUE);

    LONG cursor = -1;
    readAll(cursor);
    TVRLogEvent(0x412E0000, 0, 0);  // passes by its pair
    // Error is bit 8, which the pair's mask 4 lacks. The pair decides for its facility, and the
    // next call shows that a listed code passes in spite of it.
    TVRLogEvent(0xC3EB0000, 0, 0);  // error, but its pair allows warnings only
    TVRLogEvent(0x43EB0005, 0, 0);  // listed
    TVRLogEvent(0x81000000, 0, 0);  // default mask 4: warning passes
    const auto after = readAll(cursor).records;
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(code(after[0]), 0x412E0000u);
    EXPECT_EQ(code(after[1]), 0x43EB0005u);
    EXPECT_EQ(code(after[2]), 0x81000000u);
}

TEST_F(EventLogApi, StoredBlobIsMadeSafeBeforeUse) {
    // Counts past the arrays and a value name without its NUL.
    std::array<BYTE, 180> blob{};
    // Every count and mask now reads as 0xFFFF. They must come back as 10 pairs, 20 codes and mask
    // 15, the four severity bits.
    blob.fill(0xFF);
    // Fills all 16 characters of the name field with A to P, leaving no room for a terminator.
    for (int k = 0; k < 16; ++k) {
        blob[126 + 2 * k] = static_cast<BYTE>('A' + k);
        blob[127 + 2 * k] = 0;
    }
    blob[160] = blob[161] = blob[162] = blob[163] = 0;  // trace code 0, mode 0
    blob[164] = blob[165] = blob[166] = blob[167] = 0;
    setRegistryValue(u"EventFilter", REG_BINARY, blob.data(), 180);
    load();
    EvtLogFilterPair pairs[10];
    DWORD codes[20];
    WORD np = 0, nc = 0, mask = 0;
    ASSERT_EQ(TVRGetEventFilter(1, pairs, 10, &np, &mask, codes, 20, &nc), EVTLOG_S_FILTER);
    EXPECT_EQ(np, 10);
    EXPECT_EQ(nc, 20);
    EXPECT_EQ(mask, 15);
    // Saving goes to the name cut to 15 characters.
    ASSERT_EQ(TVRSetEventFilter(1, nullptr, 0, 12, nullptr, 0), EVTLOG_S_FILTER);
    // The name read from the blob is also the value that saving writes to. P, the sixteenth
    // character, gave way to the NUL, so the new value ends in O.
    EXPECT_EQ(registryValue(u"ABCDEFGHIJKLMNO").size(), 180u);
}

TEST_F(EventLogApi, BadInputGetsItsStatusAndNoRecord) {
    load();
    LONG cursor = -1;
    readAll(cursor);
    EXPECT_EQ(TVRLogString(0xC1030000, nullptr), 0);
    EXPECT_EQ(TVRLogMsg(nullptr), 0);
    EXPECT_EQ(static_cast<DWORD>(TVRLogBinary(0xC1030000, 4, 1, nullptr, nullptr)), EVTLOG_E_FAULT);
    EXPECT_EQ(TVRLogBinary(0xC1030000, 0, 4, nullptr, nullptr), 0) << "no data asked for";
    // The null format strings returned 0 as well but left nothing in the log, whereas a binary
    // record with zero items is appended even though its data pointer is null.
    EXPECT_EQ(readAll(cursor).records.size(), 1u) << "only the empty binary record";

    EvtLogReadRecord r{};
    EXPECT_EQ(TVRGetEvent(nullptr, &cursor), EVTLOG_E_FAULT);
    EXPECT_EQ(TVRGetEvent(&r, nullptr), EVTLOG_E_FAULT);
    // One more than the ten pairs a filter can hold.
    const std::array<EvtLogFilterPair, 11> many{};
    EXPECT_EQ(TVRSetEventFilter(1, many.data(), 11, 12, nullptr, 0), EVTLOG_E_TOO_MANY_PAIRS);
    EXPECT_EQ(TVRSetEventFilter(2, nullptr, 0, 12, nullptr, 0), EVTLOG_E_VERSION);
    EXPECT_EQ(TVRSetEventFilter(1, nullptr, 1, 12, nullptr, 0), EVTLOG_E_FAULT);
    const EvtLogFilterPair three[] = {{1, 1}, {2, 2}, {3, 3}};
    // Three pairs are stored so that the output array of two below is too small. They name
    // facilities 1 to 3, so the later string with facility 0x103 falls under the default mask 12
    // and passes as an error.
    ASSERT_EQ(TVRSetEventFilter(1, three, 3, 12, nullptr, 0), EVTLOG_S_FILTER);
    EvtLogFilterPair out[2];
    WORD np = 0, nc = 0, mask = 0;
    EXPECT_EQ(TVRGetEventFilter(1, out, 2, &np, &mask, nullptr, 0, &nc), EVTLOG_E_PAIRS_TOO_SMALL);
    EXPECT_EQ(TVRGetEventFilter(3, out, 2, &np, &mask, nullptr, 0, &nc), EVTLOG_E_VERSION);
    EXPECT_EQ(TVRGetTracePointStatus(nullptr), EVTLOG_E_FAULT);
    EXPECT_EQ(TVRGetTracePointCriteria(nullptr, nullptr), EVTLOG_E_FAULT);
    EXPECT_EQ(TVRLogString(0xC1030000, "%s|%ls", static_cast<const char*>(nullptr),
                           static_cast<const char16_t*>(nullptr)), 0);
    const auto got = readAll(cursor).records;
    ASSERT_EQ(got.size(), 1u);
    // Null string arguments, narrow or wide, are printed as a placeholder and the record is still
    // written.
    EXPECT_EQ(text(got[0]), "(null)|(null)");
}

TEST_F(EventLogApi, ThreadsLogWhileAThreadReads) {
    // A peer text here has at most 108 characters. With its NUL and the 12 bytes before it that is
    // 121 bytes, or 17 slots with the header. 6000 such records need 102000 slots, and 1 << 20
    // bytes hold 131072.
    const DWORD queueSize = 1u << 20;  // holds every record: no loss allowed
    setRegistryValue(u"QueueSize", REG_DWORD, &queueSize, 4);
    load();
    LONG cursor = -1;
    readAll(cursor);
    constexpr unsigned kThreads = 4, kEach = 1500;
    std::atomic<unsigned> running{kThreads};
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < kThreads; ++w)
        writers.emplace_back([&, w] {
            for (unsigned s = 0; s < kEach; ++s) TVRLogString(kPeerCode, "%s", peerText(w, s).c_str());
            // Counted down only after the thread's last append, so the reader keeps draining for
            // as long as anyone may still write.
            running.fetch_sub(1);
        });
    std::map<unsigned, long> last;
    unsigned intact = 0, bad = 0;
    const auto drain = [&] {
        for (const auto& r : readAll(cursor).records) {
            const auto rec = parsePeerText(text(r));
            // Each writer's numbers must arrive without a gap, starting at 0, since one thread
            // appends them in order; different writers may interleave freely. A bad record leaves
            // last unchanged, so after one loss the rest of that writer's records count as bad
            // too.
            if (!rec || static_cast<long>(rec->seq) != (last.count(rec->writer) ? last[rec->writer] : -1) + 1) {
                ++bad;
                continue;
            }
            last[rec->writer] = rec->seq;
            ++intact;
        }
    };
    while (running.load() != 0) drain();
    for (auto& t : writers) t.join();
    // Records may have been appended after the last pass in the loop had reached the end. Once the
    // threads are joined nothing more is written, and this pass collects the remainder.
    drain();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(intact, kThreads * kEach);
}

TEST_F(EventLogApi, HalfMadeRingOfADeadProcessIsLaidOutAgain) {
    // A ring mapping without its initialised mark, as left by a process that
    // died while setting it up (held open here so that it survives).
    HANDLE stale = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x8000 + 28,
                                      EVTLOG_RING_MAPPING_NAME);
    // A new mapping backed by the page file starts zeroed, so its slot count is 0 and the word
    // where the mark would stand does not match. Attaching to it is refused.
    ASSERT_NE(stale, nullptr);
    load();
    const auto records = readFromStart();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(text(records[0]), "TVREventLog started\n");
    // The mapping was made for 0x8000 data bytes, and 32768 / 8 is 4096, so the ring was laid out
    // at full size in the existing object.
    EXPECT_EQ(sharedSlotCount(), 4096u);
    CloseHandle(stale);
}

}  // namespace
}  // namespace tvr::evtlog::test
