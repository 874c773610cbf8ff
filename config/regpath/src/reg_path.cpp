#include "RegPath.h"

#include "tvr/platform/strings.h"

#include <cstring>
#include <vector>

namespace {

constexpr DWORD kNameChars = 2048;
constexpr DWORD kDataBytes = 4096;

struct KeyCloser {
    HKEY key;
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

// Walks the key's values in order, handing each one that fits the buffers
// to `match` until it answers a text. A value too large for the buffers is
// passed over; any other enumeration error ends the walk.
template <typename Match>
std::optional<std::u16string> enumerateValues(HKEY key, Match&& match) {
    if (key == nullptr) return std::nullopt;
    std::vector<char16_t> name(kNameChars);
    std::vector<BYTE> data(kDataBytes + 2);
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kNameChars;
        DWORD type = 0;
        DWORD dataBytes = kDataBytes;
        const LONG r = RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type, data.data(), &dataBytes);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) return std::nullopt;
        if (auto found = match(std::u16string_view(name.data(), nameChars), type, data.data(), dataBytes)) return found;
    }
}

// UTF-16 units of string data, up to the first NUL (a missing terminator
// is tolerated).
std::u16string stringData(const BYTE* data, DWORD bytes) {
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    return text;
}

// The text of a string-typed value (the strings of a multi-string joined
// by spaces); none for other types.
std::optional<std::u16string> stringText(DWORD type, const BYTE* data, DWORD bytes) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    std::u16string text = stringData(data, bytes);
    if (type == REG_MULTI_SZ) {
        // The list's own end (one or two NULs) goes; the NULs between
        // its strings become spaces.
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        for (char16_t& c : text)
            if (c == u'\0') c = u' ';
    } else {
        text.resize(std::u16string_view(text.c_str()).size());
    }
    return text;
}

// "%lu" of a REG_DWORD value; none for other types.
std::optional<std::u16string> dwordText(DWORD type, const BYTE* data, DWORD bytes) {
    if (type != REG_DWORD || bytes < 4) return std::nullopt;
    DWORD value = 0;
    std::memcpy(&value, data, 4);
    return tvr::str::format(u"%lu", value);
}

}  // namespace

HKEY RegPathRoot(std::u16string_view name) {
    if (name == u"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (name == u"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (name == u"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == u"HKEY_USERS") return HKEY_USERS;
    return nullptr;
}

HKEY OpenRegPathKey(std::u16string_view path, bool create, REGSAM access) {
    const std::size_t slash = path.find(u'\\');
    const HKEY root = RegPathRoot(path.substr(0, slash));
    if (root == nullptr) return nullptr;
    const std::u16string subkey(slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1));
    HKEY key = nullptr;
    const LONG r = create ? RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                            nullptr, &key, nullptr)
                          : RegOpenKeyExW(root, subkey.c_str(), 0, access, &key);
    return r == ERROR_SUCCESS ? key : nullptr;
}

std::optional<std::u16string> FindRegStringValue(HKEY key, std::u16string_view name) {
    return enumerateValues(key, [&](std::u16string_view found, DWORD type, const BYTE* data,
                                    DWORD bytes) -> std::optional<std::u16string> {
        if (!tvr::str::equalsIgnoreCase(found, name)) return std::nullopt;
        return stringText(type, data, bytes);
    });
}

std::optional<std::u16string> FindRegDwordValue(HKEY key, std::u16string_view name) {
    return enumerateValues(key, [&](std::u16string_view found, DWORD type, const BYTE* data,
                                    DWORD bytes) -> std::optional<std::u16string> {
        if (!tvr::str::equalsIgnoreCase(found, name)) return std::nullopt;
        return dwordText(type, data, bytes);
    });
}

bool ApplyRegPath(const RegPathRequest& request, std::u16string& result) {
    result.clear();
    const std::size_t slash = request.path.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    const std::u16string_view keyPath = std::u16string_view(request.path).substr(0, slash);
    const std::u16string valueName = request.path.substr(slash + 1);
    const KeyCloser key{OpenRegPathKey(keyPath, false, KEY_ALL_ACCESS)};
    if (key.key == nullptr) return false;
    if (request.mode == RegPathRequest::Mode::Read && valueName.size() < kNameChars &&
        valueName.find(u'\0') == std::u16string::npos) {
        // One query gives the type and the data that the walk over the
        // key's values would find for this name: the same answer in one
        // registry round trip instead of one per value before it. Data
        // over the walk's buffer is not found either way.
        std::vector<BYTE> data(kDataBytes + 2);
        DWORD type = 0;
        DWORD bytes = kDataBytes;
        if (RegQueryValueExW(key.key, valueName.c_str(), nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS)
            return false;
        auto found = type == REG_DWORD ? dwordText(type, data.data(), bytes) : stringText(type, data.data(), bytes);
        if (!found) return false;
        result = std::move(*found);
        return true;
    }
    DWORD type = 0;
    if (RegQueryValueExW(key.key, valueName.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;

    if (request.mode == RegPathRequest::Mode::Read) {
        auto found = type == REG_DWORD ? FindRegDwordValue(key.key, valueName) : FindRegStringValue(key.key, valueName);
        if (!found) return false;
        result = std::move(*found);
        return true;
    }
    if (type == REG_DWORD) {
        if (request.value.kind() != ConfigValue::Kind::Dword) return false;
        const DWORD number = request.value.number();
        return RegSetValueExW(key.key, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof number) == ERROR_SUCCESS;
    }
    const std::u16string text = request.value.textForm();
    return RegSetValueExW(key.key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
}
