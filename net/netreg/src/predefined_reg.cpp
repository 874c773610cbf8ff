// The platform's TCP/IP values of an adapter, the DHCP host-name option and
// the device name.
#include "CPredefinedReg.h"

#include "CAdapterReg.h"
#include "netreg_internal.h"

#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstring>

using namespace tvr::netreg;

namespace {

// The value names for one parameter with DHCP off and on. The primary and secondary servers share
// a name because both addresses are entries of one multi-string value.
struct TcpName {
    const char16_t* off;
    const char16_t* on;
};

// Indexed by TcpAddrParmType - 1.
constexpr TcpName kTcpNames[] = {
    {u"EnableDHCP", u"EnableDHCP"},         {u"IpAddress", u"DhcpIpAddress"}, {u"Subnetmask", u"DhcpSubnetmask"},
    {u"DefaultGateWay", u"DhcpDefaultGateWay"}, {u"DNS", u"DhcpDNS"},          {u"DNS", u"DhcpDNS"},
    {u"WINS", u"DhcpWINS"},                 {u"WINS", u"DhcpWINS"},
};

constexpr DWORD kIdentBytes = NETREG_IDENT_CHARS * sizeof(WCHAR);

// Opens (create: creates) the adapter's TcpIp key; raises on failure.
void openTcpIp(CVqeRegistry& registry, LPCWSTR adapter, bool create, LPCWSTR part = nullptr) {
    // tcpIpPath returns an empty string when the path would be too long, which is turned into an
    // exception here so that callers need no check of their own.
    const std::u16string path = tcpIpPath(adapter, part);
    if (path.empty()) RaiseException(NETREG_E_PATH_TOO_LONG, 0, 0, nullptr);
    if (create)
        registry.Create(HKEY_LOCAL_MACHINE, path.c_str());
    else
        registry.Open(HKEY_LOCAL_MACHINE, path.c_str());
}

bool setTuning(LPCWSTR adapter, LPCWSTR name, DWORD value) {
    // Checked before the key is created, so an unknown adapter name leaves no key behind. Later
    // failures are not caught here and reach the caller.
    if (!CPredefinedReg::IsValidAdapterName(adapter)) return false;
    CVqeRegistry registry;
    openTcpIp(registry, adapter, true);
    registry.SetValue(name, value);
    return true;
}

// Returns true even when the key or value is missing, and then leaves *value unchanged. A caller
// that must tell the cases apart has to preset it.
bool getTuning(LPCWSTR adapter, LPCWSTR name, DWORD* value) {
    if (value == nullptr) return false;
    {
        // The inner block ends the life of this registry object before SetDhcpHostName works on
        // the same adapter with its own.
        CVqeRegistry registry;
        bool keyFound = false;
        const std::u16string path = tcpIpPath(adapter);
        if (path.empty()) return false;
        registry.Open(HKEY_LOCAL_MACHINE, path.c_str(), &keyFound);
        if (keyFound) {
            bool found = false;
            DWORD v = 0;
            registry.QueryValue(name, &v, &found);
            if (found) *value = v;
        }
    }
    // Reading a tuning value therefore also rewrites the adapter's DHCP host-name option. The
    // result is ignored, so a failure there does not spoil the read.
    CPredefinedReg::SetDhcpHostName(adapter);
    return true;
}

// A text that is to be stored as an address: empty, or dotted IPv4.
bool storableAddress(LPCWSTR text) {
    // Null and empty texts count as storable and are not logged; other text has to parse as an
    // address.
    if (text == nullptr || boundedText(text, NETREG_ADDR_CHARS).empty()) return true;
    if (CBaseReg::ParseIPAddr(text, nullptr)) return true;
    TVRLogEvent(NETREG_E_ADDRESS_TEXT, 0, 0);
    return false;
}

std::vector<std::u16string> nonZeroEntries(DWORD primary, DWORD secondary) {
    std::vector<std::u16string> entries;
    for (DWORD a : {primary, secondary}) {
        if (a == 0) continue;
        WCHAR text[NETREG_ADDR_CHARS];
        CBaseReg::IPAddrToString(a, text);
        entries.emplace_back(text);
    }
    return entries;
}

// The device name as stored (any length up to the bound below), or empty.
std::u16string deviceName() {
    constexpr DWORD kMaxNameBytes = 4096;
    CVqeRegistry ident;
    // With throw mode off, a missing key ends in an empty name instead of an exception.
    ident.SetThrowMode(false);
    bool found = false;
    ident.Open(HKEY_LOCAL_MACHINE, NETREG_IDENT_KEY, &found);
    if (!found) return {};
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and asks only for type and size, so a value of another type
    // or above the bound is refused before memory is allocated.
    if (RegQueryValueExW(ident.GetKey(), u"Name", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
        size > kMaxNameBytes)
        return {};
    // The extra character keeps the buffer non-empty even when the stored size is 0.
    std::vector<BYTE> data(size + sizeof(WCHAR));
    // In and out: it offers the size found above and comes back as the bytes delivered. The type
    // is tested again because the value may change between the two queries.
    DWORD got = size;
    if (RegQueryValueExW(ident.GetKey(), u"Name", nullptr, &type, data.data(), &got) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::u16string name;
    // Joins two bytes, low one first: 0x41 0x00 gives 'A'. The condition i + 1 < got skips an odd
    // last byte and also holds for got = 0, where got - 1 would wrap around.
    for (DWORD i = 0; i + 1 < got; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == u'\0') break;
        name.push_back(c);
    }
    return name;
}

std::u16string addressText(DWORD address) {
    WCHAR text[NETREG_ADDR_CHARS];
    CBaseReg::IPAddrToString(address, text);
    return text;
}

}  // namespace

// Accepts the two fixed adapter names or the PRISM radio's current key name, ignoring case.
// Methods that write adapter settings use this check to avoid creating keys for unknown names.
bool CPredefinedReg::IsValidAdapterName(LPCWSTR adapter) {
    if (adapter == nullptr || *adapter == u'\0') return false;
    if (tvr::str::equalsIgnoreCase(adapter, NETREG_ETHERNET_ADAPTER) ||
        tvr::str::equalsIgnoreCase(adapter, NETREG_QUORVIX_ADAPTER))
        return true;
    // Has to come before the name is fetched. The result may still be null or empty, and then only
    // the fixed names are accepted.
    CAdapterNameStringsIntersilBGRadios::Initialize();
    const LPCWSTR prism = CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad();
    return prism != nullptr && *prism != u'\0' && tvr::str::equalsIgnoreCase(adapter, prism);
}

bool CPredefinedReg::SetTcpWindowSize(LPCWSTR adapter, DWORD value) { return setTuning(adapter, u"TcpWindowSize", value); }
bool CPredefinedReg::SetTcpInitialRTT(LPCWSTR adapter, DWORD value) { return setTuning(adapter, u"TcpInitialRTT", value); }
bool CPredefinedReg::SetTcpDelAckTicks(LPCWSTR adapter, DWORD value) {
    return setTuning(adapter, u"TcpDelAckTicks", value);
}
bool CPredefinedReg::GetTcpWindowSize(LPCWSTR adapter, DWORD* value) { return getTuning(adapter, u"TcpWindowSize", value); }
bool CPredefinedReg::GetTcpInitialRTT(LPCWSTR adapter, DWORD* value) { return getTuning(adapter, u"TcpInitialRTT", value); }
bool CPredefinedReg::GetTcpDelAckTicks(LPCWSTR adapter, DWORD* value) {
    return getTuning(adapter, u"TcpDelAckTicks", value);
}

// Builds the option as code, length, text. A device name "AB12" gives six bytes: the code, 4 and
// the four characters. It runs inside guarded, so callers get false and no exception.
bool CPredefinedReg::SetDhcpHostName(LPCWSTR adapter) {
    if (!IsValidAdapterName(adapter)) return false;
    return guarded([&] {
        const std::u16string name = deviceName();
        // The option's length is one byte; the device's code page is Windows-1252.
        std::string bytes = tvr::str::toCp1252(name);
        // Returns before the key is opened, so an option stored earlier stays as it is.
        if (bytes.empty()) {
            TVRLogEvent(NETREG_W_EMPTY_HOST_NAME, 0, 0);
            return false;
        }
        // Cut before the length byte is written, so length and text agree: a 300-byte name is
        // stored as 255 bytes with length 255.
        if (bytes.size() > 255) bytes.resize(255);
        std::vector<BYTE> option;
        option.push_back(NETREG_DHCP_OPTION_HOSTNAME);
        option.push_back(static_cast<BYTE>(bytes.size()));
        option.insert(option.end(), bytes.begin(), bytes.end());
        CVqeRegistry registry;
        openTcpIp(registry, adapter, true, u"DhcpSendOptions");
        registry.SetValue(NETREG_DHCP_HOSTNAME_VALUE, REG_BINARY, option.data(), static_cast<DWORD>(option.size()));
        return true;
    });
}

// Reads the names used with DHCP off, whatever EnableDHCP holds; GetSetValue is the method that
// switches names. The chain stops at the first address that fails, leaving the later fields at
// zero.
bool CPredefinedReg::GetValue(LPCWSTR adapter, _TCPIP_ADDR_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    // Clears the record before the key is opened, so a failed call never leaves the caller's old
    // addresses in it.
    std::memset(group, 0, sizeof *group);
    const bool ok = guarded([&] {
        CVqeRegistry registry;
        openTcpIp(registry, adapter, false);
        DWORD dhcp = 0;
        registry.QueryValue(u"EnableDHCP", &dhcp);
        group->EnableDHCP = dhcp;
        // Takes the second address of the values for which the record has just one field.
        DWORD unused = 0;
        return GetMultiSZAddr(registry, u"IpAddress", REG_MULTI_SZ, &group->IpAddress, &unused) &&
               GetMultiSZAddr(registry, u"Subnetmask", REG_MULTI_SZ, &group->Subnetmask, &unused) &&
               GetMultiSZAddr(registry, u"DefaultGateWay", REG_MULTI_SZ, &group->DefaultGateWay, &unused) &&
               GetMultiSZAddr(registry, u"DNS", REG_MULTI_SZ, &group->DNSPrimary, &group->DNSSecondary) &&
               GetMultiSZAddr(registry, u"WINS", REG_MULTI_SZ, &group->WINSPrimary, &group->WINSSecondary);
    });
    // Done only after a complete read, and its result does not change what is returned.
    if (ok) SetDhcpHostName(adapter);
    return ok;
}

// Validates the adapter before openTcpIp may create its key. The writes are not undone if a later
// one raises, so false can mean a partly updated adapter.
bool CPredefinedReg::SetValue(LPCWSTR adapter, const _TCPIP_ADDR_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    if (!IsValidAdapterName(adapter)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        openTcpIp(registry, adapter, true);
        registry.SetValue(u"EnableDHCP", group->EnableDHCP);
        writeEntries(registry, u"IpAddress", REG_MULTI_SZ, {addressText(group->IpAddress)});
        writeEntries(registry, u"Subnetmask", REG_MULTI_SZ, {addressText(group->Subnetmask)});
        writeEntries(registry, u"DefaultGateWay", REG_MULTI_SZ, {addressText(group->DefaultGateWay)});
        // Zero servers are left out here, whereas the three single addresses above are written
        // even when zero.
        writeEntries(registry, u"DNS", REG_MULTI_SZ, nonZeroEntries(group->DNSPrimary, group->DNSSecondary));
        writeEntries(registry, u"WINS", REG_MULTI_SZ, nonZeroEntries(group->WINSPrimary, group->WINSSecondary));
        return true;
    });
}

