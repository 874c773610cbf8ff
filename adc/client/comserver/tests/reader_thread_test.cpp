// One reader-command object shared by threads: each call holds the object
// lock for its whole parse, so no command reads another call's input
// ("$+" takes the same lock again on its own thread).
#include "gateway_fixture.h"
#include "reader_command_fixture.h"

#include <algorithm>
#include <thread>

namespace tvr::comserver::test {
namespace {

// Several threads send different commands through one shared object, first a reader-command
// object, then a gateway. An input mixed up between calls would show as a wrong status or reply,
// or as a journal line whose count differs from the number of rounds. The journal is therefore
// cleared before the threads start and read only after they are joined. The object is released
// last, and its count of 0 shows that no call kept a reference.
class ReaderThreads : public ReaderCommandFixture {};

TEST_F(ReaderThreads, CallsFromSeveralThreadsNeverMixTheirInputs) {
    clearJournal();
    IReaderCommand* object = initialized(1);
    ASSERT_NE(object, nullptr);
    constexpr int kRounds = 200;
    auto labels = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // These ten digits get S_FALSE and leave no journal line, so a round of this thread
            // adds just the line of its "/%".
            std::vector<BYTE> data = bytes("0123456789");
            EXPECT_EQ(object->ProcessReaderCommandEx(data.data(), 10, nullptr), S_FALSE);
            std::vector<BYTE> beam = bytes("/%");
            EXPECT_EQ(object->ProcessReaderCommandEx(beam.data(), 2, nullptr), S_OK);
        }
    };
    auto sets = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<BYTE> input = bytes("$+KC1");
            EXPECT_EQ(object->ProcessReaderCommand(input.data(), 5, nullptr), S_OK);
        }
    };
    auto queries = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<BYTE> input = bytes("NC");
            BYTE reply[8] = {};
            DWORD replyLength = 0;
            EXPECT_EQ(object->QueryReaderConfig(input.data(), 2, nullptr, reply, 8, &replyLength), S_OK);
            EXPECT_EQ(replyLength, 2u);
        }
    };
    std::thread a(labels), b(sets), c(queries);
    // The lambdas use this case's locals by reference, so the threads must end before the journal
    // is read and the object released.
    a.join();
    b.join();
    c.join();
    const auto lines = journal();
    // One line per round for each of "/%", "$+KC1" and "NC": 3 * 200 = 600.
    EXPECT_EQ(lines.size(), 3u * kRounds);
    // The total alone would miss a lost line made up for by a wrong one, so each expected line is
    // counted by its full text.
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("SET\t1.3.6.1.4.1.32473.15.3.3.3.1.1.4.3\tInteger\t0"), kRounds);
    EXPECT_EQ(count("SET\t1.3.6.1.4.1.32473.15.12.1.0\tInteger\t1"), kRounds);
    EXPECT_EQ(count("GET\t1.3.6.1.4.1.32473.5.15.20.1.1.1.11.1\tIP Address"), kRounds);
    EXPECT_EQ(object->Release(), 0u);
}

class GatewayThreads : public GatewayFixture {};

TEST_F(GatewayThreads, SetConfigFromSeveralThreadsNeverMixesTheirCommands) {
    agentControl("answer\tSA\t1 5\n");
    clearAgentJournal();
    IReaderCommandGateway* gateway = attached();
    ASSERT_NE(gateway, nullptr);
    constexpr int kRounds = 200;
    auto sets = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // One input holds two commands, BB5000 and CD10, and each call journals a SET for
            // both.
            std::vector<BYTE> input = bytes("BB5000CD10");
            EXPECT_EQ(gateway->SetConfig(input.data(), 10, nullptr, nullptr, 0, nullptr), S_OK);
        }
    };
    auto queries = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<BYTE> input = bytes("SA");
            BYTE reply[8] = {};
            DWORD replyLength = 0;
            EXPECT_EQ(gateway->SetConfig(input.data(), 2, nullptr, reply, 8, &replyLength), S_OK);
            EXPECT_EQ(std::string(reply, reply + replyLength), "SA5");
        }
    };
    std::thread a(sets), b(queries);
    a.join();
    b.join();
    const auto lines = agentJournal();
    // Two SETs from one thread and one GET from the other per round: 2 * 200 + 200 = 600.
    EXPECT_EQ(lines.size(), 3u * kRounds);
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("SET\t3\tBB\t5000"), kRounds);
    EXPECT_EQ(count("SET\t17\tCD\t1 0"), kRounds);
    EXPECT_EQ(count("GET\t48\tSA"), kRounds);
    EXPECT_EQ(gateway->Release(), 0u);
}

}  // namespace
}  // namespace tvr::comserver::test
