// Path building and the IPv4 address lists of the settings.
#include "CBaseReg.h"

#include "netreg_internal.h"

#include "tvr/platform/strings.h"

#include <array>
#include <cstring>

namespace tvr::netreg {

// Cuts the text to capacity - 1 characters and terminates it: with capacity 4, ABCDE becomes ABC.
// Callers rely on a null out being ignored to pass on optional buffers.
void copyText(LPWSTR out, std::size_t capacity, std::u16string_view text) {
    if (out == nullptr || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::char_traits<char16_t>::copy(out, text.data(), n);
    out[n] = u'\0';
}

// Stops at the terminator or at capacity, so a text without a terminator is not read past its
// buffer. The view borrows the text and must not outlive it.
std::u16string_view boundedText(LPCWSTR text, std::size_t capacity) {
    if (text == nullptr) return {};
    std::size_t n = 0;
    while (n < capacity && text[n] != u'\0') ++n;
    return {text, n};
}

// Turns raw registry bytes into texts, none of them empty. Characters are put together from byte
// pairs, low byte first, so data needs no alignment.
std::vector<std::u16string> splitEntries(const BYTE* data, std::size_t size, DWORD type) {
    std::vector<std::u16string> entries;
    std::u16string current;
    // Written as i + 1 < size so that an odd last byte is ignored and a size of 0 does not wrap
    // around.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c != u'\0') {
            current.push_back(c);
            continue;
        }
        // An empty text is the end mark of a REG_MULTI_SZ list; for a REG_SZ value it means no
        // entry.
        if (current.empty()) return entries;
        entries.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is cleared before the next entry is
        // collected.
        current.clear();
        if (type != REG_MULTI_SZ) return entries;
    }
    // Keeps a last entry that was stored without its terminator.
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

// Queries the registry directly through the wrapper's key, so failures come back as a result
// instead of the wrapper's exception. The list is empty unless the result is Found, which lets a
// caller ignore the result and treat failure as no entries. Missing also stands for other read
// errors.
EntriesRead readEntries(CVqeRegistry& registry, LPCWSTR name, DWORD maxBytes, std::vector<std::u16string>& entries) {
    entries.clear();
    DWORD type = 0;
    DWORD size = 0;
    const LONG probe = RegQueryValueExW(registry.GetKey(), name, nullptr, &type, nullptr, &size);
    if (probe == ERROR_FILE_NOT_FOUND) return EntriesRead::Missing;
    if (probe != ERROR_SUCCESS && probe != ERROR_MORE_DATA) return EntriesRead::Missing;
    if (type != REG_SZ && type != REG_MULTI_SZ) return EntriesRead::WrongType;
    if (size > maxBytes) return EntriesRead::TooLong;
    // Sized to the limit rather than to the probed size, so a value that grew meanwhile but still
    // fits is read.
    std::vector<BYTE> data(maxBytes);
    DWORD got = maxBytes;
    const LONG r = RegQueryValueExW(registry.GetKey(), name, nullptr, &type, data.data(), &got);
    if (r == ERROR_MORE_DATA) return EntriesRead::TooLong;  // grew between the two reads
    if (r != ERROR_SUCCESS) return EntriesRead::Missing;
    // The value may have been replaced between the two reads, so its type is tested again.
    if (type != REG_SZ && type != REG_MULTI_SZ) return EntriesRead::WrongType;
    entries = splitEntries(data.data(), got, type);
    return EntriesRead::Found;
}

void writeEntries(CVqeRegistry& registry, LPCWSTR name, DWORD form, const std::vector<std::u16string>& entries) {
    std::u16string data;
    if (form == REG_SZ) {
        if (!entries.empty()) data = entries.front();
        data.push_back(u'\0');
    } else {
        for (const auto& e : entries) {
            data += e;
            data.push_back(u'\0');
        }
        data.push_back(u'\0');
    }
    registry.SetValue(name, form, data.data(), static_cast<DWORD>(data.size() * sizeof(char16_t)));
}

bool isDnsOrWins(LPCWSTR name) {
    return name != nullptr && (tvr::str::equalsIgnoreCase(name, u"DNS") || tvr::str::equalsIgnoreCase(name, u"WINS"));
}

// For the adapter Quorvix1 and no part this gives Comm\Quorvix1\Parms\TcpIp. An empty result means
// that the path was too long.
std::u16string tcpIpPath(LPCWSTR adapter, LPCWSTR part) {
    WCHAR path[NETREG_PATH_CHARS];
    const std::u16string comm = std::u16string(u"Comm\\") + (adapter != nullptr ? adapter : u"");
    if (!CBaseReg::BuildPath(comm.c_str(), u"Parms\\TcpIp", part, path)) return {};
    return path;
}

}  // namespace tvr::netreg

using namespace tvr::netreg;

