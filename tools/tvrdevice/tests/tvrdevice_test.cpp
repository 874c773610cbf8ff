// The scanning road on a fresh device root: tvrdevice start, a zint Code
// 128 symbol in a 640 x 480 frame shown to the simulated imager, the left
// scan button, adcread (an application that opened the reader through
// TVRDeviceOpen) printing the label, tvrdevice stop.
#include "tvr/platform/device_root.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tvrdevice::test {
namespace {

using tvr::plat::testing::PeerProcess;

std::string bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

struct Outcome {
    int code;
    std::string out;
};

Outcome run(const std::string& program, const std::vector<std::string>& args, int ms = 60000) {
    PeerProcess p(program, args);
    if (!p.started()) return {-1, {}};
    std::string out = p.readAll(ms);
    return {p.wait(5000), out};
}

bool eventExists(const char16_t* name) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (e == nullptr) return false;
    CloseHandle(e);
    return true;
}

int brokerPid() {
    std::ifstream in(tvr::plat::deviceRoot() / "run" / "tvrdevice");
    std::string word;
    int pid = 0;
    while (in >> word)
        if (word == "broker") in >> pid;
    return pid;
}

class Road : public ::testing::Test {
protected:
    void TearDown() override {
        run(bin("tvrdevice"), {"stop"});
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(Road, StopWithoutAStartHasNothingToStop) {
    const Outcome r = run(bin("tvrdevice"), {"stop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("nothing to stop"), std::string::npos) << r.out;
}

TEST_F(Road, ASecondStartLeavesTheOneBroker) {
    ASSERT_EQ(run(bin("simctl"), {"init", "imager"}).code, 0);
    const Outcome first = run(bin("tvrdevice"), {"start"});
    ASSERT_EQ(first.code, 0) << first.out;
    const int pid = brokerPid();
    ASSERT_GT(pid, 0);
    const Outcome second = run(bin("tvrdevice"), {"start"});
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out;
    EXPECT_EQ(brokerPid(), pid);
    const Outcome stopped = run(bin("tvrdevice"), {"stop"});
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    EXPECT_NE(::kill(pid, 0), 0) << "the broker still runs";
    EXPECT_FALSE(eventExists(u"LabelBrokerIsRunning"));
    const Outcome again = run(bin("tvrdevice"), {"stop"});
    EXPECT_NE(again.out.find("nothing to stop"), std::string::npos) << again.out;
}

TEST_F(Road, ALabelScannedOnTheImagerReachesTheApplication) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string symbol = (tvr::plat::deviceRoot() / "symbol.png").string();
    const std::string frame = (tvr::plat::deviceRoot() / "frame.png").string();
    ASSERT_EQ(run("/usr/bin/env", {"zint", "-b", "20", "-d", "TVR-0001", "--height=40", "--scale=2", "-o", symbol}).code,
              0);
    ASSERT_EQ(run("/usr/bin/env", {"convert", "-size", "640x480", "xc:white", symbol, "-gravity", "center",
                                   "-composite", "-colorspace", "Gray", frame})
                  .code,
              0);
    ASSERT_EQ(run(bin("simctl"), {"init", "imager"}).code, 0);
    ASSERT_EQ(run(bin("simctl"), {"pace", "realtime"}).code, 0);
    const Outcome started = run(bin("tvrdevice"), {"start"});
    ASSERT_EQ(started.code, 0) << started.out;
    ASSERT_EQ(run(bin("simctl"), {"imager", "show", frame}).code, 0);

    PeerProcess reader(bin("adcread"), {"--count", "1", "--timeout", "60000"});
    ASSERT_TRUE(reader.started());
    // A label scanned before the application's open reaches nobody: press
    // until one arrives.
    std::string line;
    for (int press = 0; press < 20 && line.empty(); ++press) {
        run(bin("simctl"), {"press", "left"});
        line = reader.line(1500);
        run(bin("simctl"), {"release", "left"});
    }
    EXPECT_EQ(reader.wait(20000), 0);
    const std::regex expected(R"(\]C0 CODE128 \(7\) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} TVR-0001)");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;

    const int pid = brokerPid();
    const Outcome stopped = run(bin("tvrdevice"), {"stop"});
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    EXPECT_NE(::kill(pid, 0), 0);
    for (const char16_t* name : {u"LabelBrokerIsRunning", u"TVRDSGenMBR"}) EXPECT_FALSE(eventExists(name));
}

}  // namespace
}  // namespace tvrdevice::test
