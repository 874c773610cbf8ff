// IK7PConfig setters and getters over the scripted client, the KWAL
// exchange's checks and the IK7PConfig3 pass-through.
#include "reader_fixture.h"
#include "symbology_cases.h"

namespace k7p::test {
namespace {

TEST_F(KwalReaderTest, SetterTable) {
    init();
    for (const SetterCase& c : setterCases()) {
        SCOPED_TRACE(c.name);
        fake.requests.clear();
        EXPECT_EQ(c.call(reader), c.result);
        const std::vector<Bytes> sent = kwalMessages();
        if (c.records.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            Bytes wanted{0x00, 0x41};
            for (const Bytes& r : c.records) wanted.insert(wanted.end(), r.begin(), r.end());
            EXPECT_EQ(sent[0], wanted);
        }
    }
}

TEST_F(KwalReaderTest, GetterTable) {
    init();
    for (const GetterCase& c : getterCases()) {
        SCOPED_TRACE(c.name);
        fake.requests.clear();
        fake.answers = {kwalAnswer(c.answer)};
        std::vector<DWORD> got;
        EXPECT_EQ(c.call(reader, got), c.result);
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(got, c.outputs);
        }
        const std::vector<Bytes> sent = kwalMessages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Bytes{0x00, 0x40, c.group, 0x00}));
    }
}

TEST_F(KwalReaderTest, GettersNeedTheirOutputs) {
    init();
    DWORD a = 0;
    EXPECT_EQ(reader->GetCode93(&a, nullptr), E_POINTER);
    EXPECT_EQ(reader->GetCodabar(&a, &a, &a, &a, &a, nullptr, &a), E_POINTER);
    EXPECT_EQ(reader->GetCode128(&a, &a, &a, nullptr, &a), E_POINTER);
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(reader->SetCodabar(255, 255, 255, 255, 1, nullptr, 2), E_POINTER);
}

TEST_F(KwalReaderTest, ExchangeChecks) {
    init();
    // A write failure, an answer shorter than its length field, a negative status.
    fake.writeResult = static_cast<HRESULT>(0xC1600147);
    EXPECT_EQ(reader->SetCode93(1, 255), static_cast<HRESULT>(0xC1600147));
    fake.writeResult = S_OK;
    fake.answers = {cat({le32Bytes(11), le32Bytes(300), le32Bytes(0), Bytes{0, 0x41}})};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_SHORT_ANSWER);
    fake.answers = {Bytes{11, 0, 0}};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_SHORT_ANSWER);
    fake.answers = {kwalAnswer({0x00, 0x41}, -1)};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_DEVICE_STATUS);
    // A getter over an answer with a truncated record.
    fake.answers = {kwalAnswer({0x00, 0x40, 0x41, 0x40})};
    DWORD d = 0, l = 0;
    EXPECT_EQ(reader->GetCode93(&d, &l), K7P_E_SHORT_ANSWER);
    fake.answers = {kwalAnswer({})};
    EXPECT_EQ(reader->GetCode93(&d, &l), K7P_E_SHORT_ANSWER);
}

TEST_F(KwalReaderTest, KwalConfigPassThrough) {
    init();
    const Bytes command{0x42, 0x00};
    const Bytes answer{0x00, 0x40, 0x42, 0x40, 0x01, 0x42, 0x50, 0x14};
    fake.answers = {kwalAnswer(answer)};
    BYTE out[16];
    std::memset(out, 0xEE, sizeof(out));
    DWORD length = 0;
    // One byte short of the answer: nothing copied, the length needed reported.
    EXPECT_EQ(reader->KWALGetConfig(command.data(), 2, out, 5, &length), E_OUTOFMEMORY);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(out[0], 0xEE);
    fake.answers = {kwalAnswer(answer)};
    ASSERT_EQ(reader->KWALGetConfig(command.data(), 2, out, 6, &length), S_OK);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(answer.begin() + 2, answer.end()));
    EXPECT_EQ(out[6], 0xEE);
    const Bytes records{0x42, 0x40, 0x00};
    ASSERT_EQ(reader->KWALSetConfig(records.data(), 3, out, 16, &length), S_OK);
    EXPECT_EQ(length, 0u);
    const std::vector<Bytes> sent = kwalMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x40, 0x42, 0x00}));
    EXPECT_EQ(sent[2], (Bytes{0x00, 0x41, 0x42, 0x40, 0x00}));
    // A message over 256 bytes is never sent.
    const Bytes big(255, 0x40);
    EXPECT_EQ(reader->KWALSetConfig(big.data(), 255, out, 16, &length), K7P_E_MESSAGE_TOO_LONG);
    EXPECT_EQ(kwalMessages().size(), 3u);
    const Bytes most(254, 0x40);
    EXPECT_EQ(reader->KWALSetConfig(most.data(), 254, out, 16, &length), S_OK);
    EXPECT_EQ(reader->KWALGetConfig(nullptr, 2, out, 16, &length), E_POINTER);
    EXPECT_EQ(reader->KWALGetConfig(command.data(), 2, out, 16, nullptr), E_POINTER);
}

}  // namespace
}  // namespace k7p::test
