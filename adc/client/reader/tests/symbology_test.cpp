// IK7PConfig setters and getters over the scripted client, the KWAL
// exchange's checks and the IK7PConfig3 pass-through.
#include "reader_fixture.h"
#include "symbology_cases.h"

#include <functional>
#include <string>
#include <utility>

namespace k7p::test {
namespace {

// Checks the configuration calls at the byte level against a scripted client. A test initialises
// the reader, scripts an answer where the call needs one, makes the call, and compares both its
// result and the messages the fake recorded. Setters must send one message that opens with 0x00
// 0x41, getters one that opens with 0x00 0x40, and refused calls none. The fake's recorded
// requests and scripted answers carry over within a test, so the loops reset them for each row.
TEST_F(KwalReaderTest, SetterTable) {
    init();
    for (const SetterCase& c : setterCases()) {
        SCOPED_TRACE(c.name);
        // Without this, kwalMessages would also return what earlier rows sent.
        fake.requests.clear();
        EXPECT_EQ(c.call(reader), c.result);
        const std::vector<Bytes> sent = kwalMessages();
        // Covers both refused calls and accepted ones that change nothing.
        if (c.records.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            // All records of one call share a single message. The check is fatal because sent[0]
            // is read next.
            ASSERT_EQ(sent.size(), 1u);
            // For the row "Code93 length 20" this builds 00 41 41 50 14 41 53 00.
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
        // The answer has to be in place before the call, since the getter sends its request and
        // reads the reply in one go.
        fake.answers = {kwalAnswer(c.answer)};
        std::vector<DWORD> got;
        EXPECT_EQ(c.call(reader, got), c.result);
        // A failed getter promises nothing about its outputs, so only its result is compared.
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(got, c.outputs);
        }
        const std::vector<Bytes> sent = kwalMessages();
        ASSERT_EQ(sent.size(), 1u);
        // Checked for failing rows too: the request has gone out before the answer can be judged.
        EXPECT_EQ(sent[0], (Bytes{0x00, 0x40, c.group, 0x00}));
    }
}

// Every value of every mapped setting, and the first value past its range.
// Each row calls one setter with the mapped parameter v and every other
// parameter left unchanged; wire[v] is what that value must send.
struct MappedSetting {
    const char* name;
    BYTE group;
    std::function<HRESULT(IK7PConfig3*, DWORD)> call;
    // The index is the setting's value, so the size is also the first value that must be refused.
    std::vector<std::vector<std::pair<BYTE, BYTE>>> wire;  // (function, value) records per enum value
};

// Runs each mapped setting alone, so a wrong entry in one mapping cannot hide behind other
// records.
TEST_F(KwalReaderTest, SetterMapsEveryValue) {
    init();
    // In the check digit rows the flag alternates and the mode rises every second value. Code 39
    // check 3 sends mode 2 with flag 1 and check 4 sends mode 2 with flag 0. Start/stop characters
    // are sent one higher than given, so 0 travels as 1.
    const std::vector<MappedSetting> settings = {
        {"Code39 start/stop characters", 0x42,
         [](IK7PConfig3* r, DWORD v) { return r->SetCode39(255, 255, 255, v, 255, 255); },
         {{{0x59, 1}}, {{0x59, 2}}, {{0x59, 3}}}},
        {"Code39 check", 0x42, [](IK7PConfig3* r, DWORD v) { return r->SetCode39(255, 255, 255, 255, v, 255); },
         {{{0x4C, 0}, {0x54, 0}}, {{0x4C, 1}, {0x54, 1}}, {{0x4C, 1}, {0x54, 0}}, {{0x4C, 2}, {0x54, 1}},
          {{0x4C, 2}, {0x54, 0}}, {{0x4C, 3}, {0x54, 1}}, {{0x4C, 3}, {0x54, 0}}}},
        {"Codabar check", 0x40,
         [](IK7PConfig3* r, DWORD v) { return r->SetCodabar(255, 255, 255, v, 255, nullptr, 0); },
         {{{0x4C, 0}, {0x54, 0}}, {{0x4C, 1}, {0x54, 1}}, {{0x4C, 1}, {0x54, 0}}}},
        {"I2of5 check", 0x44, [](IK7PConfig3* r, DWORD v) { return r->SetI2of5(255, v, 255, nullptr, 0); },
         {{{0x4C, 0}, {0x54, 0}}, {{0x4C, 1}, {0x54, 1}}, {{0x4C, 1}, {0x54, 0}}, {{0x4C, 2}, {0x54, 1}},
          {{0x4C, 2}, {0x54, 0}}}},
        {"MSI check", 0x46, [](IK7PConfig3* r, DWORD v) { return r->SetMSI(255, v, 255); },
         {{{0x4C, 1}, {0x54, 1}}, {{0x4C, 1}, {0x54, 0}}, {{0x4C, 2}, {0x54, 1}}, {{0x4C, 2}, {0x54, 0}}}},
        {"Standard2of5 check", 0x48,
         [](IK7PConfig3* r, DWORD v) { return r->SetStandard2of5(255, 255, v, 255, nullptr, 0); },
         {{{0x4C, 0}, {0x54, 0}}, {{0x4C, 1}, {0x54, 1}}, {{0x4C, 1}, {0x54, 0}}}},
        {"UPC-A re-encoding", 0x4B,
         [](IK7PConfig3* r, DWORD v) {
             // v is the fifteenth argument. Its wire value is inverted: 0 sends 1 and 1 sends 0.
             return r->SetUpcEan(255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, v, 255, 255);
         },
         {{{0x5A, 1}}, {{0x5A, 0}}}},
    };
    for (const MappedSetting& s : settings) {
        // The bound is inclusive on purpose, to reach one value past the range. Code 39 check has
        // seven entries, so 0 to 6 are accepted and 7 is refused.
        for (DWORD v = 0; v <= s.wire.size(); ++v) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(v));
            fake.requests.clear();
            const bool accepted = v < s.wire.size();
            EXPECT_EQ(s.call(reader, v), accepted ? S_OK : K7P_E_RANGE);
            const std::vector<Bytes> sent = kwalMessages();
            if (!accepted) {
                EXPECT_TRUE(sent.empty());
                // Leaves before s.wire[v] is read, because v is one past the end here.
                continue;
            }
            Bytes wanted{0x00, 0x41};
            for (const auto& [function, value] : s.wire[v]) wanted.insert(wanted.end(), {s.group, function, value});
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], wanted);
        }
    }
}

