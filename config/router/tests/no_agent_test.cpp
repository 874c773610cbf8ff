// An agent that never answers: the router sends the request, waits 8000 ms,
// resends twice with doubled waits and then fails. The waits run on the
// device root's virtual clock, which the test moves on past each deadline,
// so the case takes no 56 s of real time.
#include "router_fixture.h"

#include "tvr/platform/device_clock.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace tvr::router::test {
namespace {

class RouterWithoutAnswer : public RouterFixture {};

TEST_F(RouterWithoutAnswer, GetFailsAfterTwoRetries) {
    startAgent([](const tvr_SnmpMsg&) {
        Reply silent;
        silent.silent = true;
        return silent;
    });
    IApplyMan* router = create();
    ASSERT_NE(router, nullptr);
    Bstr o(u"1.3.6.1.2.1.1.5.0"), t(u"Octet String"), v;

    std::optional<tvr::plat::DeviceTestClock> clock;
    clock.emplace();
    std::atomic<bool> done{false};
    HRESULT result = S_OK;
    std::thread caller([&] {
        result = router->SnmpGet(o.p, t.p, &v.p);
        done = true;
    });
    // Moves the clock through every wait the call begins; the real time
    // this may take is bounded, and back on host time a call still waiting
    // ends by itself.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        clock->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done) << "the call did not end on the virtual clock";
    clock.reset();
    caller.join();

    EXPECT_EQ(result, static_cast<HRESULT>(0x8000FFFF));
    router->Release();
    EXPECT_EQ(v.p, nullptr);
    EXPECT_EQ(seen().size(), 3u);  // the request and two retries
    EXPECT_EQ(loggedCount(0xC154000B), 1);
}

}  // namespace
}  // namespace tvr::router::test
