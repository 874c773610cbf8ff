// The port suffix learned from the ADC connection: the lowest configured
// port of the broker's table, unless InitializeForPort names another.
#include "reader_command_fixture.h"

namespace tvr::comserver::test {
namespace {

// Each case starts the broker with its own port table before it creates a reader object, then
// sends CF1 and reads the port from the last number of the OID in the journalled SET.
class ReaderPort : public ReaderCommandFixtureOn<LbStubFixture> {
protected:
    std::vector<std::string> setCf(IReaderCommand* object) {
        // Drops whatever creating the object journalled, so that the returned lines belong to this
        // one call.
        clearJournal();
        std::vector<BYTE> input = bytes("CF1");
        EXPECT_EQ(object->SetReaderConfig(input.data(), 3, nullptr), S_OK);
        return journal();
    }
};

TEST_F(ReaderPort, InitializeTakesTheFirstPortOfTheBroker) {
    startStub({"ports=2:2:K7P,4:1:Imager"});
    IReaderCommand* object = initialized(1, -1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(setCf(object), std::vector<std::string>{"SET\t1.3.6.1.4.1.32473.15.3.3.1.1.7.2\tInteger\t1"});
    EXPECT_EQ(object->Release(), 0u);

    // Port 4 is not the lowest of the table, so a suffix of 4 instead of 2 shows that the named
    // port wins.
    object = initialized(1, 4);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(setCf(object), std::vector<std::string>{"SET\t1.3.6.1.4.1.32473.15.3.3.1.1.7.4\tInteger\t1"});
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ReaderPort, ABrokerWithoutPortsLeavesTheOidWithoutInstance) {
    startStub({});
    IReaderCommand* object = initialized(1, -1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(setCf(object), std::vector<std::string>{"SET\t1.3.6.1.4.1.32473.15.3.3.1.1.7\tInteger\t1"});
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
}  // namespace tvr::comserver::test