// The highest accepted value of every unmapped setting is sent (with the
// length mode or the lengths that follow it), the next one is refused.
struct SettingRange {
    const char* name;
    BYTE group;
    std::function<HRESULT(IK7PConfig3*, DWORD)> call;
    // 1 for on/off settings, 4 for the Codabar start/stop setting and 254 for lengths.
    DWORD highest;
    std::vector<std::pair<BYTE, BYTE>> wire;  // the records the highest value sends
};

TEST_F(KwalReaderTest, SetterRangeEdges) {
    init();
    // Static, so that the lambdas below can use it without a capture.
    static const BYTE oneLength[] = {7};
    using R = IK7PConfig3;
    // A length id is only accepted together with lengths, so those rows pass one valid length.
    // This makes the id itself the reason when 2 is refused, and explains the second record, 0x50
    // with 7.
    const std::vector<SettingRange> ranges = {
        {"Code39 decode", 0x42, [](R* r, DWORD v) { return r->SetCode39(v, 255, 255, 255, 255, 255); }, 1, {{0x40, 1}}},
        {"Code39 format", 0x42, [](R* r, DWORD v) { return r->SetCode39(255, v, 255, 255, 255, 255); }, 1, {{0x5A, 1}}},
        {"Code39 start/stop", 0x42, [](R* r, DWORD v) { return r->SetCode39(255, 255, v, 255, 255, 255); }, 1,
         {{0x58, 1}}},
        {"Code39 length", 0x42, [](R* r, DWORD v) { return r->SetCode39(255, 255, 255, 255, 255, v); }, 254,
         {{0x50, 254}, {0x53, 0}}},
        {"Codabar decode", 0x40, [](R* r, DWORD v) { return r->SetCodabar(v, 255, 255, 255, 255, nullptr, 0); }, 1,
         {{0x40, 1}}},
        {"Codabar start/stop", 0x40, [](R* r, DWORD v) { return r->SetCodabar(255, v, 255, 255, 255, nullptr, 0); },
         4, {{0x58, 4}}},
        {"Codabar CLSI", 0x40, [](R* r, DWORD v) { return r->SetCodabar(255, 255, v, 255, 255, nullptr, 0); }, 1,
         {{0x59, 1}}},
        {"Codabar length id", 0x40,
         [](R* r, DWORD v) { return r->SetCodabar(255, 255, 255, 255, v, oneLength, 1); }, 1,
         {{0x53, 1}, {0x50, 7}}},
        {"Code93 decode", 0x41, [](R* r, DWORD v) { return r->SetCode93(v, 255); }, 1, {{0x40, 1}}},
        {"Code93 length", 0x41, [](R* r, DWORD v) { return r->SetCode93(255, v); }, 254, {{0x50, 254}, {0x53, 0}}},
        {"Code128 decode", 0x43, [](R* r, DWORD v) { return r->SetCode128(v, 255, 255, 255, 255); }, 1, {{0x40, 1}}},
        {"Code128 EAN-128 identifier", 0x43, [](R* r, DWORD v) { return r->SetCode128(255, v, 255, 255, 255); }, 1,
         {{0x58, 1}}},
        {"Code128 CIP-128", 0x43, [](R* r, DWORD v) { return r->SetCode128(255, 255, v, 255, 255); }, 1,
         {{0x4C, 1}}},
        {"Code128 length", 0x43, [](R* r, DWORD v) { return r->SetCode128(255, 255, 255, 255, v); }, 254,
         {{0x50, 254}, {0x53, 0}}},
        {"I2of5 decode", 0x44, [](R* r, DWORD v) { return r->SetI2of5(v, 255, 255, nullptr, 0); }, 1, {{0x40, 1}}},
        {"I2of5 length id", 0x44, [](R* r, DWORD v) { return r->SetI2of5(255, 255, v, oneLength, 1); }, 1,
         {{0x53, 1}, {0x50, 7}}},
        {"Matrix2of5 decode", 0x45, [](R* r, DWORD v) { return r->SetMatrix2of5(v, 255); }, 1, {{0x40, 1}}},
        {"Matrix2of5 length", 0x45, [](R* r, DWORD v) { return r->SetMatrix2of5(255, v); }, 254,
         {{0x50, 254}, {0x53, 0}}},
        {"MSI decode", 0x46, [](R* r, DWORD v) { return r->SetMSI(v, 255, 255); }, 1, {{0x40, 1}}},
        {"MSI length", 0x46, [](R* r, DWORD v) { return r->SetMSI(255, 255, v); }, 254, {{0x50, 254}, {0x53, 0}}},
        {"PDF417 checksum", 0x4C,
         [](R* r, DWORD v) { return r->SetPDF417(255, 255, 255, 255, 255, 255, 255, 255, 255, v); }, 1,
         {{0x5F, 1}}},
        {"Plessey decode", 0x47, [](R* r, DWORD v) { return r->SetPlessey(v, 255, 255); }, 1, {{0x40, 1}}},
        {"Plessey check", 0x47, [](R* r, DWORD v) { return r->SetPlessey(255, v, 255); }, 1, {{0x54, 1}}},
        {"Plessey length", 0x47, [](R* r, DWORD v) { return r->SetPlessey(255, 255, v); }, 254,
         {{0x50, 254}, {0x53, 0}}},
        {"Standard2of5 decode", 0x48,
         [](R* r, DWORD v) { return r->SetStandard2of5(v, 255, 255, 255, nullptr, 0); }, 1, {{0x40, 1}}},
        {"Standard2of5 format", 0x48,
         [](R* r, DWORD v) { return r->SetStandard2of5(255, v, 255, 255, nullptr, 0); }, 1, {{0x58, 1}}},
        {"Standard2of5 length id", 0x48,
         [](R* r, DWORD v) { return r->SetStandard2of5(255, 255, 255, v, oneLength, 1); }, 1,
         {{0x53, 1}, {0x50, 7}}},
        {"Telepen decode", 0x49, [](R* r, DWORD v) { return r->SetTelepen(v, 255); }, 1, {{0x40, 1}}},
        {"Telepen format", 0x49, [](R* r, DWORD v) { return r->SetTelepen(255, v); }, 1, {{0x58, 1}}},
        {"UPC-E re-encoding", 0x4B,
         [](R* r, DWORD v) {
             // v is the sixteenth argument. Unlike the UPC-A setting next to it, this one is sent
             // as given.
             return r->SetUpcEan(255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, v, 255);
         },
         1, {{0x5B, 1}}},
    };
    for (const SettingRange& s : ranges) {
        // 254 is the top of a length; 255 leaves it unchanged, so 256 is the first refused.
        const DWORD refused = s.highest == 254 ? 256 : s.highest + 1;
        SCOPED_TRACE(s.name);
        fake.requests.clear();
        EXPECT_EQ(s.call(reader, s.highest), S_OK);
        std::vector<Bytes> sent = kwalMessages();
        Bytes wanted{0x00, 0x41};
        for (const auto& [function, value] : s.wire) wanted.insert(wanted.end(), {s.group, function, value});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], wanted);
        // Removes the accepted call's message, so that the check below sees only what the refused
        // call sends.
        fake.requests.clear();
        EXPECT_EQ(s.call(reader, refused), K7P_E_RANGE);
        EXPECT_TRUE(kwalMessages().empty());
    }
}

