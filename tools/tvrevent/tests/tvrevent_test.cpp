// The tvrevent program against events this test process holds.
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tvr::plat::testing::PeerProcess;

int run(std::vector<std::string> args) {
    PeerProcess tool(TVREVENT_TOOL, std::move(args));
    return tool.wait();
}

class TvrEvent : public ::testing::Test {
protected:
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// A set or reset of a name nobody holds makes no event: a program that makes
// the name next still makes it afresh (the SNMP master agent gives up its
// stop when it finds its shutdown event already made).
TEST_F(TvrEvent, SetAndResetOfAMissingEventFailAndMakeNone) {
    EXPECT_EQ(run({"set", "TvrEventTest"}), 1);
    EXPECT_EQ(run({"reset", "TvrEventTest"}), 1);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"TvrEventTest");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(event);
}

TEST_F(TvrEvent, SetResetAndWaitOnAHeldEvent) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"TvrEventTest");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run({"wait", "TvrEventTest", "0"}), 1);
    EXPECT_EQ(run({"set", "TvrEventTest"}), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(run({"wait", "TvrEventTest", "0"}), 0);
    EXPECT_EQ(run({"reset", "TvrEventTest"}), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(TvrEvent, BadArgumentsGiveTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"set"}, {"pulse", "X"}, {"set", "X", "5"}, {"wait", "X", "soon"}, {"wait", "X", "4294967295"},
    };
    for (const auto& args : cases) EXPECT_EQ(run(args), 2) << (args.empty() ? "" : args[0]);
}

}  // namespace
