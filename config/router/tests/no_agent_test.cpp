// An agent that never answers: the router sends the request, waits 8000 ms,
// resends twice with doubled waits (56 s in all, on the real clock: the
// target waits on its socket) and then fails.
#include "router_fixture.h"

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
    EXPECT_EQ(router->SnmpGet(o.p, t.p, &v.p), static_cast<HRESULT>(0x8000FFFF));
    router->Release();
    EXPECT_EQ(v.p, nullptr);
    EXPECT_EQ(seen().size(), 3u);  // the request and two retries
    EXPECT_EQ(loggedCount(0xC154000B), 1);
}

}  // namespace
}  // namespace tvr::router::test
