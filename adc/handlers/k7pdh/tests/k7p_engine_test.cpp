// The K7P request engine: the item table against its CSV fixture (every
// in-range value on-line, off-line and out of range), the edge cases of
// setup reads and writes, the sequence byte, the replay of stored items,
// and bad KWAL messages.
#include "k7p_engine_fixture.h"

#include "tvr/platform/seh.h"

#include <fstream>
#include <sstream>
#include <string>

namespace k7pdh::test {
namespace {

struct CsvRow {
    BYTE group, function;
    std::string conversion;
    int minimum, maximum, defaultValue;
    std::vector<Bytes> commands;  // by value; for characters the prefix in [0]
};

// An empty cell gives an empty list, which is how a value without a command is written in the
// table.
Bytes hexBytes(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string h;
    while (in >> h) out.push_back(BYTE(std::stoul(h, nullptr, 16)));
    return out;
}

std::vector<CsvRow> loadCsv() {
    std::ifstream in(std::string(K7PDH_TESTS_DIR) + "/item_table.csv");
    std::vector<CsvRow> rows;
    std::string line;
    // Skips the heading line of the CSV.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream s(line);
        while (std::getline(s, cell, ',')) cells.push_back(cell);
        // Six fixed cells and five command cells. getline yields no cell after a final comma, so a
        // row whose last commands are empty comes out short and is filled up with empty strings
        // here.
        cells.resize(11);
        // Group and function are read as hexadecimal, but minimum, maximum and default as decimal.
        CsvRow r{BYTE(std::stoul(cells[0], nullptr, 16)), BYTE(std::stoul(cells[1], nullptr, 16)), cells[2],
                 std::stoi(cells[3]), std::stoi(cells[4]), std::stoi(cells[5]), {}};
        for (int v = 0; v < 5; ++v) r.commands.push_back(hexBytes(cells[6 + v]));
        rows.push_back(r);
    }
    return rows;
}

Conversion conversionOf(const std::string& name) {
    if (name == "command") return Conversion::Command;
    if (name == "symbology") return Conversion::Symbology;
    if (name == "length") return Conversion::Length;
    // Any name not matched above counts as a character conversion, so a new conversion in the CSV
    // needs its own line here.
    return Conversion::Character;
}

class ItemTable : public EngineFixture {};

TEST_F(ItemTable, TableMatchesTheFixture) {
    const auto rows = loadCsv();
    // An assertion rather than an expectation, because the loop indexes kItemTable by CSV row and
    // needs both to have the same length.
    ASSERT_EQ(rows.size(), kItemRows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CsvRow& c = rows[i];
        const ItemRow& t = kItemTable[i];
        SCOPED_TRACE(testing::Message() << std::hex << int(c.group) << " " << int(c.function));
        EXPECT_EQ(t.group, c.group);
        EXPECT_EQ(t.function, c.function);
        EXPECT_EQ(t.conversion, conversionOf(c.conversion));
        EXPECT_EQ(t.minimum, c.minimum);
        EXPECT_EQ(t.maximum, c.maximum);
        EXPECT_EQ(t.defaultValue, c.defaultValue);
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ(Bytes(t.commands[v].bytes, t.commands[v].bytes + t.commands[v].length), c.commands[v]) << v;
        // Compares addresses, not contents: if an earlier row had the same group and function,
        // FindItem would return that one and this would fail.
        EXPECT_EQ(FindItem(c.group, c.function), &t) << "the first row of the item";
    }
    ASSERT_EQ(kGroupTable.size(), 14u);
    // Every item a function-0 read stands for is a supported item of its group.
    for (const GroupRow& g : kGroupTable)
        for (DWORD i = 0; i < g.count; ++i) EXPECT_NE(FindItem(g.group, g.functions[i]), nullptr);
}

// Each in-range value of each row on-line: the row's command (or the
// prefix and the converted character) arrives in valid packets and the
// record is stored; off-line it is stored only; out of range it is echoed
// and the store keeps the last value.
TEST_F(ItemTable, EveryValueOnlineOfflineAndOutOfRange) {
    for (const CsvRow& c : loadCsv()) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.group) << " " << int(c.function));
        for (int v = c.minimum; v <= c.maximum; ++v) {
            const Bytes record = {c.group, c.function, BYTE(v)};
            // On-line comes first in each round; the off-line half then starts from a cleared
            // store.
            engine_->m_fOnline = 1;
            const Answer a = write(record);
            EXPECT_EQ(a.response, (Bytes{0x41, 0x51})) << v;
            const Bytes commands = sent();
            // Rows with the symbology or length conversion match neither branch, so for them only
            // the answer, the stored value and the validity of the packets are checked. For
            // command rows the value is the index into the five command cells.
            if (c.conversion == "command") {
                EXPECT_EQ(commands, c.commands[v]) << v;
            } else if (c.conversion == "character") {
                Bytes expected = c.commands[0];
                BYTE converted[4];
                DWORD n = 0;
                // A character that cannot be converted sends nothing at all, not even the prefix,
                // yet the write is still answered without an echo and the value is stored.
                if (k7p::ConvertCharacter(BYTE(v), converted, &n) == 0) {
                    expected.insert(expected.end(), converted, converted + n);
                    EXPECT_EQ(commands, expected) << v;
                } else {
                    EXPECT_TRUE(commands.empty()) << v;
                }
            }
            EXPECT_EQ(storedValue(c.group, c.function), v);
            engine_->m_fOnline = 0;
            // The on-line write has just stored the same value. Without clearing it, the check
            // below would pass even if the off-line write stored nothing.
            clearStore();
            EXPECT_EQ(write(record).response, (Bytes{0x41, 0x51}));
            EXPECT_TRUE(recorder_.packets.empty()) << v;
            EXPECT_EQ(storedValue(c.group, c.function), v);
        }
        // Tries the neighbours just outside the range. For a range of 0 to 1 these are -1, which
        // does not fit a record's value byte and is skipped, and 2, which is written.
        for (int bad : {c.minimum - 1, c.maximum + 1}) {
            if (bad < 0 || bad > 255) continue;
            const Bytes record = {c.group, c.function, BYTE(bad)};
            // Normally the row's maximum, left by the last off-line write above; the refused write
            // must not change it.
            const int before = storedValue(c.group, c.function);
            engine_->m_fOnline = 1;
            const Answer a = write(record);
            EXPECT_EQ(a.response, (Bytes{0x41, 0x51, c.group, c.function, BYTE(bad)}));
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(storedValue(c.group, c.function), before);
        }
        engine_->m_fOnline = 0;
    }
}

