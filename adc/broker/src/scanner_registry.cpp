// Reads and writes of the ADC scanner registry.
#include "ScannerRegistry.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <cstring>

namespace {

// Reads and writes the broker's ports, devices, groups and start sequence in the registry under
// HKEY_LOCAL_MACHINE. Every access goes through a short-lived Key, which closes its handle on
// leaving scope and turns a failed open into failed or empty reads. Device names compare without
// regard to ASCII case and may be given as a key name or as an alias, an alias being a value name
// under the device's Names subkey. Text fields pass through FixedField, which bounds their length.
// No state is kept between calls, so each call sees the registry as it is then.
constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;

// Folds only a to z, so accented letters must match exactly.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Owns one registry handle. A constructor that fails only leaves ok_ false, and the read methods
// check that themselves; code calling the registry through get() must test ok() first.
class Key {
public:
    Key(std::u16string_view path, bool create = false) {
        const std::u16string p(path);
        if (create) {
            DWORD disposition = 0;
            ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                  &disposition) == ERROR_SUCCESS;
        } else {
            ok_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS;
        }
    }
    ~Key() {
        if (ok_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool ok() const { return ok_; }
    HKEY get() const { return key_; }

    // Subkey or value names in registry order.
    std::vector<std::u16string> subkeys() const { return names(true); }
    std::vector<std::u16string> values() const { return names(false); }
    bool dword(const char16_t* name, DWORD* value) const {
        // The size goes in as the capacity and comes back as the stored length. On any failure the
        // caller's value stays untouched, which lets callers preset a default.
        DWORD type = 0, v = 0, size = 4;
        if (!ok_ || RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != 4)
            return false;
        *value = v;
        return true;
    }
    bool text(const char16_t* name, std::size_t capacity, std::u16string* out) const {
        std::vector<char16_t> buffer(1024, 0);
        // Two bytes are held back so that the last cell stays zero, since stored text may lack its
        // terminator. Longer text makes the query fail. An unterminated "AB" is 4 bytes, so
        // FixedField gets a capacity of 4 / 2 + 1 = 3 and returns both characters.
        DWORD type = 0, size = static_cast<DWORD>(buffer.size() * 2 - 2);
        if (!ok_ || RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
                        ERROR_SUCCESS ||
            type != REG_SZ)
            return false;
        *out = FixedField(buffer.data(), std::min<std::size_t>(capacity, size / 2 + 1));
        return true;
    }

private:
    // A key that did not open gives an empty list, the same as a key without entries.
    std::vector<std::u16string> names(bool keys) const {
        std::vector<std::u16string> out;
        for (DWORD i = 0; ok_; ++i) {
            char16_t name[256];
            // Set afresh for each entry, because the call overwrites it with the length of the
            // name found.
            DWORD length = 256;
            const LONG r = keys ? RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr)
                                : RegEnumValueW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r == ERROR_SUCCESS) out.emplace_back(name, length);
        }
        return out;
    }
    HKEY key_ = nullptr;
    bool ok_ = false;
};

// Forms a single digit, so it holds for ports 0 to 9 only: 3 gives "3", but 10 would give ":".
std::u16string portKey(DWORD port) { return std::u16string(kAdcPortsKey) + u"\\" + std::u16string(1, char16_t(u'0' + port)); }

}  // namespace

bool SameDeviceName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Stops at the first zero and never counts the last cell, which is kept for a terminator: a
// capacity of 32 yields at most 31 characters, and a capacity of 0 or 1 an empty string.
std::u16string FixedField(const char16_t* field, std::size_t capacity) {
    std::size_t n = 0;
    while (capacity > 0 && n + 1 < capacity && field[n] != 0) ++n;
    return std::u16string(field, n);
}

