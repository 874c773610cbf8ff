// The KWAL settings store over registry fixtures: the merge rules, the
// readers' answers and missing lists, bad stored values, a property run of
// saves and reads, and a regtool export of the store against a golden file.
#include "IADCDevice.h"
#include "KwalRegHelper.h"

#include "devicelib_fixture.h"

#include "CRegistry.h"
#include "tvr/platform/testing/peer_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace devicelib::test {
namespace {

using Bytes = std::vector<BYTE>;
// kStore is written out in full instead of being built from kPort, so the path test below compares
// BuildDevConfigPath with an independent string.
constexpr char16_t kPort[] = u"Software\\Travenor\\ADCPorts\\1";
constexpr char16_t kStore[] = u"Software\\Travenor\\ADCPorts\\1\\DevConfig";

// Works on the registry directly as well as through CKwalRegHelper, so that a test can plant
// values the helper would not write and check the stored bytes without trusting its readers.
class KwalStore : public DeviceLibFixture {
protected:
    // Writes raw bytes under the type the caller names, REG_SZ and REG_DWORD included, and creates
    // the key if needed.
    static void setBinary(const std::u16string& key, const char16_t* name, DWORD type, const Bytes& data) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), DWORD(data.size())), 0);
        RegCloseKey(k);
    }
    // Returns the stored bytes, or an empty vector when the key or value is missing or the read
    // fails. The type is not reported, so a test that cares about it has to show it another way.
    static Bytes value(const std::u16string& key, const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return {};
        // Larger than the 600 bytes that one test plants, so an oversized value can be compared in
        // full.
        Bytes data(2048);
        DWORD size = DWORD(data.size()), type = 0;
        const LONG r = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
        RegCloseKey(k);
        data.resize(r == 0 ? size : 0);
        return data;
    }
    static Bytes oneByte() { return value(kStore, kOneByteValue); }
    static std::u16string stringKey() { return std::u16string(kStore) + u"\\" + kStringSubkey; }

    struct Answer {
        DWORD status;
        Bytes answer, missing;
    };
    // Asks for a list of pairs and returns the status, the items found and the pairs not found,
    // each cut to the length the reader reported.
    static Answer get(const Bytes& request, DWORD capacity = 512) {
        // Four bytes of 0xEE lie past the capacity passed to the reader; the loop below fails if
        // one of them has changed.
        Bytes answer(capacity + 4, 0xEE), missing(512);
        DWORD a = 0, m = 0;
        const DWORD status = CKwalRegHelper::GetConfigFromReg(kStore, request.data(), DWORD(request.size()),
                                                              answer.data(), capacity, &a, missing.data(), 512, &m);
        for (std::size_t i = capacity; i < answer.size(); ++i) EXPECT_EQ(answer[i], 0xEE) << "written past capacity";
        answer.resize(a);
        missing.resize(m);
        return {status, answer, missing};
    }
};

TEST_F(KwalStore, PathIsThePortKeyAndDevConfig) {
    char16_t path[kKwalPathChars];
    EXPECT_EQ(std::u16string(CKwalRegHelper::BuildDevConfigPath(path, kPort, nullptr)), kStore);
    EXPECT_EQ(std::u16string(CKwalRegHelper::BuildDevConfigPath(path, kPort, u"Other")),
              u"Software\\Travenor\\ADCPorts\\1\\Other");
    // 98 characters and "\DevConfig" make 108 before the terminator. The expected result is an
    // empty path and not a cut one, which could name another key.
    const std::u16string tooLong(98, u'x');
    EXPECT_EQ(std::u16string(CKwalRegHelper::BuildDevConfigPath(path, tooLong.c_str(), nullptr)), u"");
}

