// The radio's settings group, its WEP record and the scrambler.
#include "CIntersilReg.h"
#include "CWvLanRegistry.h"

#include "netreg_fixture.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/raised.h"

#include <cstring>
#include <random>

using namespace netreg_test;
using tvr::plat::testing::raised;

namespace {

constexpr LPCWSTR kRadio = u"PCI\\PRISM1";
// Parent of the Encryption, NetworkAddress, OwnName and DesiredSSID values these tests read or
// plant directly, so the stored form is checked as well as the values the class returns.
const std::u16string kRadioParms = u"Comm\\PCI\\PRISM1\\Parms";
// The built-in scrambler key (net/netreg/src/wep_scrambler.h); keys stored
// with it must stay readable by every build.
constexpr char16_t kBuiltInKey[] = u"Tvr802.11Key";

// Each test starts with the adapter's Parms key already created. The static helpers build key sets
// with predictable bytes and read the stored text without going through CWvLanRegistry.
class WaveLan : public NetRegFixture {
protected:
    void SetUp() override { createKey(kRadioParms); }
    // All 15 bytes of a slot are filled whatever its length, so bytes beyond the length are
    // nonzero and a test can see whether they were dropped. Byte i of slot k is 0xA0 + 16k + i:
    // slot 1, byte 12 gives 0xBC. At most four lengths may be passed, one per slot.
    static _WAVELAN_CFG_GROUP keys(std::initializer_list<BYTE> lengths) {
        _WAVELAN_CFG_GROUP g{};
        int k = 0;
        for (BYTE length : lengths) {
            g.WepKey[k].length = length;
            for (int i = 0; i < 15; ++i) g.WepKey[k].key[i] = static_cast<BYTE>(0xA0 + 16 * k + i);
            ++k;
        }
        return g;
    }
    static std::u16string storedText() {
        const auto s = stored(kRadioParms, u"Encryption");
        if (!s || s->type != REG_SZ) return u"<none>";
        std::u16string t;
        // Characters are stored low byte first. Trailing NULs are then removed, so the returned
        // size can be compared with NETREG_WEP_TEXT_CHARS.
        for (std::size_t i = 0; i + 1 < s->data.size(); i += 2) t.push_back(char16_t(s->data[i] | s->data[i + 1] << 8));
        while (!t.empty() && t.back() == u'\0') t.pop_back();
        return t;
    }
    CWvLanRegistry wavelan_;
};

TEST_F(WaveLan, KeysOfOneToFourteenBytesAreKeptAndOthersStoredEmpty) {
    // Two usable lengths and the two just outside the accepted range. The call below still returns
    // true: an unusable length empties its own slot and does not fail the group.
    _WAVELAN_CFG_GROUP g = keys({5, 13, 0, 15});
    g.wepSetting1 = 1;
    g.wepSetting2 = 0x8002;
    ASSERT_TRUE(wavelan_.SetWEPConfigs(kRadio, &g));
    const std::u16string text = storedText();
    ASSERT_EQ(text.size(), NETREG_WEP_TEXT_CHARS);
    // The plain record behind the text, as the built-in key gives it.
    BYTE record[NETREG_WEP_RECORD_BYTES];
    ASSERT_EQ(CWvLanRegistry::WEPDecode(kBuiltInKey, record, sizeof record, text.c_str()), NETREG_WEP_RECORD_BYTES);
    const Bytes header(record, record + 12);
    // The settings follow the four tag bytes, low byte first and in reverse order: 0x02 0x80 is
    // wepSetting2 (0x8002), then 0x01 0x00 is wepSetting1.
    EXPECT_EQ(header, (Bytes{0x77, 0x68, 0x57, 0x48, 0x02, 0x80, 0x01, 0x00, 33, 0, 0xB0, 0xFC}));
    // Key slots are 16 bytes each, a length byte and 15 key bytes, starting at offset 12 + 16k:
    // 12, 28, 44 and 60. The record therefore ends at 12 + 4 * 16 = 76 bytes.
    EXPECT_EQ(record[12], 5);
    EXPECT_EQ(record[28], 13);
    EXPECT_EQ(record[44], 0);
    EXPECT_EQ(record[60], 0);
    // The slot given length 15 is zero throughout, so none of the rejected key's bytes reach the
    // record.
    EXPECT_EQ(Bytes(record + 60, record + 76), Bytes(16, 0));

    _WAVELAN_CFG_GROUP back{};
    // Prefilled with a nonzero pattern, so the zeros expected after each key must have been
    // written by the read.
    std::memset(&back.WepKey, 0x77, sizeof back.WepKey);
    ASSERT_TRUE(wavelan_.GetWEPConfigs(kRadio, &back));
    EXPECT_EQ(back.wepSetting1, 1);
    EXPECT_EQ(back.wepSetting2, 0x8002);
    EXPECT_EQ(back.WepKey[0].length, 5);
    EXPECT_EQ(Bytes(back.WepKey[0].key, back.WepKey[0].key + 15),
              (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(back.WepKey[1].length, 13);
    EXPECT_EQ(back.WepKey[1].key[12], 0xBC);
    // The source byte here was 0xBD; it lies beyond length 13 and comes back as zero.
    EXPECT_EQ(back.WepKey[1].key[13], 0);
    for (int k : {2, 3}) {
        EXPECT_EQ(back.WepKey[k].length, 0) << k;
        EXPECT_EQ(Bytes(back.WepKey[k].key, back.WepKey[k].key + 15), Bytes(15, 0)) << k;
    }
}

TEST(WepScrambler, RecordsRoundTripByteForByteOverSeeds) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        // The first 200 seeds use the real record size; the rest use 0 to 119 bytes, which covers
        // lengths that do not fill their last 6-bit character.
        const DWORD n = seed <= 200 ? NETREG_WEP_RECORD_BYTES : random() % 120;
        Bytes record(n);
        for (auto& b : record) b = static_cast<BYTE>(random());
        std::u16string key(12, u'\0');
        for (auto& c : key) c = static_cast<char16_t>(0x21 + random() % 94);
        // Room for the text and its NUL at any n: 76 bytes need 102 + 1 characters and get 304 / 3
        // + 3 = 104. The '#' fill shows that the encoder writes the terminator itself.
        std::u16string text(n * 4 / 3 + 3, u'#');
        const DWORD chars = CWvLanRegistry::WEPEncode(key.c_str(), text.data(), record.data(), n);
        // Six bits per character, rounded up: 76 bytes are 608 bits, and 613 / 6 gives 102
        // characters.
        ASSERT_EQ(chars, (8 * n + 5) / 6) << seed;
        ASSERT_EQ(text[chars], u'\0');
        if (n == NETREG_WEP_RECORD_BYTES) {
            ASSERT_EQ(chars, NETREG_WEP_TEXT_CHARS);
        }
        for (DWORD i = 0; i < chars; ++i) {
            // 64 printable codes.
            ASSERT_GE(text[i], 0x21) << seed;
            ASSERT_LE(text[i], 0x7E) << seed;
        }
        // The extra bytes act as a guard: decoding with a limit of n must leave the byte at index
        // n untouched.
        Bytes back(n + 8, 0xEE);
        ASSERT_EQ(CWvLanRegistry::WEPDecode(key.c_str(), back.data(), n, text.c_str()), n) << seed;
        ASSERT_EQ(Bytes(back.begin(), back.begin() + n), record) << seed;
        ASSERT_EQ(back[n], 0xEE) << seed;
    }
}

TEST(WepScrambler, DecodingRefusesForeignCharactersAndTextsLongerThanTheRecord) {
    BYTE record[NETREG_WEP_RECORD_BYTES];
    CWvLanRegistry::InitializeEncryption(record);
    WCHAR text[NETREG_WEP_TEXT_CHARS + 1];
    ASSERT_EQ(CWvLanRegistry::WEPEncode(kBuiltInKey, text, record, sizeof record), NETREG_WEP_TEXT_CHARS);
    BYTE out[NETREG_WEP_RECORD_BYTES + 16];
    // The tail repeats a character the encoder itself produced, so the refusal comes from the
    // length and not from a foreign character.
    std::u16string longer = std::u16string(text) + std::u16string(2000, text[0]);
    EXPECT_EQ(CWvLanRegistry::WEPDecode(kBuiltInKey, out, NETREG_WEP_RECORD_BYTES, longer.c_str()), 0u);
    std::u16string foreign(text);
    foreign[40] = u'~';
    EXPECT_EQ(CWvLanRegistry::WEPDecode(kBuiltInKey, out, sizeof out, foreign.c_str()), 0u);
    // The low byte of U+0130 is 0x30, a printable code. A decoder that narrowed characters to 8
    // bits before checking them would take it for '0'.
    foreign[40] = u'\u0130';
    EXPECT_EQ(CWvLanRegistry::WEPDecode(kBuiltInKey, out, sizeof out, foreign.c_str()), 0u);
    EXPECT_EQ(CWvLanRegistry::WEPDecode(kBuiltInKey, out, sizeof out, nullptr), 0u);
    // Another key reads other bytes: the tag no longer matches.
    ASSERT_EQ(CWvLanRegistry::WEPDecode(u"AnotherKey12", out, sizeof out, text), NETREG_WEP_RECORD_BYTES);
    EXPECT_NE(std::memcmp(out, record, 4), 0);
}

TEST_F(WaveLan, StoredTextsThatAreNotTheRecordAreRefusedWithEmptyKeys) {
    _WAVELAN_CFG_GROUP g = keys({5, 13, 10, 1});
    ASSERT_TRUE(wavelan_.SetWEPConfigs(kRadio, &g));
    const std::u16string good = storedText();
    std::u16string foreign = good;
    // A space is 0x20, just below the lowest code the encoder writes.
    foreign[3] = u' ';
    struct Case {
        const char* what;
        DWORD type;
        Bytes data;
    };
    const Case cases[] = {
        {"2000 characters", REG_SZ, wideBytes(std::u16string(2000, u'A'))},
        {"the record and more", REG_SZ, wideBytes(good + u"AAAA")},
        {"101 characters", REG_SZ, wideBytes(good.substr(0, 101))},
        {"a character outside the 64", REG_SZ, wideBytes(foreign)},
        {"a DWORD", REG_DWORD, dwordBytes(7)},
        {"no terminator", REG_SZ, wideBytes(good, false)},
        {"empty", REG_SZ, wideBytes(u"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(kRadioParms, u"Encryption", c.type, c.data);
        // Starts with non-empty keys, so the zeros checked below show that a refused read clears
        // the caller's slots.
        _WAVELAN_CFG_GROUP back = keys({3, 3, 3, 3});
        const bool ok = wavelan_.GetWEPConfigs(kRadio, &back);
        if (std::string(c.what) == "no terminator") {
            // Exactly the record's characters: read.
            EXPECT_TRUE(ok);
            EXPECT_EQ(back.WepKey[2].length, 10);
            continue;
        }
        EXPECT_FALSE(ok);
        for (const auto& k : back.WepKey) {
            EXPECT_EQ(k.length, 0);
            EXPECT_EQ(Bytes(k.key, k.key + 15), Bytes(15, 0));
        }
        // A refused read leaves the stored value as it was, neither deleting nor rewriting it.
        EXPECT_EQ(stored(kRadioParms, u"Encryption"), (Stored{c.type, c.data}));
    }
    // Nothing stored: nothing to read, the caller's keys stand.
    remove(kRadioParms, u"Encryption");
    // A missing value differs from a bad one: the read succeeds and the caller's keys are not
    // cleared.
    _WAVELAN_CFG_GROUP back = keys({3, 3, 3, 3});
    EXPECT_TRUE(wavelan_.GetWEPConfigs(kRadio, &back));
    EXPECT_EQ(back.WepKey[0].length, 3);
}

TEST_F(WaveLan, TheGroupRoundTripsWithItsTextsCut) {
    _WAVELAN_CFG_GROUP g = keys({5, 0, 0, 13});
    g.PortType = 1, g.SystemScale = 2, g.TxRateControl = 15, g.RTSThreshold = 2347, g.PMEnabled = 1,
    g.MaxSleepDuration = 100, g.MulticastReceive = 1;
    // 22 bytes are the 11 characters without a terminator; the zero-initialised group supplies it.
    std::memcpy(g.DesiredSSID, u"warehouse-7", 22);
    std::memcpy(g.OwnName, u"MR42", 8);
    // Fills the field to the longest text it can hold, 254 characters and a NUL, which is stored
    // as 510 bytes.
    for (std::size_t i = 0; i + 1 < NETREG_WAVELAN_TEXT_CHARS; ++i) g.NetworkAddress[i] = u'a' + i % 26;
    g.NetworkAddress[NETREG_WAVELAN_TEXT_CHARS - 1] = u'\0';
    ASSERT_TRUE(wavelan_.SetValue(kRadio, &g));
    const auto stat = stored(kRadioParms, u"NetworkAddress");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->data.size(), (254u + 1) * 2);
    _WAVELAN_CFG_GROUP back{};
    ASSERT_TRUE(wavelan_.GetValue(kRadio, &back));
    EXPECT_EQ(std::u16string(back.DesiredSSID), u"warehouse-7");
    EXPECT_EQ(std::u16string(back.OwnName), u"MR42");
    EXPECT_EQ(std::u16string(back.NetworkAddress).size(), 254u);
    EXPECT_EQ(back.RTSThreshold, 2347u);
    EXPECT_EQ(back.MulticastReceive, 1u);
    // SetValue and GetValue carry the WEP keys along with the plain settings.
    EXPECT_EQ(back.WepKey[3].length, 13);
    // A stored text longer than its 510-byte buffer fails the read.
    put(kRadioParms, u"OwnName", REG_SZ, wideBytes(std::u16string(300, u'o')));
    // 300 characters and a NUL take 602 bytes, so the read reports failure instead of returning a
    // shortened name.
    EXPECT_FALSE(wavelan_.GetValue(kRadio, &back));
    EXPECT_FALSE(wavelan_.GetValue(kRadio, nullptr));
    EXPECT_FALSE(wavelan_.SetValue(kRadio, nullptr));
}

TEST_F(WaveLan, AnUnsupportedTypeIsLoggedAndRaised) {
    // Must exist before the call below, whose debug output it collects.
    tvr::plat::DebugCapture debug;
    DWORD value = 0;
    DWORD length = sizeof value;
    EXPECT_EQ(raised([&] {
                  wavelan_.Config(REGOP_GET, static_cast<eWaveLanParmType>(4), kRadio, &value, &length, nullptr);
              }).code(),
              NETREG_E_WAVELAN_TYPE);
    // The length is zeroed even though the call raises, so a caller that catches the exception
    // does not see its old buffer size as a result.
    EXPECT_EQ(length, 0u);
    EXPECT_NE(debug.text().find(u"CWvLanRegistry::Config - Unsupported Parameter: WaveLanParmType: 4  RegistryOpType:  1"),
              std::u16string::npos);
    // A supported one reads its value; a string's length counts its terminator.
    put(kRadioParms, u"DesiredSSID", REG_SZ, wideBytes(u"abc"));
    WCHAR text[NETREG_WAVELAN_TEXT_CHARS];
    // In bytes, on the way in and out: "abc" and its NUL come back as 4 * 2 = 8.
    length = sizeof text;
    wavelan_.Config(REGOP_GET, WLPT_DESIRED_SSID, kRadio, text, &length, nullptr);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::u16string(text), u"abc");
}

TEST_F(WaveLan, TheRadioDriverSettingsLiveUnderItsInstanceKey) {
    CIntersilReg radio;
    radio.Initialize(kRadio);
    // The same adapter name leads to a different key than CWvLanRegistry uses: "Instance" is
    // inserted between the bus and the adapter.
    EXPECT_EQ(radio.Path(), u"Drivers\\Builtin\\PCI\\Instance\\PRISM1");
    DWORD v = 5;
    EXPECT_EQ(radio.GetTransmitRate(&v), NETREG_E_FAIL);
    // A failed read leaves the caller's variable alone, so a default set beforehand survives.
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(radio.SetTransmitRate(11), 0);
    EXPECT_EQ(radio.SetRTSThreshold(2347), 0);
    EXPECT_EQ(radio.SetAPDensity(2), 0);
    EXPECT_EQ(radio.SetPowerManagementMode(1), 0);
    EXPECT_EQ(radio.SetListenInterval(3), 0);
    EXPECT_EQ(radio.SetStationName(u"MR42"), 0);
    EXPECT_EQ(radio.SetCountryCode(u"DE"), 0);
    // Value names do not follow the method names: the transmit rate is stored as DataRate, the
    // power management mode as PSMode.
    EXPECT_EQ(stored(radio.Path(), u"DataRate"), (Stored{REG_DWORD, dwordBytes(11)}));
    EXPECT_EQ(stored(radio.Path(), u"RTSThresh"), (Stored{REG_DWORD, dwordBytes(2347)}));
    EXPECT_EQ(stored(radio.Path(), u"PSMode"), (Stored{REG_DWORD, dwordBytes(1)}));
    EXPECT_EQ(radio.GetListenInterval(&v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(radio.GetAPDensity(&v), 0);
    EXPECT_EQ(v, 2u);
    WCHAR text[16];
    EXPECT_EQ(radio.GetStationName(text, 16), 0);
    EXPECT_EQ(std::u16string(text), u"MR42");
    // The size counts characters including the NUL. "DE" needs three, so a buffer of two fails
    // rather than receiving a cut code.
    EXPECT_EQ(radio.GetCountryCode(text, 2), NETREG_E_FAIL);
}

}  // namespace
