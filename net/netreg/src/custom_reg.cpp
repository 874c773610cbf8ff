// The DOVR, TFTP and Advanced settings groups.
#include "CCustomReg.h"

#include "netreg_internal.h"

#include "tvr/platform/strings.h"

#include <iterator>

using namespace tvr::netreg;

namespace {

// Pairs a parameter type with the registry value name it is stored under. The group is not part of
// the pair, so FindValueName resolves a type without knowing which group the caller named.
struct CustomName {
    CustomParmType type;
    const char16_t* name;
};

// Searched from the top by type, so the order of rows is free. A type without a row here makes the
// single-value GetValue and SetValue return false.
constexpr CustomName kCustomNames[] = {
    {CPT_CFG_SERVER_ADDR, u"CfgServerAddr"},   {CPT_CFG_SERVER_PORT, u"CfgServerPort"},
    {CPT_CFG_ACK_TO_LBOUND, u"CfgAckTOLBound"}, {CPT_CFG_ACK_TO_UBOUND, u"CfgAckTOUBound"},
    {CPT_CFG_MAX_RETRIES, u"CfgMaxRetries"},   {CPT_CFG_WD_REC_TIMER, u"CfgWDRecTimer"},
    {CPT_CFG_WD_SEND_TIMER, u"CfgWDSendTimer"}, {CPT_CFG_LOOPBACK, u"CfgLoopback"},
    {CPT_TFTP_TIMEOUT, u"Timeout"},            {CPT_TFTP_RESEND_LIMIT, u"ResendLimit"},
    {CPT_ENABLE_CFG_MGR, u"EnableCfgMgr"},     {CPT_ENABLE_CFG_SA, u"EnableCfgSA"},
    {CPT_ENABLE_SLP_UA, u"EnableSLPUA"},       {CPT_ENABLE_DOVR, u"EnableDovr"},
    {CPT_ENABLE_QUORVIX_SA, u"EnableQuorvixSA"},
};

// The order must match the fields array in dovrDword, because the two are joined only by index.
// CfgServerAddr is left out since it is stored as multi-string text, not as a DWORD.
constexpr const char16_t* kDovrDwords[] = {u"CfgServerPort", u"CfgAckTOLBound", u"CfgAckTOUBound", u"CfgMaxRetries",
                                           u"CfgWDRecTimer", u"CfgWDSendTimer", u"CfgLoopback"};

// Returns a pointer into g, so writing through it changes the caller's record. The index must stay
// below the size of kDovrDwords; for example, 2 pairs the name CfgAckTOUBound with the field of
// that name.
DWORD* dovrDword(_DOVR_CFG_GROUP& g, std::size_t i) {
    DWORD* fields[] = {&g.CfgServerPort, &g.CfgAckTOLBound, &g.CfgAckTOUBound, &g.CfgMaxRetries,
                       &g.CfgWDRecTimer, &g.CfgWDSendTimer, &g.CfgLoopback};
    return fields[i];
}

// Null is not a known group, and letter case does not matter.
bool knownGroup(LPCWSTR name) {
    return name != nullptr &&
           (tvr::str::equalsIgnoreCase(name, NETREG_GROUP_DOVR) || tvr::str::equalsIgnoreCase(name, NETREG_GROUP_TFTP) ||
            tvr::str::equalsIgnoreCase(name, NETREG_GROUP_ADVANCED));
}

}  // namespace

// root_ is built once here; the accessors append a group name to it to get the key they open.
CCustomReg::CCustomReg() { BuildPath(u"Software\\Travenor", u"Network\\Parms", nullptr, root_); }

CCustomReg::~CCustomReg() = default;

// Pass a null name to ask only whether the type is known. For an unknown type the caller's pointer
// is left as it was.
bool CCustomReg::FindValueName(CustomParmType type, LPCWSTR* name) {
    for (const auto& entry : kCustomNames) {
        if (entry.type != type) continue;
        if (name != nullptr) *name = entry.name;
        return true;
    }
    return false;
}

