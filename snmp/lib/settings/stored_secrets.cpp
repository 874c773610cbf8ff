/*
 * Reads, writes and re-keys the SNMP secrets kept in the registry, and keeps the per-device key
 * that encrypts them in a file below the device root. OpenSecretStore decides from the registry
 * which key is in force, and its result tells ReadStoredSecret whether to take the live values or
 * the copy made by a move. MoveStoredSecrets changes the values from the legacy key to the
 * device's key, in an order that lets an interrupted move be run again. The registry is the shared
 * state: the copy, the form value and the secrets must change in that order.
 */
#include "tvr_SnmpStoredSecrets.h"

#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvr::snmp {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyDir[] = "secrets";
constexpr char kKeyFile[] = "snmp-storage-key";
// The file: the key as lower-case hexadecimal and a line end.
constexpr std::size_t kKeyFileSize = 2 * kStorageKeyBytes + 1;

// LEGACYSECRETS: for each value present, a tag (its place in kSecretNames
// plus one), a 16-bit little-endian length and the bytes as they were.
constexpr const char16_t* kSecretNames[] = {kReadCommunityName, kWriteCommunityName, kPacketKeyName};
// Larger values are not the agent's (it reads at most 258 bytes).
constexpr std::size_t kMaxStored = 1024;

// Owns one registry handle for its scope. A failed open leaves the handle null, and bytes() then
// answers as if the value were absent, so a caller that must tell the two apart has to look at
// error().
class OpenKey {
public:
    OpenKey(const char16_t* path, bool create) {
        if (create) {
            DWORD disposition = 0;
            error_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &h_, &disposition);
        } else {
            error_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &h_);
        }
        if (error_ != ERROR_SUCCESS) h_ = nullptr;
    }
    ~OpenKey() {
        if (h_ != nullptr) RegCloseKey(h_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return h_; }
    LONG error() const { return error_; }

    // Asks for the size first, then reads at most kMaxStored bytes. A longer value comes back cut
    // to that length, not refused; nullopt means absent or unreadable, while a present but empty
    // value gives an empty vector.
    std::optional<std::vector<std::uint8_t>> bytes(std::u16string_view name, DWORD* type = nullptr) const {
        if (h_ == nullptr) return std::nullopt;
        const std::u16string n(name);
        DWORD t = 0, size = 0;
        if (RegQueryValueExW(h_, n.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        std::vector<std::uint8_t> data(std::min<std::size_t>(size, kMaxStored));
        DWORD got = static_cast<DWORD>(data.size());
        const LONG r = RegQueryValueExW(h_, n.c_str(), nullptr, &t, data.empty() ? nullptr : data.data(), &got);
        // ERROR_MORE_DATA is expected when the value exceeds the limit or grew between the two
        // queries. The reported size may then be larger than the buffer, hence the clamp in the
        // resize below.
        if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return std::nullopt;
        data.resize(std::min<std::size_t>(got, data.size()));
        if (type != nullptr) *type = t;
        return data;
    }

private:
    HKEY h_ = nullptr;
    LONG error_ = ERROR_SUCCESS;
};

std::string keyProblem(const char* what) { return StorageKeyPath().string() + ": " + what; }

// Accepts only the exact form MakeStorageKey writes: the full length, lower-case digits, a closing
// line feed. Each pair gives one byte, high digit first: "a7" becomes 10 * 16 + 7 = 167.
std::optional<std::vector<std::uint8_t>> parseKeyFile(std::string_view text) {
    if (text.size() != kKeyFileSize || text.back() != '\n') return std::nullopt;
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < 2 * kStorageKeyBytes; i += 2) {
        int v = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        key.push_back(static_cast<std::uint8_t>(v));
    }
    return key;
}

// Splits the copy into its three slots; present tells an absent value from an empty one. For
// example 02 03 00 followed by three bytes fills slot 1 with those bytes. An empty blob parses,
// with nothing present.
std::optional<std::vector<std::vector<std::uint8_t>>> parseLegacy(std::span<const std::uint8_t> blob,
                                                                  std::array<bool, 3>& present) {
    std::vector<std::vector<std::uint8_t>> values(3);
    present = {};
    std::size_t i = 0;
    while (i < blob.size()) {
        if (blob.size() - i < 3) return std::nullopt;
        const unsigned tag = blob[i];
        const std::size_t length = blob[i + 1] | (static_cast<std::size_t>(blob[i + 2]) << 8);
        i += 3;
        // One bad record rejects the whole copy: a tag outside 1 to 3, a repeated tag or a length
        // past the end. The range test has to come first, since present is indexed with tag - 1.
        if (tag < 1 || tag > 3 || present[tag - 1] || blob.size() - i < length) return std::nullopt;
        values[tag - 1].assign(blob.begin() + static_cast<std::ptrdiff_t>(i),
                               blob.begin() + static_cast<std::ptrdiff_t>(i + length));
        present[tag - 1] = true;
        i += length;
    }
    return values;
}

// Registry value names ignore case, so the lookup does too, for ASCII letters. Returns the slot in
// kSecretNames, or -1 for a name that a move does not cover.
int nameIndex(std::u16string_view name) {
    for (int i = 0; i < 3; ++i) {
        const std::u16string_view n = kSecretNames[i];
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char16_t a, char16_t b) {
                auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
                return lower(a) == lower(b);
            }))
            return i;
    }
    return -1;
}

