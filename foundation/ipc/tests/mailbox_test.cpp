// A mailbox within one process: construction, owner and user operations with
// their statuses, capacity, copies, exceptions with their trace lines, and
// spoiled shared memory.
#include "mailbox_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tvr::ipc::test {
namespace {

std::vector<unsigned char> filled(std::size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i);
    return v;
}

tvr_IPC::Status writeBytes(tvr_LocalMailbox& box, const std::vector<unsigned char>& m) {
    return box.write(m.data(), static_cast<int>(m.size()));
}

// The bytes of the oldest message, read without waiting.
std::vector<unsigned char> readOne(tvr_LocalMailbox& box, int size = 8192) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    int got = -1;
    EXPECT_EQ(box.read(buffer.data(), size, &got, 0), tvr_IPC::SUCCESS);
    buffer.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return buffer;
}

using Mailbox = MailboxFixture;

TEST_F(Mailbox, ConstructionKeepsNameAndSizesAndCreatesNothing) {
    tvr_LocalMailbox box("AGENTX_MASTER");
    EXPECT_STREQ(box.getName(), "AGENTX_MASTER");
    EXPECT_EQ(box.getType(), tvr_IPC::LOCAL_MAILBOX);
    EXPECT_TRUE(box.isLocal());
    EXPECT_EQ(box.getMaxMsgSize(), 1024);
    EXPECT_EQ(box.getMaxMsgs(), 5);
    tvr_LocalMailbox session("session", 1500, 1);
    EXPECT_EQ(session.getMaxMsgSize(), 1500);
    EXPECT_EQ(session.getMaxMsgs(), 1);
    tvr_LocalMailbox other("AGENTX_MASTER");
    EXPECT_EQ(other.open(), tvr_IPC::NOT_FOUND);

    // 127 characters fit the buffer; 126 of them are kept.
    const std::string longest(127, 'n');
    tvr_LocalMailbox kept(longest.c_str());
    EXPECT_EQ(std::string(kept.getName()), longest.substr(0, 126));
}

TEST_F(Mailbox, BadConstructionRaisesWithItsTraceLine) {
    passTraceLines();
    struct Case {
        DWORD code;
        std::function<void()> make;
        const char* trace;
    };
    const std::string tooLong(128, 'n');
    const Case cases[] = {
        {TVRIPC_E_NULL_POINTER, [] { tvr_LocalMailbox box(nullptr); },
         "Exception: tvr_IPC::tvr_IPC - invalid pointer - name\n"},
        {TVRIPC_E_TOO_BIG, [&] { tvr_LocalMailbox box(tooLong.c_str()); },
         "Exception: tvr_IPC::tvr_IPC - name is too big\n"},
        {TVRIPC_E_INVALID_ARG, [] { tvr_LocalMailbox box("m", 0, 5); },
         "Exception: tvr_LocalMailbox::tvr_LocalMailbox - invalid max message size\n"},
        {TVRIPC_E_INVALID_ARG, [] { tvr_LocalMailbox box("m", 1024, -3); },
         "Exception: tvr_LocalMailbox::tvr_LocalMailbox - invalid max messages\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        const auto e = raised(c.make);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.flags(), EXCEPTION_NONCONTINUABLE);
        EXPECT_EQ(lastTraceLine(), c.trace);
    }
}

TEST_F(Mailbox, OwnerAndUserExchangeMessagesInOrder) {
    tvr_LocalMailbox owner("box");
    tvr_LocalMailbox user("box");
    EXPECT_EQ(user.open(), tvr_IPC::NOT_FOUND);
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner.create(), tvr_IPC::NOTHING_TO_DO);
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    EXPECT_EQ(user.open(), tvr_IPC::NOTHING_TO_DO);

    const auto a = filled(20, 1), b = filled(1, 2), c = filled(700, 3);
    EXPECT_EQ(writeBytes(user, a), tvr_IPC::SUCCESS);
    EXPECT_EQ(writeBytes(owner, b), tvr_IPC::SUCCESS);  // the owner may write to itself
    EXPECT_EQ(writeBytes(user, c), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner.getMsgCount(), 3);
    EXPECT_EQ(readOne(owner), a);
    EXPECT_EQ(readOne(owner), b);
    EXPECT_EQ(readOne(owner), c);
    EXPECT_EQ(owner.getMsgCount(), 0);

    // Empty again: the event is reset, so a read waits for its time-out.
    unsigned char buffer[16];
    int got = -1;
    EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::TIMEOUT);
    EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 20), tvr_IPC::TIMEOUT);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner.close(), tvr_IPC::SUCCESS);
}

