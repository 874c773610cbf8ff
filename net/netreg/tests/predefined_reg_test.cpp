// The adapters' TCP/IP values, the DHCP host-name option and the device name.
#include "CAdapterReg.h"
#include "CPredefinedReg.h"

#include "netreg_fixture.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/raised.h"
#include "tvr/sim/hal.h"

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace netreg_test;
using tvr::plat::testing::raised;

namespace {

// The adapter name as callers pass it. kEthernetTcpIp is the same name between "Comm\\" and
// "\\Parms\\TcpIp", so the two have to change together.
constexpr LPCWSTR kEthernet = u"PCI\\RTL81391";
const std::u16string kOptions = kEthernetTcpIp + u"\\DhcpSendOptions";

// Sets and gets go through CPredefinedReg, while put and stored reach the same values directly.
// That way a test can tell a wrong stored form from a set and a get that merely agree with each
// other.
class TcpIpValues : public NetRegFixture {
protected:
    void SetUp() override {
        tvr::sim::writeDeviceDescription(tvr::sim::defaultDeviceDescription());
        // The Ethernet key exists but is empty. No other adapter gets one, which the missing-key
        // check further down relies on.
        createKey(kEthernetTcpIp);
    }
    static bool setText(TcpAddrParmType type, const char16_t* text) {
        // The zeroed full-size buffer supplies the terminator that the copy leaves out, so the
        // text must be shorter than NETREG_ADDR_CHARS.
        WCHAR data[NETREG_ADDR_CHARS] = {};
        std::memcpy(data, text, tvr::str::length(text) * 2);
        return CPredefinedReg::GetSetValue(REGOP_SET, type, kEthernet, data);
    }
    static std::u16string getText(TcpAddrParmType type) {
        // Starts as "x", so a get that reports success without writing anything does not pass for
        // an empty address.
        WCHAR data[NETREG_ADDR_CHARS] = {u'x'};
        EXPECT_TRUE(CPredefinedReg::GetSetValue(REGOP_GET, type, kEthernet, data));
        return data;
    }
    // Writes the name past CPredefinedReg, so nothing but the call under test can touch the
    // host-name option.
    static void setName(std::u16string_view name) { put(u"IDENT", u"Name", REG_SZ, wideBytes(name)); }
};

TEST_F(TcpIpValues, EveryTypeRoundTripsWithDhcpOff) {
    DWORD off = 0;
    // DHCP has to be off first: with it on, the gets would read the Dhcp values instead of those
    // just set.
    ASSERT_TRUE(CPredefinedReg::GetSetValue(REGOP_SET, TAPT_ENABLE_DHCP, kEthernet, &off));
    struct Case {
        TcpAddrParmType type;
        const char16_t* text;
        const char16_t* value;
    };
    // DNS and WINS appear twice because the primary and the secondary share one multi-string
    // value. The primary comes first, so the secondary joins a list that already has its first
    // place filled.
    const Case cases[] = {
        {TAPT_IP_ADDRESS, u"10.1.2.3", u"IpAddress"},      {TAPT_SUBNET_MASK, u"255.255.0.0", u"Subnetmask"},
        {TAPT_DEFAULT_GATEWAY, u"10.1.0.1", u"DefaultGateWay"}, {TAPT_DNS_PRIMARY, u"10.1.0.53", u"DNS"},
        {TAPT_DNS_SECONDARY, u"10.1.0.54", u"DNS"},         {TAPT_WINS_PRIMARY, u"10.1.0.60", u"WINS"},
        {TAPT_WINS_SECONDARY, u"10.1.0.61", u"WINS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tvr::str::toUtf8(c.text));
        EXPECT_TRUE(setText(c.type, c.text));
        EXPECT_EQ(getText(c.type), c.text);
        LPCWSTR name = nullptr;
        // The last argument chooses the family of names: false gives the static ones, true those
        // with the Dhcp prefix.
        EXPECT_TRUE(CPredefinedReg::FindValueName(c.type, &name, false));
        EXPECT_EQ(std::u16string(name), c.value);
    }
    // Setting the secondary kept the primary: both stand in one value, in order.
    EXPECT_EQ(stored(kEthernetTcpIp, u"DNS"), (Stored{REG_MULTI_SZ, multi({u"10.1.0.53", u"10.1.0.54"})}));
    EXPECT_EQ(stored(kEthernetTcpIp, u"IpAddress"), (Stored{REG_MULTI_SZ, multi({u"10.1.2.3"})}));
    // 7 is neither on nor off, so the 0 checked below must come from the read.
    DWORD dhcp = 7;
    EXPECT_TRUE(CPredefinedReg::GetSetValue(REGOP_GET, TAPT_ENABLE_DHCP, kEthernet, &dhcp));
    EXPECT_EQ(dhcp, 0u);
    LPCWSTR name = nullptr;
    // An unknown type is answered with false by both calls, not with a raised error.
    EXPECT_FALSE(CPredefinedReg::FindValueName(static_cast<TcpAddrParmType>(9), &name, false));
    EXPECT_FALSE(CPredefinedReg::GetSetValue(REGOP_GET, static_cast<TcpAddrParmType>(9), kEthernet, &dhcp));
}

TEST_F(TcpIpValues, WithDhcpOnGetsReadTheLeaseAndSetsStillWriteTheStaticNames) {
    // Switches the gets to the Dhcp names. The lease is written directly, with single addresses as
    // REG_SZ and lists as REG_MULTI_SZ; the gets must cope with both forms.
    putDword(kEthernetTcpIp, u"EnableDHCP", 1);
    put(kEthernetTcpIp, u"DhcpIpAddress", REG_SZ, wideBytes(u"192.168.5.20"));
    put(kEthernetTcpIp, u"DhcpSubnetmask", REG_SZ, wideBytes(u"255.255.255.0"));
    put(kEthernetTcpIp, u"DhcpDefaultGateWay", REG_SZ, wideBytes(u"192.168.5.1"));
    put(kEthernetTcpIp, u"DhcpDNS", REG_MULTI_SZ, multi({u"192.168.5.2", u"192.168.5.3"}));
    put(kEthernetTcpIp, u"DhcpWINS", REG_MULTI_SZ, multi({u"192.168.5.4", u"255.255.255.255"}));
    const std::pair<TcpAddrParmType, const char16_t*> lease[] = {
        {TAPT_IP_ADDRESS, u"192.168.5.20"}, {TAPT_SUBNET_MASK, u"255.255.255.0"}, {TAPT_DEFAULT_GATEWAY, u"192.168.5.1"},
        {TAPT_DNS_PRIMARY, u"192.168.5.2"}, {TAPT_DNS_SECONDARY, u"192.168.5.3"}, {TAPT_WINS_PRIMARY, u"192.168.5.4"},
        // The lease's own values are never bound-checked or rewritten.
        {TAPT_WINS_SECONDARY, u"255.255.255.255"},
    };
    for (const auto& [type, text] : lease) EXPECT_EQ(getText(type), text) << type;
    // The gets above must not have changed the list, not even its all-ones entry.
    EXPECT_EQ(stored(kEthernetTcpIp, u"DhcpWINS"),
              (Stored{REG_MULTI_SZ, multi({u"192.168.5.4", u"255.255.255.255"})}));
    // A set ignores the DHCP switch: it lands in IpAddress, and the lease's DhcpIpAddress keeps
    // its old text.
    EXPECT_TRUE(setText(TAPT_IP_ADDRESS, u"10.7.7.7"));
    EXPECT_EQ(stored(kEthernetTcpIp, u"IpAddress"), (Stored{REG_MULTI_SZ, multi({u"10.7.7.7"})}));
    EXPECT_EQ(stored(kEthernetTcpIp, u"DhcpIpAddress"), (Stored{REG_SZ, wideBytes(u"192.168.5.20")}));
    LPCWSTR name = nullptr;
    EXPECT_TRUE(CPredefinedReg::FindValueName(TAPT_DEFAULT_GATEWAY, &name, true));
    EXPECT_EQ(std::u16string(name), u"DhcpDefaultGateWay");
}

TEST_F(TcpIpValues, TheAddressGroupRoundTripsAndDropsZeroDnsAndWinsEntries) {
    // The fifth field, the primary DNS address, is zero while the secondary is not, which is the
    // case that leaves a gap in the list.
    const _TCPIP_ADDR_CFG_GROUP group{0, ip(10, 1, 2, 3), ip(255, 255, 0, 0), ip(10, 1, 0, 1), 0, ip(10, 1, 0, 54),
                                      0, 0};
    EXPECT_TRUE(CPredefinedReg::SetValue(kEthernet, &group));
    EXPECT_EQ(stored(kEthernetTcpIp, u"DNS"), (Stored{REG_MULTI_SZ, multi({u"10.1.0.54"})}));
    // With both WINS addresses zero the value is still written, as an empty list of two zero
    // bytes, and is not deleted.
    EXPECT_EQ(stored(kEthernetTcpIp, u"WINS"), (Stored{REG_MULTI_SZ, multi({})}));
    _TCPIP_ADDR_CFG_GROUP back{};
    EXPECT_TRUE(CPredefinedReg::GetValue(kEthernet, &back));
    // The secondary moved up into the list's first place.
    EXPECT_EQ(back.IpAddress, group.IpAddress);
    EXPECT_EQ(back.Subnetmask, group.Subnetmask);
    EXPECT_EQ(back.DefaultGateWay, group.DefaultGateWay);
    EXPECT_EQ(back.DNSPrimary, ip(10, 1, 0, 54));
    // One stored entry fills the primary alone; the absent second reads as zero.
    EXPECT_EQ(back.DNSSecondary, 0u);
    EXPECT_EQ(back.WINSPrimary, 0u);

    // An IpAddress of all ones reads as 0.0.0.0 and is stored so.
    put(kEthernetTcpIp, u"IpAddress", REG_MULTI_SZ, multi({u"255.255.255.255"}));
    EXPECT_TRUE(CPredefinedReg::GetValue(kEthernet, &back));
    EXPECT_EQ(back.IpAddress, 0u);
    EXPECT_EQ(stored(kEthernetTcpIp, u"IpAddress"), (Stored{REG_MULTI_SZ, multi({u"0.0.0.0"})}));

    // Bad stored values fail the read and stay as they are.
    put(kEthernetTcpIp, u"IpAddress", REG_DWORD, dwordBytes(5));
    EXPECT_FALSE(CPredefinedReg::GetValue(kEthernet, &back));
    EXPECT_EQ(stored(kEthernetTcpIp, u"IpAddress"), (Stored{REG_DWORD, dwordBytes(5)}));
    // The cast picks one of the GetValue overloads; a bare nullptr would fit more than one group
    // type.
    EXPECT_FALSE(CPredefinedReg::GetValue(kEthernet, static_cast<_TCPIP_ADDR_CFG_GROUP*>(nullptr)));
}

// Covers the tuning values as a group and one by one, then the check of the adapter name that
// guards the writes.
TEST_F(TcpIpValues, TuningRoundTripsAndWritesGoOnlyToKnownAdapters) {
    const _TCPIP_WEXT_CFG_GROUP tuning{65535, 3000, 2};
    EXPECT_TRUE(CPredefinedReg::SetValue(kEthernet, &tuning));
    _TCPIP_WEXT_CFG_GROUP back{};
    EXPECT_TRUE(CPredefinedReg::GetValue(kEthernet, &back));
    EXPECT_EQ(std::memcmp(&back, &tuning, sizeof back), 0);
    EXPECT_TRUE(CPredefinedReg::SetTcpWindowSize(kEthernet, 8192));
    // The name is set in lower case and read back below under the usual spelling, so both must
    // lead to the same key.
    EXPECT_TRUE(CPredefinedReg::SetTcpInitialRTT(u"pci\\rtl81391", 1500));
    EXPECT_TRUE(CPredefinedReg::SetTcpDelAckTicks(kEthernet, 4));
    DWORD v = 0;
    EXPECT_TRUE(CPredefinedReg::GetTcpWindowSize(kEthernet, &v));
    EXPECT_EQ(v, 8192u);
    EXPECT_TRUE(CPredefinedReg::GetTcpInitialRTT(kEthernet, &v));
    EXPECT_EQ(v, 1500u);
    EXPECT_TRUE(CPredefinedReg::GetTcpDelAckTicks(kEthernet, &v));
    EXPECT_EQ(v, 4u);
    // A missing value leaves the caller's as it was.
    remove(kEthernetTcpIp, u"TcpDelAckTicks");
    v = 99;
    EXPECT_TRUE(CPredefinedReg::GetTcpDelAckTicks(kEthernet, &v));
    // A single get succeeds although the value is missing, so the caller's 99 acts as its default.
    // The group read below fails in the same state.
    EXPECT_EQ(v, 99u);
    EXPECT_FALSE(CPredefinedReg::GetValue(kEthernet, &back));

    // The valid names: Ethernet, "Quorvix1" and the PRISM radio of the device.
    for (const char16_t* name : {u"PCI\\RTL81391", u"quorvix1", u"PCI\\PRISM1", u"pci\\prism1"})
        EXPECT_TRUE(CPredefinedReg::IsValidAdapterName(name)) << tvr::str::toUtf8(name);
    // Far longer than the valid names, to show that length alone is refused without trouble.
    const std::u16string longName(200, u'A');
    for (const char16_t* name : {u"PCI\\ENET1", u"", u"PCI\\PRISMICB1", longName.c_str()}) {
        EXPECT_FALSE(CPredefinedReg::IsValidAdapterName(name)) << tvr::str::toUtf8(name);
        EXPECT_FALSE(CPredefinedReg::SetTcpWindowSize(name, 1));
        EXPECT_FALSE(CPredefinedReg::SetValue(name, &tuning));
        // A refused write must leave no trace: not even an empty key for the unknown adapter.
        EXPECT_FALSE(keyExists(u"Comm\\" + std::u16string(name) + u"\\Parms\\TcpIp"));
    }
    EXPECT_FALSE(CPredefinedReg::IsValidAdapterName(nullptr));
}

// The four bad texts have too few parts, too many parts, a part that is no number and a part above
// 255. Each is refused before the write, so the good address stored first survives.
TEST_F(TcpIpValues, AddressTextsThatAreNotAddressesAreNotStored) {
    ASSERT_TRUE(setText(TAPT_IP_ADDRESS, u"10.1.2.3"));
    for (const char16_t* bad : {u"10.1.2", u"10.1.2.3.4", u"ten.1.2.3", u"10.1.2.300"})
        EXPECT_FALSE(setText(TAPT_IP_ADDRESS, bad)) << tvr::str::toUtf8(bad);
    EXPECT_EQ(stored(kEthernetTcpIp, u"IpAddress"), (Stored{REG_MULTI_SZ, multi({u"10.1.2.3"})}));
    // A missing key raises the wrapper's code to the caller of a single get.
    WCHAR text[NETREG_ADDR_CHARS];
    // Quorvix1 passes the name check, but SetUp made no key for it, so the open fails and the
    // error is raised instead of returned as false.
    EXPECT_EQ(raised([&] { CPredefinedReg::GetSetValue(REGOP_GET, TAPT_IP_ADDRESS, u"Quorvix1", text); }).code(),
              CREG_E_OPEN);
}

TEST_F(TcpIpValues, TheDeviceNameRoundTrips) {
    _IDENTIFICATION_CFG_GROUP ident{};
    // 12 bytes are the six characters without a terminator; the zeroed struct supplies it.
    std::memcpy(ident.Name, u"Dock-7", 12);
    EXPECT_TRUE(CPredefinedReg::SetValue(&ident));
    EXPECT_EQ(stored(u"IDENT", u"Name"), (Stored{REG_SZ, wideBytes(u"Dock-7")}));
    _IDENTIFICATION_CFG_GROUP back{};
    EXPECT_TRUE(CPredefinedReg::GetValue(&back));
    EXPECT_EQ(std::u16string(back.Name), u"Dock-7");

    WCHAR buffer[NETREG_IDENT_CHARS];
    // Fills the buffer with a non-zero pattern, so the terminator and the zero in the last place
    // have to come from the call.
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_TRUE(CPredefinedReg::GetSetValueIdent(REGOP_GET, IPT_DEVICE_NAME, buffer, sizeof buffer));
    EXPECT_EQ(std::u16string(buffer), u"Dock-7");
    EXPECT_EQ(buffer[NETREG_IDENT_CHARS - 1], u'\0');
    // The size is in bytes: six characters and the terminator make 14. The const_cast is needed
    // because one buffer parameter serves both reading and writing.
    EXPECT_TRUE(CPredefinedReg::GetSetValueIdent(REGOP_SET, IPT_DEVICE_NAME, const_cast<char16_t*>(u"MR42-b"), 14));
    EXPECT_EQ(stored(u"IDENT", u"Name"), (Stored{REG_SZ, wideBytes(u"MR42-b")}));
    // A small buffer is never written past.
    WCHAR small[4] = {u'a', u'b', u'c', u'd'};
    WCHAR guard = u'g';
    // The stored name needs 14 bytes and the call is told of 6, three characters. It raises an
    // error rather than cut the name, and the fourth character, beyond the stated size, must keep
    // its 'd'.
    EXPECT_EQ(raised([&] { CPredefinedReg::GetSetValueIdent(REGOP_GET, IPT_DEVICE_NAME, small, 6); }).code(),
              CREG_E_QUERY);
    EXPECT_EQ(small[3], u'd');
    EXPECT_EQ(guard, u'g');
}

// The option's stored bytes: 12, n, the name in Windows-1252.
TEST_F(TcpIpValues, TheHostNameOptionHoldsTheDeviceNameAndLeavesOption61Alone) {
    // A neighbour in the same key, compared at the end to show that writing option 12 does not
    // disturb it.
    const Bytes option61 = {61, 4, 'a', 'b', 'c', 'd'};
    put(kOptions, u"61", REG_BINARY, option61);
    struct Case {
        std::u16string name;
        Bytes bytes;
    };
    // The length byte counts converted bytes, not the two bytes per character of the stored name.
    // The second name has six characters and gives 6, with the euro sign as 0x80; a character that
    // Windows-1252 lacks becomes '?', so the third still counts 3.
    const Case cases[] = {
        {u"MR42", {12, 4, 'M', 'R', '4', '2'}},
        {u"Gr\u00fc\u00df-\u20ac", {12, 6, 'G', 'r', 0xFC, 0xDF, '-', 0x80}},
        {u"x\u4e2dy", {12, 3, 'x', '?', 'y'}},
    };
    for (const auto& c : cases) {
        setName(c.name);
        EXPECT_TRUE(CPredefinedReg::SetDhcpHostName(kEthernet));
        EXPECT_EQ(stored(kOptions, u"12"), (Stored{REG_BINARY, c.bytes})) << tvr::str::toUtf8(c.name);
    }
    // At most 255 bytes: the option's length is one byte.
    setName(std::u16string(300, u'n'));
    EXPECT_TRUE(CPredefinedReg::SetDhcpHostName(kEthernet));
    Bytes longest = {12, 255};
    // 257 is the two leading bytes and 255 of name; the other 45 characters of the 300 are cut
    // off.
    longest.resize(257, 'n');
    EXPECT_EQ(stored(kOptions, u"12"), (Stored{REG_BINARY, longest}));
    // No name, no option: what was there stays.
    setName(u"");
    // An empty name makes the call return false and write nothing, so the 257 bytes from the step
    // before are still there.
    EXPECT_FALSE(CPredefinedReg::SetDhcpHostName(kEthernet));
    EXPECT_EQ(stored(kOptions, u"12"), (Stored{REG_BINARY, longest}));
    EXPECT_FALSE(CPredefinedReg::SetDhcpHostName(u"PCI\\ENET1"));
    EXPECT_EQ(stored(kOptions, u"61"), (Stored{REG_BINARY, option61}));
    // Gets refresh it.
    setName(u"MR42");
    DWORD v = 0;
    // Called for its side effect: the result and v are ignored, and what counts is that option 12
    // now follows the new name.
    CPredefinedReg::GetTcpWindowSize(kEthernet, &v);
    EXPECT_EQ(stored(kOptions, u"12"), (Stored{REG_BINARY, {12, 4, 'M', 'R', '4', '2'}}));
    EXPECT_EQ(stored(kOptions, u"61"), (Stored{REG_BINARY, option61}));
}

TEST_F(TcpIpValues, ScapysDhcpLayerReadsTheStoredOptionAsTheHostName) {
    // Debian's python3-scapy; the module is the outside parser.
    const bool present = std::system("/usr/bin/python3 -c 'import scapy.layers.dhcp' >/dev/null 2>&1") == 0;
    if (!present) {
        // On the CI machine a missing parser is a failure, so this test cannot drop out unnoticed;
        // elsewhere it is skipped.
        if (tvr::plat::testing::RunningInCi()) FAIL() << "python3-scapy missing (CI is set; tools/install-deps)";
        GTEST_SKIP() << "python3-scapy missing (tools/install-deps)";
    }
    put(kOptions, u"61", REG_BINARY, {61, 3, 'c', 'i', 'd'});
    setName(u"Dock-7");
    ASSERT_TRUE(CPredefinedReg::SetDhcpHostName(kEthernet));
    const auto option = stored(kOptions, u"12");
    // ASSERT, because the optional is dereferenced below.
    ASSERT_TRUE(option);
    const auto file = root_.path() / "options.bin";
    {
        // The inner block closes the stream, and so flushes it, before the parser opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(option->data.data()), static_cast<std::streamsize>(option->data.size()));
        out.put(static_cast<char>(255));  // end
    }
    tvr::plat::testing::PeerProcess parser(
        "/usr/bin/python3",
        {"-c",
         "import sys\nfrom scapy.layers.dhcp import DHCP\n"
         "print(DHCP(open(sys.argv[1], 'rb').read()).options)",
         file.string()});
    const std::string out = parser.readAll(60000);
    EXPECT_EQ(parser.wait(), 0);
    // The exact text proves more than the name: 'end' directly after it means the length byte
    // matched the bytes that followed.
    EXPECT_EQ(out, "[('hostname', b'Dock-7'), 'end']\n");
    EXPECT_EQ(stored(kOptions, u"61"), (Stored{REG_BINARY, {61, 3, 'c', 'i', 'd'}}));
}

}  // namespace
