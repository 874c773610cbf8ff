// Loading, writing and checking the master agent's settings.
#include "snmphub_config.h"

#include "TVREventLog.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"
#include "tvr_SnmpStoredSecrets.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace snmpmstr {
namespace {

// Keeps the SNMP settings in memory and moves them between the registry and one shared settings
// object, then answers whether a request may be served. The load functions read registry values
// through a small key wrapper and the write functions put them back, with secrets encoded under a
// storage key held in function-local statics. LoadSecurityStructure has to run before stored
// secrets are decoded or written, because it selects that key and records whether the store can be
// used. ValidateCommunity is where the loaded settings meet a request: it applies the encryption
// and source rules first, then the community name and its optional context.
constexpr char16_t kSystemKey[] = u"SOFTWARE\\Travenor\\SNMP\\SYSTEM";
constexpr char16_t kSecurityKey[] = u"SOFTWARE\\Travenor\\SNMP\\SECURITY";
constexpr char16_t kTrapsKey[] = u"SOFTWARE\\Travenor\\SNMP\\TRAPS";

// Widens byte by byte without any code page conversion, so it suits only ASCII text such as the
// numbered entry names built in this file.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One open registry key, closed with the object.
class Key {
public:
    Key() = default;
    ~Key() { close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Closes whatever was open before, so one object can be reused. The path is copied because a
    // string_view need not end in the zero that the registry call expects.
    bool open(HKEY root, std::u16string_view path) {
        close();
        const std::u16string p(path);
        return RegOpenKeyExW(root, p.c_str(), 0, 0, &h_) == ERROR_SUCCESS;
    }
    // Opens the key if it already exists and makes it otherwise, so writers can call it without
    // checking first.
    bool create(HKEY root, std::u16string_view path) {
        close();
        const std::u16string p(path);
        DWORD disposition = 0;
        return RegCreateKeyExW(root, p.c_str(), 0, nullptr, 0, 0, nullptr, &h_, &disposition) == ERROR_SUCCESS;
    }
    void close() {
        if (h_ != nullptr) RegCloseKey(h_);
        h_ = nullptr;
    }
    HKEY handle() const { return h_; }

    // The whole value with its type; nullopt when it cannot be read.
    std::optional<std::vector<std::uint8_t>> bytes(std::u16string_view name, DWORD* type = nullptr) const {
        // A key that never opened reads like a missing value, so callers need only one test.
        if (h_ == nullptr) return std::nullopt;
        const std::u16string n(name);
        DWORD t = 0, size = 0;
        // The first call asks only for the size and the second fetches the data. A value that grew
        // in between makes the second call fail, and the result is nullopt rather than a truncated
        // value.
        if (RegQueryValueExW(h_, n.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        std::vector<std::uint8_t> data(size);
        if (RegQueryValueExW(h_, n.c_str(), nullptr, &t, data.empty() ? nullptr : data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The value may have shrunk between the two calls, so the buffer is trimmed to the size
        // the second call reported and never enlarged.
        data.resize(std::min<std::size_t>(size, data.size()));
        if (type != nullptr) *type = t;
        return data;
    }
    std::optional<DWORD> dword(std::u16string_view name) const {
        DWORD type = 0;
        const auto data = bytes(name, &type);
        if (!data) return std::nullopt;
        // Both the type and the length are checked, so the four-byte copy below cannot read past
        // the data.
        if (type != REG_DWORD || data->size() != 4) {
            TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::settings - value %ls is not a DWORD, ignored\n",
                         std::u16string(name).c_str());
            return std::nullopt;
        }
        DWORD v;
        std::memcpy(&v, data->data(), 4);
        return v;
    }
    // A text value up to its first zero: UTF-16 as the platform keeps
    // strings, converted to the device's single-byte code page.
    std::optional<std::string> text(std::u16string_view name, std::size_t max) const {
        DWORD type = 0;
        const auto data = bytes(name, &type);
        if (!data) return std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::settings - value %ls is not a string, ignored\n",
                         std::u16string(name).c_str());
            return std::nullopt;
        }
        std::string out;
        // The length decides the encoding: an even number of bytes is read as UTF-16, an odd
        // number cannot be and is taken as single-byte text.
        const bool utf16 = data->size() % 2 == 0;
        if (utf16) {
            std::u16string w;
            for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
                // The low byte comes first: the bytes 41 00 give 0x0041, the letter A.
                const char16_t c = static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8));
                if (c == 0) break;
                w.push_back(c);
            }
            out = tvr::str::toCp1252(w);
        } else {
            for (std::uint8_t b : *data) {
                if (b == 0) break;
                out.push_back(static_cast<char>(b));
            }
        }
        // The limit applies to the converted text, so max counts single-byte characters and not
        // the bytes stored in the registry.
        if (out.size() > max) {
            TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::settings - value %ls cut to %d bytes\n",
                         std::u16string(name).c_str(), static_cast<int>(max));
            out.resize(max);
        }
        return out;
    }

    // Returns false without touching the registry when no key is open. Empty data is passed as a
    // null pointer with size 0, which stores an empty value.
    bool set(std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) const {
        const std::u16string n(name);
        return h_ != nullptr &&
               RegSetValueExW(h_, n.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                              static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    }
    bool setDword(std::u16string_view name, DWORD v) const {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        return set(name, REG_DWORD, b);
    }
    // Text under the string type: the platform keeps string values as
    // UTF-16, so each single-byte character (Windows-1252) becomes one
    // UTF-16 unit, with the terminating zero.
    bool setText(std::u16string_view name, std::string_view text) const {
        const std::u16string w = tvr::str::fromCp1252(text);
        std::vector<std::uint8_t> b;
        for (char16_t c : w) {
            b.push_back(static_cast<std::uint8_t>(c & 0xFF));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        b.push_back(0);
        b.push_back(0);
        return set(name, REG_SZ, b);
    }
    // The key must be open. False also means that the value does not exist, which
    // WriteSecurityStructure uses to end its clean-up loop.
    bool remove(std::u16string_view name) const {
        const std::u16string n(name);
        return RegDeleteValueW(h_, n.c_str()) == ERROR_SUCCESS;
    }

private:
    HKEY h_ = nullptr;
};

// Gives an empty string when the system call fails. The buffer is one byte longer than the size
// passed and its last byte is set to zero, so a name that fills it still ends properly.
std::string hostName() {
    char name[257] = {};
    if (::gethostname(name, 256) != 0) return {};
    name[256] = 0;
    std::string n(name);
    if (n.size() > kSystemTextMax) n.resize(kSystemTextMax);
    return n;
}

// The packet key is held twice, as plain bytes here and as a tvr_buffer below. SetPacketKey is the
// one place that changes them, which keeps the two equal.
std::vector<std::uint8_t>& packetKeyBytes() {
    static std::vector<std::uint8_t> key;
    return key;
}
tvr_buffer& packetKeyBuffer() {
    static tvr_buffer key;
    return key;
}
std::vector<std::uint8_t> legacyKey() {
    const auto legacy = tvr::snmp::LegacyStorageKey();
    return {legacy.begin(), legacy.end()};
}
// The key the stored secrets are under: the device's own once the security
// settings were loaded (the legacy key only before, in tests).
std::vector<std::uint8_t>& storeKey() {
    static std::vector<std::uint8_t> key = legacyKey();
    return key;
}
// False after a load that found the stored secrets unreadable: nothing of
// the security settings is written then.
bool& storeUsable() {
    static bool usable = true;
    return usable;
}

// Empty until SetContextLookup is called; while it is empty, ValidateCommunity turns down a
// community that carries a context.
std::function<bool(std::string_view)>& contextLookup() {
    static std::function<bool(std::string_view)> f;
    return f;
}
std::function<void()>& authFailureSender() {
    static std::function<void()> f;
    return f;
}

std::string cut(std::string text, std::size_t max, const char* what) {
    if (text.size() > max) {
        TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::settings - %s cut to %d bytes\n", what, static_cast<int>(max));
        text.resize(max);
    }
    return text;
}

// Separates two cases that must not be confused. A missing value yields the fallback, while a
// value that is present but undecodable yields an invalid community, so damage to the stored value
// never brings the default community back into force.
Community loadCommunity(const Key& key, std::u16string_view name, const char* what, Community fallback) {
    const auto data = key.bytes(name);
    if (!data) return fallback;
    const auto decoded = DecodeStoredCommunity(*data);
    if (!decoded) {
        TVRLogString(SNMPHUB_CONFIG_LOG,
                     "snmpmstr::LoadSecurityStructure - stored %s cannot be decoded; it accepts no request\n", what);
        return Community{{}, false};
    }
    return Community{cut(*decoded, kCommunityMax, what), true};
}

}  // namespace