// Every cell of the five check-digit tables: a getter over an answer with
// the mode and the flag (either may be missing) reports the combined value.
struct CheckCell {
    const char* getter;
    BYTE group;
    std::function<HRESULT(IK7PConfig3*, Outputs&)> call;
    // Must match the order in which the getter's wrapper in symbology_cases.h fills its outputs.
    std::size_t output;  // where the combined value lands in the outputs
    int mode;            // -1: no mode record
    int flag;            // -1: no flag record
    DWORD combined;
};

// Covers the decoding side of the check digit mapping cell by cell, including answers that hold
// just one of the two records.
TEST_F(KwalReaderTest, GetterCheckDigitTables) {
    init();
    std::vector<CheckCell> cells;
    // modes is indexed by mode and then by flag, and start is the value expected when neither
    // record is present. The first index is the wire value of function 0x4C, the second that of
    // function 0x54.
    const auto table = [&](const char* getter, BYTE group, auto call, std::size_t output, DWORD start,
                           std::vector<std::vector<DWORD>> modes) {
        cells.push_back({getter, group, call, output, -1, -1, start});
        for (int m = 0; m < int(modes.size()); ++m) {
            cells.push_back({getter, group, call, output, m, 0, modes[m][0]});
            cells.push_back({getter, group, call, output, m, 1, modes[m][1]});
        }
    };
    // Reading the table: mode 2 with flag 1 is modes[2][1], which is 3, the same value the setter
    // turns into that pair.
    table("GetCode39", 0x42, getCode39, 4, 255, {{0, 0}, {2, 1}, {4, 3}, {6, 5}});
    // Mode 2 is a known mode here and reads as 0 with either flag, unlike mode 3, which the getter
    // table expects as 255.
    table("GetCodabar", 0x40, getCodabar, 3, 0, {{0, 0}, {2, 1}, {0, 0}});
    // Mode 3 reads as 255 here, although the same mode gives 6 or 5 for Code 39.
    table("GetI2of5", 0x44, getI2of5, 1, 255, {{0, 0}, {2, 1}, {4, 3}, {255, 255}});
    // Modes 0 and 3 have no MSI meaning and read as 255; mode 1 with flag 1 is check digit 0.
    table("GetMSI", 0x46, getMsi, 1, 255, {{255, 255}, {1, 0}, {3, 2}, {255, 255}});
    table("GetStandard2of5", 0x48, getStandard2of5, 2, 0, {{0, 0}, {2, 1}, {0, 0}});
    // A valid mode without its flag: 255 for Code 39, I2of5 and MSI, 0 for the others.
    for (int m = 0; m < 3; ++m) {
        // The loop stops at mode 2, which is the highest mode the Codabar and Standard 2 of 5
        // tables hold.
        cells.push_back({"GetCode39", 0x42, getCode39, 4, m, -1, 255});
        cells.push_back({"GetI2of5", 0x44, getI2of5, 1, m, -1, 255});
        cells.push_back({"GetMSI", 0x46, getMsi, 1, m, -1, 255});
        cells.push_back({"GetCodabar", 0x40, getCodabar, 3, m, -1, 0});
        cells.push_back({"GetStandard2of5", 0x48, getStandard2of5, 2, m, -1, 0});
    }
    // The flag alone: the start mode decides.
    cells.push_back({"GetCode39", 0x42, getCode39, 4, -1, 1, 255});
    // A flag of 1 must not turn into a check digit by itself: Codabar still reports 0, its value
    // for an empty answer.
    cells.push_back({"GetCodabar", 0x40, getCodabar, 3, -1, 1, 0});
    cells.push_back({"GetI2of5", 0x44, getI2of5, 1, -1, 0, 255});
    cells.push_back({"GetMSI", 0x46, getMsi, 1, -1, 0, 255});
    cells.push_back({"GetStandard2of5", 0x48, getStandard2of5, 2, -1, 1, 0});
    for (const CheckCell& c : cells) {
        SCOPED_TRACE(std::string(c.getter) + " mode " + std::to_string(c.mode) + " flag " + std::to_string(c.flag));
        Bytes answer{0x00, 0x40};
        // The flag goes in ahead of the mode, the reverse of what the setters send, so a getter
        // must collect both records before it combines them.
        if (c.flag >= 0) answer.insert(answer.end(), {c.group, 0x54, BYTE(c.flag)});
        if (c.mode >= 0) answer.insert(answer.end(), {c.group, 0x4C, BYTE(c.mode)});
        fake.requests.clear();
        fake.answers = {kwalAnswer(answer)};
        Outputs got;
        ASSERT_EQ(c.call(reader, got), S_OK);
        // Guards the index below against a getter wrapper that returns fewer outputs.
        ASSERT_GT(got.size(), c.output);
        EXPECT_EQ(got[c.output], c.combined);
    }
}

