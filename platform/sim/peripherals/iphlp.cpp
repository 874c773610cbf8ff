// The interface table and adapter list of the simulated device, from its
// description (see tvr/sim/adapters.h).
#include "tvr/platform/iphlpapi.h"

#include "platform_log.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/adapters.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tvr::sim {

namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit; parseMac relies on the negative
// value to reject.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "00-0F-1A-22-33-44" (or with ":"), exactly.
bool parseMac(const std::string& text, std::array<BYTE, 6>& mac) {
    // Six pairs of digits and five separators make 17 characters. Fixing the length first keeps
    // the indexing below in range, the last digit being at 3 * 5 + 1 = 16.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = hexDigit(text[3 * i]);
        const int lo = hexDigit(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        if (i < 5 && text[3 * i + 2] != '-' && text[3 * i + 2] != ':') return false;
        // The high digit fills the upper four bits: "1A" gives 1 << 4 | 10 = 26.
        mac[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    return true;
}

// A decimal number 1..0xFFFFFFFF, exactly.
bool parseIndex(const std::string& text, DWORD& index) {
    // Ten digits are enough for 4294967295, and the cap keeps v far from overflowing 64 bits
    // before the range check. Leading zeros count towards the length.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 is refused here. index is written only on
    // success.
    if (v == 0 || v > 0xFFFFFFFFull) return false;
    index = static_cast<DWORD>(v);
    return true;
}

}  // namespace

// Builds the adapters from the keys Adapter1, Adapter2 and so on, with their suffixed settings. It
// is all or nothing: one bad entry empties the list, sets reason and returns false. No adapters at
// all is a success with an empty list, which callers must tell apart from a refusal.
bool adapterTable(const std::map<std::string, std::string>& description, std::vector<SimAdapter>& adapters,
                  std::string& reason) {
    adapters.clear();
    std::set<DWORD> seen;
    // The pointers lead into description, so they hold only while that map lives. A caller's
    // temporary map lasts until the call returns.
    auto value = [&](const std::string& key) -> const std::string* {
        const auto it = description.find(key);
        return it == description.end() ? nullptr : &it->second;
    };
    for (int n = 1;; ++n) {
        const std::string prefix = "Adapter" + std::to_string(n);
        const std::string* name = value(prefix);
        // The first missing number ends the table: with Adapter1 and Adapter3 present, only
        // Adapter1 is taken.
        if (name == nullptr) break;
        SimAdapter a;
        a.name = *name;
        // The adapter's position serves as its index and its name as its description unless the
        // settings below replace them.
        a.index = static_cast<DWORD>(n);
        a.description = *name;
        if (const std::string* v = value(prefix + "Index"); v != nullptr && !parseIndex(*v, a.index)) {
            reason = prefix + "Index is not a non-zero number";
            adapters.clear();
            return false;
        }
        // Defaulted indexes are checked as well: if Adapter1 has Index 2 and Adapter2 has none,
        // both come to 2 and the table is refused.
        if (!seen.insert(a.index).second) {
            reason = prefix + ": interface index " + std::to_string(a.index) + " is used twice";
            adapters.clear();
            return false;
        }
        // A hardware address is optional, but a malformed one refuses the whole table rather than
        // just this adapter.
        if (const std::string* v = value(prefix + "Mac")) {
            if (!parseMac(*v, a.mac)) {
                reason = prefix + "Mac is not six hex bytes";
                adapters.clear();
                return false;
            }
            a.hasMac = true;
        }
        if (const std::string* v = value(prefix + "Description")) a.description = *v;
        // Address and mask are taken as plain text without a format check.
        if (const std::string* v = value(prefix + "IpAddress")) a.address = *v;
        if (const std::string* v = value(prefix + "IpMask")) a.mask = *v;
        adapters.push_back(std::move(a));
    }
    return true;
}

}  // namespace tvr::sim

