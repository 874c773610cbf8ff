// Enable and disable in a loop beside KWAL writes, configuration records
// and reads: every sequence-numbered label queued in the test driver
// reaches the reader once. 60 s with TVR_LONG_TESTS set to anything but
// "bounded"; 3 s otherwise.
#include "onboard_fixture.h"

#include "AdcDataPacket.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace onboard::test {
namespace {

using namespace devicelib::packet;

// Checks that labels are neither lost nor repeated while four threads work on one handler. The
// main thread queues numbered labels, the reader counts how often each number arrives, the toggler
// disables and enables, and the configurer sends KWAL requests. The time returned here limits the
// queueing; an unset or empty TVR_LONG_TESTS gives the short run. Afterwards the toggler and
// configurer are joined first, the remaining labels are read with the device enabled, and then the
// reader is stopped.
std::chrono::seconds runTime() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v != nullptr && *v != 0 && std::string(v) != "bounded" ? std::chrono::seconds(60) : std::chrono::seconds(3);
}

class OnboardStress : public OnboardFixture {};

TEST_F(OnboardStress, EnableDisableKwalAndRecordsLoseAndRepeatNoLabel) {
    activateDriver();
    setDword(kDeviceKey, u"SymIdXmit", 3);
    IADCDevice* h = handler();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(enable(h, 1), S_OK);

    std::atomic<bool> stop{false}, readerStop{false};
    std::mutex seenLock;
    std::map<int, int> seen;  // sequence number -> times read
    std::atomic<int> packets{0};

    std::thread reader([&] {
        std::vector<BYTE> buffer(1024);
        while (!readerStop) {
            WORD seq = 0;
            DWORD client = 0, dataClass = 0, bytes = 0;
            const HRESULT hr = h->Read(&seq, &client, &dataClass, buffer.data(), DWORD(buffer.size()), &bytes);
            // A disable can end a pending read without a label, so a failed Read is tried again
            // and not counted as an error.
            if (hr != S_OK) {
                Sleep(1);
                continue;
            }
            ASSERT_EQ(devicelib::checkAdcPacket({buffer.data(), bytes}, bytes), nullptr);
            const std::string body(buffer.begin() + kHeaderSize, buffer.begin() + bytes);
            ASSERT_EQ(body.rfind("]A0S", 0), 0u) << body;
            std::lock_guard guard(seenLock);
            // Skips the four characters "]A0S": the text "]A0S000042" counts under 42.
            ++seen[std::atoi(body.c_str() + 4)];
            ++packets;
        }
    });
    std::thread toggler([&] {
        while (!stop) {
            enable(h, 0);
            Sleep(3);
            enable(h, 1);
            Sleep(20);
        }
    });
    std::thread configurer([&] {
        for (int i = 0; !stop; ++i) {
            kwal(h, 0x41, {0x42, 0x40, BYTE(i & 1), 0x70, 0x82, 0x00, BYTE(i)});
            kwal(h, 0x40, {0x42, 0x00, 0x60, 0x40});
            Sleep(2);
        }
    });
    int queued = 0;
    const auto end = std::chrono::steady_clock::now() + runTime();
    while (std::chrono::steady_clock::now() < end) {
        char label[32];
        std::snprintf(label, sizeof label, "]A0S%06d", queued);
        queue(record(1, ascii(label), DWORD(queued)));
        ++queued;
        if (queued % 5 == 0) queue(record(3, {0x40, 0x80, 0x42, 0x40}));
        Sleep(1);
    }
    stop = true;
    toggler.join();
    configurer.join();
    ASSERT_EQ(enable(h, 1), S_OK);
    // Gives the reader up to 2000 pauses of 10 ms, about 20 s, to fetch the labels still waiting.
    for (int i = 0; i < 2000 && packets < queued; ++i) Sleep(10);
    // Set before the disable, so that a reader woken by it leaves its loop instead of reading
    // again.
    readerStop = true;
    ASSERT_EQ(enable(h, 0), S_OK);
    reader.join();
    std::lock_guard guard(seenLock);
    EXPECT_EQ(int(seen.size()), queued);
    for (const auto& [number, times] : seen) EXPECT_EQ(times, 1) << number;
    // With the size equal to queued, a first number of 0 and a last of queued - 1 rule out gaps
    // and foreign numbers.
    EXPECT_TRUE(seen.empty() || (seen.begin()->first == 0 && seen.rbegin()->first == queued - 1));
    h->Release();
}

}  // namespace
}  // namespace onboard::test