// The record is not cleared first. Each field is assigned right after its own query, so an
// exception leaves the fields after it with the caller's old values.
bool CPredefinedReg::GetValue(LPCWSTR adapter, _TCPIP_WEXT_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        openTcpIp(registry, adapter, false);
        DWORD v[3] = {};
        registry.QueryValue(u"TcpWindowSize", &v[0]);
        group->TcpWindowSize = v[0];
        registry.QueryValue(u"TcpInitialRTT", &v[1]);
        group->TcpInitialRTT = v[1];
        registry.QueryValue(u"TcpDelAckTicks", &v[2]);
        group->TcpDelAckTicks = v[2];
        return true;
    });
}

bool CPredefinedReg::SetValue(LPCWSTR adapter, const _TCPIP_WEXT_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    if (!IsValidAdapterName(adapter)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        openTcpIp(registry, adapter, true);
        registry.SetValue(u"TcpWindowSize", group->TcpWindowSize);
        registry.SetValue(u"TcpInitialRTT", group->TcpInitialRTT);
        registry.SetValue(u"TcpDelAckTicks", group->TcpDelAckTicks);
        return true;
    });
}

bool CPredefinedReg::GetValue(_IDENTIFICATION_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        registry.Open(HKEY_LOCAL_MACHINE, NETREG_IDENT_KEY);
        // Read into a zeroed local and then copied whole, so the caller's name stays unchanged if
        // the query raises.
        WCHAR name[NETREG_IDENT_CHARS] = {};
        registry.QueryValue(u"Name", name, NETREG_IDENT_CHARS);
        std::memcpy(group->Name, name, sizeof name);
        return true;
    });
}