TEST_F(KwalStore, ItemKindsAndLengths) {
    struct Case {
        Bytes item;
        DWORD kind, returned, length;
    };
    // The top two bits of the function byte give the kind: 0x00 is 0, 0x40 is 1, 0x80 is 2, 0xC0
    // is 3. Kinds 0 to 2 carry that many value bytes after the pair; kind 3 carries a two-byte
    // length N and N characters, so "ABC" takes 2 + 2 + 3 = 7. A lone byte has no kind and gives
    // 10.
    const Case cases[] = {
        {{0x42, 0x00}, 0, 2, 2},          {{0x42, 0x40, 1}, 1, 2, 3}, {{0x42, 0x80, 1, 2}, 2, 2, 4},
        {{0x60, 0xC0, 0, 3, 'A', 'B', 'C'}, 3, 2, 7}, {{0x60, 0xC0, 1}, 3, 2, 4},  // too short to read N
        {{0x42}, 10, 0, 2},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a call that leaves kind unwritten fails.
        DWORD kind = 99;
        EXPECT_EQ(CKwalRegHelper::GetItemValueKind(c.item.data(), DWORD(c.item.size()), &kind), c.returned);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(CKwalRegHelper::GetItemLength(c.item.data(), DWORD(c.item.size()), true), c.length);
    }
    EXPECT_EQ(CKwalRegHelper::GetItemLength(nullptr, 0, true), 0u);
    // With false, the length is that of the pair as it stands in a request, 2, even for a string
    // item of 7 bytes.
    EXPECT_EQ(CKwalRegHelper::GetItemLength(cases[3].item.data(), 7, false), 2u);
    // Four hex digits and the terminator; this name is the registry value name of a string item.
    char16_t name[5];
    const BYTE pair[2] = {0x60, 0xC0};
    CKwalRegHelper::FormatItemName(pair, 2, name);
    EXPECT_EQ(std::u16string(name), u"60C0");
}

// Each case: the items saved in order (one run each), the request, and what
// the store then holds and answers.
struct StoreCase {
    const char* what;
    std::vector<Bytes> saves;
    Bytes request;
    DWORD status;
    Bytes answer, missing, oneByteValue;
};

TEST_F(KwalStore, SavesAndReadsOverFixtures) {
    // One-byte pairs are answered before strings, whatever the order of the request: asking for
    // 60C1 then 4241 lists 4241 first among the missing. In the fragment case the string claims 9
    // characters but has 1, so nothing is stored and the string subkey never appears. The status
    // is then CREG_E_OPEN, with 60C0 in neither list, although the one-byte item is still
    // answered.
    const StoreCase cases[] = {
        {"same pair replaces in place", {{0x42, 0x40, 1}, {0x42, 0x40, 0}}, {0x42, 0x40}, 0, {0x42, 0x40, 0}, {},
         {0x42, 0x40, 0}},
        {"new pair appends", {{0x42, 0x40, 1}, {0x42, 0x40, 0}, {0x43, 0x40, 1}}, {0x43, 0x40, 0x42, 0x40}, 0,
         {0x43, 0x40, 1, 0x42, 0x40, 0}, {}, {0x42, 0x40, 0, 0x43, 0x40, 1}},
        {"one found, one missing", {{0x42, 0x40, 1}}, {0x42, 0x40, 0x42, 0x41}, 0, {0x42, 0x40, 1}, {0x42, 0x41},
         {0x42, 0x40, 1}},
        {"no one-byte value", {}, {0x42, 0x40, 0x43, 0x41}, CREG_E_QUERY, {}, {0x42, 0x40, 0x43, 0x41}, {}},
        {"string item", {{0x60, 0xC0, 0x00, 0x03, 'A', 'B', 'C'}}, {0x60, 0xC0}, 0,
         {0x60, 0xC0, 0x00, 0x03, 'A', 'B', 'C'}, {}, {}},
        {"two-byte pair answers nothing and is not missing", {{0x42, 0x80, 1, 2}}, {0x42, 0x80}, 0, {}, {}, {}},
        {"kind 0 skipped", {{0x42, 0x00}}, {0x42, 0x40}, CREG_E_QUERY, {}, {0x42, 0x40}, {}},
        {"several items in one run", {{0x42, 0x40, 1, 0x42, 0x00, 0x43, 0x41, 7, 0x60, 0xC1, 0, 1, '>'}},
         {0x43, 0x41, 0x60, 0xC1, 0x60, 0xC0}, 0, {0x43, 0x41, 7, 0x60, 0xC1, 0, 1, '>'},
         {0x60, 0xC0}, {0x42, 0x40, 1, 0x43, 0x41, 7}},
        {"fragment ends the run", {{0x42, 0x40, 1, 0x60, 0xC0, 0, 9, 'x'}}, {0x42, 0x40, 0x60, 0xC0}, CREG_E_OPEN,
         {0x42, 0x40, 1}, {}, {0x42, 0x40, 1}},
        {"same pair twice in one run: the later holds", {{0x42, 0x40, 1, 0x43, 0x40, 1, 0x42, 0x40, 0}}, {0x42, 0x40},
         0, {0x42, 0x40, 0}, {}, {0x42, 0x40, 0, 0x43, 0x40, 1}},
        {"string missing: pair listed after the one-byte ones", {{0x42, 0x40, 1, 0x60, 0xC0, 0, 1, 'x'}},
         {0x60, 0xC1, 0x42, 0x41}, 0, {}, {0x42, 0x41, 0x60, 0xC1}, {0x42, 0x40, 1}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a store; otherwise leftovers would hide the statuses for a
        // missing value or subkey.
        CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kStore);
        // A save returns 0 even when it skips an item of kind 0 or stops at a fragment, so the
        // stored bytes have to be checked as well.
        for (const Bytes& run : c.saves) EXPECT_EQ(CKwalRegHelper::SaveConfigToReg(kStore, run.data(), DWORD(run.size())), 0u);
        const Answer a = get(c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.answer, c.answer);
        EXPECT_EQ(a.missing, c.missing);
        EXPECT_EQ(oneByte(), c.oneByteValue);
    }
}

