// The wedge's registry values under Software\Travenor\VirtualWedge.
#include "VirtualWedge.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"

#include <cstring>

namespace {

// Loads and stores the wedge's settings as values of one key under HKEY_LOCAL_MACHINE. Reads go
// through readValue and never raise: whatever is missing or malformed gives the caller's default
// or an empty text. Writes go through openForWrite, which creates the key when needed, and raise
// on failure. Each call opens and closes the key itself, so nothing is cached and a read sees the
// latest stored value.
bool readValue(const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        data.resize(size);
        // The first query gave the size, this one the bytes. A value that grew in between fails
        // here and reads as absent; one that shrank is cut to its new size.
        r = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
        data.resize(size);
    }
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

DWORD readDword(const char16_t* name, DWORD fallback) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!readValue(name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD)) return fallback;
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

std::u16string readText(const char16_t* name, std::size_t limit) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // With a limit of 31, 62 bytes are accepted, while 64 bytes are too long and 61 are not whole
    // UTF-16 units.
    if (!readValue(name, type, data) || type != REG_BINARY || data.size() % 2 != 0 || data.size() / 2 > limit)
        return {};
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    return text;
}

// Returns an open key or raises, so callers need no check, but they must close it.
HKEY openForWrite() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        RaiseException(VW_E_OUTPUT_NOT_WRITABLE, 0, 0, nullptr);
    return key;
}

void writeDword(const char16_t* name, DWORD value) {
    HKEY key = openForWrite();
    const LONG r = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    // Closed before the result is tested, because the raise leaves the function.
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) RaiseException(VW_E_OUTPUT_NOT_WRITABLE, 0, 0, nullptr);
}

void writeText(const char16_t* name, const std::u16string& text) {
    HKEY key = openForWrite();
    LONG r = ERROR_SUCCESS;
    if (text.empty()) {
        r = RegDeleteValueW(key, name);
        // A value that was never there counts as deleted, so clearing a text twice succeeds.
        if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
    } else {
        r = RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size() * 2));
    }
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) RaiseException(VW_E_OUTPUT_NOT_WRITABLE, 0, 0, nullptr);
}

}  // namespace

DWORD VirtualWedgeSettings::GetCodePage() { return readDword(u"CodePage", VW_DEFAULT_CODE_PAGE); }
DWORD VirtualWedgeSettings::GetEnableStatus() { return readDword(u"EnableStatus", 1); }
std::u16string VirtualWedgeSettings::GetPreamble() { return readText(u"Preamble", VW_AMBLE_MAX); }
std::u16string VirtualWedgeSettings::GetPostamble() { return readText(u"Postamble", VW_AMBLE_MAX); }
std::u16string VirtualWedgeSettings::GetFilter() { return readText(u"Filter", VW_FILTER_MAX); }
void VirtualWedgeSettings::SetCodePage(DWORD value) { writeDword(u"CodePage", value); }
void VirtualWedgeSettings::SetEnableStatus(DWORD value) { writeDword(u"EnableStatus", value); }
void VirtualWedgeSettings::SetPreamble(const std::u16string& text) { writeText(u"Preamble", text); }
void VirtualWedgeSettings::SetPostamble(const std::u16string& text) { writeText(u"Postamble", text); }
void VirtualWedgeSettings::SetFilter(const std::u16string& text) { writeText(u"Filter", text); }
