// IK7PConfig2 over the scripted client: every case's one message, its
// result and what it reports.
#include "config2_cases.h"
#include "reader_fixture.h"

namespace k7p::test {
namespace {

TEST_F(KwalReaderTest, Config2Table) {
    init();
    for (const Config2Case& c : config2Cases()) {
        SCOPED_TRACE(c.name);
        fake.requests.clear();
        fake.answers.clear();
        if (!c.answer.empty()) fake.answers = {kwalAnswer(c.answer)};
        Outputs got;
        EXPECT_EQ(c.call(reader, got), c.result);
        EXPECT_EQ(got, c.outputs);
        const std::vector<Bytes> sent = kwalMessages();
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, std::vector<Bytes>{c.sent});
        }
    }
}

// The two unnamed slots of IK7PConfig3.
TEST_F(KwalReaderTest, Config3UnnamedSlotsAreNotImplemented) {
    init();
    EXPECT_EQ(reader->Config3Reserved1(), E_NOTIMPL);
    EXPECT_EQ(reader->Config3Reserved2(), E_NOTIMPL);
    EXPECT_TRUE(fake.requests.empty());
}

}  // namespace
}  // namespace k7p::test
