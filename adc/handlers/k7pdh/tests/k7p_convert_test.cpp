// The group converters: the worked examples through setup writes while on-
// line, the pass-through of other groups, Codabar concatenation over its
// stored records, and EAN/UPC over every combination of given, absent and
// stored enables against the rule written out directly.
#include "k7p_engine_fixture.h"

#include <string>

namespace k7pdh::test {
namespace {

// Stops at the terminating zero, so a command that contains a zero byte must be given as a byte
// list.
Bytes ascii(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Convert : public EngineFixture {};

// Each case fills the store, sends the request as a setup write and compares every byte the
// scanner would get. The response is 41 51 even when a length is refused; only the status tells
// the two apart.
TEST_F(Convert, WorkedExamples) {
    struct Case {
        const char* name;
        Bytes storedFirst;  // put straight into the store
        Bytes request;      // a setup write while on-line
        Bytes commands;
        DWORD status;
    };
    // In the first case mode 1 with lengths 10, 20 and 6 gives CT, then 20, 10 and 6 with 0x64
    // between them, so the largest goes first. The stored check-digit records then add FU. Where a
    // stored length is 60, the length command is left out but the check-digit command CC is still
    // sent.
    const Case cases[] = {
        {"Codabar three lengths then check digit", {0x40, 0x4C, 1, 0x40, 0x54, 0},
         {0x40, 0x53, 1, 0x40, 0x50, 10, 0x40, 0x51, 20, 0x40, 0x52, 6},
         cat({ascii("CT"), {0x14, 0x64, 0x0A, 0x64, 0x06}, ascii("FU")}), 0},
        {"Code 39 one length and the stored check digit", {0x42, 0x53, 0, 0x42, 0x4C, 2, 0x42, 0x54, 1},
         {0x42, 0x50, 8}, cat({ascii("B\\"), {0x08}, ascii("BR")}), 0},
        {"I2of5 stored mode 1 and lengths", {0x44, 0x53, 1, 0x44, 0x51, 12, 0x44, 0x52, 30}, {0x44, 0x50, 4},
         cat({ascii("CD"), {0x1E, 0x64, 0x0C, 0x64, 0x04}, ascii("CC")}), 0},
        {"length out of range", {0x44, 0x53, 1, 0x44, 0x51, 12, 0x44, 0x52, 60}, {0x44, 0x50, 4}, ascii("CC"),
         kStatusLengthValue},
        {"MSI stored L 0 has no check-digit command", {0x46, 0x4C, 0}, {0x46, 0x50, 5},
         cat({ascii("D_"), {0x05}}), 0},
        {"MSI check digit from the request", {}, {0x46, 0x4C, 2, 0x46, 0x54, 1}, ascii("D["), 0},
        {"settings the store does not hold are the defaults", {}, {0x40, 0x50, 9},
         cat({ascii("CU"), {0x09}, ascii("FV")}), 0},
        {"EAN/UPC two disables", {}, {0x4B, 0x41, 0, 0x4B, 0x43, 0}, ascii("C^D@"), 0},
        {"EAN/UPC one enable with stored others", {0x4B, 0x41, 1, 0x4B, 0x42, 0, 0x4B, 0x43, 0}, {0x4B, 0x40, 1},
         ascii("C\\C_D@"), 0},
        {"two groups in one write", {}, {0x41, 0x50, 7, 0x4A, 0x50, 9},
         cat({ascii("EB"), {0x07}, ascii("EH"), {0x09}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records left from the case before would fill in values that this request does not give.
        clearStore();
        store(c.storedFirst);
        // Without this the write would only store the records and sent() would stay empty.
        engine_->m_fOnline = 1;
        const Answer a = write(c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.response, (Bytes{0x41, 0x51}));
        EXPECT_EQ(sent(), c.commands);
    }
}

// Calls the converters directly. Each consumes the records of its own group and copies the rest to
// out in their old order, with n as the byte count: of the 12 bytes here Codabar leaves 6 and
// EAN/UPC leaves 9.
TEST_F(Convert, OtherGroupsPassThrough) {
    const Bytes items = {0x40, 0x50, 9, 0x42, 0x50, 8, 0x40, 0x53, 0, 0x4B, 0x40, 1};
    k7p::CK7PCmdSet commands(recorder_, 22, 0);
    BYTE out[64];
    DWORD n = 0;
    store({0x40, 0x58, 0});
    EXPECT_EQ(ConvertCodabar(*engine_, items.data(), DWORD(items.size()), commands, out, &n), 0u);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x42, 0x50, 8, 0x4B, 0x40, 1}));
    EXPECT_EQ(ConvertEanUpc(*engine_, items.data(), DWORD(items.size()), commands, out, &n), 0u);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x40, 0x50, 9, 0x42, 0x50, 8, 0x40, 0x53, 0}));
}

// Keeps two failures apart: 4C is a group that has no converter, while 4E is not a group at all.
TEST_F(Convert, GroupPassFailures) {
    k7p::CK7PCmdSet commands(recorder_, 22, 0);
    const Bytes noConverter = {0x4C, 0x40, 1};
    EXPECT_EQ(engine_->GroupPass(noConverter.data(), 3, commands), kStatusNoConverter);
    const Bytes noGroup = {0x4E, 0x40, 1};
    EXPECT_EQ(engine_->GroupPass(noGroup.data(), 3, commands), kStatusNoGroup);
}