Settings& settings() {
    static Settings s;
    return s;
}

// Returns everything to the defaults, including the static state outside the settings object: the
// packet key is emptied, the storage key goes back to the legacy one and the store counts as
// usable again.
void ResetSettings() {
    Settings& s = settings();
    s.system = SystemInfo{};
    s.security = SecurityStructure{};
    s.security.readCommunity.text = tvr::snmp::settings::kDefaultReadCommunity;
    s.security.writeCommunity.text = tvr::snmp::settings::kDefaultWriteCommunity;
    // The trap table has a lock of its own, so its replacement waits until no reader holds it.
    std::unique_lock lock(s.trapTableLock);
    s.traps = TrapSettings{};
    s.listenAddress = "0.0.0.0";
    s.listenPort = 161;
    SetPacketKey({});
    storeKey() = legacyKey();
    storeUsable() = true;
}

const std::vector<std::uint8_t>& PacketKey() { return packetKeyBytes(); }

const tvr_buffer& PacketKeyBuffer() { return packetKeyBuffer(); }

// Replaces both forms of the key together. With empty text the byte vector is cleared and the
// buffer is left just reset.
void SetPacketKey(std::string_view text) {
    packetKeyBytes().assign(text.begin(), text.end());
    tvr_buffer& key = packetKeyBuffer();
    key.reset();
    if (!text.empty()) key.write(reinterpret_cast<const BYTE*>(text.data()), 0, static_cast<int>(text.size()));
}