namespace {

constexpr std::u16string_view kAllOnes = u"255.255.255.255";
constexpr std::u16string_view kZero = u"0.0.0.0";

// Values with these names are exempt from the replacement in BoundCheckMultiSZStr and are not
// written back by it.
bool isDhcpName(LPCWSTR name) {
    static constexpr const char16_t* kNames[] = {u"DhcpWINS", u"DhcpDNS", u"DhcpIpAddress", u"DhcpSubnetmask",
                                                 u"DhcpDefaultGateWay"};
    for (const char16_t* n : kNames)
        if (tvr::str::equalsIgnoreCase(name, n)) return true;
    return false;
}

bool validForm(DWORD form) { return form == REG_SZ || form == REG_MULTI_SZ; }

// Reads the entries for the two Get forms: a missing value raises the
// wrapper's exception (as the wrapper's own query would); a value that is
// too long or of another type answers false, logged with the wrapper's code.
bool readForGet(CVqeRegistry& registry, LPCWSTR name, DWORD maxBytes, std::vector<std::u16string>& entries) {
    switch (readEntries(registry, name, maxBytes, entries)) {
    case EntriesRead::Found: return true;
    case EntriesRead::TooLong: TVRLogEvent(CREG_E_QUERY, ERROR_MORE_DATA, maxBytes); return false;
    case EntriesRead::WrongType: TVRLogEvent(CREG_E_TYPE, 0, 0); return false;
    case EntriesRead::Missing: break;
    }
    // The wrapper's own query of the missing value raises 0xC12E000C (in its
    // storing mode it keeps the failure in the object).
    DWORD type = 0;
    BYTE probe[4];
    // The result is dropped: false is returned even if the value has appeared in the meantime.
    registry.QueryValue(name, &type, probe, DWORD{sizeof probe});
    return false;
}

}  // namespace

// out needs NETREG_PATH_CHARS characters and must not overlap the inputs, because it is emptied
// before they are read. After a failure it holds an empty text.
bool CBaseReg::BuildPath(LPCWSTR root, LPCWSTR part1, LPCWSTR part2, LPWSTR out) {
    if (out != nullptr) out[0] = u'\0';
    if (root == nullptr) {
        TVRLogEvent(NETREG_E_NULL_ROOT, 0, 0);
        return false;
    }
    std::u16string path = root;
    if (part1 != nullptr) path += u'\\', path += part1;
    if (part2 != nullptr) path += u'\\', path += part2;
    // The length excludes the terminator, so the longest path accepted is NETREG_PATH_CHARS - 1
    // characters.
    if (path.size() >= NETREG_PATH_CHARS) {
        TVRLogEvent(NETREG_E_PATH_TOO_LONG, static_cast<DWORD>(path.size()), 0);
        return false;
    }
    if (out == nullptr) return false;
    copyText(out, NETREG_PATH_CHARS, path);
    return true;
}

// Reads up to two entries, has all-ones addresses replaced, then parses them. Both outputs stay 0
// unless the whole read succeeds. Although a get, it can write to the registry through
// BoundCheckMultiSZStr.
bool CBaseReg::GetMultiSZAddr(CVqeRegistry& registry, LPCWSTR name, DWORD form, DWORD* primary, DWORD* secondary) {
    if (primary != nullptr) *primary = 0;
    if (secondary != nullptr) *secondary = 0;
    if (!validForm(form)) return false;
    std::vector<std::u16string> entries;
    if (!readForGet(registry, name, NETREG_ADDR_VALUE_BYTES, entries)) return false;
    WCHAR first[NETREG_ADDR_CHARS] = {};
    WCHAR second[NETREG_ADDR_CHARS] = {};
    const bool hasFirst = !entries.empty();
    const bool hasSecond = form == REG_MULTI_SZ && entries.size() > 1;
    // An entry too long to be an address is not cut into one.
    if ((hasFirst && entries[0].size() >= NETREG_ADDR_CHARS) || (hasSecond && entries[1].size() >= NETREG_ADDR_CHARS)) {
        TVRLogEvent(NETREG_E_ADDRESS_TEXT, 0, 0);
        return false;
    }
    if (hasFirst) copyText(first, NETREG_ADDR_CHARS, entries[0]);
    if (hasSecond) copyText(second, NETREG_ADDR_CHARS, entries[1]);
    const bool checked = BoundCheckMultiSZStr(registry, name, form, first, second);
    DWORD a = 0;
    DWORD b = 0;
    // An absent entry is no error and leaves its address 0; an entry that is present must parse.
    if ((hasFirst && !ParseIPAddr(first, &a)) || (hasSecond && !ParseIPAddr(second, &b))) {
        TVRLogEvent(NETREG_E_ADDRESS_TEXT, 0, 0);
        return false;
    }
    if (primary != nullptr) *primary = a;
    if (secondary != nullptr) *secondary = b;
    return checked;
}

