// The KWAL setting objects against a stand-in reader with a canned store:
// every row of the object table read and written back, the marker and
// escaping cases, the undo, and bad answers and values.
#include "access_fixture.h"

#include "KwalObjects.h"

#include <cstdio>

namespace kwal::test {
namespace {

// Records the stand-in adds to every answer before and after the asked
// ones: other groups, every record length, a string.
const Bytes kNoiseBefore = {0x99, 0xC5, 0x00, 0x03, 'a', 'b', 'c', 0x98, 0x85, 0x01, 0x02, 0x97, 0x05};
// Adds the one-byte form to the string, two-byte and no-value records of kNoiseBefore. A reader of
// the answer has to step over each by its own length to find the asked records between them.
const Bytes kNoiseAfter = {0x96, 0x41, 0x07};

// What a row's store holds: item i is left out when (row + i) % 5 == 3;
// one-byte values fit their field, strings carry a backslash, control
// characters and a byte above 127.
struct RowStore {
    // Runs parallel to the format's items. An empty optional is an item the scanner does not
    // report, while empty Bytes is a reported record that carries no value.
    std::vector<std::optional<Bytes>> values;
};

// The contents depend on the row number alone, so a failure repeats exactly, and neighbouring rows
// miss different items. Row 0 misses items 3 and 8. Row 3 misses item 0, so a row with that number
// and a single item would have nothing stored at all.
RowStore storeFor(std::size_t row, const KwalFormat& format, KwalMode mode) {
    RowStore s;
    for (std::size_t i = 0; i < format.items.size(); ++i) {
        const KwalItem item = format.items[i];
        if ((row + i) % 5 == 3) {
            s.values.push_back(std::nullopt);
            continue;
        }
        // Integer objects are shown without padding, and the test does not require widths for
        // them, so none is read here.
        const int width = mode == KwalMode::Integer ? 0 : format.widths[i];
        switch (KwalKindOf(item.function)) {
        case KwalValueKind::Byte:
            // Character rows alternate between a backslash and 0x1D, both of which must be
            // escaped. Integer rows get 0 to 8 and so avoid 9, the marker of an object such as
            // 3.1.1.7.1. In the other rows a field of width 3 gets 100 plus row and item, and any
            // other field a single digit, so padding cannot hide a wrong value.
            if (mode == KwalMode::Character) s.values.push_back(Bytes{row % 2 ? std::uint8_t(0x5C) : std::uint8_t(0x1D)});
            else if (mode == KwalMode::Integer) s.values.push_back(Bytes{std::uint8_t((row * 7 + 1) % 9)});
            else s.values.push_back(Bytes{std::uint8_t(width == 3 ? 100 + row + i : (row + i) % 10)});
            break;
        case KwalValueKind::Word: {
            // Different for each item of a row, so swapped fields show up. Item 2 of row 5 gets
            // 305, stored high byte first as 0x01 0x31.
            const unsigned v = mode == KwalMode::Integer ? 1234 + unsigned(row) : 100 * unsigned(i + 1) + unsigned(row);
            s.values.push_back(Bytes{std::uint8_t(v >> 8), std::uint8_t(v)});
            break;
        }
        case KwalValueKind::String:
            // For row 0 the get has to show \x5C]A\x1D\r\xE9, which covers a hex escape, plain
            // characters and a named control escape.
            s.values.push_back(Bytes{'\\', ']', std::uint8_t('A' + row % 26), 0x1D, 0x0D, 0xE9});
            break;
        case KwalValueKind::None: s.values.push_back(Bytes{}); break;
        }
    }
    return s;
}

// The value the row's get shows, worked out from the store directly.
std::string expectedValue(const KwalObject& object, const KwalFormat& format, const RowStore& s) {
    // An integer object has a single value, taken from item 0. Two bytes are read high byte first,
    // so 0x04 0xD2 is 1234, and a missing item shows the marker as a number.
    if (object.mode == KwalMode::Integer) {
        if (!s.values[0]) return std::to_string(object.marker);
        const Bytes& v = *s.values[0];
        return std::to_string(v.size() == 2 ? (v[0] << 8 | v[1]) : v[0]);
    }
    std::string text;
    // Works the escapes out separately from EscapeKwalText, so a mistake there shows up as a
    // difference.
    auto escaped = [&](std::uint8_t c) {
        static const char* controls[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
        char hex[8];
        // Characters 7 to 13 have named escapes. The backslash, the other control characters and
        // everything from 127 up are written as two hex digits, and the rest stand for themselves.
        if (c == '\\' || c < 7 || (c > 13 && c < 32) || c > 126) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else if (c >= 7 && c <= 13) {
            text += controls[c - 7];
        } else {
            text += static_cast<char>(c);
        }
    };
    for (std::size_t i = 0; i < format.items.size(); ++i) {
        const int width = format.widths[i];
        if (!s.values[i]) {
            if (object.mode == KwalMode::Character) {
                // A character object shows a missing item as the four visible characters \xFF,
                // once for each character of its width.
                for (int k = 0; k < width; ++k) text += "\\xFF";
            } else {
                // The marker fills the whole field, so a missing item of width 3 shows as NNN
                // where the marker is N.
                text.append(static_cast<std::size_t>(width), static_cast<char>(object.marker));
            }
            continue;
        }
        const Bytes& v = *s.values[i];
        // String items are escaped in every object that is not an integer one, not just in
        // character objects.
        if (KwalKindOf(format.items[i].function) == KwalValueKind::String || object.mode == KwalMode::Character) {
            for (std::uint8_t c : v) escaped(c);
        } else {
            char digits[16];
            // The width is a minimum: 7 in a field of 3 becomes 007, but 100 in a field of 1 keeps
            // its three digits.
            std::snprintf(digits, sizeof digits, "%0*d", width, v.size() == 2 ? (v[0] << 8 | v[1]) : v[0]);
            text += digits;
        }
    }
    return text;
}

class KwalObjectRows : public AccessFixture {};

// Every row: the get text from a store with missing items and records of
// every length around them; a set of that text writes exactly the records
// the scanner answered, so a get and a set of its result change nothing.
TEST_F(KwalObjectRows, EveryRowReadsItsItemsAndWritesBackWhatItRead) {
    const auto table = KwalObjectTable();
    // Pins the size of the table, so a row added or lost fails here and the number has to change
    // along with the table.
    ASSERT_EQ(table.size(), 78u);
    for (std::size_t row = 0; row < table.size(); ++row) {
        const KwalObject& object = table[row];
        SCOPED_TRACE(std::string(object.oid) + " " + object.name);
        const KwalFormat format = ParseKwalFormat(object);
        ASSERT_FALSE(format.items.empty());
        if (object.mode != KwalMode::Integer) {
            // storeFor and expectedValue index the widths by item number, so the two lists must
            // have the same length.
            ASSERT_EQ(format.widths.size(), format.items.size());
        }
        const RowStore s = storeFor(row, format, object.mode);

        FakeKwalReader& reader = reader3;
        // All rows use the same reader, so what the previous row stored and wrote must go before
        // this one is judged.
        reader.store.clear();
        reader.writes.clear();
        reader.put(0x99, 0xC5, {'a', 'b', 'c'});
        Bytes written;  // the records of the items present, in item order
        for (std::size_t i = 0; i < format.items.size(); ++i) {
            // A missing item is left out of the answer and also out of the write expected later.
            if (!s.values[i]) continue;
            reader.put(format.items[i].group, format.items[i].function, *s.values[i]);
            const Bytes r = FakeKwalReader::record(format.items[i].group, format.items[i].function, *s.values[i]);
            written.insert(written.end(), r.begin(), r.end());
        }
        // The answer: noise, the asked records, noise.
        Bytes answer = kNoiseBefore;
        answer.insert(answer.end(), written.begin(), written.end());
        answer.insert(answer.end(), kNoiseAfter.begin(), kNoiseAfter.end());
        ASSERT_LE(answer.size(), 80u);
        reader.cannedAnswer = answer;

        // The last number is the port, so these requests reach reader3.
        const std::string oid = std::string(object.oid) + ".3";
        const Answer a = get(oid);
        ASSERT_EQ(a.status, 0);
        const std::string shown = a.value();
        EXPECT_EQ(shown, expectedValue(object, format, s));

        // Set what the get showed.
        auto value = object.mode == KwalMode::Integer ? integer(std::stol(shown)) : octets(shown);
        ASSERT_EQ(set(oid, std::move(value)), 0);
        // When no item was reported, the get shows nothing but markers, and setting them back must
        // not call the reader at all.
        if (written.empty()) {
            EXPECT_TRUE(reader.writes.empty());
        } else {
            ASSERT_EQ(reader.writes.size(), 1u);
            // Compared byte for byte: the records must come in item order, without the noise and
            // without the items that were shown as markers.
            EXPECT_EQ(reader.writes[0], written);
        }
        // A completed set leaves no undo record behind, unlike a bare commit, after which one is
        // pending.
        EXPECT_EQ(access.pendingCount(), 0);
        reader.cannedAnswer.reset();
    }
}

class KwalObjectCases : public AccessFixture {
protected:
    // Code 39's items, each 1, but 42/50 (the width-3 field) not reported.
    void code39WithoutLength() {
        // The codes are listed in field order, and all lie between 0x40 and 0x7F, so each value is
        // one byte. The missing 0x50 belongs between 0x4F and 0x53.
        for (std::uint8_t f : {0x40, 0x5A, 0x58, 0x59, 0x4C, 0x54, 0x47, 0x4F, 0x53}) reader1.put(0x42, f, {1});
        reader1.put(0xFF, 0x45, {1});
    }
};

// The thirteen characters are eight fields of one character, the length field of three, and two
// more fields of one.
TEST_F(KwalObjectCases, Code39ShowsThirteenCharactersWithNnnForItsMissingLength) {
    code39WithoutLength();
    const Answer a = get("3.1.1.3.1");
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.value(), "11111111NNN11");
    // With the length reported the field is zero-padded.
    reader1.put(0x42, 0x50, {7});
    // The length record was added last and so stands at the end of the answer, yet it shows in
    // ninth place: fields are matched by group and function, not by position.
    EXPECT_EQ(get("3.1.1.3.1").value(), "1111111100711");
}

TEST_F(KwalObjectCases, SetsWriteTheRecordsOfTheirFields) {
    struct Case {
        const char* what;
        const char* oid;
        std::string value;  // an OCTET STRING, or with integerValue an INTEGER
        std::optional<LONG> integerValue;
        Bytes records;  // empty: nothing written
    };
    // The text is cut by field widths. Object 3.1.1.19.1 has the widths 1, 3, 1, 1, so "1042N1"
    // sets 0x41/0x40 to 1 and 0x41/0x50 to 42, leaves 0x41/0x53 alone and sets 0xFF/0x48 to 1. In
    // "001NNN258999" each field has three digits and a two-byte item: 258 is written as 0x01 0x02
    // and 999 as 0x03 0xE7.
    const Case cases[] = {
        {"all fields N send nothing", "3.1.1.3.1", "NNNNNNNNNNNNN", {}, {}},
        {"only the first character of a field is compared", "3.1.1.19.1", "1NNN11", {},
         {0x41, 0x40, 1, 0x41, 0x53, 1, 0xFF, 0x48, 1}},
        {"a width-3 field in decimal", "3.1.1.19.1", "1042N1", {}, {0x41, 0x40, 1, 0x41, 0x50, 42, 0xFF, 0x48, 1}},
        {"trailing fields left out stay as they are", "3.1.1.23.1", "0NNNNNNNNNNNNN", {}, {0x44, 0x40, 0}},
        {"a text that ends on a field", "3.1.1.3.1", "111111110071", {},
         {0x42, 0x40, 1, 0x42, 0x5A, 1, 0x42, 0x58, 1, 0x42, 0x59, 1, 0x42, 0x4C, 1, 0x42, 0x54, 1, 0x42, 0x47, 1,
          0x42, 0x4F, 1, 0x42, 0x50, 7, 0x42, 0x53, 1}},
        {"an escape into a string item", "3.4.1.5.1", "\\x1D", {}, {0x43, 0xC0, 0x00, 0x01, 0x1D}},
        {"the backslash's own escape", "3.1.1.21.1", "\\x5C", {}, {0x43, 0x59, 0x5C}},
        {"a plain backslash escapes the next character", "3.1.1.21.1", "\\]", {}, {0x43, 0x59, ']'}},
        {"a character item takes its first character", "3.1.1.21.1", "]", {}, {0x43, 0x59, ']'}},
        {"two-byte items big-endian", "3.3.1.1.22.1", "001NNN258999", {},
         {0x7B, 0x80, 0, 1, 0x7B, 0x82, 0x01, 0x02, 0x7B, 0x83, 0x03, 0xE7}},
        {"an integer object's marker writes nothing", "3.1.1.7.1", "", 9, {}},
        {"an integer object writes its low byte", "3.1.1.7.1", "", 1, {0x41, 0x40, 1}},
        {"a two-byte integer object", "3.3.1.1.19.1", "", 300, {0x71, 0x80, 0x01, 0x2C}},
        {"99999 leaves the second 0x70/0x81 object", "3.3.1.1.21.1", "", 99999, {}},
        {"9999 is a value there", "3.3.1.1.21.1", "", 9999, {0x70, 0x81, 0x27, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the log is cleared. The store keeps what earlier cases wrote, so each case may
        // judge nothing but its own write.
        reader1.writes.clear();
        auto value = c.integerValue ? integer(*c.integerValue) : octets(c.value);
        ASSERT_EQ(set(c.oid, std::move(value)), 0);
        if (c.records.empty()) {
            // A set that changes nothing must not reach the reader, not even with an empty
            // command.
            EXPECT_TRUE(reader1.writes.empty());
        } else {
            ASSERT_EQ(reader1.writes.size(), 1u);
            EXPECT_EQ(reader1.writes[0], c.records);
        }
    }
}

TEST_F(KwalObjectCases, AnUnreportedCharacterObjectReadsBackslashXFF) {
    // Nothing has been put into the store, so the reader answers with no records and status S_OK.
    EXPECT_EQ(get("3.4.1.5.1").value(), "\\xFF");
    EXPECT_EQ(get("3.1.1.21.1").value(), "\\xFF");
    // And setting it back leaves the item as it is.
    ASSERT_EQ(set("3.4.1.5.1", octets("\\xFF")), 0);
    // The shown \xFF is taken as the marker and not as a character to write.
    EXPECT_TRUE(reader1.writes.empty());
}

// The value 100 in a field of width 1 is not cut. The parts 100, 005, 1 and 0 give eight
// characters where the widths add up to six.
TEST_F(KwalObjectCases, AWiderValueShiftsTheFollowingFields) {
    reader1.put(0x41, 0x40, {100});
    reader1.put(0x41, 0x50, {5});
    reader1.put(0x41, 0x53, {1});
    reader1.put(0xFF, 0x48, {0});
    EXPECT_EQ(get("3.1.1.19.1").value(), "10000510");
}

TEST_F(KwalObjectCases, UndoWritesBackEveryItemThatWasRead) {
    code39WithoutLength();
    // A copy, because the commit changes the reader's own store.
    const auto before = reader1.store;
    Bytes read;
    // The store was filled in field order, so joining its records gives the exact bytes that the
    // undo is expected to write.
    for (const auto& [key, v] : before) {
        const Bytes r = FakeKwalReader::record(key.first, key.second, v);
        read.insert(read.end(), r.begin(), r.end());
    }
    ASSERT_EQ(commit("3.1.1.3.1", octets("00000000NNN00")), 0);
    EXPECT_NE(reader1.store, before);
    EXPECT_EQ(access.pendingCount(), 1);
    ASSERT_EQ(undo("3.1.1.3.1"), 0);
    // The comparison includes the order of the records, which holds because the reader replaces
    // values in place.
    EXPECT_EQ(reader1.store, before);
    // One write comes from the commit and one from the undo.
    ASSERT_EQ(reader1.writes.size(), 2u);
    EXPECT_EQ(reader1.writes[1], read);
    EXPECT_EQ(access.pendingCount(), 0);
    // An undo without a set does nothing.
    EXPECT_EQ(undo("3.1.1.3.1"), 0);
    EXPECT_EQ(reader1.writes.size(), 2u);
}

TEST_F(KwalObjectCases, AFailedWriteKeepsItsUndoAndTheUndoRestoresTheStore) {
    code39WithoutLength();
    const auto before = reader1.store;
    reader1.setResult = E_FAIL;
    // The new text sets ten items, and the first three of them are changed before the reader
    // reports the failure.
    reader1.appliedBeforeFailure = 3;
    EXPECT_EQ(commit("3.1.1.3.1", octets("00000000NNN00")), 13);
    EXPECT_NE(reader1.store, before);  // part of the records reached the scanner
    // The reader has to work again first, otherwise the undo would fail as well.
    reader1.setResult = S_OK;
    ASSERT_EQ(undo("3.1.1.3.1"), 0);
    EXPECT_EQ(reader1.store, before);
}

TEST_F(KwalObjectCases, AFailedUndoAnswersUndoFailed) {
    code39WithoutLength();
    ASSERT_EQ(commit("3.1.1.3.1", octets("00000000NNN00")), 0);
    reader1.setResult = E_FAIL;
    EXPECT_EQ(undo("3.1.1.3.1"), 15);
    // A failed undo drops its record too, so the old values are not kept for a second try.
    EXPECT_EQ(access.pendingCount(), 0);
}

TEST_F(KwalObjectCases, ARecordOfAnEarlierRequestIsNotTheUndoOfALaterOne) {
    reader1.put(0x41, 0x40, {1});
    // The store goes from 1 to 0 under request 1 and to 2 under request 2. Undoing request 2 must
    // give 0, the value it found. A 1 would mean that the record left by request 1 had been used.
    ASSERT_EQ(commit("3.1.1.7.1", integer(0), 1), 0);  // no cleanup follows
    ASSERT_EQ(commit("3.1.1.7.1", integer(2), 2), 0);
    ASSERT_EQ(undo("3.1.1.7.1", 2), 0);
    EXPECT_EQ(*reader1.find(0x41, 0x40), Bytes{0});
}

TEST_F(KwalObjectCases, ValuesOfTheWrongTypeAnswerWrongType) {
    struct Case {
        const char* oid;
        // A function that builds the value when the case runs, because set takes over a
        // unique_ptr, which cannot be copied out of the constant table.
        std::function<std::unique_ptr<tvr_SnmpVar>()> value;
        tvr_SnmpStatus status;
    };
    const auto oidValue = [] { return std::unique_ptr<tvr_SnmpVar>(new tvr_SnmpOID(u"1.3.6")); };
    const Case cases[] = {
        {"3.1.1.7.1", [] { return octets("1"); }, 7},
        {"3.1.1.7.1", [] { return std::make_unique<tvr_SnmpNull>(); }, 7},
        {"3.1.1.7.1", oidValue, 7},
        {"3.1.1.7.1", [] { return std::make_unique<tvr_SnmpCounter>(1); }, 7},
        {"3.1.1.7.1", [] { return std::make_unique<tvr_SnmpGauge>(1); }, 7},
        {"3.1.1.7.1", [] { return std::make_unique<tvr_SnmpTimeTicks>(1); }, 7},
        {"3.1.1.7.1", [] { return std::make_unique<tvr_SnmpIP>(); }, 7},
        {"3.1.1.3.1", [] { return integer(1); }, 7},
        {"3.1.1.3.1", [] { return std::make_unique<tvr_SnmpNull>(); }, 7},
        {"3.4.1.5.1", [] { return std::make_unique<tvr_SnmpCounter>(1); }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(set(c.oid, c.value()), c.status);
    }
    // The type is refused before the write, so neither the reader nor the undo records see any of
    // these values.
    EXPECT_TRUE(reader1.writes.empty());
    EXPECT_EQ(access.pendingCount(), 0);
}

TEST_F(KwalObjectCases, ValueLengthsOutsideTheLimitsAnswerWrongLength) {
    struct Case {
        const char* what;
        const char* oid;
        std::string value;
        tvr_SnmpStatus status;
        std::size_t written;  // bytes of the records written
    };
    // Ten characters on 3.1.1.3.1 fill eight single fields and two of the three places of the
    // length field, hence wrongLength (8). The limit of 120 octets is inclusive, and of those 40
    // characters are written after the four bytes of group, function and length. A lone 0xC3
    // starts a two-byte UTF-8 character that does not follow, which answers wrongValue (10) and
    // not a length error.
    const Case cases[] = {
        {"no octets change nothing", "3.1.1.3.1", "", 0, 0},
        {"a text that ends inside a field", "3.1.1.3.1", "1111111111", 8, 0},
        {"an empty character value changes nothing", "3.4.1.5.1", "", 0, 0},
        {"over 120 octets", "3.4.1.5.1", std::string(121, 'A'), 8, 0},
        {"1000 octets", "3.1.1.3.1", std::string(1000, '1'), 8, 0},
        {"120 octets are taken, 40 characters of them", "3.4.1.5.1", std::string(120, 'A'), 0, 4 + 40},
        {"not UTF-8", "3.4.1.5.1", "\xC3", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader1.writes.clear();
        EXPECT_EQ(set(c.oid, octets(c.value)), c.status);
        if (c.written == 0) {
            EXPECT_TRUE(reader1.writes.empty());
        } else {
            ASSERT_EQ(reader1.writes.size(), 1u);
            EXPECT_EQ(reader1.writes[0].size(), c.written);
        }
    }
}

TEST_F(KwalObjectCases, BadAnswersShowMarkersNeverMore) {
    struct Case {
        const char* what;
        Bytes answer;
        DWORD length;  // reported; 0: the answer's size
        const char* oid;
        const char* shown;
    };
    // Damage costs only the items it touches. In the first case 0x41/0x40 is complete and shows 1,
    // while 0x41/0x50 has no value byte and shows NNN. The string claims 0x30, that is 48, bytes
    // where one follows. The record 0x41/0x80 is a different item from 0x41/0x40, so its value is
    // not shown.
    const Case cases[] = {
        {"a record cut in its value", {0x41, 0x40, 0x01, 0x41, 0x50}, 0, "3.1.1.19.1", "1NNNNN"},
        {"a string longer than the answer", {0x43, 0xC0, 0x00, 0x30, 'A'}, 0, "3.4.1.5.1", "\\xFF"},
        {"a length past the buffer", {0x41, 0x40, 0x01}, 500, "3.1.1.19.1", "1NNNNN"},
        {"unknown groups around the item", {0x12, 0x40, 9, 0x13, 0xC0, 0, 1, 'x', 0x41, 0x53, 2}, 0, "3.1.1.19.1",
         "NNNN2N"},
        {"the item with another length than asked", {0x41, 0x80, 0x01, 0x02}, 0, "3.1.1.19.1", "NNNNNN"},
        {"an empty answer", {}, 0, "3.1.1.7.1", "9"},
        {"a lone byte", {0x41}, 0, "3.1.1.7.1", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader1.cannedAnswer = c.answer;
        reader1.cannedLength = c.length;
        const Answer a = get(c.oid);
        // A damaged answer is not an error for the get: the status stays 0 and the markers tell
        // what could not be read.
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.value(), c.shown);
    }
}

TEST_F(KwalObjectCases, AFailingReaderAnswersResourceUnavailableAndChangesNothing) {
    reader1.put(0x41, 0x40, {1});
    reader1.getResult = E_FAIL;
    EXPECT_EQ(get("3.1.1.7.1").status, 13);
    // The set fails although writing would succeed, because the current values are read first.
    // With no old values for an undo, nothing may be written.
    EXPECT_EQ(set("3.1.1.7.1", integer(0)), 13);
    EXPECT_TRUE(reader1.writes.empty());
    reader1.getResult = S_OK;
    reader1.setResult = E_FAIL;
    // Now the read succeeds and the write fails, which gives the same status.
    EXPECT_EQ(set("3.1.1.7.1", integer(0)), 13);
    // A reader that throws ends the request with genErr.
    reader1.setResult = S_OK;
    reader1.throwOnCall = true;
    EXPECT_EQ(get("3.1.1.7.1").status, 5);
    EXPECT_EQ(set("3.1.1.7.1", integer(0)), 5);
}

TEST_F(KwalObjectCases, APortWithoutAReaderHasNoInstance) {
    // Port 2 is no row: the cell is missing. A cell whose row lost its
    // reader answers noSuchInstance from the handler.
    EXPECT_EQ(get("3.1.1.7.2").status, 129);
    // The lists run parallel: port 1 gets reader1 and port 3 gets null in both. Port 3 stays a
    // row, so its cells are still reached and the handler itself has to answer.
    access.AdoptRows({1, 3}, {&reader1, nullptr}, {&reader1, nullptr}, nullptr);
    EXPECT_EQ(get("3.1.1.7.3").status, 129);
    // Asks a text object as well, since the request before it went to an integer one.
    EXPECT_EQ(get("3.1.1.3.3").status, 129);
}

TEST(KwalEscaping, EscapeAndUnescape) {
    struct Case {
        std::u16string text;
        std::u16string escaped;
    };
    // These pairs must hold in both directions. In the last one the C++ literal is split so that
    // the compiler does not read the A as another hex digit. UnescapeKwalText needs no such split,
    // because it takes at most two digits.
    const Case cases[] = {
        {u"AZ az 09 ~", u"AZ az 09 ~"},
        {u"\\", u"\\x5C"},
        {u"\a\b\t\n\v\f\r", u"\\a\\b\\t\\n\\v\\f\\r"},
        {u"\x01\x1D\x7F\xE9\xFF", u"\\x01\\x1D\\x7F\\xE9\\xFF"},
        {u"]\x1D" u"A", u"]\\x1DA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeKwalText(c.text), c.escaped);
        EXPECT_EQ(UnescapeKwalText(c.escaped), c.text);
    }
    struct Read {
        std::u16string escaped;
        std::u16string text;
    };
    // These are checked in one direction, since EscapeKwalText would write each of the resulting
    // texts differently.
    const Read reads[] = {
        {u"\\X41\\x4", u"A\x04"},  // upper-case X; one digit
        {u"\\x41B", u"AB"},        // at most two digits
        {u"\\xG", u"\0G"},          // no digit: character 0, which ends the text
        {u"ab\\x", u"ab"},         // an escape past the end
        {u"ab\\", u"ab"},          // a backslash at the end
        {u"\\q\\\\", u"q\\"},      // any other character stands for itself
    };
    for (const Read& r : reads) {
        // Cuts the expected text at a character 0. Without one, find returns npos and substr keeps
        // the whole text.
        const std::u16string expected = r.text.substr(0, r.text.find(u'\0'));
        EXPECT_EQ(UnescapeKwalText(r.escaped), expected);
    }
    // A character 0 ends the text.
    EXPECT_EQ(UnescapeKwalText(std::u16string(u"a\0b", 3)), u"a");
}

}  // namespace
}  // namespace kwal::test
