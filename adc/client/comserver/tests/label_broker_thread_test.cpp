// LabelBrokerAPI used from several threads at once: Read on one, Write
// and SetAttribute on others. Calls of one group that meet are refused
// with 0xC1600147, never run together.
#include "lbstub_fixture.h"

#include <atomic>
#include <thread>

namespace tvr::comserver::test {
namespace {

// Runs one broker from three threads against a stub with forty labels queued: a reader takes them
// in order while a writer and a setter each issue fifty commands. The threads share the broker and
// the atomic counters, and the totals are checked after the joins.
class LabelBrokerThreads : public LbStubFixture {};

TEST_F(LabelBrokerThreads, ReadRunsWhileWriteAndSetAttributeRun) {
    setTimeout(3000);
    std::vector<std::string> directives{"quiet"};
    // The labels are 10 to 49 bytes long, no two alike, so the reader can tell from the length
    // alone that label i came i-th and none was lost or repeated.
    for (int i = 0; i < 40; ++i) directives.push_back("label=" + std::to_string(10 + i));
    startStub(directives);
    IADCLabelBroker* broker = openBroker();
    ASSERT_NE(broker, nullptr);
    std::atomic<int> reads{0}, writes{0}, sets{0}, refused{0}, other{0};
    std::thread reader([&] {
        BYTE buffer[100];
        DWORD read = 0;
        for (int i = 0; i < 40; ++i) {
            const HRESULT r = broker->Read(nullptr, buffer, sizeof(buffer), &read, 2000);
            if (r == S_OK && read == static_cast<DWORD>(10 + i)) ++reads;
            else ++other;
        }
    });
    auto command = [&](bool write) {
        const auto data = LbStubFixture::label(80);
        for (int i = 0; i < 50; ++i) {
            DWORD got = 0;
            const HRESULT r = write ? broker->Write(data.data(), 80, nullptr, 0, &got, 2000)
                                    : broker->SetAttribute(5, data.data(), 80);
            // How many commands collide depends on timing, so a refusal is tallied, not failed;
            // just the sum of 100 is fixed.
            if (r == S_OK) ++(write ? writes : sets);
            else if (r == static_cast<HRESULT>(LB_E_NOT_OPEN)) ++refused;
            else ++other;
        }
    };
    std::thread writer([&] { command(true); });
    std::thread setter([&] { command(false); });
    reader.join();
    writer.join();
    setter.join();
    EXPECT_EQ(reads.load(), 40);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(writes + sets + refused, 100);
    // Without this, a broker that refused all the commands would still satisfy the sum above.
    EXPECT_GT(writes + sets, 0);
    broker->Release();
    EXPECT_EQ(stopStub(), "LEFT 0");
}

}  // namespace
}  // namespace tvr::comserver::test