TEST_F(KwalStore, StringItemsAndTheirSizes) {
    // The stored form is the length, high byte first, then the characters: 00 03 41 42 43.
    const Bytes abc = {0x00, 0x03, 'A', 'B', 'C'};
    ASSERT_EQ(CKwalRegHelper::SaveStringItem(kStore, 0x60, 0xC0, abc.data(), 5), 0u);
    EXPECT_EQ(value(stringKey(), u"60C0"), abc);
    BYTE out[8] = {};
    DWORD n = 0;
    // The reader returns the text without its length prefix, so three bytes of room are enough.
    // With two, it copies nothing but still reports the 3 that are needed.
    EXPECT_EQ(CKwalRegHelper::GetStringItem(kStore, 0x60, 0xC0, out, 2, &n), kStatusNoRoom);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0], 0);  // nothing copied
    EXPECT_EQ(CKwalRegHelper::GetStringItem(kStore, 0x60, 0xC0, out, 3, &n), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ABC");
    // A missing value under an existing subkey is CREG_E_QUERY; once the tree is deleted, the same
    // call gives CREG_E_OPEN.
    EXPECT_EQ(CKwalRegHelper::GetStringItem(kStore, 0x60, 0xC1, out, 8, &n), CREG_E_QUERY);
    EXPECT_EQ(n, 0u);
    CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kStore);
    EXPECT_EQ(CKwalRegHelper::GetStringItem(kStore, 0x60, 0xC0, out, 8, &n), CREG_E_OPEN);
    // Without the subkey, the string reader answers its open failure and nothing else.
    Bytes answer(16), missing(16);
    // Both counts start at 9 to show that the reader sets them to 0 even when it fails at once.
    DWORD a = 9, m = 9;
    const BYTE pair[2] = {0x60, 0xC0};
    EXPECT_EQ(CKwalRegHelper::GetConfigFromRegStringFmt(kStore, pair, 2, answer.data(), 16, &a, missing.data(), 16, &m),
              CREG_E_OPEN);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(m, 0u);
    // A size that is not N + 2 is refused and stores nothing.
    EXPECT_NE(CKwalRegHelper::SaveStringItem(kStore, 0x60, 0xC0, abc.data(), 4), 0u);
    EXPECT_TRUE(value(stringKey(), u"60C0").empty());
}