// The type decides what out must point to: a character buffer for CPT_CFG_SERVER_ADDR, a DWORD for
// the other types. An unknown type or a null out returns false, while an unknown group raises.
bool CCustomReg::GetValue(LPCWSTR groupName, CustomParmType type, void* out) {
    // This method does not run inside guarded, so the exception goes to the caller instead of
    // becoming a false result.
    if (!knownGroup(groupName)) RaiseException(NETREG_E_GROUP_NAME, 0, 0, nullptr);
    LPCWSTR name = nullptr;
    if (!FindValueName(type, &name) || out == nullptr) return false;
    WCHAR path[NETREG_PATH_CHARS];
    if (!BuildPath(root_, groupName, nullptr, path)) return false;
    CVqeRegistry registry;
    registry.Open(HKEY_LOCAL_MACHINE, path);
    if (type == CPT_CFG_SERVER_ADDR)
        return GetMultiSZAddrStr(registry, name, REG_MULTI_SZ, static_cast<LPWSTR>(out), nullptr);
    // Starts at zero, so out receives 0 if the query leaves the variable alone.
    DWORD value = 0;
    registry.QueryValue(name, &value);
    *static_cast<DWORD*>(out) = value;
    return true;
}

// As in GetValue, the type decides how data is read: text for the server address, a DWORD
// otherwise. The path and the address are checked before the key is opened.
bool CCustomReg::SetValue(LPCWSTR groupName, CustomParmType type, const void* data) {
    LPCWSTR name = nullptr;
    if (!FindValueName(type, &name) || data == nullptr || groupName == nullptr) return false;
    WCHAR path[NETREG_PATH_CHARS];
    if (!BuildPath(root_, groupName, nullptr, path)) return false;
    if (type == CPT_CFG_SERVER_ADDR) {
        // 40 bytes of dotted text, zero-filled; what is not an address is
        // refused before the key is touched.
        const std::u16string_view text = boundedText(static_cast<LPCWSTR>(data), NETREG_SERVER_ADDR_BYTES / 2);
        // The bounded view may end without a terminator when the caller fills the whole buffer, so
        // it is copied to a string that can supply c_str() to the parser.
        const std::u16string address(text);
        // Parsed only as a check, hence the null result pointer; what gets stored is the text
        // itself.
        if (!ParseIPAddr(address.c_str(), nullptr)) {
            TVRLogEvent(NETREG_E_ADDRESS_TEXT, 0, 0);
            return false;
        }
        CVqeRegistry registry;
        registry.Open(HKEY_LOCAL_MACHINE, path);
        writeEntries(registry, name, REG_MULTI_SZ, {address});
        return true;
    }
    CVqeRegistry registry;
    registry.Open(HKEY_LOCAL_MACHINE, path);
    registry.SetValue(name, *static_cast<const DWORD*>(data));
    return true;
}

// Fills the DWORD fields first and the address last. On failure the fields already read keep their
// new values, so the record is complete only when this returns true.
bool CCustomReg::GetValue(_DOVR_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        // Set before anything can fail, so the caller finds 0xFFFFFFFF here whenever the address
        // could not be read.
        group->CfgServerAddr = 0xFFFFFFFF;
        WCHAR path[NETREG_PATH_CHARS];
        if (!BuildPath(root_, NETREG_GROUP_DOVR, nullptr, path)) return false;
        CVqeRegistry registry;
        registry.Open(HKEY_LOCAL_MACHINE, path);
        for (std::size_t i = 0; i < std::size(kDovrDwords); ++i) {
            // Declared inside the loop so that one field's value cannot carry over into the next.
            DWORD value = 0;
            registry.QueryValue(kDovrDwords[i], &value);
            *dovrDword(*group, i) = value;
        }
        // Read into a local first; the 0xFFFFFFFF set above is replaced only once the read has
        // succeeded.
        DWORD address = 0;
        if (!GetMultiSZAddr(registry, u"CfgServerAddr", REG_MULTI_SZ, &address, nullptr)) return false;
        group->CfgServerAddr = address;
        return true;
    });
}