// The same call serves both directions: LoadSecurityStructure passes the stored packet key through
// it to get the text, and WriteSecurityStructure passes the text to get the stored form. Both must
// run under the same storeKey().
std::vector<std::uint8_t> StorageCipher(std::span<const std::uint8_t> bytes) {
    return tvr::snmp::StorageCipher(bytes, storeKey());
}

std::vector<std::uint8_t> EncodeStoredCommunity(std::string_view community) {
    return tvr::snmp::EncodeStoredCommunity(community, storeKey());
}

std::optional<std::string> DecodeStoredCommunity(std::span<const std::uint8_t> stored) {
    return tvr::snmp::DecodeStoredCommunity(stored, storeKey());
}

std::string AddressText(std::uint32_t address) {
    const auto* o = reinterpret_cast<const std::uint8_t*>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
    return text;
}

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
    if (text.size() < 7 || text.size() > 15) return std::nullopt;
    char buffer[16] = {};
    std::memcpy(buffer, text.data(), text.size());
    in_addr a{};
    if (::inet_pton(AF_INET, buffer, &a) != 1) return std::nullopt;
    return a.s_addr;
}

void CreateSnmpKeys() {
    for (const char16_t* k : {kSecurityKey, kSystemKey, kTrapsKey}) {
        Key key;
        if (!key.create(HKEY_LOCAL_MACHINE, k))
            TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::CreateSnmpKeys - cannot create %ls\n", k);
    }
}

// Returns 3 when the key cannot be opened, with the system texts at their defaults, and 0
// otherwise. The listen address and port are not reset here, so a missing value leaves them as
// they were.
int LoadSystemInfo() {
    Settings& s = settings();
    s.system = SystemInfo{};
    Key key;
    if (!key.open(HKEY_LOCAL_MACHINE, kSystemKey)) return 3;
    if (const auto t = key.dword(u"trace")) s.system.trace = *t == 1;
    if (auto v = key.text(u"sysContact", kSystemTextMax)) s.system.contact = *v;
    if (auto v = key.text(u"sysLocation", kSystemTextMax)) s.system.location = *v;
    if (auto v = key.text(u"sysDescription", kSystemTextMax)) s.system.descr = *v;
    // The host name stands in only when sysName cannot be read; a stored empty string counts as a
    // name.
    if (auto v = key.text(u"sysName", kSystemTextMax)) s.system.name = *v;
    else s.system.name = hostName();
    if (auto v = key.text(u"sysObjId", kSystemTextMax)) s.system.objectId = *v;
    if (auto v = key.text(u"ListenAddress", 15)) s.listenAddress = *v;
    if (auto v = key.dword(u"ListenPort")) {
        if (*v <= 65535) s.listenPort = *v;
        else TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::LoadSystemInfo - ListenPort %u is no port, 161 kept\n", *v);
    }
    return 0;
}