TEST_F(KwalStore, AnswersNeverPassTheCallersCapacity) {
    const Bytes run = {0x60, 0xC0, 0, 3, 'A', 'B', 'C', 0x42, 0x40, 1};
    CKwalRegHelper::SaveConfigToReg(kStore, run.data(), DWORD(run.size()));
    const Bytes request = {0x42, 0x40, 0x60, 0xC0};
    // The one-byte item takes 3 bytes and the string item 7, so 10 is an exact fit.
    EXPECT_EQ(get(request, 10).status, 0u);
    // After the first item 6 bytes are left for an item of 7. It is left out whole, never cut, and
    // the status tells the caller that the answer is incomplete.
    const Answer shortOne = get(request, 9);
    EXPECT_EQ(shortOne.status, kStatusNoRoom);
    EXPECT_EQ(shortOne.answer, (Bytes{0x42, 0x40, 1}));  // the string did not fit
    EXPECT_TRUE(loggedCode(kStatusNoRoom));
    // Two bytes can't hold even the three-byte record.
    EXPECT_EQ(get(request, 2).status, kStatusNoRoom);
}

TEST_F(KwalStore, StoredValuesOfTheWrongTypeOrSizeAreNeitherReadNorOverwritten) {
    const Bytes text = {'h', 0, 'i', 0, 0, 0};
    setBinary(kStore, kOneByteValue, REG_SZ, text);
    const BYTE item[3] = {0x42, 0x40, 1};
    // Merging into a value of another type would destroy data the store didn't write, so the save
    // is refused and the text stays as it was.
    EXPECT_EQ(CKwalRegHelper::SaveOneByteItem(kStore, item), CREG_E_TYPE);
    EXPECT_EQ(oneByte(), text);
    // On reading, such a value counts as holding no items, and the pair is reported missing.
    EXPECT_EQ(get({0x42, 0x40}).missing, (Bytes{0x42, 0x40}));
    // 600 bytes are more than the 512 that the store works with. The value has the right type, but
    // the save is refused for its size.
    const Bytes huge(600, 0x42);
    setBinary(kStore, kOneByteValue, REG_BINARY, huge);
    EXPECT_EQ(CKwalRegHelper::SaveOneByteItem(kStore, item), kStatusNoRoom);
    EXPECT_EQ(oneByte(), huge);
    // String values that are not items: another type, a wrong length, "Default".
    setBinary(stringKey(), u"60C0", REG_DWORD, {1, 0, 0, 0});
    // The prefix claims 9 characters where 1 follows, so the value isn't taken as an item.
    setBinary(stringKey(), u"60C1", REG_BINARY, {0, 9, 'x'});
    setBinary(stringKey(), u"Default", REG_BINARY, {0, 1, 'x'});
    // The subkey exists here, so unlike the open failure in the fixture cases, both pairs are
    // listed as missing.
    EXPECT_EQ(get({0x60, 0xC0, 0x60, 0xC1}).missing, (Bytes{0x60, 0xC0, 0x60, 0xC1}));
}

