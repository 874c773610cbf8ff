// Many threads on one object and on the runtime at once.
#include "comserver_fixture.h"

#include <thread>
#include <vector>

namespace tvr::comserver::test {
namespace {

// Runs eight threads at once, first on the reference count of one shared object, then on creating,
// using and releasing objects of their own. The server is registered before each case, since
// CoCreateInstance finds the class through the registry. Both cases join their threads before they
// check that the module has no live object left.
class Threads : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
    }
};

TEST_F(Threads, EightThreadsAddRefAndReleaseOneObject) {
    IConfigProperty* property = createConfigProperty();
    ASSERT_NE(property, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([property] {
            for (int i = 0; i < 20000; ++i) {
                property->AddRef();
                property->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    // Creation leaves a count of 1, so 2 here means that all 8 * 20000 pairs balanced; a lost
    // update would give another number.
    EXPECT_EQ(property->AddRef(), 2u) << "every reference taken was given back";
    EXPECT_EQ(property->Release(), 1u);
    EXPECT_EQ(property->Release(), 0u);
    EXPECT_EQ(com::debugLiveObjects(module_), 0);
}

TEST_F(Threads, ThreadsCreateUseAndReleaseObjectsAtOnce) {
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Shared", u"Value", u"same");
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock. A failed creation or a wrong value leaves
    // its slot below 25.
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 25; ++i) {
                IConfigProperty* property = nullptr;
                if (FAILED(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                            reinterpret_cast<void**>(&property))))
                    continue;
                // Starts as null because the free below also runs when GetProperty fails, and
                // CoTaskMemFree ignores null.
                LPWSTR value = nullptr;
                if (property->GetProperty(u"Shared", u"Value", &value) == S_OK && std::u16string(value) == u"same")
                    ++good[t];
                CoTaskMemFree(value);
                property->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 25) << "thread " << t;
    EXPECT_EQ(com::debugLiveObjects(module_), 0);
}

}  // namespace
}  // namespace tvr::comserver::test