// Tries each device key by its own name and then by its aliases, so the first matching key in
// registry order wins. On failure neither output is written.
DWORD LookupDevice(std::u16string_view name, std::u16string* deviceKey, DWORD* type) {
    const Key devices(kAdcDevicesKey);
    // An empty name would otherwise equal the unnamed default value of a Names key.
    if (!name.empty())
        for (const std::u16string& key : devices.subkeys()) {
            bool match = SameDeviceName(key, name);
            if (!match) {
                const Key names(std::u16string(kAdcDevicesKey) + u"\\" + key + u"\\Names");
                for (const std::u16string& alias : names.values())
                    if (SameDeviceName(alias, name)) {
                        match = true;
                        break;
                    }
            }
            // A key too long to fit kDeviceNameChars with its terminator is passed over, and the
            // search goes on.
            if (match && key.size() < kDeviceNameChars) {
                *deviceKey = key;
                *type = ReadDeviceDword(key, u"Enum", 0);
                return 0;
            }
        }
    TVRLogString(kInfo, "Invalid device name %ls", std::u16string(name).c_str());
    return LB_E_INVALID_DEVICE;
}

std::vector<PortConfig> ReadPorts() {
    std::vector<PortConfig> out;
    const Key ports(kAdcPortsKey);
    for (const std::u16string& name : ports.subkeys()) {
        if (name.size() != 1 || name[0] < u'1' || name[0] > u'5') {
            TVRLogString(kWarning, "ignoring port %ls\n", name.c_str());
            continue;
        }
        PortConfig c;
        c.port = static_cast<DWORD>(name[0] - u'0');
        const Key port(portKey(c.port));
        // A missing State counts as enabled. A State of PORT_NONE stands, whatever BootState says;
        // in other cases BootState, when present, replaces it.
        DWORD state = PORT_ENABLED, boot = 0;
        port.dword(u"State", &state);
        if (state != PORT_NONE && port.dword(u"BootState", &boot)) state = boot;
        c.startState = state;
        port.text(u"CurrentDevice", kDeviceNameChars, &c.currentDevice);
        out.push_back(c);
    }
    return out;
}

// Under the port's Devices key the value name is the device key and the value's text is the
// communication port.
bool ReadPortDevice(DWORD port, std::u16string_view deviceKey, std::u16string* comm) {
    const Key devices(portKey(port) + u"\\Devices");
    return devices.text(std::u16string(deviceKey).c_str(), kDeviceNameChars, comm);
}

// The optional found flag tells a stored value that equals the fallback from a missing one.
DWORD ReadDeviceDword(std::u16string_view deviceKey, const char16_t* name, DWORD fallback, bool* found) {
    const Key key(std::u16string(kAdcDevicesKey) + u"\\" + std::u16string(deviceKey));
    DWORD v = fallback;
    const bool there = key.dword(name, &v);
    if (found != nullptr) *found = there;
    return there ? v : fallback;
}

bool ReadDeviceString(std::u16string_view deviceKey, const char16_t* name, std::size_t capacity, std::u16string* text) {
    const Key key(std::u16string(kAdcDevicesKey) + u"\\" + std::u16string(deviceKey));
    return key.text(name, capacity, text);
}

bool DeviceKeyExists(std::u16string_view deviceKey) {
    return Key(std::u16string(kAdcDevicesKey) + u"\\" + std::u16string(deviceKey)).ok();
}

// Splits the multi-string into entries of the form name, optional "@port", optional ";D".
// "Imager@2;d" gives name "Imager", port 2 and disabled set, while text keeps the entry as
// written.
std::vector<InitEntry> ParseInitSequence(const char16_t* data, std::size_t bytes) {
    std::vector<InitEntry> out;
    // Halving also drops an odd last byte, which cannot form a character.
    std::size_t chars = std::min<std::size_t>(bytes, kInitSequenceBytes) / 2;
    bool cut = bytes > kInitSequenceBytes;
    // Only whole entries count: drop what follows the last terminator.
    std::size_t whole = chars;
    while (whole > 0 && data[whole - 1] != 0) --whole;
    if (whole != chars) cut = true;
    if (cut)
        TVRLogString(kWarning, "InitSequence of %d bytes read up to its last whole entry (%d bytes)\n",
                     static_cast<int>(bytes), static_cast<int>(whole * 2));
    for (std::size_t at = 0; at < whole;) {
        std::size_t end = at;
        while (end < whole && data[end] != 0) ++end;
        if (end == at) break;  // the empty string ends the list
        InitEntry e;
        e.text.assign(data + at, end - at);
        std::u16string body = e.text;
        if (body.size() >= 2 && (body.substr(body.size() - 2) == u";D" || body.substr(body.size() - 2) == u";d")) {
            e.disabled = true;
            body.resize(body.size() - 2);
        }
        const std::size_t atSign = body.find(u'@');
        // Without an "@" the position is npos, so the whole body becomes the name and the port
        // keeps its initial value.
        e.name = body.substr(0, atSign);
        if (atSign != std::u16string::npos) {
            DWORD port = 0;
            // An "@" with nothing after it counts as a bad port.
            bool digits = atSign + 1 < body.size();
            for (std::size_t i = atSign + 1; i < body.size(); ++i) {
                // Testing the port before the next digit is added rules out overflow: 1000 may
                // still grow to 10009, but another digit after that is refused.
                if (body[i] < u'0' || body[i] > u'9' || port > 1000) {
                    digits = false;
                    break;
                }
                port = port * 10 + (body[i] - u'0');
            }
            e.port = digits ? port : 0xFFFFFFFF;  // a bad port is refused by the device list
        }
        out.push_back(std::move(e));
        at = end + 1;
    }
    return out;
}

