// The reader object through the real LabelBroker and the on-board device
// handler over its test stream driver, whose setup blocks are those of the
// real decoder: every setting written reads back equal.
#include "reader_broker_fixture.h"

namespace k7p::test {
namespace {

TEST_F(ReaderUnderBroker, OnboardSettingsReadBackEqual) {
    startOnboard();
    IK7PConfig3* reader = open(u"Scanner");
    ASSERT_NE(reader, nullptr);
    for (const RoundTrip& t : roundTrips()) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.set(reader), S_OK);
        Outputs got;
        ASSERT_EQ(t.get(reader, got), S_OK);
        EXPECT_EQ(got, t.expected);
    }
    reader->Release();
}

TEST_F(ReaderUnderBroker, OnboardSetterResults) {
    startOnboard();
    IK7PConfig3* reader = open(u"Scanner");
    ASSERT_NE(reader, nullptr);
    for (const SetterCase& c : setterCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(reader), c.result);
    }
    // A reader setting of group 0x72 reaches the decoder (which keeps no
    // group 0x72 block to read it back from).
    const Bytes volume = le32Bytes(1);
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_VOLUME_LEVEL, volume.data(), 4), S_OK);
    reader->Release();
}

}  // namespace
}  // namespace k7p::test