// The capacity cases of a default mailbox: 5 x 1028 = 5140 ring bytes.
TEST_F(Mailbox, DefaultCapacity) {
    struct Case {
        const char* what;
        std::size_t length;
        int fit;
        tvr_IPC::Status oneByteMore;  // a 1-byte message after the last that fits
    };
    const Case cases[] = {
        {"five messages of 1024 bytes", 1024, 5, tvr_IPC::FULL},
        {"forty-nine of 100 bytes (44 bytes left)", 100, 49, tvr_IPC::SUCCESS},
        {"one of 5120 bytes (16 bytes left)", 5120, 1, tvr_IPC::SUCCESS},
        {"two of 2566 bytes fill it exactly", 2566, 2, tvr_IPC::FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr_LocalMailbox owner("capacity");
        ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
        const auto m = filled(c.length, 9);
        for (int i = 0; i < c.fit; ++i) ASSERT_EQ(writeBytes(owner, m), tvr_IPC::SUCCESS) << i;
        EXPECT_EQ(writeBytes(owner, m), tvr_IPC::FULL);
        EXPECT_EQ(writeBytes(owner, filled(1, 0)), c.oneByteMore);
        // Full loses nothing already queued.
        for (int i = 0; i < c.fit; ++i) ASSERT_EQ(readOne(owner), m) << i;
        owner.close();
    }
    tvr_LocalMailbox owner("capacity");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    EXPECT_RAISES(TVRIPC_E_TOO_BIG, writeBytes(owner, filled(5121, 0)));
    EXPECT_EQ(owner.getMsgCount(), 0);
}

TEST_F(Mailbox, MessagesCrossTheRingsEndWhole) {
    tvr_LocalMailbox owner("wrap", 100, 3);  // 312 ring bytes
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    std::size_t length = 37;
    for (int i = 0; i < 200; ++i) {
        const auto m = filled(length, static_cast<unsigned char>(i));
        ASSERT_EQ(writeBytes(owner, m), tvr_IPC::SUCCESS);
        ASSERT_EQ(writeBytes(owner, filled(5, 0)), tvr_IPC::SUCCESS);
        ASSERT_EQ(readOne(owner), m);
        ASSERT_EQ(readOne(owner), filled(5, 0));
        length = 1 + (length * 7 + 3) % 290;
    }
}

TEST_F(Mailbox, TooSmallBufferDropsTheOldestMessage) {
    passTraceLines();
    tvr_LocalMailbox owner("small");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    const auto big = filled(20, 1), next = filled(8, 2);
    ASSERT_EQ(writeBytes(owner, big), tvr_IPC::SUCCESS);
    ASSERT_EQ(writeBytes(owner, next), tvr_IPC::SUCCESS);
    unsigned char buffer[10];
    int got = -1;
    EXPECT_RAISES(TVRIPC_E_BUFFER_TOO_SMALL, owner.read(buffer, sizeof buffer, &got, 0));
    EXPECT_EQ(lastTraceLine(), "Exception: tvr_LocalMailbox::read - buffer is too small\n");
    EXPECT_EQ(got, -1);
    EXPECT_EQ(readOne(owner, 10), next);

    // The last message dropped: the next read waits rather than finding an
    // empty ring behind a set event.
    ASSERT_EQ(writeBytes(owner, big), tvr_IPC::SUCCESS);
    EXPECT_RAISES(TVRIPC_E_BUFFER_TOO_SMALL, owner.read(buffer, sizeof buffer, &got, 0));
    EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::TIMEOUT);
}

// A writer sets the event just after releasing the lock, so a read may
// take its message first and leave the event set over an empty ring: the
// next read waits on for its time-out, or for the next message.
TEST_F(Mailbox, EventSetOverAnEmptyRingIsWaitedThrough) {
    tvr_LocalMailbox owner("stale");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TVR_stale_EVT");
    ASSERT_NE(event, nullptr);
    unsigned char buffer[16];
    int got = -1;
    for (const int timeout : {0, 30}) {
        ASSERT_TRUE(SetEvent(event));
        EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, timeout), tvr_IPC::TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    ASSERT_TRUE(SetEvent(event));
    ASSERT_EQ(writeBytes(owner, filled(6, 4)), tvr_IPC::SUCCESS);
    EXPECT_EQ(readOne(owner), filled(6, 4));
    EXPECT_EQ(got, -1);
    CloseHandle(event);
}

