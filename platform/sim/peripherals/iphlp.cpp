// The interface table of the simulated device, from its description.
#include "tvr/platform/iphlpapi.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/hal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, PULONG outBufLen) {
    if (outBufLen == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> names;
    for (int n = 1;; ++n) {
        const auto name = tvr::sim::deviceDescriptionValue(tvr::str::formatNarrow("Adapter%d", n));
        if (!name) break;
        names.push_back(tvr::str::fromUtf8(*name));
    }
    if (names.empty()) return ERROR_NO_DATA;
    const ULONG needed = static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) + names.size() * sizeof(IP_ADAPTER_INDEX_MAP));
    if (table == nullptr || *outBufLen < needed) {
        *outBufLen = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(static_cast<void*>(table), 0, needed);
    table->NumAdapters = static_cast<LONG>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Entries follow one another past the declared one-entry array.
        auto& entry = *reinterpret_cast<IP_ADAPTER_INDEX_MAP*>(reinterpret_cast<BYTE*>(table) +
                                                               offsetof(IP_INTERFACE_INFO, Adapter) +
                                                               i * sizeof(IP_ADAPTER_INDEX_MAP));
        entry.Index = static_cast<ULONG>(i + 1);
        const std::size_t n = std::min(names[i].size(), MAX_ADAPTER_NAME - 1);
        std::memcpy(entry.Name, names[i].data(), n * sizeof(char16_t));
    }
    return NO_ERROR;
}

namespace {

void copyText(char* to, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO list, PULONG outBufLen) {
    if (outBufLen == nullptr) return ERROR_INVALID_PARAMETER;
    struct Adapter {
        std::string name, address, mask;
    };
    std::vector<Adapter> adapters;
    for (int n = 1;; ++n) {
        const auto name = tvr::sim::deviceDescriptionValue(tvr::str::formatNarrow("Adapter%d", n));
        if (!name) break;
        Adapter a{*name, "0.0.0.0", "0.0.0.0"};
        if (auto v = tvr::sim::deviceDescriptionValue(tvr::str::formatNarrow("Adapter%dIpAddress", n))) a.address = *v;
        if (auto v = tvr::sim::deviceDescriptionValue(tvr::str::formatNarrow("Adapter%dIpMask", n))) a.mask = *v;
        adapters.push_back(std::move(a));
    }
    if (adapters.empty()) return ERROR_NO_DATA;
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (list == nullptr || *outBufLen < needed) {
        *outBufLen = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(static_cast<void*>(list), 0, needed);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INFO& e = list[i];
        e.Next = i + 1 < adapters.size() ? &list[i + 1] : nullptr;
        e.ComboIndex = static_cast<DWORD>(i + 1);
        e.Index = static_cast<DWORD>(i + 1);
        e.Type = 6;  // Ethernet
        copyText(e.AdapterName, sizeof e.AdapterName, adapters[i].name);
        copyText(e.Description, sizeof e.Description, adapters[i].name);
        copyText(e.IpAddressList.IpAddress.String, sizeof e.IpAddressList.IpAddress.String, adapters[i].address);
        copyText(e.IpAddressList.IpMask.String, sizeof e.IpAddressList.IpMask.String, adapters[i].mask);
        copyText(e.GatewayList.IpAddress.String, sizeof e.GatewayList.IpAddress.String, "0.0.0.0");
        copyText(e.GatewayList.IpMask.String, sizeof e.GatewayList.IpMask.String, "0.0.0.0");
        copyText(e.DhcpServer.IpAddress.String, sizeof e.DhcpServer.IpAddress.String, "0.0.0.0");
        copyText(e.DhcpServer.IpMask.String, sizeof e.DhcpServer.IpMask.String, "0.0.0.0");
        e.CurrentIpAddress = &e.IpAddressList;
    }
    return NO_ERROR;
}