bool CPredefinedReg::SetValue(const _IDENTIFICATION_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        registry.Create(HKEY_LOCAL_MACHINE, NETREG_IDENT_KEY);
        // The record's name may fill its field without a terminator. The bound of one less than
        // the field leaves room for a terminator when the name is read back.
        const std::u16string name(boundedText(group->Name, NETREG_IDENT_CHARS - 1));
        registry.SetValue(u"Name", name.c_str());
        return true;
    });
}

// The range check keeps type - 1 inside kTcpNames, so a new enumerator needs a row there in the
// same position. A null name only asks whether the type is valid.
bool CPredefinedReg::FindValueName(TcpAddrParmType type, LPCWSTR* name, bool dhcpOn) {
    if (type < TAPT_ENABLE_DHCP || type > TAPT_WINS_SECONDARY) return false;
    if (name != nullptr) *name = dhcpOn ? kTcpNames[type - 1].on : kTcpNames[type - 1].off;
    return true;
}

// data is a DWORD for TAPT_ENABLE_DHCP and address text for the other types. Registry failures are
// not caught here, so callers must expect exceptions as well as false.
bool CPredefinedReg::GetSetValue(RegistryOpType op, TcpAddrParmType type, LPCWSTR adapter, void* data) {
    if (data == nullptr || type < TAPT_ENABLE_DHCP || type > TAPT_WINS_SECONDARY) return false;
    const bool secondary = type == TAPT_DNS_SECONDARY || type == TAPT_WINS_SECONDARY;
    CVqeRegistry registry;
    if (op == REGOP_GET) {
        openTcpIp(registry, adapter, false);
        DWORD dhcp = 0;
        // The DHCP state is read first because it decides both the value name and the expected
        // form of an address.
        registry.QueryValue(u"EnableDHCP", &dhcp);
        const bool dhcpOn = dhcp != 0;
        LPCWSTR name = nullptr;
        FindValueName(type, &name, dhcpOn);
        if (type == TAPT_ENABLE_DHCP) {
            *static_cast<DWORD*>(data) = dhcp;
            return true;
        }
        // Relies on the enumerators up to the default gateway coming before the DNS and WINS ones.
        const bool single = type <= TAPT_DEFAULT_GATEWAY;
        // With DHCP on, the address, mask and gateway are read as REG_SZ, such as DhcpIpAddress.
        // DhcpDNS and DhcpWINS are still read as REG_MULTI_SZ, since they can hold two servers.
        const DWORD form = single && dhcpOn ? REG_SZ : REG_MULTI_SZ;
        // Receives the half of the pair that was not asked for. For a secondary server the two
        // buffers are swapped, so the caller's text gets the second entry.
        WCHAR other[NETREG_ADDR_CHARS] = {};
        LPWSTR text = static_cast<LPWSTR>(data);
        return GetMultiSZAddrStr(registry, name, form, secondary ? other : text, secondary ? text : other);
    }
    // The adapter name is checked only for writes. An operation that is neither get nor set also
    // ends here.
    if (op != REGOP_SET || !IsValidAdapterName(adapter)) return false;
    LPCWSTR name = nullptr;
    // Writes go to the DHCP-off names even while DHCP is on; the Dhcp-prefixed values are never
    // written here.
    FindValueName(type, &name, false);
    if (type == TAPT_ENABLE_DHCP) {
        openTcpIp(registry, adapter, true);
        registry.SetValue(name, *static_cast<const DWORD*>(data));
        return true;
    }
    const LPCWSTR text = static_cast<LPCWSTR>(data);
    // Checked before the key is created, so refused text changes nothing in the registry.
    if (!storableAddress(text)) return false;
    openTcpIp(registry, adapter, true);
    // Only the position being set is passed; the other argument is null.
    return SetEachMultiSZAddrStr(registry, name, REG_MULTI_SZ, secondary ? nullptr : text, secondary ? text : nullptr);
}

