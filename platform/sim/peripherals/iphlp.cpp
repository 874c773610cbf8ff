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