// A stored value moved from one key to another: a well-formed community
// keeps its length byte; anything the readers cannot decode stays as it is.
std::vector<std::uint8_t> rekey(int index, std::vector<std::uint8_t> stored, std::span<const std::uint8_t> from,
                                std::span<const std::uint8_t> to) {
    // The packet key has no length byte, so all its bytes go through the cipher: once with the old
    // key to undo it, once with the new one.
    if (index == 2) return StorageCipher(StorageCipher(stored, from), to);
    if (const auto plain = DecodeStoredCommunity(stored, from)) return EncodeStoredCommunity(*plain, to);
    return stored;
}

}  // namespace

fs::path StorageKeyPath() { return tvr::plat::deviceRoot() / kKeyDir / kKeyFile; }

// Missing and Damaged must stay apart: MakeStorageKey creates a key only for Missing, so a file
// that exists but cannot be used is reported and not replaced.
StorageKey LoadStorageKey() {
    StorageKey out;
    const std::string& refused = tvr::plat::deviceRootProblem();
    if (!refused.empty()) {
        out.state = StorageKey::State::Damaged;
        out.problem = refused;
        return out;
    }
    tvr::plat::UniqueFd fd(tvr::plat::openBeneathRoot(fs::path(kKeyDir) / kKeyFile, O_RDONLY));
    if (!fd) {
        // errno is taken before anything else can change it. A missing directory gives ENOENT as
        // well and so also counts as Missing.
        const int error = errno;
        out.state = error == ENOENT ? StorageKey::State::Missing : StorageKey::State::Damaged;
        out.problem = keyProblem(error == ENOENT ? "missing" : std::strerror(error));
        return out;
    }
    struct stat st {};
    // One byte more than a valid file, so that a file that is too long reads as too long and
    // parseKeyFile refuses it.
    char text[kKeyFileSize + 1] = {};
    ssize_t n = -1;
    // When the file is not a regular one, n stays -1 and the result is Damaged, as for a failed
    // read.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd.get(), text, sizeof text);
    const auto key = n >= 0 ? parseKeyFile(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
    if (!key) {
        out.state = StorageKey::State::Damaged;
        out.problem = keyProblem("damaged (not one line of 10 hexadecimal digits)");
        return out;
    }
    out.state = StorageKey::State::Present;
    out.bytes = *key;
    return out;
}

// Returns the existing key when there is one, so it may be called repeatedly. Failures come back
// as Damaged with the reason in problem.
StorageKey MakeStorageKey() {
    StorageKey current = LoadStorageKey();
    if (current.state != StorageKey::State::Missing) return current;
    std::uint8_t key[kStorageKeyBytes];
    if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        current.state = StorageKey::State::Damaged;
        current.problem = keyProblem("no random bytes to make it from");
        return current;
    }
    char text[kKeyFileSize + 1];
    // Each call writes two digits and a terminating zero, which the next pair overwrites; the last
    // zero falls where the line feed goes.
    for (std::size_t i = 0; i < kStorageKeyBytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", key[i]);
    text[kKeyFileSize - 1] = '\n';
    // Written whole under a name of its own, then linked into place: a
    // reader sees no key or the whole key, and of two programs making one
    // at once the first link wins.
    int error = 0;
    bool linked = false;
    if (tvr::plat::createDirectoriesBeneathRoot(kKeyDir)) {
        tvr::plat::UniqueFd dir(tvr::plat::openBeneathRoot(kKeyDir, O_RDONLY | O_DIRECTORY));
        // The process id keeps two programs off each other's temporary file. A leftover of the
        // same name is removed first, because O_EXCL would fail on it.
        const std::string temp = std::string(kKeyFile) + ".new." + std::to_string(::getpid());
        if (dir) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            tvr::plat::UniqueFd fd(
                ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            // The data is synced before the link, so the final name does not appear ahead of its
            // contents. EEXIST counts as success: another program's key is already in place.
            if (fd && ::write(fd.get(), text, kKeyFileSize) == static_cast<ssize_t>(kKeyFileSize) &&
                ::fsync(fd.get()) == 0)
                linked = ::linkat(dir.get(), temp.c_str(), dir.get(), kKeyFile, 0) == 0 || errno == EEXIST;
            // Saved here because the unlink that follows may overwrite errno.
            error = errno;
            ::unlinkat(dir.get(), temp.c_str(), 0);
            // Syncing the directory makes the new name itself durable.
            if (linked) ::fsync(dir.get());
        } else {
            error = errno;
        }
    } else {
        error = errno;
    }
    if (!linked) {
        current.state = StorageKey::State::Damaged;
        current.problem = keyProblem(std::strerror(error));
        return current;
    }
    // Read back instead of returning the bytes made above, since the file may hold the key of the
    // program that linked first.
    return LoadStorageKey();
}

std::span<const std::uint8_t> LegacyStorageKey() {
    const std::string_view k = tvr::snmp::settings::kCommunityStorageKey;
    return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()};
}