// Puts the null in a different kind of output each time: a plain DWORD, the length array and the
// FNC1 byte.
TEST_F(KwalReaderTest, GettersNeedTheirOutputs) {
    init();
    DWORD a = 0;
    EXPECT_EQ(reader->GetCode93(&a, nullptr), E_POINTER);
    EXPECT_EQ(reader->GetCodabar(&a, &a, &a, &a, &a, nullptr, &a), E_POINTER);
    EXPECT_EQ(reader->GetCode128(&a, &a, &a, nullptr, &a), E_POINTER);
    // The pointers are checked before the exchange, so no request has gone out.
    EXPECT_TRUE(fake.requests.empty());
    // A null array is refused when the count says it holds lengths; with length id 255 and count 0
    // the same null is accepted.
    EXPECT_EQ(reader->SetCodabar(255, 255, 255, 255, 1, nullptr, 2), E_POINTER);
}

// Each setter call changes the decode setting, because SetCode93(255, 255) would succeed without
// any exchange and test nothing.
TEST_F(KwalReaderTest, ExchangeChecks) {
    init();
    // A write failure, an answer shorter than its length field, a negative status.
    fake.writeResult = static_cast<HRESULT>(0xC1600147);
    // The client's own error code comes back unchanged.
    EXPECT_EQ(reader->SetCode93(1, 255), static_cast<HRESULT>(0xC1600147));
    // Restored, or the answers scripted below would never be reached.
    fake.writeResult = S_OK;
    // The length field says 300, but only 14 bytes arrive: three 32-bit words and a two-byte
    // message.
    fake.answers = {cat({le32Bytes(11), le32Bytes(300), le32Bytes(0), Bytes{0, 0x41}})};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_SHORT_ANSWER);
    // Three bytes do not even fill the first 32-bit word, so the size has to be checked before a
    // field is read.
    fake.answers = {Bytes{11, 0, 0}};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_SHORT_ANSWER);
    // The message itself is complete; the status of -1 alone must make the call fail.
    fake.answers = {kwalAnswer({0x00, 0x41}, -1)};
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_DEVICE_STATUS);
    // A getter over an answer with a truncated record.
    fake.answers = {kwalAnswer({0x00, 0x40, 0x41, 0x40})};
    // The record above names group 0x41 and function 0x40 but ends before its value.
    DWORD d = 0, l = 0;
    EXPECT_EQ(reader->GetCode93(&d, &l), K7P_E_SHORT_ANSWER);
    // An empty message lacks even its two-byte code.
    fake.answers = {kwalAnswer({})};
    EXPECT_EQ(reader->GetCode93(&d, &l), K7P_E_SHORT_ANSWER);
}