namespace {

// Reports to both the event log and stderr, and returns the code that callers pass straight on, so
// each failure path is a single return.
int storeUnusable(const std::string& problem) {
    TVRLogString(0xC1950000, "snmpmstr::LoadSecurityStructure - %s; the stored communities and packet key "
                             "cannot be read, nothing is changed\n", problem.c_str());
    std::fprintf(stderr, "SnmpHub: %s; the stored communities and packet key cannot be read (restore the key, or "
                         "delete the values under HKLM\\SOFTWARE\\Travenor\\SNMP\\SECURITY to start from the "
                         "defaults)\n", problem.c_str());
    return kStoreUnusable;
}

// The store under the device's own key, moved there first (and the key
// made) when its values are still under the legacy key.
int openDeviceKeyStore(tvr::snmp::SecretStore& store) {
    using State = tvr::snmp::SecretStore::State;
    // Three outcomes are possible: an unusable store is an error, a store already under the device
    // key is ready, and whatever remains still has to be moved by the steps below.
    store = tvr::snmp::OpenSecretStore();
    if (store.state == State::Unusable) return storeUnusable(store.problem);
    if (store.state == State::DeviceKey) return 0;
    const tvr::snmp::StorageKey key = tvr::snmp::MakeStorageKey();
    // The key has to be present before any value is moved, since values re-encoded under a key
    // that was not kept could not be read again.
    if (key.state != tvr::snmp::StorageKey::State::Present)
        return storeUnusable("the device's SNMP storage key " + key.problem);
    LONG error = 0;
    if (!tvr::snmp::MoveStoredSecrets(key.bytes, &error))
        return storeUnusable(tvr::str::formatNarrow(
            "moving them to the device's storage key failed (registry error %ld)", static_cast<long>(error)));
    // The store is opened a second time to confirm the move from what is now stored. This also
    // fills in the key that the caller takes over.
    store = tvr::snmp::OpenSecretStore();
    if (store.state != State::DeviceKey)
        return storeUnusable(store.problem.empty() ? "the move did not hold" : store.problem);
    TVRLogString(0x41950000, "snmpmstr::LoadSecurityStructure - the stored secrets are under the device's own "
                             "storage key\n");
    return 0;
}

}  // namespace