namespace {

// The table of the description: NO_ERROR, or ERROR_NO_DATA when there is no
// adapter or the table is refused (with a line in the platform log).
DWORD loadAdapters(std::vector<tvr::sim::SimAdapter>& adapters) {
    std::string reason;
    if (!tvr::sim::adapterTable(tvr::sim::readDeviceDescription(), adapters, reason)) {
        tvr::plat::platformLog("adapter table of the device description refused: " + reason);
        return ERROR_NO_DATA;
    }
    // An empty table and a refused one share ERROR_NO_DATA, so a caller that must separate them
    // needs tableAccepted.
    return adapters.empty() ? ERROR_NO_DATA : NO_ERROR;
}

// Reads and parses the description again to learn whether an empty list meant no adapters or a
// refusal. It adds no second line to the platform log.
bool tableAccepted() {
    std::vector<tvr::sim::SimAdapter> adapters;
    std::string reason;
    return tvr::sim::adapterTable(tvr::sim::readDeviceDescription(), adapters, reason);
}

// Cuts the text to capacity - 1 bytes and always terminates it. capacity must be at least 1, since
// 0 would wrap round in the subtraction.
void copyText(char* to, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

}  // namespace

DWORD GetNumberOfInterfaces(PDWORD count) {
    if (count == nullptr) return ERROR_INVALID_PARAMETER;
    // This call answers to the same fault name as GetInterfaceInfo, so one injected fault hits
    // both.
    if (const DWORD e = tvr::sim::faultFor("GetInterfaceInfo")) return e;
    std::vector<tvr::sim::SimAdapter> adapters;
    const DWORD r = loadAdapters(adapters);
    // A description without adapters has none; a refused table is an error.
    if (r != NO_ERROR && !(r == ERROR_NO_DATA && adapters.empty() && tableAccepted())) return r;
    *count = static_cast<DWORD>(adapters.size());
    return NO_ERROR;
}

// Meant to be called twice: a null table or a short buffer gets the needed size in outBufLen, and
// the next call fills the table. With no adapters it returns ERROR_NO_DATA before any size is
// reported.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, PULONG outBufLen) {
    if (outBufLen == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD e = tvr::sim::faultFor("GetInterfaceInfo")) return e;
    std::vector<tvr::sim::SimAdapter> adapters;
    if (const DWORD r = loadAdapters(adapters)) return r;
    // Counting from the offset of Adapter avoids including the declared first entry twice: two
    // adapters take the header plus exactly two maps.
    const ULONG needed =
        static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) + adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP));
    if (table == nullptr || *outBufLen < needed) {
        *outBufLen = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Clearing the whole table also terminates the names, because the copy below leaves at least
    // the last character of each untouched.
    std::memset(static_cast<void*>(table), 0, needed);
    table->NumAdapters = static_cast<LONG>(adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // Entries follow one another past the declared one-entry array.
        auto& entry = *reinterpret_cast<IP_ADAPTER_INDEX_MAP*>(reinterpret_cast<BYTE*>(table) +
                                                               offsetof(IP_INTERFACE_INFO, Adapter) +
                                                               i * sizeof(IP_ADAPTER_INDEX_MAP));
        entry.Index = adapters[i].index;
        const std::u16string name = tvr::str::fromUtf8(adapters[i].name);
        const std::size_t n = std::min(name.size(), MAX_ADAPTER_NAME - 1);
        std::memcpy(entry.Name, name.data(), n * sizeof(char16_t));
    }
    return NO_ERROR;
}

// Follows the same two-call pattern as GetInterfaceInfo, but reports a short buffer as
// ERROR_BUFFER_OVERFLOW. The indexes come from the same table, so entries of the two calls can be
// matched by Index.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO list, PULONG outBufLen) {
    if (outBufLen == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<tvr::sim::SimAdapter> adapters;
    if (const DWORD r = loadAdapters(adapters)) return r;
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (list == nullptr || *outBufLen < needed) {
        *outBufLen = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(static_cast<void*>(list), 0, needed);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        IP_ADAPTER_INFO& e = list[i];
        // The links point into the caller's own buffer, so the list is valid only where it was
        // filled; a byte copy elsewhere would still point back here.
        e.Next = i + 1 < adapters.size() ? &list[i + 1] : nullptr;
        e.ComboIndex = a.index;
        e.Index = a.index;
        e.Type = 6;  // Ethernet
        // Without a hardware address the length stays 0 from the clearing above.
        if (a.hasMac) {
            e.AddressLength = 6;
            std::memcpy(e.Address, a.mac.data(), 6);
        }
        copyText(e.AdapterName, sizeof e.AdapterName, a.name);
        copyText(e.Description, sizeof e.Description, a.description);
        copyText(e.IpAddressList.IpAddress.String, sizeof e.IpAddressList.IpAddress.String, a.address);
        copyText(e.IpAddressList.IpMask.String, sizeof e.IpAddressList.IpMask.String, a.mask);
        copyText(e.GatewayList.IpAddress.String, sizeof e.GatewayList.IpAddress.String, "0.0.0.0");
        copyText(e.GatewayList.IpMask.String, sizeof e.GatewayList.IpMask.String, "0.0.0.0");
        copyText(e.DhcpServer.IpAddress.String, sizeof e.DhcpServer.IpAddress.String, "0.0.0.0");
        copyText(e.DhcpServer.IpMask.String, sizeof e.DhcpServer.IpMask.String, "0.0.0.0");
        // Points at the address inside this same entry, so nothing needs freeing separately.
        e.CurrentIpAddress = &e.IpAddressList;
    }
    return NO_ERROR;
}
