// Mailboxes across real processes: writers in several processes at once,
// a writer killed while it holds the ring's lock (cleanly or in mid-write),
// and an owner killed and started again.
#include "mailbox_fixture.h"
#include "peer.h"
#include "traffic.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvr::ipc::test {
namespace {

constexpr int kBound = 20000;  // ms for any one peer step

constexpr std::uint32_t kExchangeTotal = 100000;  // a few seconds

using MailboxProcesses = MailboxFixture;

TEST_F(MailboxProcesses, ThreeWritersAndTheOwnerExchangeEveryMessageIntact) {
    constexpr std::uint32_t kWriters = 3;
    const std::uint32_t total = kExchangeTotal;
    tvr_LocalMailbox owner("exchange");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);

    std::vector<std::uint32_t> counts(kWriters, total / kWriters);
    counts[0] += total % kWriters;
    std::vector<std::unique_ptr<Peer>> writers;
    for (std::uint32_t w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<Peer>(std::vector<std::string>{
            "write", "exchange", std::to_string(w), std::to_string(counts[w]), "1024"}));
        ASSERT_TRUE(writers.back()->started());
    }

    std::vector<std::uint32_t> next(kWriters, 0);
    std::uint32_t received = 0, damaged = 0, outOfOrder = 0;
    std::vector<unsigned char> buffer(1024);
    while (received < total) {
        int got = 0;
        const auto status = owner.read(buffer.data(), static_cast<int>(buffer.size()), &got, kBound);
        ASSERT_EQ(status, tvr_IPC::SUCCESS) << "after " << received << " messages";
        TrafficId id{};
        if (!checkTraffic(buffer.data(), static_cast<std::size_t>(got), id) || id.writer >= kWriters ||
            static_cast<std::size_t>(got) != trafficSize(id.writer, id.seq, 1024)) {
            ++damaged;
        } else if (id.seq != next[id.writer]++) {
            ++outOfOrder;
        }
        ++received;
    }
    EXPECT_EQ(damaged, 0u);
    EXPECT_EQ(outOfOrder, 0u);
    for (std::uint32_t w = 0; w < kWriters; ++w) {
        EXPECT_EQ(next[w], counts[w]);
        EXPECT_EQ(writers[w]->waitExit(kBound), 0) << "writer " << w;
    }
    EXPECT_EQ(owner.getMsgCount(), 0);
}

// A writer dies holding the lock: the writer blocked behind it takes the
// abandoned lock and goes on; nothing queued is lost.
TEST_F(MailboxProcesses, WriterKilledHoldingTheLockDoesNotStopTheOthers) {
    tvr_LocalMailbox owner("killed");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    const auto before = trafficMessage(7, 0, 300);
    ASSERT_EQ(owner.write(before.data(), static_cast<int>(before.size())), tvr_IPC::SUCCESS);

    Peer holder({"hold", "killed"});
    ASSERT_EQ(holder.line(kBound), "held");
    // Few enough to fit beside `before` with nobody reading yet.
    Peer writer({"write", "killed", "1", "6", "500"});
    ASSERT_EQ(writer.line(kBound), "opened");
    holder.kill();
    EXPECT_EQ(writer.waitExit(kBound), 0);

    unsigned char buffer[1024];
    int got = 0;
    ASSERT_EQ(owner.read(buffer, sizeof buffer, &got, kBound), tvr_IPC::SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + got), before);
    for (std::uint32_t seq = 0; seq < 6; ++seq) {
        ASSERT_EQ(owner.read(buffer, sizeof buffer, &got, kBound), tvr_IPC::SUCCESS);
        TrafficId id{};
        ASSERT_TRUE(checkTraffic(buffer, static_cast<std::size_t>(got), id));
        EXPECT_EQ(id.writer, 1u);
        EXPECT_EQ(id.seq, seq);
    }
    EXPECT_EQ(owner.getMsgCount(), 0);
}

// A writer dies half-way through its header update: the next holder rolls
// the ring back to the whole messages, which are read intact.
TEST_F(MailboxProcesses, WriterKilledInMidWriteLeavesTheRingUsable) {
    passTraceLines();
    tvr_LocalMailbox owner("torn");
    ASSERT_EQ(owner.create(), tvr_IPC::SUCCESS);
    const auto first = trafficMessage(3, 0, 200), second = trafficMessage(3, 1, 200);
    ASSERT_EQ(owner.write(first.data(), static_cast<int>(first.size())), tvr_IPC::SUCCESS);

    Peer tearer({"tear", "torn"});
    ASSERT_EQ(tearer.line(kBound), "held");
    tearer.kill();

    tvr_LocalMailbox user("torn");
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    ASSERT_EQ(user.write(second.data(), static_cast<int>(second.size())), tvr_IPC::SUCCESS);
    EXPECT_EQ(lastTraceLine(), "tvr_LocalMailbox::write - ring header repaired after a holder died\n");
    EXPECT_EQ(owner.getMsgCount(), 2);
    unsigned char buffer[1024];
    int got = 0;
    ASSERT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + got), first);
    ASSERT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + got), second);
    EXPECT_EQ(owner.read(buffer, sizeof buffer, &got, 0), tvr_IPC::TIMEOUT);
}

// The owner dies: while a user still holds the objects the name is taken;
// once the users close, a new owner creates it again and is reached.
TEST_F(MailboxProcesses, OwnerKilledAndRestartedOnceUsersClosed) {
    auto owner = std::make_unique<Peer>(std::vector<std::string>{"owner", "restart"});
    ASSERT_EQ(owner->line(kBound), "created 0");
    tvr_LocalMailbox user("restart");
    ASSERT_EQ(user.open(), tvr_IPC::SUCCESS);
    const std::string hello = "hello";
    const auto send = [&](tvr_LocalMailbox& box) {
        return box.write(reinterpret_cast<const unsigned char*>(hello.data()), static_cast<int>(hello.size()));
    };
    ASSERT_EQ(send(user), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner->line(kBound), "got hello");
    owner->kill();

    // Nothing tells the user; its writes queue until the ring is full.
    tvr_LocalMailbox rival("restart");
    EXPECT_EQ(rival.create(), tvr_IPC::ALREADY_EXISTS);
    EXPECT_EQ(send(user), tvr_IPC::SUCCESS);
    owner = std::make_unique<Peer>(std::vector<std::string>{"owner", "restart"});
    EXPECT_EQ(owner->line(kBound), "created 3");
    EXPECT_EQ(owner->waitExit(kBound), 2);

    EXPECT_EQ(user.close(), tvr_IPC::SUCCESS);
    owner = std::make_unique<Peer>(std::vector<std::string>{"owner", "restart"});
    ASSERT_EQ(owner->line(kBound), "created 0");
    tvr_LocalMailbox again("restart");
    ASSERT_EQ(again.open(), tvr_IPC::SUCCESS);
    ASSERT_EQ(send(again), tvr_IPC::SUCCESS);
    EXPECT_EQ(owner->line(kBound), "got hello");  // the fresh ring: only the new message
    EXPECT_EQ(again.close(), tvr_IPC::SUCCESS);
}

}  // namespace
}  // namespace tvr::ipc::test