// Builds the new settings in a local structure and installs them at the end. If the store cannot
// be opened, both communities become invalid, so ValidateCommunity can match neither, and writing
// is blocked through storeUsable().
int LoadSecurityStructure() {
    Settings& s = settings();
    tvr::snmp::SecretStore store;
    if (const int r = openDeviceKeyStore(store); r != 0) {
        // Nothing is accepted or written under secrets that cannot be read.
        storeUsable() = false;
        s.security.readCommunity = Community{{}, false};
        s.security.writeCommunity = Community{{}, false};
        return r;
    }
    storeUsable() = true;
    // This must come before any community or the packet key is read, because the decoding
    // functions take the key from storeKey() and not from a parameter.
    storeKey() = store.key;
    SecurityStructure sec;
    sec.readCommunity.text = tvr::snmp::settings::kDefaultReadCommunity;
    sec.writeCommunity.text = tvr::snmp::settings::kDefaultWriteCommunity;
    Key key;
    if (key.open(HKEY_LOCAL_MACHINE, kSecurityKey)) {
        // Entries are numbered from 1 without gaps, and the first missing number ends the list.
        // With IpEntry1, IpEntry2 and IpEntry4 stored, the fourth is not read. A malformed entry
        // is only skipped and the loop goes on.
        for (int n = 1;; ++n) {
            const auto data = key.bytes(wide(tvr::str::formatNarrow("IpEntry%d", n)));
            if (!data) break;
            std::string text;
            // The stored text ends at its first zero, if it has one; the other bounds stop the
            // loop at the end of the data or after 258 characters.
            for (std::size_t i = 0; i < data->size() && i < 258 && (*data)[i] != 0; ++i)
                text.push_back(static_cast<char>((*data)[i]));
            const auto comma = text.find(',');
            if (comma == std::string::npos) {
                TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::LoadSecurityStructure - IpEntry%d has no mask, skipped\n", n);
                continue;
            }
            std::string maskText = text.substr(comma + 1);
            if (const auto c2 = maskText.find(','); c2 != std::string::npos) maskText.resize(c2);
            const auto address = ParseAddress(text.substr(0, comma));
            const auto mask = ParseAddress(maskText);
            if (!address || !mask) {
                TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::LoadSecurityStructure - IpEntry%d is no address, skipped\n", n);
                continue;
            }
            sec.sources.push_back({*address, *mask, 1});
        }
        sec.readCommunity = loadCommunity(key, u"READCOMMUNITYNAME", "read community", sec.readCommunity);
        sec.writeCommunity = loadCommunity(key, u"WRITECOMMUNITYNAME", "write community", sec.writeCommunity);
        if (const auto data = key.bytes(u"ENCRYPTIONKEY"); data && !data->empty()) {
            auto plain = StorageCipher(*data);
            std::string text(plain.begin(), plain.end());
            // The key is text, so it ends at the first zero byte in the deciphered data, and the
            // length limit is applied after that.
            if (const auto z = text.find('\0'); z != std::string::npos) text.resize(z);
            sec.packetKey = cut(text, kPacketKeyMax, "packet key");
        }
        if (const auto v = key.dword(u"READENCRYPTION")) sec.readEncryption = *v;
        if (const auto v = key.dword(u"WRITEENCRYPTION")) sec.writeEncryption = *v;
    }
    s.security = std::move(sec);
    // The packet key copies are refreshed from the installed settings, because PacketKey() and
    // PacketKeyBuffer() do not look at the settings object.
    SetPacketKey(s.security.packetKey);
    return 0;
}

// Reads the registry into a local table and takes the lock only for the final swap, so lock
// holders never see a half-filled table and do not wait for registry access. If the key cannot be
// opened, the table becomes the default one.
void LoadTrapDest() {
    Settings& s = settings();
    TrapSettings traps;
    Key key;
    if (key.open(HKEY_LOCAL_MACHINE, kTrapsKey)) {
        if (const auto v = key.dword(u"TrapThreshold")) traps.trapThreshold = *v;
        if (const auto v = key.dword(u"AuthenticationTrapStatus")) traps.authenticationTrapStatus = *v;
        for (int n = 1;; ++n) {
            Key entry;
            // Each destination is a subkey opened relative to the traps key. As with the source
            // entries, the first missing number ends the list.
            if (!entry.open(key.handle(), wide(tvr::str::formatNarrow("TrapEntry%d", n)))) break;
            const auto addressText = entry.text(u"IpAddress", 256);
            const auto address = addressText ? ParseAddress(*addressText) : std::nullopt;
            if (!address) {
                TVRLogString(SNMPHUB_CONFIG_LOG, "snmpmstr::LoadTrapDest - TrapEntry%d has no address, skipped\n", n);
                continue;
            }
            TrapEntry e;
            e.address = *address;
            if (const auto p = entry.dword(u"Port")) e.port = *p;
            if (auto c = entry.text(u"Community", 256)) e.community = cut(*c, kCommunityMax, "trap community");
            traps.destinations.push_back(std::move(e));
        }
    }
    std::unique_lock lock(s.trapTableLock);
    s.traps = std::move(traps);
}

void WriteSystemInfo() {
    const SystemInfo& sys = settings().system;
    Key key;
    if (!key.create(HKEY_LOCAL_MACHINE, kSystemKey)) return;
    // The && chain stops at the first value that fails to write, so later ones keep their old
    // contents. The trace flag, the object identifier and the listen settings are not written
    // here.
    key.setText(u"sysLocation", sys.location) && key.setText(u"sysName", sys.name) &&
        key.setText(u"sysDescription", sys.descr) && key.setText(u"sysContact", sys.contact);
}