// Writes the address as a one-entry multi-string, then the seven DWORDs. There is no rollback: if
// a write raises, guarded returns false and the values written before it stay in the registry.
bool CCustomReg::SetValue(const _DOVR_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        WCHAR path[NETREG_PATH_CHARS];
        if (!BuildPath(root_, NETREG_GROUP_DOVR, nullptr, path)) return false;
        CVqeRegistry registry;
        registry.Open(HKEY_LOCAL_MACHINE, path);
        WCHAR text[NETREG_ADDR_CHARS];
        IPAddrToString(group->CfgServerAddr, text);
        writeEntries(registry, u"CfgServerAddr", REG_MULTI_SZ, {text});
        // dovrDword needs a non-const record, so the fields are taken from a copy and the caller's
        // const one is not cast.
        _DOVR_CFG_GROUP copy = *group;
        for (std::size_t i = 0; i < std::size(kDovrDwords); ++i) registry.SetValue(kDovrDwords[i], *dovrDword(copy, i));
        return true;
    });
}

namespace {

// Reads (get) or writes (set) the DWORD fields of a group in order.
template <std::size_t N>
bool dwordGroup(LPCWSTR root, LPCWSTR group, const char16_t* const (&names)[N], DWORD* const (&fields)[N], bool set) {
    // Names and fields are paired by position, and the shared N makes the compiler reject arrays
    // of different lengths. Nothing is caught here; the callers run this inside guarded.
    WCHAR path[NETREG_PATH_CHARS];
    if (!CBaseReg::BuildPath(root, group, nullptr, path)) return false;
    CVqeRegistry registry;
    registry.Open(HKEY_LOCAL_MACHINE, path);
    for (std::size_t i = 0; i < N; ++i) {
        if (set) {
            registry.SetValue(names[i], *fields[i]);
        } else {
            // Reset for each name, so a query that stores nothing yields 0 and not the previous
            // field's value.
            DWORD value = 0;
            registry.QueryValue(names[i], &value);
            *fields[i] = value;
        }
    }
    return true;
}

// Same order as the fields arrays in the two _TFTP_CFG_GROUP methods.
constexpr const char16_t* kTftpNames[] = {u"Timeout", u"ResendLimit"};
// Shorter than kNxlNames: a read leaves the caller's EnableSLPUA and EnableQuorvixSA untouched,
// while a write stores all five values.
constexpr const char16_t* kNxlReadNames[] = {u"EnableCfgMgr", u"EnableCfgSA", u"EnableDovr"};
constexpr const char16_t* kNxlNames[] = {u"EnableCfgMgr", u"EnableCfgSA", u"EnableSLPUA", u"EnableDovr",
                                         u"EnableQuorvixSA"};

}  // namespace

bool CCustomReg::GetValue(_TFTP_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        DWORD* const fields[] = {&group->Timeout, &group->ResendLimit};
        return dwordGroup(root_, NETREG_GROUP_TFTP, kTftpNames, fields, false);
    });
}

bool CCustomReg::SetValue(const _TFTP_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        // dwordGroup takes pointers to non-const DWORDs for both directions, so a write points
        // them at a copy of the const record.
        _TFTP_CFG_GROUP copy = *group;
        DWORD* const fields[] = {&copy.Timeout, &copy.ResendLimit};
        return dwordGroup(root_, NETREG_GROUP_TFTP, kTftpNames, fields, true);
    });
}

bool CCustomReg::GetValue(_NXL_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        // Must follow the order of kNxlReadNames, not that of the longer kNxlNames.
        DWORD* const fields[] = {&group->EnableCfgMgr, &group->EnableCfgSA, &group->EnableDovr};
        return dwordGroup(root_, NETREG_GROUP_ADVANCED, kNxlReadNames, fields, false);
    });
}

bool CCustomReg::SetValue(const _NXL_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        _NXL_CFG_GROUP copy = *group;
        // Must follow the order of kNxlNames; swapping two entries would still compile but store
        // values under the wrong names.
        DWORD* const fields[] = {&copy.EnableCfgMgr, &copy.EnableCfgSA, &copy.EnableSLPUA, &copy.EnableDovr,
                                 &copy.EnableQuorvixSA};
        return dwordGroup(root_, NETREG_GROUP_ADVANCED, kNxlNames, fields, true);
    });
}