// A look for the next message: one already queued, one a writer adds
// while the reader looks, and none, after which the mailbox reads and
// waits as before. On virtual time too, since the look counts host time
// and never waits for the device's clock. A look may end early (one
// processor, or one taken by other work): the message written meanwhile
// is then the next read's, never lost or taken twice.
TEST_F(Mailbox, LookForMessageTakesWhatComesAndLeavesTheRestToRead) {
    enum class Writer { Before, DuringTheLook, Never };
    const struct {
        const char* name;
        Writer writer;
        std::chrono::microseconds look;
        bool onVirtualTime;
    } cases[] = {
        {"queued before, no time to look", Writer::Before, std::chrono::microseconds(0), false},
        // Bounded by the writer, not by the look.
        {"written while looking", Writer::DuringTheLook, std::chrono::seconds(30), false},
        {"nothing comes", Writer::Never, std::chrono::milliseconds(2), false},
        {"nothing comes on virtual time", Writer::Never, std::chrono::milliseconds(2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvr_LocalMailbox owner("look");
        tvr_LocalMailbox user("look");
        ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
        ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
        std::unique_ptr<tvr::plat::DeviceTestClock> clock;
        if (c.onVirtualTime) clock = std::make_unique<tvr::plat::DeviceTestClock>(0);
        const auto message = filled(40, 7);
        if (c.writer == Writer::Before) {
            ASSERT_EQ(writeBytes(user, message), tvr_IPC::SUCCESS);
        }
        std::thread writer;
        if (c.writer == Writer::DuringTheLook) {
            writer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_EQ(writeBytes(user, message), tvr_IPC::SUCCESS);
            });
        }
        unsigned char buffer[64];
        int got = -1;
        const tvr_IPC::Status looked = lookForMessage(owner, buffer, sizeof buffer, &got, c.look);
        if (writer.joinable()) writer.join();
        if (c.writer == Writer::Never) {
            EXPECT_EQ(looked, tvr_IPC::TIMEOUT);
            EXPECT_EQ(got, -1);
        } else {
            if (looked == tvr_IPC::TIMEOUT) {
                EXPECT_EQ(c.writer, Writer::DuringTheLook);  // a queued message is always taken
                EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::SUCCESS);
            }
            EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + std::max(got, 0)), message);
        }
        // The event and ring are as a read leaves them: empty now, and the
        // next message is taken by an ordinary read.
        EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::TIMEOUT);
        ASSERT_EQ(writeBytes(user, filled(3, 9)), tvr_IPC::SUCCESS);
        EXPECT_EQ(readOne(owner), filled(3, 9));
        EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
        EXPECT_EQ(owner.close(), tvr_IPC::SUCCESS);
    }
}

// A look raises what a read raises: a message too big for the buffer is
// dropped with its exception, and a user may not read.
TEST_F(Mailbox, LookForMessageRaisesAsReadDoes) {
    passTraceLines();
    tvr_LocalMailbox owner("lookraise");
    tvr_LocalMailbox user("lookraise");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    ASSERT_EQ(writeBytes(user, filled(20, 1)), tvr_IPC::SUCCESS);
    unsigned char buffer[10];
    int got = -1;
    const auto look = std::chrono::milliseconds(1);
    EXPECT_RAISES(TVRIPC_E_BUFFER_TOO_SMALL, lookForMessage(owner, buffer, sizeof buffer, &got, look));
    EXPECT_EQ(got, -1);
    EXPECT_EQ(owner.getMsgCount(), 0);
    EXPECT_RAISES(TVRIPC_E_STATE, lookForMessage(user, buffer, sizeof buffer, &got, look));
    EXPECT_RAISES(TVRIPC_E_NULL_POINTER, lookForMessage(owner, nullptr, sizeof buffer, &got, look));
}

