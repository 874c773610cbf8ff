// The on-board device handler inside the real LabelBroker over the test
// stream driver "IMD1:" in the device host: a label queued in the driver
// reaches a client process through the broker.
#include "broker_process_fixture.h"

#include "tvr/platform/device.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"

#include "tvr/platform/device_clock.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace broker::test {
namespace {

using Peer = tvr::plat::testing::PeerProcess;

constexpr DWORD kQueueRecord = 0x8101F000;  // the test driver's own control code

class OnboardUnderBroker : public BrokerProcessFixture {
protected:
    void TearDown() override {
        if (broker_ != nullptr) stopBroker();
        if (driver_ != nullptr) DeactivateDevice(driver_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        BrokerProcessFixture::TearDown();
    }
    static bool queue(const std::string& text) {
        std::vector<BYTE> r(12 + text.size() + 16, 0);
        r[3] = 3;
        r[4] = 1;
        r[8] = BYTE(text.size());
        std::copy(text.begin(), text.end(), r.begin() + 12);
        HANDLE h = CreateFileW(u"IMD1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, kQueueRecord, r.data(), DWORD(r.size()), nullptr, 0, &got, nullptr);
        CloseHandle(h);
        return ok != FALSE;
    }
    HANDLE driver_ = nullptr;
};

TEST_F(OnboardUnderBroker, AQueuedLabelReachesTheClient) {
    addOnboardImager(1, &driver_);
    ASSERT_FALSE(HasFatalFailure());
    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "Imager", 30000));
    Peer client(READER_PEER_PROGRAM, {"Scanner", "2", "read:2:20000"});
    EXPECT_EQ(client.line(20000), "open=0x00000000");
    ASSERT_TRUE(queue("]A0BROKER"));
    ASSERT_TRUE(queue("$+ZZ"));  // a refused reader command: consumed by the handler
    ASSERT_TRUE(queue("]A0AGAIN"));
    EXPECT_EQ(client.line(20000), "label ]A0BROKER");
    EXPECT_EQ(client.line(20000), "label ]A0AGAIN");
    EXPECT_EQ(client.line(5000), "DONE");
    EXPECT_EQ(client.wait(10000), 0);
}

// SIGTERM while the broker starts the on-board handler (whose reader-
// command object waits for the broker's own readiness): the broker ends
// within 2 s of the device clock, at each moment tried.
TEST_F(OnboardUnderBroker, AStopWhileStartingEndsWithinTwoSeconds) {
    addOnboardImager(1, &driver_);
    ASSERT_FALSE(HasFatalFailure());
    for (const int delayMs : {0, 10, 20}) {
        SCOPED_TRACE(delayMs);
        tvr::plat::DeviceTestClock clock;
        broker_ = std::make_unique<Peer>(LABELBROKER_PROGRAM, std::vector<std::string>{});
        ASSERT_TRUE(broker_->started());
        // The moment of the signal is host time; what the broker then
        // waits is the device clock's.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(broker_->pid(), SIGTERM);
        bool ended = false;
        for (int step = 0; step < 20 && !ended; ++step) {
            ended = broker_->waitExit(step == 0 ? 2000 : 200).has_value();
            if (!ended) clock.advance(100);
        }
        if (!ended) ended = broker_->waitExit(10000).has_value();
        EXPECT_TRUE(ended) << "still running after 2 s of the device clock";
        if (!ended) broker_->kill();
        broker_.reset();
    }
}

}  // namespace
}  // namespace broker::test