TEST_F(KwalStore, OneRunKeepsTheRulesOfItemByItem) {
    // A run that fills the value: the record past 512 bytes is refused, an
    // existing pair after it still changes in place.
    Bytes run;
    // Makes 171 distinct pairs: i % 60 keeps the function byte within 0x40 to 0x7B, which is kind
    // 1. The first 170 records fill 510 bytes, and one more would need 513.
    for (int i = 0; i < 171; ++i) run.insert(run.end(), {BYTE(0x40 + i / 60), BYTE(0x40 + i % 60), BYTE(i)});
    run.insert(run.end(), {0x40, 0x40, 0x99, 0x42, 0x80, 1, 2});
    // The run still returns 0 although one record was refused; the refusal shows in the log.
    // SaveOneByteItem, called for a single record, returns it as its status.
    EXPECT_EQ(CKwalRegHelper::SaveConfigToReg(kStore, run.data(), DWORD(run.size())), 0u);
    const Bytes one = oneByte();
    ASSERT_EQ(one.size(), 510u);
    // The first pair, 40 40, was stored with 0 and changed by the record after the refused one, so
    // a full value doesn't end the run.
    EXPECT_EQ(one[2], 0x99);
    // The last record kept is i = 169: 169 / 60 = 2 gives 0x42, 169 % 60 = 49 gives 0x71.
    EXPECT_EQ(Bytes(one.end() - 3, one.end()), (Bytes{0x42, 0x71, 169}));
    EXPECT_TRUE(loggedCode(kStatusNoRoom));
    EXPECT_EQ(value(kStore, kTwoByteValue), (Bytes{0x42, 0x80, 1, 2}));
    // A one-byte value that is not ours stays; the run's other items land.
    CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kStore);
    const Bytes text = {'h', 0, 'i', 0, 0, 0};
    setBinary(kStore, kOneByteValue, REG_SZ, text);
    // One item of each storing kind: the one-byte item is blocked by the foreign value, while the
    // two-byte and string items go to places of their own.
    const Bytes mixed = {0x42, 0x40, 1, 0x43, 0x80, 0, 5, 0x60, 0xC0, 0, 1, 'x'};
    EXPECT_EQ(CKwalRegHelper::SaveConfigToReg(kStore, mixed.data(), DWORD(mixed.size())), 0u);
    EXPECT_EQ(oneByte(), text);
    EXPECT_EQ(value(kStore, kTwoByteValue), (Bytes{0x43, 0x80, 0, 5}));
    EXPECT_EQ(value(stringKey(), u"60C0"), (Bytes{0, 1, 'x'}));
}

TEST_F(KwalStore, AFullValueRefusesTheNextNewRecordAndKeepsItsContent) {
    // Fills the value through separate saves, each of which must succeed; the remaining 2 bytes of
    // the 512 are too few for another record.
    for (int i = 0; i < 170; ++i) {
        const BYTE item[3] = {BYTE(0x40 + i / 60), BYTE(0x40 + i % 60), BYTE(i)};
        ASSERT_EQ(CKwalRegHelper::SaveOneByteItem(kStore, item), 0u) << i;
    }
    const Bytes full = oneByte();
    ASSERT_EQ(full.size(), 510u);
    const BYTE extra[3] = {0x50, 0x40, 1};
    EXPECT_EQ(CKwalRegHelper::SaveOneByteItem(kStore, extra), kStatusNoRoom);
    EXPECT_TRUE(loggedCode(kStatusNoRoom));
    EXPECT_EQ(oneByte(), full);
    // Replacing changes the third byte of an existing record and needs no more room, so it works
    // in a full value.
    const BYTE replace[3] = {0x40, 0x40, 0x99};  // an existing pair still changes in place
    EXPECT_EQ(CKwalRegHelper::SaveOneByteItem(kStore, replace), 0u);
    EXPECT_EQ(oneByte()[2], 0x99);
    BYTE all[512];
    DWORD n = 0;
    EXPECT_EQ(CKwalRegHelper::GetAllOneByteItems(kStore, all, 512, &n), 0u);
    EXPECT_EQ(n, 510u);
    EXPECT_EQ(CKwalRegHelper::GetAllOneByteItems(kStore, all, 100, &n), kStatusNoRoom);
}

// Random saves are mirrored in a map that keeps the last item of each pair, and the store must
// answer exactly what the map holds.
TEST_F(KwalStore, AnySequenceOfSavesReadsBackTheLastValueOfEachPair) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(39);
    for (int round = 0; round < 8; ++round) {
        CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kStore);
        std::map<std::pair<BYTE, BYTE>, Bytes> last;
        for (int i = 0; i < 40; ++i) {
            const BYTE group = BYTE(0x40 + random() % 4);
            const bool string = random() % 3 == 0;
            // Four groups and five functions per kind give 20 one-byte and 20 string pairs, so 40
            // saves are likely to hit some pairs again. At most 20 * 3 + 20 * 9 = 240 bytes are
            // answered, well inside the default capacity of 512.
            const BYTE function = BYTE((string ? 0xC0 : 0x40) + random() % 5);
            Bytes item = {group, function};
            if (string) {
                // Zero is included: an empty string is stored as its two length bytes and has to
                // be answered, not listed as missing.
                const BYTE n = BYTE(random() % 6);
                item.push_back(0);
                item.push_back(n);
                for (BYTE k = 0; k < n; ++k) item.push_back(BYTE('a' + random() % 26));
            } else {
                item.push_back(BYTE(random()));
            }
            CKwalRegHelper::SaveConfigToReg(kStore, item.data(), DWORD(item.size()));
            last[{group, function}] = item;
        }
        Bytes request, expectedOne, expectedString;
        for (const auto& [pair, item] : last) {
            request.push_back(pair.first);
            request.push_back(pair.second);
            // Function bits 6 and 7 set mean a string item. The two kinds are gathered apart
            // because the reader answers all one-byte items first; within a kind the map's order
            // is the request's order.
            Bytes& into = (pair.second >> 6) == 3 ? expectedString : expectedOne;
            into.insert(into.end(), item.begin(), item.end());
        }
        const Answer a = get(request);
        Bytes expected = expectedOne;
        expected.insert(expected.end(), expectedString.begin(), expectedString.end());
        EXPECT_EQ(a.answer, expected) << "round " << round;
        EXPECT_TRUE(a.missing.empty());
    }
}