class Engine : public EngineFixture {};

TEST_F(Engine, SetupReadCases) {
    // Five records, three of them in group 42, so a function-0 read of that group answers nine
    // bytes. The other two are for the single-item case, which asks for them in the opposite order
    // and gets them in the order asked.
    store({0x42, 0x40, 1, 0x42, 0x59, 2, 0x42, 0x50, 9, 0x41, 0x40, 1, 0x72, 0x41, 2});
    struct Case {
        const char* name;
        Bytes pairs;
        // The room for the whole answer, its two header bytes included. The list rule counts the
        // pairs asked for, not the records found: 29 bytes are refused although the three stored
        // records take only 9.
        DWORD size;
        DWORD status;
        Bytes answer;  // after the header
        DWORD event;   // logged, 0 none
    };
    const Case cases[] = {
        {"group 42 function 0", {0x42, 0x00}, 256, 0, {0x42, 0x40, 1, 0x42, 0x59, 2, 0x42, 0x50, 9}, 0},
        {"group 72 has no item list", {0x72, 0x00}, 256, 0, {}, kWarningNoItemList},
        {"unsupported group only logged", {0x4E, 0x40}, 256, 0, {}, 0},
        {"single items", {0x72, 0x41, 0x41, 0x40}, 256, 0, {0x72, 0x41, 2, 0x41, 0x40, 1}, 0},
        {"trigger answered directly", {0x70, 0x41, 0x42, 0x40}, 256, 0, {0x70, 0x41, 1, 0x42, 0x40, 1}, 0},
        {"unknown item not asked", {0x42, 0x41}, 256, 0, {}, 0},
        // 10 pairs are 20 bytes; the answer needs 30 bytes of room.
        {"1.5 x list rule", {0x42, 0x00}, 2 + 29, kStatusResponseSmall, {}, 0},
        {"1.5 x list rule met", {0x42, 0x00}, 2 + 30, 0, {0x42, 0x40, 1, 0x42, 0x59, 2, 0x42, 0x50, 9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged();
        const Answer a = read(c.pairs, c.size);
        EXPECT_EQ(a.status, c.status);
        // The two header bytes are expected even when the read is refused with a status.
        Bytes expected = {0x41, 0x50};
        expected.insert(expected.end(), c.answer.begin(), c.answer.end());
        EXPECT_EQ(a.response, expected);
        // A case with event 0 makes no claim about the log; nothing is looked up for it.
        if (c.event != 0) {
            EXPECT_TRUE(loggedCode(c.event));
        }
    }
}

TEST_F(Engine, ExpansionsPastTheReadListAreRefused) {
    // 14 groups of up to 17 items: 60 expansions are far more than 512 bytes.
    Bytes pairs;
    // This test stores nothing, so the refusal must come from the number of items asked for and
    // not from the size of the answer.
    for (int i = 0; i < 30; ++i) pairs.insert(pairs.end(), {0x4B, 0x00});
    const Answer a = read(pairs);
    EXPECT_EQ(a.status, kStatusResponseSmall);
    EXPECT_EQ(a.response, (Bytes{0x41, 0x50}));
}

TEST_F(Engine, SetupWriteCases) {
    struct Case {
        const char* name;
        Bytes records;
        DWORD online;
        Bytes commands;
        Bytes echo;
        Bytes storedAfter;  // {group, function, value} expected in the store, or empty
    };
    const Case cases[] = {
        {"out of range echoed", {0x40, 0x58, 0x07}, 1, {}, {0x40, 0x58, 0x07}, {}},
        {"beeper value 2", {0x72, 0x41, 0x02}, 1, {0x45, 0x4A, 0x01}, {}, {0x72, 0x41, 0x02}},
        {"off-line stores only", {0x40, 0x40, 0x01, 0x72, 0x45, 0x02}, 0, {}, {}, {0x72, 0x45, 0x02}},
        {"unknown item echoed", {0x40, 0x41, 0x01}, 1, {}, {0x40, 0x41, 0x01}, {}},
        {"unsupported group echoed", {0x4E, 0x40, 0x01}, 1, {}, {0x4E, 0x40, 0x01}, {}},
        {"two-byte value item echoed", {0x42, 0x80, 0x01, 0x02}, 1, {}, {0x42, 0x80, 0x01, 0x02}, {}},
        {"character item", {0x43, 0x59, 'A'}, 1, {0x46, 0x52, 0x21}, {}, {0x43, 0x59, 'A'}},
        {"truncated record ends the message", {0x40, 0x40, 0x01, 0x40, 0x58}, 1, {0x41, 0x52}, {},
         {0x40, 0x40, 0x01}},
        {"bad string length ends the message", {0x40, 0x40, 0x00, 0x40, 0xC0, 0x00, 0x09, 0x41}, 1, {0x41, 0x53}, {},
         {0x40, 0x40, 0x00}},
    };
    // The cases share one engine and one store and run in order. Item 40 40, for example, is left
    // at 1 by the off-line case, written as 1 again by the truncated one and set to 0 by the last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->m_fOnline = c.online;
        const Answer a = write(c.records);
        // A refused record is reported by its echo in the response; the status stays 0. A message
        // that breaks off, such as one ending in 40 58 without a value, gives neither an echo nor
        // an error, and the records before it still take effect.
        EXPECT_EQ(a.status, 0u);
        Bytes expected = {0x41, 0x51};
        expected.insert(expected.end(), c.echo.begin(), c.echo.end());
        EXPECT_EQ(a.response, expected);
        // In the character case 'A' is 0x41 and arrives as 0x21 after the prefix 46 52, which is
        // the character less 0x20.
        EXPECT_EQ(sent(), c.commands);
        if (!c.storedAfter.empty()) {
            EXPECT_EQ(storedValue(c.storedAfter[0], c.storedAfter[1]), c.storedAfter[2]);
        }
    }
    EXPECT_EQ(storedValue(0x40, 0x58), -1) << "an echoed record is not stored";
}

TEST_F(Engine, RequestCodesAndSequenceBytes) {
    EXPECT_EQ(request({0x00, 0x42}).status, kStatusUnknownCode);
    // A message too short to hold a request code gets the same status as an unknown code.
    EXPECT_EQ(request({0x00}).status, kStatusUnknownCode);
    EXPECT_EQ(request({0x00, 0x40}, 0x0041).response, (Bytes{0x41, 0x50}));
    // Sequences above 255 do not fit the one header byte and are answered from a running count
    // instead.
    const BYTE a = request({0x00, 0x40}, 300).response.at(0);
    const BYTE b = request({0x00, 0x40}, 301).response.at(0);
    // The value 0x0102 tells the two ways apart: its low byte would be 02, but the answer must be
    // the one that follows 301's.
    const BYTE c = request({0x00, 0x40}, 0x0102).response.at(0);
    // The count goes from 255 to 1 and leaves out 0: 255 + 1 is 256, which becomes 1.
    EXPECT_EQ(BYTE(a + 1 == 256 ? 1 : a + 1), b);
    EXPECT_EQ(BYTE(b + 1 == 256 ? 1 : b + 1), c);
    // 0xFF is the largest sequence that still fits one byte, so it comes back unchanged.
    EXPECT_EQ(request({0x00, 0x40}, 0x00FF).response.at(0), 0xFF);
}

// The replay of stored items: valid items are converted and sent, an out-of-
// range value is sent and stored as the default, one whose default is out of
// range as well is skipped, the trigger item is not replayed.
TEST_F(Engine, OfflineConfigurationReplay) {
    // Four records for the four outcomes: 40 58 with 7 is out of range and falls back to its
    // default 0, 72 41 with 2 is valid, 46 53 with 3 has no usable default, and 70 41 is the
    // trigger item.
    store({0x40, 0x58, 0x07, 0x72, 0x41, 0x02, 0x46, 0x53, 0x03, 0x70, 0x41, 0x00});
    engine_->m_fOnline = 1;
    trigger_->portEnabled = 1;
    EXPECT_EQ(engine_->SendOffLineConfig(), 0u);
    EXPECT_EQ(engine_->SendOffLineFlag, 0u);
    // 43 4D comes from the default of 40 58, and 45 4A 01 from the stored 2 of 72 41. The other
    // two records add nothing.
    EXPECT_EQ(sent(), (Bytes{0x43, 0x4D, 0x45, 0x4A, 0x01}));
    EXPECT_EQ(storedValue(0x40, 0x58), 0);
    EXPECT_EQ(storedValue(0x46, 0x53), 3) << "skipped, not replaced";
    EXPECT_EQ(trigger_->readingSuspended, 0u) << "the trigger item is not replayed";
    EXPECT_TRUE(loggedText("and its default are out of range"));
}

TEST_F(Engine, MissingHandlerValuesFailConstruction) {
    // SetUp has already started an engine, which has to go before the values it was built from are
    // changed.
    stop();
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHandlerKey, 0, KEY_ALL_ACCESS, &h), 0);
    RegDeleteValueW(h, u"K7PDelay");
    RegCloseKey(h);
    // callGuarded turns the failure inside start() into a code, with 0 meaning that nothing was
    // raised, so the test can go on after it.
    const DWORD code = tvr::plat::callGuarded([&] { start(); }, [](const auto&) {});
    EXPECT_NE(code, 0u);
    EXPECT_EQ(engine_, nullptr);
    // The second way to fail: the whole key is gone, not just one of its values.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHandlerKey);
    EXPECT_NE(tvr::plat::callGuarded([&] { start(); }, [](const auto&) {}), 0u);
    // With both values back the same fixture must start normally, which shows that the failed
    // attempts left nothing behind that blocks a later one.
    setDword(kHandlerKey, u"K7PMaxNumByte", 22);
    setDword(kHandlerKey, u"K7PDelay", 0);
    start();
    EXPECT_NE(engine_, nullptr);
}

