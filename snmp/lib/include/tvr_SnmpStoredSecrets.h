// The SNMP secrets kept in the registry (SnmpClient): the read and write
// communities and the packet key under HKLM\SOFTWARE\Travenor\SNMP\SECURITY
// ("READCOMMUNITYNAME" and "WRITECOMMUNITYNAME": one length byte N, then
// N enciphered bytes; "ENCRYPTIONKEY": the enciphered key text alone),
// enciphered with the payload cipher under the device's storage key.
//
// The storage key is the device's own: 5 random bytes (the cipher's whole
// key) that the master agent makes at the device's first start and keeps in
// <root>/secrets/snmp-storage-key (mode 0600 in the private device root),
// so that only the device's own programs can read the stored secrets. A key
// built into the software would decode them for everyone who has it.
//
// Values stored before the device had a key of its own are under the
// build's legacy key (TVR_SNMP_COMMUNITY_STORAGE_KEY) until the master
// agent moves them at its next start. The move is safe against a crash at
// any point: it first copies the three values as they stand into one value
// "LEGACYSECRETS", which readers then take instead, writes "STORAGEFORM"
// (DWORD 2: the values are under the device's key) and the values under
// the device's key, and deletes "LEGACYSECRETS" last.
#pragma once

#include "SnmpClientApi.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::snmp {

inline constexpr char16_t kSecurityKeyPath[] = u"SOFTWARE\\Travenor\\SNMP\\SECURITY";
inline constexpr char16_t kReadCommunityName[] = u"READCOMMUNITYNAME";
inline constexpr char16_t kWriteCommunityName[] = u"WRITECOMMUNITYNAME";
inline constexpr char16_t kPacketKeyName[] = u"ENCRYPTIONKEY";
inline constexpr char16_t kStorageFormName[] = u"STORAGEFORM";
inline constexpr char16_t kLegacySecretsName[] = u"LEGACYSECRETS";
inline constexpr DWORD kStorageFormDeviceKey = 2;
inline constexpr std::size_t kStorageKeyBytes = 5;

// The device's storage key as its file holds it.
struct StorageKey {
    enum class State { Present, Missing, Damaged };
    State state = State::Missing;
    std::vector<std::uint8_t> bytes;  // kStorageKeyBytes when present
    std::string problem;              // Missing, Damaged: what is wrong, naming the file
};

TVR_SNMPCLIENT_API std::filesystem::path StorageKeyPath();
TVR_SNMPCLIENT_API StorageKey LoadStorageKey();
// The key, made first when the file is missing (the master agent's first
// start); a damaged file is never replaced.
TVR_SNMPCLIENT_API StorageKey MakeStorageKey();

// The build's key of values stored before the device had its own.
TVR_SNMPCLIENT_API std::span<const std::uint8_t> LegacyStorageKey();
// The bytes enciphered (or deciphered: the same transform) under `key`.
TVR_SNMPCLIENT_API std::vector<std::uint8_t> StorageCipher(std::span<const std::uint8_t> bytes,
                                                           std::span<const std::uint8_t> key);

// Where the stored secrets are to be read now, and under which key.
struct SecretStore {
    enum class State {
        Legacy,     // no STORAGEFORM: the values under the legacy key
        Moving,     // LEGACYSECRETS holds them, under the legacy key
        DeviceKey,  // the values under the device's key
        Unusable,   // under the device's key, which is missing or damaged
    };
    State state = State::Legacy;
    std::vector<std::uint8_t> key;
    std::string problem;  // Unusable: why
};

TVR_SNMPCLIENT_API SecretStore OpenSecretStore();
// One stored value's bytes as kept (still enciphered); nullopt when absent.
TVR_SNMPCLIENT_API std::optional<std::vector<std::uint8_t>> ReadStoredSecret(const SecretStore& store,
                                                                             std::u16string_view name);

// A community value's clear text: nullopt unless the length byte is the
// size less one.
TVR_SNMPCLIENT_API std::optional<std::string> DecodeStoredCommunity(std::span<const std::uint8_t> stored,
                                                                    std::span<const std::uint8_t> key);
TVR_SNMPCLIENT_API std::vector<std::uint8_t> EncodeStoredCommunity(std::string_view community,
                                                                   std::span<const std::uint8_t> key);

// Moves the values from the legacy key to the device's `key` (the master
// agent at start, with the store in Legacy or Moving); false with the
// registry's error when a step failed (the values then stay readable as
// they were, and the next start finishes the move).
TVR_SNMPCLIENT_API bool MoveStoredSecrets(std::span<const std::uint8_t> key, LONG* error = nullptr);

}  // namespace tvr::snmp
