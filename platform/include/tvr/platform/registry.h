// The device registry: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT, one store per device root kept by the platform server,
// so a value set by one process is what the next read of any other sees.
//
// Keys and value names match without regard to case; a key keeps the
// spelling it was created with. A leading (and a trailing or doubled)
// backslash in a key path is tolerated. RegDeleteKeyW removes the key with
// everything below it, as the device does.
//
// Bounds: key name components up to 255 characters, value names up to
// 16383, value data up to 128 KiB; more is ERROR_INVALID_PARAMETER.
// Errors are returned, not stored in the last error.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;

// Access rights are accepted and not enforced: the device gives every
// caller full access.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

// Type filters of RegGetValueW.
inline constexpr DWORD RRF_RT_REG_NONE = 0x01;
inline constexpr DWORD RRF_RT_REG_SZ = 0x02;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x04;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x08;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x20;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);

// lpData null: *lpcbData receives the size. A buffer too small gives
// ERROR_MORE_DATA with the needed size in *lpcbData. A null or empty name
// is the key's default value.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Like RegQueryValueExW on hKey\lpSubKey, accepting only the types in
// dwFlags (RRF_RT_*): another type gives ERROR_UNSUPPORTED_TYPE.
LONG RegGetValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, void* pvData,
                  LPDWORD pcbData);
// Types REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD (4 bytes) and
// REG_MULTI_SZ (whole UTF-16 units); anything else is ERROR_INVALID_PARAMETER.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes hKey\lpSubKey with all its subkeys.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes hKey\lpSubKey with all its subkeys; with no subkey, empties hKey
// (its subkeys and values) and keeps it.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys in order of their names (case-insensitive), values in order of
// creation. ERROR_NO_MORE_ITEMS past the last one.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Name lengths are in characters without the terminator, data in bytes.
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);
// Writes the whole registry to the device root's hive before returning.
LONG RegFlushKey(HKEY hKey);

namespace tvr::plat {

// Reads (RegOpenKeyExW, RegQueryValueExW, RegGetValueW) are answered from
// a cache in this process while the store is unchanged since the answer
// was given; a change by any process ends every earlier answer. On by
// default; off sends every read to the server (tests that inject server
// faults into reads turn it off). Switching empties it.
void setRegistryReadCache(bool enabled);

struct RegistryReadCacheStats {
    std::uint64_t hits = 0;    // reads answered from the cache
    std::uint64_t misses = 0;  // reads that could have been, sent to the server
};
RegistryReadCacheStats registryReadCacheStats();

// Has the server write an 8-byte 1 (eventfd style) to fd whenever hKey (or,
// with subtree, a key below it) changes as filter says
// (REG_NOTIFY_CHANGE_NAME: subkeys added or deleted; _LAST_SET: values set
// or deleted); deleting the watched key always signals. A one-shot
// registration ends after its first signal. The registration survives a
// restart of the server (it is re-made, and signalled once, since changes
// may have been missed). The caller keeps fd open until it unregisters; fd
// (an eventfd, or a pipe) is made non-blocking.
LONG registerRegistryNotification(HKEY hKey, bool subtree, DWORD filter, int fd, bool oneShot,
                                  std::uint32_t* registration);
LONG unregisterRegistryNotification(std::uint32_t registration);

// A change notifier on a key whose readiness is a descriptor: fd() becomes
// readable when a change is pending; wait() or reset() consume it.
class RegistryWatch {
public:
    // Null with *error set on failure (error may be null).
    static std::unique_ptr<RegistryWatch> create(HKEY hKey, bool subtree, DWORD filter, LONG* error = nullptr);
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    int fd() const { return fd_; }
    // True when a change was pending or arrives within timeoutMs
    // (INFINITE waits without end); consumes it.
    bool wait(DWORD timeoutMs);
    // Consumes a pending change without waiting; true if there was one.
    bool reset();

private:
    RegistryWatch(int fd, std::uint32_t registration) : fd_(fd), registration_(registration) {}
    int fd_;
    std::uint32_t registration_;
};

}  // namespace tvr::plat