TEST_F(Engine, BadMessagesNeverCorruptTheStore) {
    store({0x40, 0x40, 0x01, 0x72, 0x41, 0x02});
    const Bytes before = stored();
    // Among these are string lengths larger than what follows (FF FF with one byte, 00 15 or 21
    // with two), a string with the byte 0x90, records without a value, a read with half a pair,
    // and groups and functions of FF.
    const Bytes messages[] = {
        {0x00, 0x41, 0x40},
        {0x00, 0x41, 0x60, 0xC0, 0xFF, 0xFF, 0x41},
        {0x00, 0x41, 0x60, 0xC0, 0x00, 0x15, 'a', 'b'},
        {0x00, 0x41, 0x60, 0xC0, 0x00, 0x02, 0x00, 0x90},
        {0x00, 0x41, 0x63, 0x40},
        {0x00, 0x40, 0x40},
        {0x00, 0x40, 0x00, 0x00, 0xFF, 0x00},
        {0x00, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    // Both states are run because on-line a record is also converted and sent, while off-line it
    // is only stored.
    for (DWORD online : {0u, 1u}) {
        engine_->m_fOnline = online;
        for (const Bytes& m : messages) {
            Bytes response(256);
            DWORD bytes = 0;
            engine_->ProcessRequest(0x41, m.data(), DWORD(m.size()), response.data(), 256, &bytes);
            // Statuses are left open; what counts is that the reported length stays within the
            // room given and the store is unchanged.
            EXPECT_LE(bytes, 256u);
        }
    }
    EXPECT_EQ(stored(), before);
    BYTE text[64];
    DWORD n = 0;
    // Strings are not part of the one-byte list compared above, so the preamble item 60 C0 is
    // looked up on its own and must not be found.
    EXPECT_NE(CKwalRegHelper::GetStringItem(kStorePath, 0x60, 0xC0, text, sizeof text, &n), 0u) << "no amble stored";
}

}  // namespace
}  // namespace k7pdh::test