// The pass-through puts the message code in front of the caller's bytes and takes it off the
// answer, so callers deal in records only.
TEST_F(KwalReaderTest, KwalConfigPassThrough) {
    init();
    const Bytes command{0x42, 0x00};
    const Bytes answer{0x00, 0x40, 0x42, 0x40, 0x01, 0x42, 0x50, 0x14};
    fake.answers = {kwalAnswer(answer)};
    BYTE out[16];
    // The fill value shows which bytes of the buffer a call has written.
    std::memset(out, 0xEE, sizeof(out));
    DWORD length = 0;
    // One byte short of the answer: nothing copied, the length needed reported.
    EXPECT_EQ(reader->KWALGetConfig(command.data(), 2, out, 5, &length), E_OUTOFMEMORY);
    // The answer has eight bytes; without its two-byte code, six remain for the caller.
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(out[0], 0xEE);
    // The call that ran out of room had already made its exchange, so the answer is scripted again
    // for the retry.
    fake.answers = {kwalAnswer(answer)};
    ASSERT_EQ(reader->KWALGetConfig(command.data(), 2, out, 6, &length), S_OK);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(answer.begin() + 2, answer.end()));
    // The byte after the sixth is untouched, though the buffer has room for more.
    EXPECT_EQ(out[6], 0xEE);
    const Bytes records{0x42, 0x40, 0x00};
    ASSERT_EQ(reader->KWALSetConfig(records.data(), 3, out, 16, &length), S_OK);
    EXPECT_EQ(length, 0u);
    const std::vector<Bytes> sent = kwalMessages();
    // Three, because the call with the short buffer sent its request as well.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x40, 0x42, 0x00}));
    EXPECT_EQ(sent[2], (Bytes{0x00, 0x41, 0x42, 0x40, 0x00}));
    // A message over 256 bytes is never sent.
    const Bytes big(255, 0x40);
    // The code adds two bytes, so 255 bytes of records make 257.
    EXPECT_EQ(reader->KWALSetConfig(big.data(), 255, out, 16, &length), K7P_E_MESSAGE_TOO_LONG);
    EXPECT_EQ(kwalMessages().size(), 3u);
    const Bytes most(254, 0x40);
    // 254 bytes and the code make exactly 256, the longest message accepted.
    EXPECT_EQ(reader->KWALSetConfig(most.data(), 254, out, 16, &length), S_OK);
    EXPECT_EQ(reader->KWALGetConfig(nullptr, 2, out, 16, &length), E_POINTER);
    EXPECT_EQ(reader->KWALGetConfig(command.data(), 2, out, 16, nullptr), E_POINTER);
}

}  // namespace
}  // namespace k7p::test
