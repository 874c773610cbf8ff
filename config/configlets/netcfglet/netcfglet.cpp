// netcfglet: the configuration plug-in of the DHCP client's class id,
// field "DHCPClass" (exactly so): the text sent as DHCP option 61 on the
// first adapter whose name begins with "PCI", kept as the option's wire
// form (61, length, UTF-8 bytes) in value "61" of the adapter's
// Comm\<adapter>\Parms\TCPIP\DhcpSendOptions key. The instance is ignored.
#include "ConfigletInterface.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/iphlpapi.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr HRESULT kFailure = static_cast<HRESULT>(0x80004005);
constexpr BYTE kOptionCode = 61;
// The interface table holds at most three adapters.
constexpr ULONG kTableBytes = 784;
constexpr std::size_t kMaxOptionText = 255;

std::optional<std::u16string> pciAdapter() {
    alignas(IP_INTERFACE_INFO) BYTE table[kTableBytes] = {};
    ULONG size = kTableBytes;
    if (GetInterfaceInfo(reinterpret_cast<PIP_INTERFACE_INFO>(table), &size) != NO_ERROR) return std::nullopt;
    LONG count = 0;
    std::memcpy(&count, table, sizeof count);
    for (LONG i = 0; i < count; ++i) {
        const std::size_t at = offsetof(IP_INTERFACE_INFO, Adapter) + static_cast<std::size_t>(i) * sizeof(IP_ADAPTER_INDEX_MAP);
        if (at + sizeof(IP_ADAPTER_INDEX_MAP) > kTableBytes) break;
        char16_t name[MAX_ADAPTER_NAME];
        std::memcpy(name, table + at + offsetof(IP_ADAPTER_INDEX_MAP, Name), sizeof name);
        name[MAX_ADAPTER_NAME - 1] = u'\0';
        if (std::u16string_view(name).starts_with(u"PCI")) return std::u16string(name);
    }
    return std::nullopt;
}

std::u16string optionsKey(const std::u16string& adapter) {
    return tvr::str::format(u"Comm\\%ls\\Parms\\TCPIP\\DhcpSendOptions", adapter.c_str());
}

struct Key {
    HKEY key = nullptr;
    ~Key() {
        if (key != nullptr) RegCloseKey(key);
    }
};

}  // namespace

TVR_EXPORT DWORD GetInterfaceVersion() { return 1; }
TVR_EXPORT HRESULT Initialize() { return S_OK; }
TVR_EXPORT HRESULT Uninitialize() { return S_OK; }

TVR_EXPORT HRESULT SetField(LPCWSTR field, LPCWSTR, LPCWSTR value) {
    if (field == nullptr || std::u16string_view(field) != u"DHCPClass") return S_OK;
    if (value == nullptr || value[0] == u'\0') return kFailure;
    // The length byte counts UTF-8 bytes, so a longer text cannot be sent.
    const std::string text = tvr::str::toUtf8(value);
    if (text.size() > kMaxOptionText) return CONFIGLET_E_BAD_VALUE;
    const auto adapter = pciAdapter();
    if (!adapter) return kFailure;
    Key key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, optionsKey(*adapter).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key.key, nullptr) != ERROR_SUCCESS)
        return kFailure;
    std::basic_string<BYTE> option;
    option += kOptionCode;
    option += static_cast<BYTE>(text.size());
    option.append(reinterpret_cast<const BYTE*>(text.data()), text.size());
    return RegSetValueExW(key.key, u"61", 0, REG_BINARY, option.data(), static_cast<DWORD>(option.size())) ==
                   ERROR_SUCCESS
               ? S_OK
               : kFailure;
}

TVR_EXPORT HRESULT GetField(LPCWSTR field, LPCWSTR, DWORD capacity, LPWSTR buffer, DWORD* needed) {
    if (field == nullptr || std::u16string_view(field) != u"DHCPClass") return S_OK;
    const auto adapter = pciAdapter();
    if (!adapter) return kFailure;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, optionsKey(*adapter).c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS)
        return kFailure;
    BYTE stored[2048];
    DWORD size = sizeof stored;
    DWORD type = 0;
    const LONG r = RegQueryValueExW(key.key, u"61", nullptr, &type, stored, &size);
    std::u16string text;
    if (r == ERROR_SUCCESS) {
        // Two bytes or fewer hold no text.
        if (size > 2) text = tvr::str::fromUtf8(std::string_view(reinterpret_cast<const char*>(stored + 2), size - 2));
    } else if (r != ERROR_FILE_NOT_FOUND) {
        return kFailure;
    }
    if (needed != nullptr) *needed = static_cast<DWORD>(text.size());
    if (buffer == nullptr || capacity < text.size() + 1) return CONFIGLET_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = u'\0';
    return S_OK;
}