// The same read as GetMultiSZAddr, but the texts are handed over without being parsed. Each buffer
// given needs NETREG_ADDR_CHARS characters.
bool CBaseReg::GetMultiSZAddrStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPWSTR primaryText,
                                 LPWSTR secondaryText) {
    if (primaryText != nullptr) primaryText[0] = u'\0';
    if (secondaryText != nullptr) secondaryText[0] = u'\0';
    if (!validForm(form)) return false;
    std::vector<std::u16string> entries;
    if (!readForGet(registry, name, NETREG_ADDR_STR_VALUE_BYTES, entries)) return false;
    WCHAR first[NETREG_ADDR_CHARS] = {};
    WCHAR second[NETREG_ADDR_CHARS] = {};
    if (!entries.empty()) copyText(first, NETREG_ADDR_CHARS, entries[0]);
    if (form == REG_MULTI_SZ && entries.size() > 1) copyText(second, NETREG_ADDR_CHARS, entries[1]);
    const bool checked = BoundCheckMultiSZStr(registry, name, form, first, second);
    copyText(primaryText, NETREG_ADDR_CHARS, first);
    copyText(secondaryText, NETREG_ADDR_CHARS, second);
    return checked;
}

bool CBaseReg::SetEachMultiSZAddrStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPCWSTR primaryText,
                                     LPCWSTR secondaryText) {
    if (!validForm(form)) return false;
    const bool zeroIsEmpty = isDnsOrWins(name);
    auto present = [&](std::u16string_view t) { return !t.empty() && !(zeroIsEmpty && t == kZero); };
    // The current entries; a missing or unreadable value counts as empty.
    std::vector<std::u16string> current;
    // The result can be ignored because a failed read leaves current empty.
    readEntries(registry, name, NETREG_ADDR_VALUE_BYTES, current);
    const std::u16string curPrimary = !current.empty() ? current[0] : u"";
    const std::u16string curSecondary = form == REG_MULTI_SZ && current.size() > 1 ? current[1] : u"";
    const bool multi = form == REG_MULTI_SZ;
    std::vector<std::u16string> out;
    if (primaryText != nullptr) {
        const std::u16string p(boundedText(primaryText, NETREG_ADDR_CHARS));
        if (present(p)) out.push_back(p);
        if (multi && present(curSecondary)) out.push_back(curSecondary);
    } else if (secondaryText != nullptr && multi) {
        const std::u16string s(boundedText(secondaryText, NETREG_ADDR_CHARS));
        if (present(curPrimary)) out.push_back(curPrimary);
        if (present(s)) out.push_back(s);
    }
    writeEntries(registry, name, form, out);
    return true;
}

bool CBaseReg::BoundCheckMultiSZStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPWSTR primaryText,
                                    LPWSTR secondaryText) {
    if (name == nullptr || isDhcpName(name)) return true;
    bool replaced = false;
    auto check = [&](LPWSTR text) {
        if (text != nullptr && boundedText(text, NETREG_ADDR_CHARS) == kAllOnes) {
            copyText(text, NETREG_ADDR_CHARS, kZero);
            replaced = true;
        }
    };
    check(primaryText);
    if (form == REG_MULTI_SZ) check(secondaryText);
    // Ordinary values leave here, so a read without a replacement does not touch the registry.
    if (!replaced) return true;
    const bool dropZero = isDnsOrWins(name);
    std::vector<std::u16string> keep;
    for (LPWSTR t : {primaryText, form == REG_MULTI_SZ ? secondaryText : nullptr}) {
        if (t == nullptr) continue;
        const std::u16string_view v = boundedText(t, NETREG_ADDR_CHARS);
        if (v.empty() || (dropZero && v == kZero)) continue;
        keep.emplace_back(v);
    }
    writeEntries(registry, name, form, keep);
    return true;
}

// The first part is the lowest byte: 0x0100000A gives 10.0.0.1. text needs NETREG_ADDR_CHARS
// characters.
void CBaseReg::IPAddrToString(DWORD address, LPWSTR text) {
    const std::u16string t = tvr::str::format(u"%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
                                              (address >> 16) & 0xFF, (address >> 24) & 0xFF);
    copyText(text, NETREG_ADDR_CHARS, t);
}

// Accepts exactly four decimal parts of one to three digits, each at most 255, with no blanks or
// other characters around them. address is left unchanged on failure.
bool CBaseReg::ParseIPAddr(LPCWSTR text, DWORD* address) {
    const std::u16string_view t = boundedText(text, NETREG_ADDR_CHARS);
    DWORD value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= t.size() || t[i] != u'.') return false;
            ++i;
        }
        unsigned n = 0;
        std::size_t digits = 0;
        // Takes up to four digits so that a fourth one is seen and refused below; the limit also
        // keeps n at 9999 or less, far from overflow.
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && digits < 4) {
            n = n * 10 + static_cast<unsigned>(t[i] - u'0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || n > 255) return false;
        value |= static_cast<DWORD>(n) << (8 * part);
    }
    if (i != t.size()) return false;
    if (address != nullptr) *address = value;
    return true;
}

DWORD CBaseReg::StringToIPAddr(LPCWSTR text, DWORD* address) {
    DWORD value = 0xFFFFFFFF;
    if (!ParseIPAddr(text, &value)) value = 0xFFFFFFFF;
    if (address != nullptr) *address = value;
    return value;
}