std::vector<InitEntry> ReadInitSequence() {
    const Key key(kBrokerKey);
    std::vector<char16_t> buffer(4096, 0);
    // Holds 8192 bytes; a longer value makes the query fail and gives an empty list. On success
    // size is the stored byte count, which the parser needs.
    DWORD type = 0, size = static_cast<DWORD>(buffer.size() * 2);
    if (!key.ok() || RegQueryValueExW(key.get(), u"InitSequence", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                      &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_MULTI_SZ) {
        TVRLogString(kWarning, "InitSequence is not a multi-string (type %d)\n", static_cast<int>(type));
        return {};
    }
    return ParseInitSequence(buffer.data(), size);
}

bool ReadPortText(DWORD port, const char16_t* name, std::size_t capacity, std::u16string* text) {
    return Key(portKey(port)).text(name, capacity, text);
}

bool ReadGroupMembers(std::u16string_view group, std::vector<std::u16string>* members) {
    // A backslash would turn the name into a path to a deeper key.
    if (group.empty() || group.find(u'\\') != std::u16string_view::npos) return false;
    const Key key(std::u16string(kAdcDeviceGroupsKey) + u"\\" + std::u16string(group));
    if (!key.ok()) return false;
    *members = key.values();
    return true;
}

// Returns false when the Names key cannot be opened; a key without values gives true and an empty
// list.
bool ReadDeviceAliases(std::u16string_view deviceKey, std::vector<std::u16string>* aliases) {
    if (deviceKey.empty() || deviceKey.find(u'\\') != std::u16string_view::npos) return false;
    const Key key(std::u16string(kAdcDevicesKey) + u"\\" + std::u16string(deviceKey) + u"\\Names");
    if (!key.ok()) return false;
    *aliases = key.values();
    return true;
}

// Writes only when the port key already exists, and reports no failure to the caller.
void WritePortState(DWORD port, DWORD state) {
    const Key key(portKey(port));
    if (key.ok()) RegSetValueExW(key.get(), u"State", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), 4);
}

void WritePortText(DWORD port, const char16_t* name, std::u16string_view text) {
    const Key key(portKey(port));
    // The copy supplies the terminator a view may lack, and the size written includes it: "AB" is
    // stored as 6 bytes.
    const std::u16string t(text);
    if (key.ok())
        RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                       static_cast<DWORD>((t.size() + 1) * 2));
}

// Creates the broker key when it is missing, unlike the port writers. A failed open and a failed
// write return the same code.
DWORD WriteBrokerDword(const char16_t* name, DWORD value) {
    const Key key(kBrokerKey, true);
    if (!key.ok()) return 0xC1600140;
    return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS
               ? 0
               : 0xC1600140;
}

DWORD WriteBrokerBinary(const char16_t* name, const void* data, DWORD size) {
    const Key key(kBrokerKey, true);
    if (!key.ok()) return 0xC1600140;
    return RegSetValueExW(key.get(), name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS
               ? 0
               : 0xC1600140;
}
