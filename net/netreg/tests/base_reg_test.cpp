// Path building, address texts and lists, and the text checks.
#include "CBaseReg.h"
#include "CNetUtility.h"

#include "netreg_fixture.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/raised.h"

#include <cstring>

using namespace netreg_test;
using tvr::plat::testing::raised;

namespace {

const std::u16string kKey = u"Comm\\PCI\\RTL81391\\Parms\\TcpIp";

TEST(BuildPath, JoinsTheGivenPartsAndRefusesNullRootsAndLongPaths) {
    WCHAR out[NETREG_PATH_CHARS];
    EXPECT_TRUE(CBaseReg::BuildPath(u"Software\\Travenor", u"Network\\Parms", u"DOVR", out));
    EXPECT_EQ(std::u16string(out), u"Software\\Travenor\\Network\\Parms\\DOVR");
    EXPECT_TRUE(CBaseReg::BuildPath(u"Root", nullptr, u"Two", out));
    EXPECT_EQ(std::u16string(out), u"Root\\Two");
    EXPECT_FALSE(CBaseReg::BuildPath(nullptr, u"a", u"b", out));
    EXPECT_EQ(out[0], u'\0');

    struct Case {
        std::size_t total;
        bool ok;
    };
    for (const Case c : {Case{254, true}, Case{255, true}, Case{256, false}, Case{600, false}}) {
        // root + "\" + part: the part makes up the rest of the length.
        const std::u16string root(100, u'r');
        const std::u16string part(c.total - root.size() - 1, u'p');
        EXPECT_EQ(CBaseReg::BuildPath(root.c_str(), part.c_str(), nullptr, out), c.ok) << c.total;
        EXPECT_EQ(tvr::str::length(out), c.ok ? c.total : 0u) << c.total;
    }
}

TEST(AddressText, DottedTextOfFourNumbersOnly) {
    struct Case {
        const char16_t* text;
        bool valid;
        DWORD address;
    };
    const Case cases[] = {
        {u"10.1.2.3", true, ip(10, 1, 2, 3)},
        {u"0.0.0.0", true, 0},
        {u"255.255.255.255", true, 0xFFFFFFFF},
        {u"127.0.0.1", true, 0x0100007F},
        {u"010.1.2.3", true, ip(10, 1, 2, 3)},
        {u"1.2.3", false, 0},
        {u"1.2.3.4.5", false, 0},
        {u"1.2.3.a", false, 0},
        {u"a.b.c.d", false, 0},
        {u"256.1.1.1", false, 0},
        {u"1.2.3.4 ", false, 0},
        {u" 1.2.3.4", false, 0},
        {u"1..2.3", false, 0},
        {u"0001.2.3.4", false, 0},
        {u"", false, 0},
    };
    for (const auto& c : cases) {
        DWORD address = 12345;
        EXPECT_EQ(CBaseReg::ParseIPAddr(c.text, &address), c.valid) << tvr::str::toUtf8(c.text);
        const DWORD expected = c.valid ? c.address : 0xFFFFFFFF;
        DWORD out = 0;
        EXPECT_EQ(CBaseReg::StringToIPAddr(c.text, &out), expected) << tvr::str::toUtf8(c.text);
        EXPECT_EQ(out, expected);
        if (c.valid) {
            WCHAR text[NETREG_ADDR_CHARS];
            CBaseReg::IPAddrToString(c.address, text);
            EXPECT_EQ(CBaseReg::StringToIPAddr(text, nullptr), c.address);
        }
    }
    EXPECT_EQ(CBaseReg::StringToIPAddr(nullptr, nullptr), 0xFFFFFFFF);
}

class AddressLists : public NetRegFixture {
protected:
    void SetUp() override { createKey(kKey); }
    static CVqeRegistry& open(CVqeRegistry& r) {
        r.Open(HKEY_LOCAL_MACHINE, kKey.c_str());
        return r;
    }
};

TEST_F(AddressLists, ReadsStoredValuesAndRefusesWhatIsNotAList) {
    Bytes noFinal = wideBytes(u"10.0.0.1");
    const Bytes second = wideBytes(u"10.0.0.2", false);
    noFinal.insert(noFinal.end(), second.begin(), second.end());
    Bytes long600 = multi({u"10.0.0.1"});
    long600.resize(600, 0x31);
    struct Case {
        const char* what;
        const char16_t* name;
        DWORD type;
        Bytes data;
        bool ok;
        DWORD primary, secondary;
        std::optional<Bytes> after;  // the stored value afterwards, when rewritten
    };
    const Case cases[] = {
        {"two entries", u"DNS", REG_MULTI_SZ, multi({u"10.0.0.1", u"10.0.0.2"}), true, ip(10, 0, 0, 1), ip(10, 0, 0, 2), {}},
        {"empty list", u"DNS", REG_MULTI_SZ, multi({}), true, 0, 0, {}},
        {"no bytes", u"WINS", REG_MULTI_SZ, {}, true, 0, 0, {}},
        {"final terminator missing", u"DNS", REG_MULTI_SZ, noFinal, true, ip(10, 0, 0, 1), ip(10, 0, 0, 2), {}},
        {"a string for a list", u"IpAddress", REG_SZ, wideBytes(u"10.0.0.9"), true, ip(10, 0, 0, 9), 0, {}},
        {"600 bytes", u"IpAddress", REG_MULTI_SZ, long600, false, 0, 0, {}},
        {"letters", u"IpAddress", REG_MULTI_SZ, multi({u"10.0.x.1"}), false, 0, 0, {}},
        {"five parts", u"IpAddress", REG_MULTI_SZ, multi({u"10.0.0.1.5"}), false, 0, 0, {}},
        {"a long entry", u"IpAddress", REG_MULTI_SZ, multi({std::u16string(300, u'1')}), false, 0, 0, {}},
        {"a DWORD", u"IpAddress", REG_DWORD, dwordBytes(0x0100000A), false, 0, 0, {}},
        {"all ones", u"IpAddress", REG_MULTI_SZ, multi({u"255.255.255.255"}), true, 0, 0, multi({u"0.0.0.0"})},
        {"all ones, DHCP's own", u"DhcpIpAddress", REG_MULTI_SZ, multi({u"255.255.255.255"}), true, 0xFFFFFFFF, 0, {}},
        {"all ones first in DNS", u"DNS", REG_MULTI_SZ, multi({u"255.255.255.255", u"10.0.0.2"}), true, 0,
         ip(10, 0, 0, 2), multi({u"10.0.0.2"})},
        {"all ones second in WINS", u"WINS", REG_MULTI_SZ, multi({u"10.0.0.1", u"255.255.255.255"}), true,
         ip(10, 0, 0, 1), 0, multi({u"10.0.0.1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(kKey, c.name, c.type, c.data);
        CVqeRegistry r;
        DWORD primary = 77, secondary = 77;
        EXPECT_EQ(CBaseReg::GetMultiSZAddr(open(r), c.name, REG_MULTI_SZ, &primary, &secondary), c.ok);
        if (c.ok) {
            EXPECT_EQ(primary, c.primary);
            EXPECT_EQ(secondary, c.secondary);
        }
        // A failed read never changes what is stored.
        EXPECT_EQ(stored(kKey, c.name), (Stored{c.type, c.after.value_or(c.data)}));
    }
}

TEST_F(AddressLists, TheStringFormTakesThePrimaryOnlyAndOtherFormsAreRefused) {
    put(kKey, u"DhcpDNS", REG_MULTI_SZ, multi({u"10.0.0.1", u"10.0.0.2"}));
    CVqeRegistry r;
    DWORD primary = 0, secondary = 5;
    EXPECT_TRUE(CBaseReg::GetMultiSZAddr(open(r), u"DhcpDNS", REG_SZ, &primary, &secondary));
    EXPECT_EQ(primary, ip(10, 0, 0, 1));
    EXPECT_EQ(secondary, 0u);
    EXPECT_FALSE(CBaseReg::GetMultiSZAddr(r, u"DhcpDNS", REG_BINARY, &primary, &secondary));
    WCHAR first[NETREG_ADDR_CHARS], second[NETREG_ADDR_CHARS];
    EXPECT_TRUE(CBaseReg::GetMultiSZAddrStr(r, u"DhcpDNS", REG_MULTI_SZ, first, second));
    EXPECT_EQ(std::u16string(first), u"10.0.0.1");
    EXPECT_EQ(std::u16string(second), u"10.0.0.2");
    // A missing value raises the wrapper's code.
    EXPECT_EQ(raised([&] { CBaseReg::GetMultiSZAddr(r, u"Absent", REG_MULTI_SZ, &primary, &secondary); }).code(),
              CREG_E_QUERY);
}

TEST_F(AddressLists, SettingOneEntryKeepsTheOtherAndZeroCountsAsEmptyForDnsAndWins) {
    struct Case {
        const char* what;
        const char16_t* name;
        std::optional<Bytes> before;
        const char16_t* primary;
        const char16_t* secondary;
        Bytes after;
    };
    const Case cases[] = {
        {"new primary", u"DNS", multi({u"1.1.1.1", u"2.2.2.2"}), u"3.3.3.3", nullptr, multi({u"3.3.3.3", u"2.2.2.2"})},
        {"zero primary", u"DNS", multi({u"1.1.1.1", u"2.2.2.2"}), u"0.0.0.0", nullptr, multi({u"2.2.2.2"})},
        {"empty primary", u"WINS", multi({u"1.1.1.1", u"2.2.2.2"}), u"", nullptr, multi({u"2.2.2.2"})},
        {"new secondary", u"DNS", multi({u"1.1.1.1"}), nullptr, u"2.2.2.2", multi({u"1.1.1.1", u"2.2.2.2"})},
        {"secondary, no primary", u"DNS", {}, nullptr, u"2.2.2.2", multi({u"2.2.2.2"})},
        {"secondary, zero primary", u"WINS", multi({u"0.0.0.0"}), nullptr, u"2.2.2.2", multi({u"2.2.2.2"})},
        {"zero secondary", u"DNS", multi({u"1.1.1.1", u"2.2.2.2"}), nullptr, u"0.0.0.0", multi({u"1.1.1.1"})},
        {"zero is an address elsewhere", u"IpAddress", multi({u"1.1.1.1"}), u"0.0.0.0", nullptr, multi({u"0.0.0.0"})},
        {"nothing given", u"DNS", multi({u"1.1.1.1", u"2.2.2.2"}), nullptr, nullptr, multi({})},
        {"unreadable before", u"DNS", Bytes(600, 0x31), u"3.3.3.3", nullptr, multi({u"3.3.3.3"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove(kKey, c.name);
        if (c.before) put(kKey, c.name, REG_MULTI_SZ, *c.before);
        CVqeRegistry r;
        EXPECT_TRUE(CBaseReg::SetEachMultiSZAddrStr(open(r), c.name, REG_MULTI_SZ, c.primary, c.secondary));
        EXPECT_EQ(stored(kKey, c.name), (Stored{REG_MULTI_SZ, c.after}));
    }
}

TEST(NetUtility, DeviceNames) {
    struct Case {
        const char16_t* name;
        bool ok;
    };
    for (const Case c : {Case{u"MR42", true}, Case{u"a", true}, Case{u"Dock-7-b", true}, Case{u"x-", true},
                         Case{u"", false}, Case{u"4MR", false}, Case{u"-MR", false}, Case{u"MR_42", false},
                         Case{u"MR 42", false}, Case{u"MR.42", false}, Case{u"M\u00e9", false}}) {
        EXPECT_EQ(CNetUtility::IsDeviceNameOK(c.name), c.ok) << tvr::str::toUtf8(c.name);
    }
    EXPECT_FALSE(CNetUtility::IsDeviceNameOK(nullptr));
}

TEST(NetUtility, HexDigitPairsToBytes) {
    struct Case {
        const char16_t* text;
        DWORD n;
        bool ok;
        Bytes bytes;  // the bytes written (the rest stays 0xEE)
    };
    const Case cases[] = {
        {u"0aFf", 4, true, {0x0A, 0xFF}},
        {u"0aF", 3, true, {0x0A}},         // an odd last digit is ignored
        {u"0aFf", 2, true, {0x0A}},        // only n characters
        {u"0a0G12", 6, false, {0x0A}},     // stops at the first non-hex digit
        {u"zz", 2, false, {}},
        {u"", 0, true, {}},
        {u"12", 8, false, {0x12}},         // the terminator is not a digit
        {u"DEADbeef", 8, true, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto& c : cases) {
        BYTE out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(CNetUtility::AsciiStringToHexNumber(c.text, c.n, out), c.ok) << tvr::str::toUtf8(c.text);
        Bytes expected = c.bytes;
        expected.resize(sizeof out, 0xEE);
        EXPECT_EQ(Bytes(out, out + sizeof out), expected) << tvr::str::toUtf8(c.text);
    }
    const BYTE bytes[] = {0x00, 0x0A, 0xFF, 0x7C};
    WCHAR text[9];
    CNetUtility::HexNumberToAsciiString(bytes, 4, text);
    EXPECT_EQ(std::u16string(text), u"000AFF7C");
}

TEST(NetUtility, CharacterClassesOverTheFirstCharacters) {
    EXPECT_TRUE(CNetUtility::IsAlphaNumeric(u""));
    EXPECT_TRUE(CNetUtility::IsAlphaNumeric(u"abc123"));
    EXPECT_FALSE(CNetUtility::IsAlphaNumeric(u"abc-123"));
    EXPECT_TRUE(CNetUtility::IsAlphaNumeric(u"abc-123", 3));
    EXPECT_FALSE(CNetUtility::IsAlphaNumeric(u"abc-123", 4));
    EXPECT_TRUE(CNetUtility::IsPrintable(u"a b~", 4));
    EXPECT_FALSE(CNetUtility::IsPrintable(u"a\tb", 3));
    EXPECT_TRUE(CNetUtility::IsASCII(u"a\x7f", 2));
    EXPECT_FALSE(CNetUtility::IsASCII(u"a\u00e9", 2));
    EXPECT_TRUE(CNetUtility::IsASCII(u"a\u00e9", 1));
}

}  // namespace
