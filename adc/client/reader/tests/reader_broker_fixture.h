// The reader object (K7PKWALPH, created through the registry in the test
// process) against a running LabelBroker: the fake device handler on port 1
// logging each request's bytes, or the on-board handler over the test
// stream driver.
#pragma once

#include "broker_process_fixture.h"

#include "K7PKWALPH.h"
#include "fake_client.h"
#include "label_packet.h"
#include "symbology_cases.h"

#include "tvr/platform/device.h"

#include <signal.h>

#include <sstream>

namespace k7p::test {

using Peer = tvr::plat::testing::PeerProcess;

inline std::string hexOf(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (BYTE c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
inline Bytes kwalRequest(const Bytes& message) {
    return cat({le32Bytes(4), le32Bytes(DWORD(message.size())), message});
}
inline std::uint32_t le32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

class ReaderUnderBroker : public broker::test::BrokerProcessFixture {
protected:
    void SetUp() override {
        BrokerProcessFixture::SetUp();
        HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        FreeLibrary(m);
    }
    void TearDown() override {
        if (broker_ != nullptr) stopBroker();
        if (driver_ != nullptr) DeactivateDevice(driver_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        BrokerProcessFixture::TearDown();
    }

    static inline const std::u16string kFakeKey = broker::test::kDevices + u"Fake";

    // The fake handler as device "Fake" (alias "Scanner") on port 1.
    void startFake() {
        device({"Fake", 1, 0, {"Scanner"}});
        setDword(HKEY_LOCAL_MACHINE, kFakeKey, u"FakeLogBytes", 1);
        port(1, {{"Fake", "COM1:"}});
        initSequence({"Fake@1"});
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "Fake"));
    }

    // The on-board handler over the test stream driver "IMD1:" on port 1.
    void startOnboard() {
        addOnboardImager(1, &driver_);
        if (HasFatalFailure()) return;
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "Imager", 30000));
    }

    // A reader created by class id and initialised with "any".
    IK7PConfig3* open(const char16_t* device = u"any") {
        IK7PConfig3* reader = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KWALPH, nullptr, CLSCTX_INPROC_SERVER, IID_IK7PConfig3,
                                   reinterpret_cast<void**>(&reader)),
                  S_OK);
        if (reader == nullptr) return nullptr;
        const HRESULT hr = reader->Initialize(device, 1);
        EXPECT_EQ(hr, S_OK);
        if (FAILED(hr)) {
            reader->Release();
            return nullptr;
        }
        return reader;
    }

    // The request bytes of every Write the fake handler received, in order.
    static std::vector<std::string> requestLines() {
        std::vector<std::string> out;
        std::istringstream lines(callLog());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("1 Bytes ", 0) == 0) out.push_back(line.substr(8));
        return out;
    }
    // The answer of every Write from now on (empty: the handler's own).
    static void answer(const Bytes& reply) {
        setValue(HKEY_LOCAL_MACHINE, kFakeKey, u"FakeAnswer", REG_BINARY, reply.data(), DWORD(reply.size()));
    }
    // One label from the fake handler, the given packet; true once it was taken.
    bool label(const PacketSpec& spec) {
        return fakeLabel(packet(spec));
    }

    HANDLE driver_ = nullptr;
};

}  // namespace k7p::test
