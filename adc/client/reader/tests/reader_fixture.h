// The reader object in the test process over a scripted label-broker
// client, on a private device root.
#pragma once

#include "fake_client.h"
#include "label_packet.h"
#include "reader_object.h"

#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

namespace k7p::test {

// Builds a fresh reader object for each test over a fake client that the test scripts and
// inspects. The object obtains the client through factory(), a static function that cannot see the
// fixture, so these globals carry the fake, the result to return and the count of calls. SetUp
// resets them; the tests then initialise the object themselves.
inline FakeClient* g_fake = nullptr;
inline HRESULT g_createResult = S_OK;
inline int g_created = 0;

class KwalReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        g_createResult = S_OK;
        g_created = 0;
        outer = new ReaderOuter(nullptr, &factory);
        ASSERT_EQ(outer->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&reader)), S_OK);
    }
    void TearDown() override {
        reader->Release();
        outer->Release();
        EXPECT_EQ(fake.refs.load(), 0) << "the reader kept a client reference";
        g_fake = nullptr;
    }
    static HRESULT factory(IADCLabelBroker** client) {
        ++g_created;
        if (FAILED(g_createResult)) return g_createResult;
        // The reader owns this reference and must release it, which TearDown checks.
        g_fake->AddRef();
        *client = g_fake;
        return S_OK;
    }
    void init() { ASSERT_EQ(outer->Initialize(u"any", 1), S_OK); }
    // The KWAL message of each type-4 request, in order.
    std::vector<Bytes> kwalMessages() {
        std::vector<Bytes> out;
        // Drops the 8-byte type and length header.
        for (const Bytes& r : fake.requests)
            if (r.size() >= 8 && r[0] == 4) out.emplace_back(r.begin() + 8, r.end());
        return out;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    FakeClient fake;
    IADC* outer = nullptr;
    IK7PImager* reader = nullptr;
};

}  // namespace k7p::test
