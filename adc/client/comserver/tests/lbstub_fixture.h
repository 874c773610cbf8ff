// A registered TVRComServer and the stub broker lbstub running as its own
// process on the test's device root; the stub's lines are read back to see
// what reached it.
#pragma once

#include "pool_fixture.h"

#include "IADCLabelBroker.h"
#include "LabelBrokerProtocol.h"

#include "tvr/platform/testing/peer_process.h"

#include <memory>
#include <string>
#include <vector>

namespace tvr::comserver::test {

class LbStubFixture : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
    }
    void TearDown() override {
        stopStub();
        ComServerFixture::TearDown();
    }

public:
    // Starts lbstub with its directives and waits for it to be serving.
    void startStub(std::vector<std::string> directives) {
        stub_ = std::make_unique<plat::testing::PeerProcess>(LBSTUB_PROGRAM, std::move(directives));
        ASSERT_TRUE(stub_->started());
        // Bounded for a stub that never comes up; a loaded two-core
        // machine may take many seconds to start it under the sanitizers.
        ASSERT_EQ(stub_->line(60000), "READY");
    }
    // Ends the stub; its last line, "LEFT n", is returned.
    std::string stopStub() {
        if (stub_ == nullptr) return {};
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"lbstub.stop");
        SetEvent(stop);
        std::string last;
        // Bounds for a stub that never ends; a loaded machine can hold it
        // for seconds.
        for (std::string l = stub_->line(30000); !l.empty(); l = stub_->line(30000)) last = l;
        EXPECT_EQ(stub_->wait(60000), 0);
        CloseHandle(stop);
        stub_.reset();
        return last;
    }
    // The next stub line that starts with prefix (lines before it are
    // skipped); empty when none comes within 30 s: the lines looked for
    // are those of requests already answered, so the bound only ends the
    // wait for a line that never comes, and is wide enough for a stub a
    // loaded two-core machine holds up.
    std::string stubLine(const std::string& prefix) {
        for (std::string l = stub_->line(30000); !l.empty(); l = stub_->line(30000))
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

    static IADCLabelBroker* createBroker() {
        IADCLabelBroker* broker = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_LabelBrokerAPI, nullptr, CLSCTX_INPROC_SERVER, IID_IADCLabelBroker,
                                   reinterpret_cast<void**>(&broker)),
                  S_OK);
        return broker;
    }
    // A broker opened on the stub.
    static IADCLabelBroker* openBroker(DWORD flags = 2, const char16_t* device = u"any") {
        IADCLabelBroker* broker = createBroker();
        if (broker != nullptr) {
            EXPECT_EQ(broker->Initialize(device, flags), S_OK);
        }
        return broker;
    }
    static void setTimeout(DWORD ms) {
        ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kLabelBrokerTimeoutValue, ms), ERROR_SUCCESS);
    }
    // The bytes the stub's label of n bytes holds.
    static std::vector<BYTE> label(std::size_t n) {
        std::vector<BYTE> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i + n);
        return v;
    }

    std::unique_ptr<plat::testing::PeerProcess> stub_;
};

}  // namespace tvr::comserver::test