// On a test's virtual time a read's time-out is counted on the device's
// clock, also across an event set over an empty ring.
TEST_F(Mailbox, ReadTimeOutsHoldOnVirtualTime) {
    tvr_LocalMailbox owner("virtual");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TVR_virtual_EVT");
    ASSERT_NE(event, nullptr);
    tvr::plat::DeviceTestClock clock(0);
    std::atomic<int> status{-1};
    std::atomic<DWORD> endedAt{0};
    std::thread reader([&] {
        unsigned char buffer[16];
        int got = -1;
        status = owner.read(buffer, sizeof buffer, &got, 60000);
        endedAt = GetTickCount();
    });
    // Bounded in real time: until the reader sleeps in a wait of `left` ms
    // it has just begun (the wait before the event also has 30000 ms left
    // once the clock moved on, but was asked for 60000).
    auto sleepsWith = [&](DWORD left) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const auto sleepers = clock.sleepers();
            if (sleepers.size() == 1 && sleepers[0].timeoutMs == left && sleepers[0].remainingMs == left) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_TRUE(sleepsWith(60000));
    clock.advance(30000);
    ASSERT_TRUE(SetEvent(event));  // nothing in the ring
    EXPECT_TRUE(sleepsWith(30000));
    clock.advance(29999);
    EXPECT_EQ(status.load(), -1);
    clock.advance(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status.load() == -1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (status.load() == -1) clock.advance(120000);  // let a reader that waits on too long go
    reader.join();
    EXPECT_EQ(status.load(), tvr_IPC::TIMEOUT);
    EXPECT_EQ(endedAt.load(), 60000u);
    CloseHandle(event);
}

TEST_F(Mailbox, CreateWhileOwnedReportsExistsAndHoldsNothing) {
    tvr_LocalMailbox first("dup");
    ASSERT_EQ(first.create(), tvr_IPC::SUCCESS);
    tvr_LocalMailbox second("dup");
    EXPECT_EQ(second.create(), tvr_IPC::ALREADY_EXISTS);
    EXPECT_RAISES(TVRIPC_E_STATE, second.close());  // back in its initial state
    EXPECT_EQ(second.open(), tvr_IPC::SUCCESS);
    EXPECT_EQ(second.close(), tvr_IPC::SUCCESS);

    // Any one of the three objects already there is enough.
    for (const bool isEvent : {true, false}) {
        HANDLE h = isEvent ? CreateEventW(nullptr, TRUE, FALSE, u"TVR_part_EVT")
                           : CreateMutexW(nullptr, FALSE, u"TVR_part_MTX");
        ASSERT_NE(h, nullptr);
        tvr_LocalMailbox box("part");
        EXPECT_EQ(box.create(), tvr_IPC::ALREADY_EXISTS);
        EXPECT_EQ(box.open(), tvr_IPC::NOT_FOUND);  // and the mapping went with the failed create
        CloseHandle(h);
        EXPECT_EQ(box.create(), tvr_IPC::SUCCESS);
        box.close();
    }
}

TEST_F(Mailbox, WritesAfterTheOwnerClosedReportClosed) {
    tvr_LocalMailbox owner("closing");
    tvr_LocalMailbox user("closing");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    EXPECT_EQ(writeBytes(user, filled(10, 0)), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner.close(), tvr_IPC::SUCCESS);
    EXPECT_EQ(writeBytes(user, filled(10, 0)), tvr_IPC::CLOSED);
    EXPECT_EQ(writeBytes(user, filled(5000, 0)), tvr_IPC::CLOSED);
    // The user still holds the objects: no new owner until it closes.
    tvr_LocalMailbox next("closing");
    EXPECT_EQ(next.create(), tvr_IPC::ALREADY_EXISTS);
    EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
    EXPECT_EQ(next.create(), tvr_IPC::SUCCESS);
    EXPECT_EQ(next.getMsgCount(), 0);
}

TEST_F(Mailbox, WrongStateAndBadArgumentsRaise) {
    passTraceLines();
    tvr_LocalMailbox none("args");
    tvr_LocalMailbox owner("args");
    tvr_LocalMailbox user("args");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    unsigned char buffer[8] = {};
    int got = 0;
    struct Case {
        DWORD code;
        std::function<void()> call;
        const char* trace;
    };
    const Case cases[] = {
        {TVRIPC_E_STATE, [&] { none.close(); }, "Exception: tvr_LocalMailbox::close - invalid state\n"},
        {TVRIPC_E_STATE, [&] { user.create(); }, "Exception: tvr_LocalMailbox::create - invalid state\n"},
        {TVRIPC_E_STATE, [&] { owner.open(); }, "Exception: tvr_LocalMailbox::open - invalid state\n"},
        {TVRIPC_E_STATE, [&] { none.write(buffer, 1); }, "Exception: tvr_LocalMailbox::write - invalid state\n"},
        {TVRIPC_E_STATE, [&] { user.read(buffer, 8, &got, 0); }, "Exception: tvr_LocalMailbox::read - invalid state\n"},
        {TVRIPC_E_STATE, [&] { none.read(buffer, 8, &got, 0); }, "Exception: tvr_LocalMailbox::read - invalid state\n"},
        {TVRIPC_E_STATE, [&] { user.getMsgCount(); }, "Exception: tvr_LocalMailbox::getMsgCount - invalid state\n"},
        {TVRIPC_E_STATE, [&] { user.getMaxMsgSize(); }, "Exception: tvr_LocalMailbox::getMaxMsgSize - invalid state\n"},
        {TVRIPC_E_STATE, [&] { user.getMaxMsgs(); }, "Exception: tvr_LocalMailbox::getMaxMsgs - invalid state\n"},
        {TVRIPC_E_NULL_POINTER, [&] { user.write(nullptr, 4); },
         "Exception: tvr_LocalMailbox::write - invalid pointer - data\n"},
        {TVRIPC_E_INVALID_ARG, [&] { user.write(buffer, 0); }, "Exception: tvr_LocalMailbox::write - invalid length\n"},
        {TVRIPC_E_INVALID_ARG, [&] { user.write(buffer, -1); }, "Exception: tvr_LocalMailbox::write - invalid length\n"},
        {TVRIPC_E_TOO_BIG, [&] { user.write(buffer, 0x7FFFFFFF); },
         "Exception: tvr_LocalMailbox::write - message is too big\n"},
        {TVRIPC_E_NULL_POINTER, [&] { owner.read(nullptr, 8, &got, 0); },
         "Exception: tvr_LocalMailbox::read - invalid pointer - data\n"},
        {TVRIPC_E_NULL_POINTER, [&] { owner.read(buffer, 8, nullptr, 0); },
         "Exception: tvr_LocalMailbox::read - invalid pointer - bytesRead\n"},
        {TVRIPC_E_INVALID_ARG, [&] { owner.read(buffer, 0, &got, 0); }, "Exception: tvr_LocalMailbox::read - invalid size\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        const auto e = raised(c.call);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.flags(), EXCEPTION_NONCONTINUABLE);
        EXPECT_EQ(lastTraceLine(), c.trace);
    }
    tvr_LocalMailbox unnamed("");
    EXPECT_RAISES(TVRIPC_E_NAME_CONVERT, unnamed.create());
    EXPECT_EQ(lastTraceLine(), "Exception: tvr_LocalMailbox::create - empty name\n");
    EXPECT_RAISES(TVRIPC_E_NAME_CONVERT, unnamed.open());
    // None of it touched the queue or the states.
    EXPECT_EQ(owner.getMsgCount(), 0);
    EXPECT_EQ(writeBytes(user, filled(3, 0)), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner.getMsgCount(), 1);
}

// Copies share one set of handles: each copy may close or go in any order
// without closing the others' handles under them.
TEST_F(Mailbox, CopiesShareOneSetOfHandles) {
    auto owner = std::make_unique<tvr_LocalMailbox>("copies");
    ASSERT_EQ(owner->create(), tvr_IPC::SUCCESS);
    tvr_LocalMailbox user("copies");
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    {
        tvr_LocalMailbox copy(user);
        tvr_LocalMailbox assigned("elsewhere", 10, 1);
        assigned = user;
        EXPECT_STREQ(assigned.getName(), "copies");
        EXPECT_EQ(writeBytes(copy, filled(4, 1)), tvr_IPC::SUCCESS);
        EXPECT_EQ(writeBytes(assigned, filled(4, 2)), tvr_IPC::SUCCESS);
        EXPECT_EQ(copy.close(), tvr_IPC::SUCCESS);
        EXPECT_RAISES(TVRIPC_E_STATE, copy.write(filled(1, 0).data(), 1));
    }  // `assigned` goes while still open
    EXPECT_EQ(writeBytes(user, filled(4, 3)), tvr_IPC::SUCCESS);

    tvr_LocalMailbox ownerCopy(*owner);
    owner.reset();  // the original goes; its copy still reads
    EXPECT_EQ(readOne(ownerCopy), filled(4, 1));
    EXPECT_EQ(readOne(ownerCopy), filled(4, 2));
    EXPECT_EQ(readOne(ownerCopy), filled(4, 3));
    EXPECT_EQ(ownerCopy.close(), tvr_IPC::SUCCESS);
    EXPECT_EQ(writeBytes(user, filled(4, 4)), tvr_IPC::CLOSED);
    EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
    // Every handle is gone: the name is free for a new owner.
    tvr_LocalMailbox again("copies");
    EXPECT_EQ(again.create(), tvr_IPC::SUCCESS);
}

TEST_F(Mailbox, UserSizesOnlyBoundItsOwnWrites) {
    tvr_LocalMailbox owner("sizes", 100, 2);  // 208 ring bytes
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    tvr_LocalMailbox user("sizes");           // allows 5120
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    EXPECT_EQ(writeBytes(user, filled(205, 0)), tvr_IPC::FULL);
    EXPECT_EQ(writeBytes(user, filled(204, 0)), tvr_IPC::SUCCESS);
    EXPECT_EQ(readOne(owner), filled(204, 0));
}

// Spoiled shared memory: the mailbox refuses it with the ring's exception
// and never copies outside the mapping.
TEST_F(Mailbox, SpoiledHeaderIsRefused) {
    passTraceLines();
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"capacity far beyond the mapping", 16, 0x7FFFFFF0},
        {"read offset beyond the ring", 0, 0x10000},
        {"used beyond the ring", 8, 0xFFFFFFFF},
        {"bytes used without a count", 20, 0},
        {"more messages than bytes", 20, 7},
        {"length word of the oldest message", 28, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr_LocalMailbox owner("spoiled");
        tvr_LocalMailbox user("spoiled");
        ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
        ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
        ASSERT_EQ(writeBytes(user, filled(30, 0)), tvr_IPC::SUCCESS);
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"spoiled");
        auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        for (int i = 0; i < 4; ++i) view[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));

        unsigned char buffer[5120];
        int got = 0;
        EXPECT_RAISES(TVRIPC_E_RING, owner.read(buffer, sizeof buffer, &got, 0));
        if (c.at != 28) {
            EXPECT_EQ(lastTraceLine(), "Exception: tvr_LocalMailbox::read - ring header is corrupt\n");
            EXPECT_RAISES(TVRIPC_E_RING, writeBytes(user, filled(10, 0)));
            EXPECT_RAISES(TVRIPC_E_RING, owner.getMsgCount());
        }
        // The lock was given back each time.
        HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"TVR_spoiled_MTX");
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
        EXPECT_EQ(owner.close(), tvr_IPC::SUCCESS);
    }
}

