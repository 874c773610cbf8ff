// The registry key wrapper, the shared-memory helper and the exception
// filter that many components compile in. Failures are logged through the
// event log; CRegistry raises them as structured exceptions (the default) or
// keeps them in the object (SetThrowMode(false)).
#pragma once

#include "tvr/platform/guid.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/types.h"

// Codes of the wrapper (facility 0x12E).
inline constexpr DWORD CREG_E_VIEW = 0xC12E0001;
inline constexpr DWORD CREG_E_MAPPING = 0xC12E0002;
inline constexpr DWORD CREG_E_KEY_TOO_LARGE = 0xC12E0003;
inline constexpr DWORD CREG_E_KEY_NOT_CREATED = 0xC12E0004;
inline constexpr DWORD CREG_E_DEFAULT_NOT_SET = 0xC12E0005;
inline constexpr DWORD CREG_E_CLSID_CAPACITY = 0xC12E0006;
inline constexpr DWORD CREG_E_CLSID_CONVERSION = 0xC12E0007;
inline constexpr DWORD CREG_E_CREATE = 0xC12E000A;
inline constexpr DWORD CREG_E_SET = 0xC12E000B;
inline constexpr DWORD CREG_E_QUERY = 0xC12E000C;
inline constexpr DWORD CREG_E_TYPE = 0xC12E000D;
inline constexpr DWORD CREG_E_OPEN = 0xC12E000E;
inline constexpr DWORD CREG_E_ENUM = 0xC12E000F;
inline constexpr DWORD CREG_E_SUBKEY_COUNT = 0xC12E0033;
inline constexpr DWORD CREG_E_VALUE_COUNT = 0xC12E0034;
// Codes under which the failure texts are logged.
inline constexpr DWORD CREG_LOG_THROW = 0xC12E0000;
inline constexpr DWORD CREG_LOG_STORE = 0x412E0000;

class CRegistry {
public:
    CRegistry() = default;
    ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // true: failures are raised (log code 0xC12E0000); false: stored (0x412E0000).
    void SetThrowMode(bool throwErrors);
    // The last stored failure (store mode); stays until reset or Close.
    DWORD GetError() const { return error_; }
    void ResetError() { error_ = 0; }
    bool IsOpen() const { return open_; }
    HKEY GetKey() const { return open_ ? key_ : nullptr; }
    // Closes an open key and clears the stored failure.
    void Close();

    // The members below return 0 or the failure's code (in store mode; in
    // throw mode a failure raises instead).
    DWORD Create(HKEY root, LPCWSTR name);
    // With found given, a missing key only clears *found.
    DWORD Open(HKEY root, LPCWSTR subkey, bool* found = nullptr);
    // path\key or path\key\subkey (subkey may be null), at most 259 characters.
    DWORD CreateSubKey(HKEY root, LPCWSTR path, LPCWSTR key, LPCWSTR subkey = nullptr);
    DWORD OpenSubKey(HKEY root, LPCWSTR path, LPCWSTR key, LPCWSTR subkey = nullptr, bool* found = nullptr);

