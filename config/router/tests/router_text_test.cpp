// The router's texts: which road a path takes, the value-type names, the
// plug-in paths and ids, and the value texts of the SNMP road.
#include "router_text.h"

#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

namespace tvr::router {
namespace {

using tvr::str::toUtf8;

// The first characters alone pick the road. A leading digit means SNMP, even for "9abc", which is
// no OID. A lower-case "cfg|" with its bar means a configlet, even with nothing after it. Whatever
// matches neither goes to the registry, including ".1.3.6" with its leading dot, "CFG|x|y", the
// empty path and null.
TEST(RouterText, RoutesByThePathAlone) {
    struct Case {
        const char16_t* path;
        Road road;
    } cases[] = {
        {u"1.3.6.1.2.1.1.5.0", Road::Snmp},
        {u"0", Road::Snmp},
        {u"9abc", Road::Snmp},
        {u"cfg|80211PM|ActiveProfile", Road::Configlet},
        {u"cfg|", Road::Configlet},
        {u"CFG|x|y", Road::Registry},
        {u"cfg", Road::Registry},
        {u"HKEY_LOCAL_MACHINE\\Software\\x\\y", Road::Registry},
        {u".1.3.6", Road::Registry},
        {u"", Road::Registry},
        {nullptr, Road::Registry},
    };
    for (const Case& c : cases) EXPECT_EQ(RouteOf(c.path), c.road) << (c.path ? toUtf8(c.path) : "<null>");
}

// Letter case matters for some names and not for others. "INTEGER" and "ip address" match in
// another case, but "Hex" must be exact: "HEX" and "hex" come back as OctetString. "readercmd" is
// Unknown although "ReaderCmd" is an OctetString.
TEST(RouterText, ValueTypeNames) {
    struct Case {
        const char16_t* name;
        ValueType type;
    } cases[] = {
        {u"Integer", ValueType::Integer},       {u"INTEGER", ValueType::Integer},
        {u"Octet String", ValueType::OctetString}, {u"octet string", ValueType::OctetString},
        {u"String", ValueType::OctetString},    {u"Hex", ValueType::Hex},
        {u"HEX", ValueType::OctetString},       {u"hex", ValueType::OctetString},
        {u"SetReaderCmd", ValueType::OctetString}, {u"ReaderCmd", ValueType::OctetString},
        {u"readercmd", ValueType::Unknown},     {u"IP Address", ValueType::IpAddress},
        {u"ip address", ValueType::IpAddress},  {u"Counter", ValueType::Counter},
        {u"gauge", ValueType::Gauge},           {u"TimeTicks", ValueType::TimeTicks},
        {u"Float", ValueType::Unknown},         {u"", ValueType::Unknown},
        {nullptr, ValueType::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(ApplyManValueType(c.name), c.type) << (c.name ? toUtf8(c.name) : "<null>");
}

// The id ends at the second bar, the field at the first "#" after it, and the rest is the
// instance, so "cfg|a|b#c#d" gives "a", "b" and "c#d". Further bars stay in the field. An empty id
// passes, an empty field does not, and a bare trailing "#" reads the same as no instance. The
// 300-character row shows that long parts are not cut.
TEST(RouterText, CracksPluginPaths) {
    struct Case {
        std::u16string path;
        bool ok;
        std::string id, field, instance;
    } cases[] = {
        {u"cfg|unitcfglet|timezone", true, "unitcfglet", "timezone", ""},
        {u"cfg|netcfglet|DHCPClass#", true, "netcfglet", "DHCPClass", ""},
        {u"cfg|netcfglet|DHCPClass#2", true, "netcfglet", "DHCPClass", "2"},
        {u"cfg|a|b#c#d", true, "a", "b", "c#d"},
        {u"cfg|a|b|c", true, "a", "b|c", ""},
        {u"cfg||field", true, "", "field", ""},
        {u"cfg|unitcfglet|", false, "", "", ""},
        {u"cfg|unitcfglet", false, "", "", ""},
        {u"cfg|unitcfglet|#2", false, "", "", ""},
        {u"cfg|", false, "", "", ""},
        {u"", false, "", "", ""},
        {u"cfg|" + std::u16string(300, u'i') + u"|" + std::u16string(300, u'f'), true, std::string(300, 'i'),
         std::string(300, 'f'), ""},
    };
    for (const Case& c : cases) {
        const auto cracked = CrackConfiglet(c.path);
        ASSERT_EQ(cracked.has_value(), c.ok) << toUtf8(c.path);
        // A refused path holds no parts, and reading an empty optional is undefined.
        if (!cracked) continue;
        EXPECT_EQ(toUtf8(cracked->id), c.id);
        EXPECT_EQ(toUtf8(cracked->field), c.field);
        EXPECT_EQ(toUtf8(cracked->instance), c.instance);
    }
}

// Cracking a path does not vet its id: the empty id accepted there is refused here, as are
// separators, dots, blanks and non-ASCII letters.
TEST(RouterText, OnlyPlainIdsNameALibrary) {
    for (const char16_t* id : {u"unitcfglet", u"80211PM", u"net_cfg_2", u"A"}) EXPECT_TRUE(IsPlainConfigletId(id)) << toUtf8(id);
    const std::u16string tooLong(kMaxConfigletId + 1, u'a');
    for (std::u16string id : {std::u16string(u""), std::u16string(u"../x"), std::u16string(u"/abs"),
                              std::u16string(u"a.b"), std::u16string(u"a\\b"), std::u16string(u"c:x"),
                              std::u16string(u"a b"), std::u16string(u"\u00e9t\u00e9"), tooLong})
        EXPECT_FALSE(IsPlainConfigletId(id)) << toUtf8(id);
}

TEST(RouterText, DecimalAndAddressTexts) {
    EXPECT_EQ(ParseSigned32(u"-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseSigned32(u"+7"), 7);
    // The first two lie one past either end of the 32-bit range; the last overflows 64 bits as
    // well.
    for (const char16_t* bad : {u"2147483648", u"-2147483649", u"12x", u"", u"-", u" 1", u"99999999999999999999"})
        EXPECT_FALSE(ParseSigned32(bad).has_value()) << toUtf8(bad);
    // Unlike the signed parser, this one refuses a leading "+".
    EXPECT_EQ(ParseUnsigned32(u"4294967295"), 4294967295u);
    for (const char16_t* bad : {u"4294967296", u"-1", u"+1", u""}) EXPECT_FALSE(ParseUnsigned32(bad).has_value());

    EXPECT_EQ(toUtf8(*IpAddressText(u"host/10.0.0.5")), "10.0.0.5");
    EXPECT_FALSE(IpAddressText(u"a/b/1.2.3.4").has_value());  // only the first "/" splits
    for (const char16_t* bad : {u"1.2.3", u"1.2.3.4.5", u"256.1.1.1", u"1..2.3", u"1.2.3.", u"", u"a/1.2.3", u"1234.1.1.1"})
        EXPECT_FALSE(IpAddressText(bad).has_value()) << toUtf8(bad);

    // This conversion refuses none of these texts. -5 wraps to 4294967296 - 5, digits count up to
    // the first other character, no digits give 0, and 4294967297 keeps its low 32 bits, 1.
    EXPECT_EQ(RegistryNumber(u"-5"), 4294967291u);
    EXPECT_EQ(RegistryNumber(u"12x"), 12u);
    EXPECT_EQ(RegistryNumber(u"x"), 0u);
    EXPECT_EQ(RegistryNumber(u"4294967297"), 1u);
}

}  // namespace
}  // namespace tvr::router