TEST_F(KwalStore, RegtoolExportOfTheStoreIsTheGolden) {
    // Covers the three stored kinds, and the pair 42 40 comes twice, so the export must show its
    // later value 0 in the first position.
    const Bytes run = {0x42, 0x40, 1, 0x43, 0x40, 0, 0x42, 0x80, 0x01, 0xF4, 0x60, 0xC0, 0, 2, '<', '<',
                       0x60, 0xC1, 0, 1, '>', 0x42, 0x40, 0};
    CKwalRegHelper::SaveConfigToReg(kStore, run.data(), DWORD(run.size()));
    const auto file = root_.path() / "devconfig.reg";
    tvr::plat::testing::PeerProcess tool(REGTOOL_PROGRAM, {"export", "HKLM\\Software\\Travenor\\ADCPorts\\1", file.string()});
    ASSERT_TRUE(tool.started());
    // The output is read to its end before waiting, so the tool can't block on a full pipe.
    tool.readAll(20000);
    ASSERT_EQ(tool.wait(), 0);
    // Binary mode keeps the bytes as they are, so the comparison also covers encoding and line
    // ends.
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(file), read(GOLDEN_DIR "/devconfig.reg"));
}

TEST_F(KwalStore, KwalstoreWritesAndDumpsWhatAHandlerStored) {
    const Bytes run = {0x42, 0x40, 1, 0x60, 0xC0, 0, 2, '<', '<'};
    CKwalRegHelper::SaveConfigToReg(kStore, run.data(), DWORD(run.size()));
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
    };
    // The cases share one store and run in order: the dump shows the handler's items together with
    // those the first case wrote. Exit 65 marks records that don't parse, 2 a port with nothing
    // stored, and 64 an unknown command or port 0.
    const Case cases[] = {
        {{"write", "1", "43", "40", "01", "42", "80", "01", "f4"}, 0, ""},
        {{"dump", "1"}, 0, "one     42 40 01\none     43 40 01\ntwo     42 80 01 F4\nstring  60 C0 00 02 3C 3C\n"},
        {{"write", "1", "43", "40"}, 65, ""},         // a record cut short
        {{"write", "1", "60", "C0", "00", "05", "41"}, 65, ""},  // string length past the input
        {{"write", "1", "4x"}, 65, ""},
        {{"dump", "2"}, 2, ""},
        {{"dump", "0"}, 64, ""},
        {{"frobnicate", "1"}, 64, ""},
    };
    for (const Case& c : cases) {
        tvr::plat::testing::PeerProcess tool(KWALSTORE_PROGRAM, c.args);
        ASSERT_TRUE(tool.started());
        EXPECT_EQ(tool.readAll(20000), c.out) << c.args[0];
        // The argument count is printed too, because several cases start with the same command.
        EXPECT_EQ(tool.wait(), c.exit) << c.args[0] << " " << c.args.size();
    }
    EXPECT_EQ(oneByte(), (Bytes{0x42, 0x40, 1, 0x43, 0x40, 1}));  // refused writes stored nothing
}

}  // namespace
}  // namespace devicelib::test
