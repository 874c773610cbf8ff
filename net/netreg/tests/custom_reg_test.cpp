// The DOVR, TFTP and Advanced groups through the registry server.
#include "CCustomReg.h"

#include "netreg_fixture.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/raised.h"

#include <cstring>

using namespace netreg_test;
using tvr::plat::testing::raised;

namespace {

class CustomGroups : public NetRegFixture {
protected:
    void SetUp() override {
        for (const auto& k : {kDovr, kTftp, kAdvanced}) createKey(k);
    }
    CCustomReg reg_;
};

struct Single {
    CustomParmType type;
    const char16_t* group;
    const char16_t* name;
};

constexpr Single kSingles[] = {
    {CPT_CFG_SERVER_PORT, u"DOVR", u"CfgServerPort"},     {CPT_CFG_ACK_TO_LBOUND, u"DOVR", u"CfgAckTOLBound"},
    {CPT_CFG_ACK_TO_UBOUND, u"DOVR", u"CfgAckTOUBound"},  {CPT_CFG_MAX_RETRIES, u"DOVR", u"CfgMaxRetries"},
    {CPT_CFG_WD_REC_TIMER, u"DOVR", u"CfgWDRecTimer"},    {CPT_CFG_WD_SEND_TIMER, u"DOVR", u"CfgWDSendTimer"},
    {CPT_CFG_LOOPBACK, u"DOVR", u"CfgLoopback"},          {CPT_TFTP_TIMEOUT, u"TFTP", u"Timeout"},
    {CPT_TFTP_RESEND_LIMIT, u"TFTP", u"ResendLimit"},     {CPT_ENABLE_CFG_MGR, u"Advanced", u"EnableCfgMgr"},
    {CPT_ENABLE_CFG_SA, u"Advanced", u"EnableCfgSA"},     {CPT_ENABLE_SLP_UA, u"Advanced", u"EnableSLPUA"},
    {CPT_ENABLE_DOVR, u"Advanced", u"EnableDovr"},        {CPT_ENABLE_QUORVIX_SA, u"Advanced", u"EnableQuorvixSA"},
};

TEST_F(CustomGroups, EverySingleValueRoundTripsAsItsRegistryValue) {
    DWORD value = 1000;
    for (const auto& s : kSingles) {
        SCOPED_TRACE(tvr::str::toUtf8(s.name));
        LPCWSTR name = nullptr;
        ASSERT_TRUE(CCustomReg::FindValueName(s.type, &name));
        EXPECT_EQ(std::u16string(name), s.name);
        ++value;
        EXPECT_TRUE(reg_.SetValue(s.group, s.type, &value));
        EXPECT_EQ(stored(kParms + u"\\" + s.group, s.name), (Stored{REG_DWORD, dwordBytes(value)}));
        DWORD back = 0;
        EXPECT_TRUE(reg_.GetValue(s.group, s.type, &back));
        EXPECT_EQ(back, value);
    }
    // The server address: 40 bytes of zero-filled text, a one-entry list.
    WCHAR address[NETREG_SERVER_ADDR_BYTES / 2] = {};
    std::memcpy(address, u"192.168.10.20", 13 * 2);
    EXPECT_TRUE(reg_.SetValue(u"DOVR", CPT_CFG_SERVER_ADDR, address));
    EXPECT_EQ(stored(kDovr, u"CfgServerAddr"), (Stored{REG_MULTI_SZ, multi({u"192.168.10.20"})}));
    WCHAR back[NETREG_ADDR_CHARS] = {};
    EXPECT_TRUE(reg_.GetValue(u"dovr", CPT_CFG_SERVER_ADDR, back));
    EXPECT_EQ(std::u16string(back), u"192.168.10.20");
}

TEST_F(CustomGroups, SelectorsWithoutAValueAndBadInputChangeNothing) {
    for (int type : {0, 11, 12, 16, 19, -1}) {
        LPCWSTR name = nullptr;
        EXPECT_FALSE(CCustomReg::FindValueName(static_cast<CustomParmType>(type), &name)) << type;
        DWORD v = 5;
        EXPECT_FALSE(reg_.SetValue(u"DOVR", static_cast<CustomParmType>(type), &v)) << type;
        EXPECT_FALSE(reg_.GetValue(u"DOVR", static_cast<CustomParmType>(type), &v)) << type;
        EXPECT_EQ(v, 5u);
    }
    // Addresses that are not dotted IPv4 are not stored.
    put(kDovr, u"CfgServerAddr", REG_MULTI_SZ, multi({u"10.0.0.1"}));
    for (const char16_t* text : {u"10.0.0.1.5", u"host.example", u"", u"300.1.1.1"}) {
        WCHAR address[NETREG_SERVER_ADDR_BYTES / 2] = {};
        std::memcpy(address, text, tvr::str::length(text) * 2);
        EXPECT_FALSE(reg_.SetValue(u"DOVR", CPT_CFG_SERVER_ADDR, address)) << tvr::str::toUtf8(text);
    }
    EXPECT_EQ(stored(kDovr, u"CfgServerAddr"), (Stored{REG_MULTI_SZ, multi({u"10.0.0.1"})}));
}

TEST_F(CustomGroups, GroupNamesAreCheckedOnGetsAndSetsNeverCreateTheKey) {
    DWORD v = 1;
    for (const char16_t* bad : {u"Dovrant", u"", u"DOVR\\..", u"Parms"})
        EXPECT_EQ(raised([&] { reg_.GetValue(bad, CPT_CFG_SERVER_PORT, &v); }).code(), NETREG_E_GROUP_NAME)
            << tvr::str::toUtf8(bad);
    EXPECT_EQ(raised([&] { reg_.GetValue(nullptr, CPT_CFG_SERVER_PORT, &v); }).code(), NETREG_E_GROUP_NAME);
    // A set names the key under the root; a key that is not there is not made.
    EXPECT_EQ(raised([&] { reg_.SetValue(u"NoSuchGroup", CPT_CFG_SERVER_PORT, &v); }).code(), CREG_E_OPEN);
    EXPECT_FALSE(keyExists(kParms + u"\\NoSuchGroup"));
    // A missing value raises the wrapper's code to the caller.
    EXPECT_EQ(raised([&] { reg_.GetValue(u"TFTP", CPT_TFTP_TIMEOUT, &v); }).code(), CREG_E_QUERY);
}

TEST_F(CustomGroups, GroupsRoundTripInFieldOrder) {
    const _DOVR_CFG_GROUP dovr{ip(10, 9, 8, 7), 5555, 300, 5000, 7, 45, 20, 1};
    EXPECT_TRUE(reg_.SetValue(&dovr));
    EXPECT_EQ(stored(kDovr, u"CfgServerAddr"), (Stored{REG_MULTI_SZ, multi({u"10.9.8.7"})}));
    EXPECT_EQ(stored(kDovr, u"CfgWDSendTimer"), (Stored{REG_DWORD, dwordBytes(20)}));
    _DOVR_CFG_GROUP d{};
    EXPECT_TRUE(reg_.GetValue(&d));
    EXPECT_EQ(std::memcmp(&d, &dovr, sizeof d), 0);

    const _TFTP_CFG_GROUP tftp{2000, 10};
    EXPECT_TRUE(reg_.SetValue(&tftp));
    _TFTP_CFG_GROUP t{};
    EXPECT_TRUE(reg_.GetValue(&t));
    EXPECT_EQ(t.Timeout, 2000u);
    EXPECT_EQ(t.ResendLimit, 10u);

    const _NXL_CFG_GROUP nxl{1, 0, 1, 1, 1};
    EXPECT_TRUE(reg_.SetValue(&nxl));
    EXPECT_EQ(stored(kAdvanced, u"EnableQuorvixSA"), (Stored{REG_DWORD, dwordBytes(1)}));
    // The group read takes three of the five; the other two stay as given.
    _NXL_CFG_GROUP n{9, 9, 9, 9, 9};
    EXPECT_TRUE(reg_.GetValue(&n));
    EXPECT_EQ(n.EnableCfgMgr, 1u);
    EXPECT_EQ(n.EnableCfgSA, 0u);
    EXPECT_EQ(n.EnableDovr, 1u);
    EXPECT_EQ(n.EnableSLPUA, 9u);
    EXPECT_EQ(n.EnableQuorvixSA, 9u);
}

TEST_F(CustomGroups, ADovrGroupWithOneValueMissingFailsWhole) {
    const _DOVR_CFG_GROUP dovr{ip(10, 9, 8, 7), 5555, 300, 5000, 7, 45, 20, 0};
    ASSERT_TRUE(reg_.SetValue(&dovr));
    remove(kDovr, u"CfgLoopback");
    _DOVR_CFG_GROUP d{};
    EXPECT_FALSE(reg_.GetValue(&d));
    // The address is pre-set and never reached; the values before keep theirs.
    EXPECT_EQ(d.CfgServerAddr, 0xFFFFFFFFu);
    EXPECT_EQ(d.CfgWDSendTimer, 20u);
    EXPECT_EQ(d.CfgLoopback, 0u);

    ASSERT_TRUE(reg_.SetValue(&dovr));
    remove(kDovr, u"CfgServerAddr");
    EXPECT_FALSE(reg_.GetValue(&d));
    EXPECT_EQ(d.CfgServerAddr, 0xFFFFFFFFu);
}

TEST_F(CustomGroups, ValuesOfTheWrongTypeFailAndStayAsStored) {
    const _DOVR_CFG_GROUP dovr{ip(10, 9, 8, 7), 5555, 300, 5000, 7, 45, 20, 0};
    ASSERT_TRUE(reg_.SetValue(&dovr));
    put(kDovr, u"CfgServerPort", REG_SZ, wideBytes(u"5555"));
    _DOVR_CFG_GROUP d{};
    EXPECT_FALSE(reg_.GetValue(&d));
    DWORD v = 0;
    EXPECT_EQ(raised([&] { reg_.GetValue(u"DOVR", CPT_CFG_SERVER_PORT, &v); }).code(), CREG_E_TYPE);
    EXPECT_EQ(stored(kDovr, u"CfgServerPort"), (Stored{REG_SZ, wideBytes(u"5555")}));

    put(kDovr, u"CfgServerPort", REG_DWORD, dwordBytes(5555));
    put(kDovr, u"CfgServerAddr", REG_DWORD, dwordBytes(ip(10, 9, 8, 7)));
    EXPECT_FALSE(reg_.GetValue(&d));
    put(kDovr, u"CfgServerAddr", REG_MULTI_SZ, Bytes(600, 0x31));
    EXPECT_FALSE(reg_.GetValue(&d));
    EXPECT_EQ(stored(kDovr, u"CfgServerAddr"), (Stored{REG_MULTI_SZ, Bytes(600, 0x31)}));
}

TEST_F(CustomGroups, NullGroupsAndMissingKeysAnswerFalse) {
    EXPECT_FALSE(reg_.GetValue(static_cast<_DOVR_CFG_GROUP*>(nullptr)));
    EXPECT_FALSE(reg_.SetValue(static_cast<const _DOVR_CFG_GROUP*>(nullptr)));
    EXPECT_FALSE(reg_.GetValue(static_cast<_TFTP_CFG_GROUP*>(nullptr)));
    EXPECT_FALSE(reg_.SetValue(static_cast<const _TFTP_CFG_GROUP*>(nullptr)));
    EXPECT_FALSE(reg_.GetValue(static_cast<_NXL_CFG_GROUP*>(nullptr)));
    EXPECT_FALSE(reg_.SetValue(static_cast<const _NXL_CFG_GROUP*>(nullptr)));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTftp.c_str());
    _TFTP_CFG_GROUP t{1, 2};
    EXPECT_FALSE(reg_.SetValue(&t));
    EXPECT_FALSE(keyExists(kTftp));
    EXPECT_FALSE(reg_.GetValue(&t));
}

}  // namespace