// Serves for both directions: the encoder and the decoder call it alike with the same key. The
// registers are set anew on each call, so a result depends only on the bytes and the key, not on
// earlier calls.
std::vector<std::uint8_t> StorageCipher(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (out.empty()) return out;
    auto registers = tvr_CompressEncrypt::LFSRsetKey(key.data(), static_cast<int>(key.size()));
    tvr_CompressEncrypt::LFSRtransformBlock(registers, out.data(), static_cast<int>(out.size()));
    return out;
}

// Unusable comes with a problem text and no key. A security key that cannot be opened reads like
// one without values and gives Legacy.
SecretStore OpenSecretStore() {
    SecretStore store;
    const OpenKey security(kSecurityKeyPath, false);
    // The copy is tested before the form because a move writes the form while the values are still
    // under the old key. As long as the copy exists, its contents count, and they are under the
    // legacy key.
    if (security.bytes(kLegacySecretsName)) {
        store.state = SecretStore::State::Moving;
    } else {
        DWORD type = 0;
        const auto form = security.bytes(kStorageFormName, &type);
        // Compared as a little-endian DWORD, type and size included. An absent form means Legacy,
        // but any other form is refused, not guessed at.
        const bool deviceKey = form && type == REG_DWORD && form->size() == 4 &&
                               (*form)[0] == kStorageFormDeviceKey && (*form)[1] == 0 && (*form)[2] == 0 &&
                               (*form)[3] == 0;
        if (form && !deviceKey) {
            store.state = SecretStore::State::Unusable;
            store.problem = "STORAGEFORM under SNMP\\SECURITY is not 2";
            return store;
        }
        store.state = deviceKey ? SecretStore::State::DeviceKey : SecretStore::State::Legacy;
    }
    if (store.state != SecretStore::State::DeviceKey) {
        const auto legacy = LegacyStorageKey();
        store.key.assign(legacy.begin(), legacy.end());
        return store;
    }
    StorageKey key = LoadStorageKey();
    if (key.state != StorageKey::State::Present) {
        store.state = SecretStore::State::Unusable;
        store.problem = "the device's SNMP storage key " + key.problem;
        return store;
    }
    store.key = std::move(key.bytes);
    return store;
}

std::optional<std::vector<std::uint8_t>> ReadStoredSecret(const SecretStore& store, std::u16string_view name) {
    const OpenKey security(kSecurityKeyPath, false);
    if (store.state != SecretStore::State::Moving) return security.bytes(name);
    const int index = nameIndex(name);
    const auto blob = security.bytes(kLegacySecretsName);
    // Names outside the three are not in the copy, so they are read directly even during a move.
    if (index < 0 || !blob) return security.bytes(name);
    std::array<bool, 3> present{};
    auto values = parseLegacy(*blob, present);
    // A copy that cannot be read: the values themselves, which the move
    // has not touched when the copy was not written whole.
    if (!values) return security.bytes(name);
    // A readable copy is complete, so a value not in it did not exist when the move began.
    if (!present[static_cast<std::size_t>(index)]) return std::nullopt;
    return std::move((*values)[static_cast<std::size_t>(index)]);
}