// Values are overwritten in place and surplus source entries deleted
// afterwards, so a crash half-way never leaves the factory communities.
void WriteSecurityStructure() {
    const SecurityStructure& sec = settings().security;
    if (!storeUsable()) {
        TVRLogString(0xC1950000, "snmpmstr::WriteSecurityStructure - the stored secrets cannot be read; "
                                 "nothing written\n");
        return;
    }
    Key key;
    if (!key.create(HKEY_LOCAL_MACHINE, kSecurityKey)) return;
    // Brings the live key in line with the settings, so a changed packet key takes effect here
    // even if one of the registry writes below fails.
    SetPacketKey(sec.packetKey);
    int n = 1;
    for (const IpEntry& e : sec.sources) {
        const std::string text = AddressText(e.address) + "," + AddressText(e.mask);
        std::vector<std::uint8_t> b(text.begin(), text.end());
        b.push_back(0);
        // A failed write leaves the function before the surplus entries are deleted, so the old
        // entries from this number on stay in place.
        if (!key.set(wide(tvr::str::formatNarrow("IpEntry%d", n)), REG_BINARY, b)) return;
        ++n;
    }
    // Deletes upwards until a removal fails. With three entries stored and two now in use, 1 and 2
    // are overwritten, 3 is deleted, and the attempt on 4 fails and ends the loop.
    for (int m = n;; ++m) {
        if (!key.remove(wide(tvr::str::formatNarrow("IpEntry%d", m)))) break;
    }
    auto community = [&](const char16_t* name, const Community& c) {
        if (!c.valid) return true;  // the undecodable value stays as it is
        return key.set(name, REG_BINARY, EncodeStoredCommunity(c.text));
    };
    if (!community(u"READCOMMUNITYNAME", sec.readCommunity)) return;
    if (!community(u"WRITECOMMUNITYNAME", sec.writeCommunity)) return;
    if (!key.setDword(u"READENCRYPTION", sec.readEncryption)) return;
    if (!key.setDword(u"WRITEENCRYPTION", sec.writeEncryption)) return;
    key.set(u"ENCRYPTIONKEY", REG_BINARY,
            StorageCipher({reinterpret_cast<const std::uint8_t*>(sec.packetKey.data()), sec.packetKey.size()}));
}

void WriteTrapDest() {
    Settings& s = settings();
    Key key;
    if (!key.create(HKEY_LOCAL_MACHINE, kTrapsKey)) return;
    // A shared lock is enough because the table is only read; it keeps LoadTrapDest from swapping
    // the table while it is being written out.
    std::shared_lock lock(s.trapTableLock);
    // All numbered subkeys go first, so a shorter list leaves no old destinations behind. The loop
    // ends at the first number that cannot be deleted.
    for (int n = 1;; ++n) {
        const std::u16string name = wide(tvr::str::formatNarrow("TrapEntry%d", n));
        if (RegDeleteTreeW(key.handle(), name.c_str()) != ERROR_SUCCESS) break;
    }
    int n = 1;
    for (const TrapEntry& e : s.traps.destinations) {
        Key entry;
        if (!entry.create(key.handle(), wide(tvr::str::formatNarrow("TrapEntry%d", n++)))) break;
        entry.setText(u"IpAddress", AddressText(e.address));
        entry.setDword(u"Port", e.port);
        entry.setText(u"Community", e.community);
    }
    key.setDword(u"TrapThreshold", s.traps.trapThreshold);
    key.setDword(u"AuthenticationTrapStatus", s.traps.authenticationTrapStatus);
}

bool IsLoopback(std::uint32_t source) { return (ntohl(source) >> 24) == 127; }

// An undecodable write community is not the default one; it matches no request at all.
bool WriteCommunityIsDefault() {
    const Community& c = settings().security.writeCommunity;
    return c.valid && c.text == tvr::snmp::settings::kDefaultWriteCommunity;
}

// True only for a key that is set and differs from the built-in default key.
bool OwnPacketKey() {
    const std::string& key = settings().security.packetKey;
    return !key.empty() && key != tvr::snmp::settings::kCipherDefaultKey;
}

