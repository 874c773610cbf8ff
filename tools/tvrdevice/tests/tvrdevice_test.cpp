// The scanning road on a fresh device root: tvrdevice start, a zint Code
// 128 symbol in a 640 x 480 frame shown to the simulated imager, the left
// scan button, adcread (an application that opened the reader through
// TVRDeviceOpen) printing the label, tvrdevice stop.
#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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
    // The simulated imager at real-time pace and the road up.
    static void StartRealtimeRoad() {
        ASSERT_EQ(run(bin("simctl"), {"init", "imager"}).code, 0);
        ASSERT_EQ(run(bin("simctl"), {"pace", "realtime"}).code, 0);
        const Outcome started = run(bin("tvrdevice"), {"start"});
        ASSERT_EQ(started.code, 0) << started.out;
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

// A frame of 640 x 480 with a zint Code 128 symbol of the text in its
// middle, as a file of the device root.
std::string Code128Frame(const std::string& text) {
    const std::string symbol = (tvr::plat::deviceRoot() / ("symbol-" + text + ".png")).string();
    const std::string frame = (tvr::plat::deviceRoot() / ("frame-" + text + ".png")).string();
    EXPECT_EQ(run("/usr/bin/env", {"zint", "-b", "20", "-d", text, "--height=40", "--scale=2", "-o", symbol}).code, 0);
    EXPECT_EQ(run("/usr/bin/env", {"convert", "-size", "640x480", "xc:white", symbol, "-gravity", "center",
                                   "-composite", "-colorspace", "Gray", frame})
                  .code,
              0);
    return frame;
}

// adcread's line for the frame shown to the imager, the left scan button
// pressed until the label arrives (one scanned before the application's
// open reaches nobody). Presses go on for up to two minutes, wide for a
// loaded two-core machine where a broker just brought back is slow to take
// the first open; the loop ends with the label.
std::string Scanned(const std::string& frame) {
    EXPECT_EQ(run(bin("simctl"), {"imager", "show", frame}).code, 0);
    PeerProcess reader(bin("adcread"), {"--count", "1", "--timeout", "150000"});
    EXPECT_TRUE(reader.started());
    std::string line;
    for (int press = 0; press < 80 && line.empty(); ++press) {
        run(bin("simctl"), {"press", "left"});
        line = reader.line(1500);
        run(bin("simctl"), {"release", "left"});
    }
    EXPECT_EQ(reader.wait(20000), 0);
    return line;
}

bool IsCode128Line(const std::string& line, const std::string& text) {
    const std::regex expected(R"(\]C0 CODE128 \(7\) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + text);
    return std::regex_match(line, expected);
}

TEST_F(Road, ALabelScannedOnTheImagerReachesTheApplication) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    ASSERT_EQ(run(bin("simctl"), {"init", "imager"}).code, 0);
    ASSERT_EQ(run(bin("simctl"), {"pace", "realtime"}).code, 0);
    const Outcome started = run(bin("tvrdevice"), {"start"});
    ASSERT_EQ(started.code, 0) << started.out;
    // The second ends in the code set C pair 99 after a switch to set C.
    for (const std::string text : {"TVR-0001", "TVR-00099"}) {
        const std::string line = Scanned(Code128Frame(text));
        EXPECT_TRUE(IsCode128Line(line, text)) << line;
    }

    const int pid = brokerPid();
    const Outcome stopped = run(bin("tvrdevice"), {"stop"});
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    EXPECT_NE(::kill(pid, 0), 0);
    for (const char16_t* name : {u"LabelBrokerIsRunning", u"TVRDSGenMBR"}) EXPECT_FALSE(eventExists(name));
    EXPECT_LE(tvr::plat::deviceHostPid(), 0) << "the device host still runs";
}

// The device host killed under a running broker: the broker's handler logs
// it, tvrdevice start brings the host back (and says so, not "already
// running"), the handler opens IMD1: again and labels reach applications.
TEST_F(Road, AKilledDeviceHostIsBroughtBackByStartAndLabelsFlowAgain) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    StartRealtimeRoad();
    ASSERT_FALSE(HasFatalFailure());
    const std::string frame = Code128Frame("TVR-HOST");
    ASSERT_TRUE(IsCode128Line(Scanned(frame), "TVR-HOST"));
    const int broker = brokerPid();
    const int host = tvr::plat::deviceHostPid();
    ASSERT_GT(host, 0);
    ::kill(host, SIGKILL);
    ASSERT_TRUE(tvr::plat::testing::waitProcessGone(host));

    const Outcome again = run(bin("tvrdevice"), {"start"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(again.out.find("already running"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("device host started"), std::string::npos) << again.out;
    EXPECT_EQ(brokerPid(), broker) << "the running broker was kept";
    EXPECT_GT(tvr::plat::deviceHostPid(), 0);
    const std::string line = Scanned(frame);
    EXPECT_TRUE(IsCode128Line(line, "TVR-HOST")) << line;
    const Outcome log = run(bin("evtlog"), {"--facility", "0x161"});
    EXPECT_NE(log.out.find("the device host of IMD1: (pid " + std::to_string(host) + ") has ended"), std::string::npos)
        << log.out;
    EXPECT_NE(log.out.find("IMD1: open again"), std::string::npos) << log.out;
}

// The broker killed under a running device host: start brings back the
// broker alone and says so; labels reach applications again.
TEST_F(Road, AKilledBrokerIsBroughtBackByStart) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    StartRealtimeRoad();
    ASSERT_FALSE(HasFatalFailure());
    const int broker = brokerPid();
    const int host = tvr::plat::deviceHostPid();
    ASSERT_GT(broker, 0);
    ::kill(broker, SIGKILL);
    ASSERT_TRUE(tvr::plat::testing::waitProcessGone(broker));
    const Outcome again = run(bin("tvrdevice"), {"start"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find("label broker started"), std::string::npos) << again.out;
    EXPECT_NE(brokerPid(), broker);
    EXPECT_EQ(tvr::plat::deviceHostPid(), host) << "the running device host was kept";
    const std::string line = Scanned(Code128Frame("TVR-AGAIN"));
    EXPECT_TRUE(IsCode128Line(line, "TVR-AGAIN")) << line;
}

// A start that fails half way (IMD1: cannot be activated) has started the
// device host; stop ends it all the same.
TEST_F(Road, AStopAfterAFailedStartEndsTheDeviceHost) {
    ASSERT_EQ(run(bin("simctl"), {"init", "imager"}).code, 0);
    ASSERT_EQ(run(bin("tvrdevice"), {"start"}).code, 0);
    ASSERT_EQ(run(bin("tvrdevice"), {"stop"}).code, 0);
    // The default registry is imported already: the broken driver key stays.
    ASSERT_EQ(run(bin("regtool"), {"set", "HKEY_LOCAL_MACHINE\\Drivers\\Travenor\\IMD", "Dll", "sz", "NoSuchDriver.dll"})
                  .code,
              0);
    const Outcome failed = run(bin("tvrdevice"), {"start"});
    EXPECT_NE(failed.code, 0) << failed.out;
    const Outcome stopped = run(bin("tvrdevice"), {"stop"});
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    EXPECT_EQ(stopped.out.find("nothing to stop"), std::string::npos) << stopped.out;
    EXPECT_LE(tvr::plat::deviceHostPid(), 0) << "the device host still runs";
}

// A broker that has ended but was never waited for (a zombie) is not
// taken for a running one.
TEST_F(Road, AZombieBrokerIsNotTakenForARunningOne) {
    // A child that has ended but was not waited for, named as the broker.
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, "LabelBroker");
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text;
        std::getline(stat, text);
        if (text.find(") Z") != std::string::npos) break;
        ::usleep(1000);
    }
    {
        std::filesystem::create_directories(tvr::plat::deviceRoot() / "run");
        std::ofstream(tvr::plat::deviceRoot() / "run" / "tvrdevice") << "broker " << child << "\nimager 0\n";
    }
    const Outcome status = run(bin("tvrdevice"), {"status"});
    EXPECT_EQ(status.code, 3) << status.out;
    EXPECT_NE(status.out.find("not running"), std::string::npos) << status.out;
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tvrdevice::test