// size is in bytes for both operations, while the registry query and boundedText count characters,
// hence the divisions.
bool CPredefinedReg::GetSetValueIdent(RegistryOpType op, IdentParmType type, void* data, DWORD size) {
    if (type != IPT_DEVICE_NAME || data == nullptr) return false;
    CVqeRegistry registry;
    if (op == REGOP_GET) {
        // The caller's buffer is the 510-byte name field; a smaller size is
        // never written past.
        const DWORD bytes = std::min(size, kIdentBytes);
        std::memset(data, 0, bytes);
        // Needs room for one character and a terminator, 4 bytes. A smaller buffer has already
        // been cleared when this returns false.
        if (bytes < 2 * sizeof(WCHAR)) return false;
        registry.Open(HKEY_LOCAL_MACHINE, NETREG_IDENT_KEY);
        registry.QueryValue(u"Name", static_cast<LPWSTR>(data), bytes / sizeof(WCHAR));
        return true;
    }
    if (op != REGOP_SET) return false;
    // Reads no further than size or the name field, whichever is smaller, so data needs no
    // terminator. An odd size rounds down: 7 bytes allow 3 characters.
    const std::u16string name(boundedText(static_cast<LPCWSTR>(data), std::min(size, kIdentBytes) / sizeof(WCHAR)));
    registry.Create(HKEY_LOCAL_MACHINE, NETREG_IDENT_KEY);
    registry.SetValue(u"Name", name.c_str());
    return true;
}
