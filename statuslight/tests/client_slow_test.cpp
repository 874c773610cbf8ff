// StatLamp with no manager at all: ten connection attempts 2 s apart.
#include "manager_fixture.h"

namespace tvr::statuslight::test {
namespace {

class StatLampClientSlow : public ManagerFixture {};

TEST_F(StatLampClientSlow, WithNoManagerACallGivesThreeAfterItsAttempts) {
    const char* dir = std::getenv("TVR_INSTALL_DIR");
    plat::testing::PeerProcess p(std::string(dir != nullptr ? dir : ".") + "/tests/statlamp_probe",
                                 {"value", "<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"TRUE\"/>", "get-order"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.line(30000), "3");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(p.line(30000), "null");
    EXPECT_EQ(p.wait(30000), 0);
}

}  // namespace
}  // namespace tvr::statuslight::test