std::optional<std::string> DecodeStoredCommunity(std::span<const std::uint8_t> stored,
                                                 std::span<const std::uint8_t> key) {
    // The first byte is the length in clear and must match the rest: a six-character community is
    // stored as 7 bytes starting with 6. A lone zero byte decodes to the empty community.
    if (stored.empty() || stored[0] != stored.size() - 1) return std::nullopt;
    const auto plain = StorageCipher(stored.subspan(1), key);
    return std::string(plain.begin(), plain.end());
}

std::vector<std::uint8_t> EncodeStoredCommunity(std::string_view community, std::span<const std::uint8_t> key) {
    // The length has to fit the single leading byte, so longer text is cut at 255.
    if (community.size() > 255) community = community.substr(0, 255);
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(community.size()));
    const auto enc = StorageCipher({reinterpret_cast<const std::uint8_t*>(community.data()), community.size()}, key);
    out.insert(out.end(), enc.begin(), enc.end());
    return out;
}

// Call it only while the store is Legacy or Moving: after a finished move there is no copy, and
// the values would be decoded with the wrong key. The key passed must be the one LoadStorageKey
// returns, as readers use that afterwards. On false, error holds the code of the step that failed,
// and a later call resumes.
bool MoveStoredSecrets(std::span<const std::uint8_t> key, LONG* error) {
    LONG ignored = 0;
    LONG& failure = error != nullptr ? *error : ignored;
    const OpenKey security(kSecurityKeyPath, true);
    if (security.get() == nullptr) {
        failure = security.error();
        return false;
    }
    auto set = [&](std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) {
        const std::u16string n(name);
        failure = RegSetValueExW(security.get(), n.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                 static_cast<DWORD>(data.size()));
        return failure == ERROR_SUCCESS;
    };
    // 1. The values as they stand, copied once into one value; an earlier
    //    move's copy is kept, as the values may be half moved since.
    std::vector<std::optional<std::vector<std::uint8_t>>> values(3);
    std::array<bool, 3> present{};
    std::optional<std::vector<std::vector<std::uint8_t>>> copied;
    // Resuming starts from the copy, not from the live values, so a value already moved is not
    // re-keyed twice.
    if (const auto blob = security.bytes(kLegacySecretsName)) copied = parseLegacy(*blob, present);
    if (copied) {
        for (std::size_t i = 0; i < 3; ++i)
            if (present[i]) values[i] = std::move((*copied)[i]);
    } else {
        std::vector<std::uint8_t> blob;
        for (std::size_t i = 0; i < 3; ++i) {
            values[i] = security.bytes(kSecretNames[i]);
            if (!values[i]) continue;
            blob.push_back(static_cast<std::uint8_t>(i + 1));
            // Low byte first, as parseLegacy reads it: 258 bytes are written as 02 01. bytes()
            // returns at most kMaxStored, so 16 bits suffice.
            blob.push_back(static_cast<std::uint8_t>(values[i]->size()));
            blob.push_back(static_cast<std::uint8_t>(values[i]->size() >> 8));
            blob.insert(blob.end(), values[i]->begin(), values[i]->end());
        }
        // Nothing else has been changed yet, so a failure here leaves the old values in force.
        // With no values there is nothing to protect, and no copy is written.
        if (!blob.empty() && !set(kLegacySecretsName, REG_BINARY, blob)) return false;
    }
    // 2. The form, then each value under the device's key.
    const std::uint8_t form[4] = {static_cast<std::uint8_t>(kStorageFormDeviceKey), 0, 0, 0};
    if (!set(kStorageFormName, REG_DWORD, form)) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!values[i]) continue;
        if (!set(kSecretNames[i], REG_BINARY, rekey(static_cast<int>(i), *values[i], LegacyStorageKey(), key)))
            return false;
    }
    // 3. The copy goes last: from here on the values themselves count.
    failure = RegDeleteValueW(security.get(), kLegacySecretsName);
    // No copy was written when there were no secrets, so its absence is not an error.
    if (failure == ERROR_FILE_NOT_FOUND) failure = ERROR_SUCCESS;
    return failure == ERROR_SUCCESS;
}

}  // namespace tvr::snmp