    // A null or empty name is the key's default value throughout.
    DWORD SetValue(LPCWSTR name, LPCWSTR text, bool logOnly = false);                        // REG_SZ
    DWORD SetValue(LPCWSTR name, DWORD value, bool logOnly = false);                         // REG_DWORD
    // A plain int literal (SetValue(name, 0)) is a DWORD too.
    DWORD SetValue(LPCWSTR name, int value, bool logOnly = false) { return SetValue(name, static_cast<DWORD>(value), logOnly); }
    DWORD SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size, bool logOnly = false);
    // REG_BINARY; size 0 deletes the value.
    DWORD SetValue(LPCWSTR name, const void* data, DWORD size);

    // REG_SZ into capacity characters (always NUL-terminated).
    DWORD QueryValue(LPCWSTR name, LPWSTR buffer, DWORD capacity);
    // The same; a missing value only clears *found and leaves buffer alone.
    DWORD QueryValue(LPCWSTR name, LPWSTR buffer, DWORD capacity, bool* found);
    // REG_MULTI_SZ into capacity characters (list ends in two NULs).
    DWORD QueryMultiString(LPCWSTR name, LPWSTR buffer, DWORD capacity);
    DWORD QueryValue(LPCWSTR name, DWORD* value);                 // REG_DWORD
    // Any 4-byte value; a missing one only clears *found.
    DWORD QueryValue(LPCWSTR name, DWORD* value, bool* found);
    // Any type, *size in and out. Without mayRaise a failure is logged as an
    // event and returned, never raised or stored.
    DWORD QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size, bool mayRaise);
    // Any type into size bytes; a failure always fails.
    DWORD QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD size);
    // Any type; with mayRaise a failure raises in either mode.
    DWORD QueryValue(LPCWSTR name, void* data, DWORD* size, bool mayRaise);
    // Binary form, *size in and out: a buffer too small gives the needed
    // size and fails; any other failure sets *size to 0 silently.
    DWORD QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size);
    // Size in bytes of a value; 0 on a failure (which fails).
    DWORD QueryValueSize(LPCWSTR name);

    // Returns the registry result (ERROR_NO_MORE_ITEMS after the last value).
    LONG EnumValue(DWORD index, LPWSTR name, DWORD* nameLength, DWORD* type, void* data, DWORD* dataSize,
                   bool quiet = false);
    // 1 for a subkey at *index, 0 at the end or on a failure.
    int EnumKey(DWORD* index, LPWSTR name, DWORD* nameLength);
    // From *index upward, the first REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ
    // value: 1 with *index on it, 0 at the end or on a failure.
    int FindValueOfType(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity);
    // Guarded form: *result is 0 first, then the search's answer; a raised
    // failure is logged through TVRLogException and gives 0.
    int FindValueOfType(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity, int* result);
    int FindDwordValue(DWORD* index, LPWSTR name, DWORD* nameLength, DWORD* value);
    DWORD GetSubKeyCount();
    DWORD GetValueCount();

    // Static helpers: no object; those that fail raise.
    static void SetKeyAndValue(HKEY root, LPCWSTR key, LPCWSTR subkey, LPCWSTR value);
    static LONG DeleteKeyTree(HKEY root, LPCWSTR subkey);
    static LPWSTR ReadString(HKEY root, LPCWSTR subkey, LPCWSTR name, LPWSTR buffer, DWORD capacity);
    // Never raise. Capacity in characters.
    static LONG QueryValueIfPresent(HKEY* key, LPCWSTR name, DWORD* type, void* buffer, DWORD capacity, bool* found);
    static DWORD QueryValueSize(HKEY* key, LPCWSTR name, DWORD* size);
    static LONG QueryValueType(HKEY* key, LPCWSTR name, DWORD size, DWORD* type, void* data);
    // Braced text form of a class id into capacity characters (at most 40),
    // always NUL-terminated within capacity. Raises 0xC12E0006 for a larger
    // capacity, 0xC12E0007 with the conversion's HRESULT when it fails.
    static void ClsidToString(const CLSID* clsid, LPWSTR buffer, DWORD capacity);
    // Class id of a ProgID registered under HKCR; raises the conversion's
    // HRESULT (no parameters) when it fails.
    static void ProgIdToClsid(LPCWSTR progId, CLSID* clsid);

private:
    DWORD fail(DWORD code, LONG result, bool withParameter = true);
    void closeKey();
    void logText(const char* format, ...);
    DWORD queryTyped(LPCWSTR name, DWORD expected, void* data, DWORD size, bool* found);
    int findValue(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity);

    HKEY key_ = nullptr;
    bool open_ = false;
    bool throwMode_ = true;
    DWORD error_ = 0;
    DWORD logCode_ = CREG_LOG_THROW;
};

// A named mapping of the paging file with a view of all of it.
class CSharedMemory {
public:
    CSharedMemory() = default;
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Creates or opens the mapping and maps it; *created is false when it
    // already existed (its size is then the existing one: see Size()).
    // Raises 0xC12E0002 (mapping) or 0xC12E0001 (view) with the system error.
    void* Create(LPCWSTR name, DWORD size, bool* created);
    void Close();
    void* View() const { return view_; }
    HANDLE Mapping() const { return mapping_; }
    // Bytes of the mapped view (0 when none).
    std::size_t Size() const;

private:
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
};

// Filter for a caught structured exception: stores its code (when code is
// given), logs it as an event with its first two parameters and writes a
// time-stamped line to the debug output. Returns 1: run the handler.
int TVRLogException(const tvr::plat::StructuredException& info, DWORD* code = nullptr);