// Sizes whose ring the 32-bit header cannot describe, or the platform cannot
// give, are refused at create; nothing is left behind.
TEST_F(Mailbox, OversizedMailboxIsRefusedAtCreate) {
    tvr_LocalMailbox huge("huge", 0x7FFFFFFF, 3);
    EXPECT_RAISES(TVRIPC_E_INVALID_ARG, huge.create());
    tvr_LocalMailbox big("big", 1 << 20, 2048);  // 2 GiB
    const auto e = raised([&] { big.create(); });
    EXPECT_EQ(e.code(), TVRIPC_E_MAPPING_CREATE);
    EXPECT_EQ(e.parameterCount(), 1u);
    tvr_LocalMailbox user("big");
    EXPECT_EQ(user.open(), tvr_IPC::NOT_FOUND);
}

TEST_F(Mailbox, NamesHeldByOtherObjectsRaise) {
    // A mapping too small for a header, under the mailbox's name.
    HANDLE tiny = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"tiny");
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"TVR_tiny_EVT");
    HANDLE mx = CreateMutexW(nullptr, FALSE, u"TVR_tiny_MTX");
    tvr_LocalMailbox user("tiny");
    EXPECT_RAISES(TVRIPC_E_RING, user.open());
    EXPECT_RAISES(TVRIPC_E_STATE, user.close());

    // The mailbox's name taken by an event: the platform's error is the parameter.
    HANDLE clash = CreateEventW(nullptr, TRUE, FALSE, u"clash");
    tvr_LocalMailbox owner("clash");
    const auto e = raised([&] { owner.create(); });
    EXPECT_EQ(e.code(), TVRIPC_E_MAPPING_CREATE);
    EXPECT_EQ(e.parameterCount(), 1u);
    EXPECT_EQ(e.parameter(0), ERROR_INVALID_HANDLE);
    EXPECT_RAISES(TVRIPC_E_MAPPING_CREATE, owner.open());
    for (HANDLE h : {tiny, ev, mx, clash}) CloseHandle(h);
}

}  // namespace
}  // namespace tvr::ipc::test