RequestOrigin& CurrentRequest() {
    static RequestOrigin origin;
    return origin;
}

// Returns 1 when the request may go on and 0 when it had to be enciphered and was not. It reads
// the request from CurrentRequest(), so the caller must set that first. Only the value 1 switches
// a rule on, and every type other than Set follows the read rule.
int CheckEncryptionRule(tvr::snmpengine::PduType type) {
    const SecurityStructure& sec = settings().security;
    if (CurrentRequest().enciphered) return 1;
    if (type == tvr::snmpengine::PduType::Set) return sec.writeEncryption == 1 ? 0 : 1;
    return sec.readEncryption == 1 ? 0 : 1;
}

int IsSourceAllowed(std::uint32_t source) {
    const auto& sources = settings().security.sources;
    if (sources.empty()) return 1;
    for (const IpEntry& e : sources) {
        if ((source & e.mask) == e.address) return 1;
    }
    return 0;
}

// Returns 0 when the request is allowed, 1 when the encryption or source rule refuses it, 2 for an
// unknown community or context, and 3 for a known community that may not be used for this
// operation. AccessOf maps these numbers to the engine's values.
int ValidateCommunity(tvr::snmpengine::PduType type, std::span<const std::uint8_t> community,
                      const RequestOrigin& origin) {
    using tvr::snmpengine::PduType;
    static const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const RequestOrigin saved = CurrentRequest();
    // The origin is installed only for the duration of CheckEncryptionRule, which reads it from
    // there. Both ways out of this part put the previous one back.
    CurrentRequest() = origin;
    int result = 0;
    if (origin.source != loopback && (CheckEncryptionRule(type) == 0 || IsSourceAllowed(origin.source) == 0)) {
        CurrentRequest() = saved;
        return 1;
    }
    CurrentRequest() = saved;
    const std::string_view all(reinterpret_cast<const char*>(community.data()), community.size());
    // The part before the first dot is the community and the rest names a context: "ops.east.1"
    // gives the name "ops" and the context "east.1". Without a dot the whole text is the name.
    const auto dot = all.find('.');
    const std::string_view name = all.substr(0, dot);
    const SecurityStructure& sec = settings().security;
    const bool isSet = type == PduType::Set;
    const bool writeMatch = sec.writeCommunity.valid && name == sec.writeCommunity.text;
    const bool readMatch = sec.readCommunity.valid && name == sec.readCommunity.text;
    // The built-in write community is known to everyone who has the
    // software: until an operator sets one of their own it writes only from
    // the device itself.
    if (isSet && writeMatch && WriteCommunityIsDefault() && !IsLoopback(origin.source)) {
        result = 3;
    } else if (writeMatch || (!isSet && readMatch)) {
        if (dot == std::string_view::npos) return 0;
        const std::string_view context = all.substr(dot + 1);
        // A context has to be non-empty and known to the installed lookup. "ops." and any context
        // without a lookup installed both end as 2, even though the community itself matched.
        result = !context.empty() && contextLookup() && contextLookup()(context) ? 0 : 2;
    } else {
        // A Set under the read community is a wrong use of a known name; anything else here is a
        // name that matched nothing usable.
        result = isSet && readMatch ? 3 : 2;
    }
    // The sender runs for results 2 and 3 alike, provided the status setting is 1 and a sender has
    // been installed.
    if (result != 0 && settings().traps.authenticationTrapStatus == 1 && authFailureSender()) authFailureSender()();
    return result;
}

tvr::snmpengine::Access AccessOf(int result) {
    using tvr::snmpengine::Access;
    switch (result) {
    case 0: return Access::Allowed;
    case 2: return Access::BadCommunityName;
    case 3: return Access::BadCommunityUse;
    // Takes in result 1 and any number not listed, so an unexpected value refuses the request.
    default: return Access::Refused;
    }
}

void SetContextLookup(std::function<bool(std::string_view)> lookup) { contextLookup() = std::move(lookup); }
void SetAuthFailureSender(std::function<void()> send) { authFailureSender() = std::move(send); }

}  // namespace snmpmstr