// Item 5A picks the first command and item 5B the second. When 5A is 0 a single command goes out
// and the type is not used.
TEST_F(Convert, CodabarConcatenation) {
    struct Case {
        const char* name;
        Bytes stored;
        Bytes commands;
    };
    // A value out of range falls back to its own default without touching the other: 5A of 7 with
    // 5B of 0 gives CZ and CW, the same as an empty store.
    const Case cases[] = {
        {"on, type 2", {0x40, 0x5A, 1, 0x40, 0x5B, 2}, ascii("C[CY")},
        {"off", {0x40, 0x5A, 0, 0x40, 0x5B, 2}, ascii("CV")},
        {"on 2, type 1", {0x40, 0x5A, 2, 0x40, 0x5B, 1}, {0x43, 0x5A, 0x43, 0x58}},
        {"nothing stored: the defaults 2 and 0", {0x40, 0x50, 5}, ascii("CZCW")},
        {"type out of range: its default", {0x40, 0x5A, 1, 0x40, 0x5B, 9}, ascii("C[CW")},
        {"concatenation out of range: its default", {0x40, 0x5A, 7, 0x40, 0x5B, 0}, ascii("CZCW")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStore();
        store(c.stored);
        k7p::CK7PCmdSet commands(recorder_, 22, 0);
        EXPECT_EQ(FixedCodabarConc(*engine_, commands), 0u);
        // Sends what the converter left queued, so that sent() holds the whole result.
        commands.Send();
        EXPECT_EQ(sent(), c.commands);
    }
    // The request's concatenation records run it after the check digit.
    clearStore();
    // The type comes from the store and the concatenation from the request, so both sources have
    // to be merged to give C[ and CY.
    store({0x40, 0x5B, 2});
    engine_->m_fOnline = 1;
    write({0x40, 0x5A, 1});
    EXPECT_EQ(sent(), ascii("FVC[CY"));
}

// The EAN/UPC rule as written: with an enable given, the stored values fill
// the others and the combination's command is sent when all four are 0 or
// 1; otherwise each given disable sends its own command.
Bytes eanOracle(const int given[4], const int stored[4]) {
    // The index follows the records: entries 0 to 3 belong to items 40 to 43.
    static const char* disable[4] = {"C]", "C^", "C_", "D@"};
    Bytes out;
    bool anyOn = false;
    for (int f = 0; f < 4; ++f) anyOn = anyOn || given[f] == 1;
    if (anyOn) {
        int v[4];
        for (int f = 0; f < 4; ++f) {
            v[f] = given[f] >= 0 ? given[f] : stored[f];
            // A value known from neither side cancels the whole command, including the disables
            // that were given.
            if (v[f] < 0) return out;
        }
        out = ascii("C\\");
        for (int f = 0; f < 4; ++f)
            if (v[f] == 0) out = cat({out, ascii(disable[f])});
        return out;
    }
    for (int f = 0; f < 4; ++f)
        if (given[f] == 0) out = cat({out, ascii(disable[f])});
    return out;
}

// Four items with three states each make 81 stores and 81 requests. The loop numbers are read as
// base-3 digits, lowest first, less one: 5 has the digits 2, 1, 0, 0 and so means 1, 0, absent,
// absent.
TEST_F(Convert, EanUpcEveryCombination) {
    int checked = 0;
    for (int s = 0; s < 81; ++s) {
        int stored[4];
        Bytes records;
        for (int f = 0, k = s; f < 4; ++f, k /= 3) {
            stored[f] = k % 3 - 1;  // -1 absent
            if (stored[f] >= 0) records.insert(records.end(), {0x4B, BYTE(0x40 + f), BYTE(stored[f])});
        }
        clearStore();
        store(records);
        for (int g = 0; g < 81; ++g) {
            int given[4];
            Bytes request;
            for (int f = 0, k = g; f < 4; ++f, k /= 3) {
                given[f] = k % 3 - 1;
                if (given[f] >= 0) request.insert(request.end(), {0x4B, BYTE(0x40 + f), BYTE(given[f])});
            }
            // The limit of 200 is far above the eight bytes that the longest combination gives.
            k7p::CK7PCmdSet commands(recorder_, 200, 0);
            BYTE out[64];
            DWORD n = 0;
            ConvertEanUpc(*engine_, request.data(), DWORD(request.size()), commands, out, &n);
            commands.Send();
            // Stops at the first mismatch, whose s and g are enough to rebuild the case.
            ASSERT_EQ(sent(), eanOracle(given, stored)) << "stored " << s << " given " << g;
            // All records belong to the converted group, so nothing may pass through.
            EXPECT_EQ(n, 0u);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 81 * 81);
}

// Mode 0 takes one length and mode 1 takes three. Both ends of the range are checked: 50 is
// accepted, while 2 and 51 are refused. One bad length suppresses the whole command, even when the
// other two are in range.
TEST_F(Convert, BuildLengthCommandModes) {
    struct Case {
        DWORD mode;
        Bytes values;
        ValueRange range;
        Bytes commands;
        DWORD status;
    };
    const Case cases[] = {
        {0, {7}, {3, 50}, cat({ascii("CU"), {7}}), 0},
        {1, {5, 40, 12}, {3, 50}, cat({ascii("CT"), {40, 0x64, 12, 0x64, 5}}), 0},
        {0, {2}, {3, 50}, {}, kStatusLengthValue},
        {1, {5, 40, 51}, {3, 50}, {}, kStatusLengthValue},
        {0, {50}, {3, 50}, cat({ascii("CU"), {50}}), 0},
    };
    for (const Case& c : cases) {
        k7p::CK7PCmdSet commands(recorder_, 22, 0);
        const BYTE* cmd = reinterpret_cast<const BYTE*>(c.mode == 0 ? "CU" : "CT");
        EXPECT_EQ(BuildLengthCommand(c.range, c.mode, c.values.data(), DWORD(c.values.size()), cmd, 2, commands),
                  c.status);
        commands.Send();
        EXPECT_EQ(sent(), c.commands);
    }
}

}  // namespace
}  // namespace k7pdh::test
