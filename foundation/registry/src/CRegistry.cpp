/*
 * Keeps one registry key open per object and brings registry failures into a common form. Create
 * and Open put the handle in key_, which the set, query and enumerate members then use, so one of
 * them has to succeed first. Most failures are logged as text and end in fail, which raises a
 * structured exception or stores the code in error_, depending on the throw mode. Some forms go
 * round it and log an event or return the plain registry result. The static helpers work on a root
 * or handle passed in and touch no object state.
 */
#include "CRegistry.h"

#include "TVREventLog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <cstdarg>
#include <cstdint>
#include <string>

namespace {

// The result goes through DWORD first so that it is zero-extended into the pointer-sized
// parameter: -1 becomes 0xFFFFFFFF on 64-bit builds too. The guarded FindValueOfType catches what
// is raised here as a StructuredException.
[[noreturn]] void raise(DWORD code, LONG result, bool withParameter) {
    const std::uintptr_t parameter = static_cast<DWORD>(result);
    RaiseException(code, 0, withParameter ? 1 : 0, withParameter ? &parameter : nullptr);
}

// Joins with single backslashes: Software, A and B give Software\A\B, and a null subkey leaves out
// the last separator as well. Nothing is shortened; the callers check the length.
std::u16string joinPath(LPCWSTR path, LPCWSTR key, LPCWSTR subkey) {
    std::u16string joined = path != nullptr ? path : u"";
    joined += u'\\';
    if (key != nullptr) joined += key;
    if (subkey != nullptr) {
        joined += u'\\';
        joined += subkey;
    }
    return joined;
}

// In characters, without the NUL: a joined name of 259 passes and one of 260 is refused.
constexpr std::size_t kMaxJoinedName = 259;

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// An open key closed on every way out.
struct KeyCloser {
    HKEY key = nullptr;
    // Users reset key to null after a failed open or create, so that a handle which was not opened
    // is not closed here.
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

}  // namespace

CRegistry::~CRegistry() {
    if (open_) RegCloseKey(key_);
}

// Both fields change together so that the log code tells which mode a failure occurred in. A
// failure already stored stays.
void CRegistry::SetThrowMode(bool throwErrors) {
    throwMode_ = throwErrors;
    logCode_ = throwErrors ? CREG_LOG_THROW : CREG_LOG_STORE;
}

// Leaves error_ alone. Create and Open call this, so a stored failure outlives a reopening and
// goes away only with Close or ResetError.
void CRegistry::closeKey() {
    if (open_) RegCloseKey(key_);
    key_ = nullptr;
    open_ = false;
}

void CRegistry::Close() {
    closeKey();
    error_ = 0;
}

void CRegistry::logText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = tvr::str::vformatNarrow(format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so a percent sign in a value
    // name is not interpreted a second time.
    TVRLogString(logCode_, "%s", text.c_str());
}

// Does not return in throw mode, so code after a call to it runs in store mode only. There the
// registry result itself is dropped and just the wrapper's code is kept. Later successes do not
// clear it.
DWORD CRegistry::fail(DWORD code, LONG result, bool withParameter) {
    if (throwMode_) raise(code, result, withParameter);
    error_ = code;
    return code;
}

DWORD CRegistry::Create(HKEY root, LPCWSTR name) {
    // The old key goes first, so a failed create leaves the object without a key instead of on the
    // previous one.
    closeKey();
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG r = RegCreateKeyExW(root, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                   &disposition);
    if (r != ERROR_SUCCESS) {
        logText("CRegistry::Create Error: 0x%x Key name: %ls\r\n", static_cast<unsigned>(r), name);
        return fail(CREG_E_CREATE, r);
    }
    key_ = key;
    open_ = true;
    return 0;
}

DWORD CRegistry::Open(HKEY root, LPCWSTR subkey, bool* found) {
    closeKey();
    HKEY key = nullptr;
    const LONG r = RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, &key);
    if (r != ERROR_SUCCESS) {
        logText("CRegistry::Open Error; Subkey: %ls\r\n", subkey);
        // With found given, any failure to open, denied access included, returns 0 with *found
        // false. Such callers must test *found and not the return value.
        if (found != nullptr) {
            *found = false;
            return 0;
        }
        return fail(CREG_E_OPEN, r);
    }
    key_ = key;
    open_ = true;
    if (found != nullptr) *found = true;
    return 0;
}

DWORD CRegistry::CreateSubKey(HKEY root, LPCWSTR path, LPCWSTR key, LPCWSTR subkey) {
    const std::u16string name = joinPath(path, key, subkey);
    // A name that is too long is refused before Create runs, so a key opened earlier stays open,
    // unlike after a failure inside Create.
    if (name.size() > kMaxJoinedName) {
        logText("CRegistry::Create Error: 0x%x Key name: %ls\r\n", static_cast<unsigned>(ERROR_FILENAME_EXCED_RANGE),
                name.c_str());
        return fail(CREG_E_CREATE, ERROR_FILENAME_EXCED_RANGE);
    }
    return Create(root, name.c_str());
}

DWORD CRegistry::OpenSubKey(HKEY root, LPCWSTR path, LPCWSTR key, LPCWSTR subkey, bool* found) {
    const std::u16string name = joinPath(path, key, subkey);
    // Keeps to the same contract as Open: with found given, a name that is too long counts as a
    // key that is not there.
    if (name.size() > kMaxJoinedName) {
        logText("CRegistry::Open Error; Subkey: %ls\r\n", name.c_str());
        if (found != nullptr) {
            *found = false;
            return 0;
        }
        return fail(CREG_E_OPEN, ERROR_FILENAME_EXCED_RANGE);
    }
    return Open(root, name.c_str(), found);
}

// ---- setting values

DWORD CRegistry::SetValue(LPCWSTR name, LPCWSTR text, bool logOnly) {
    // Starting from an error sends a null text down the same failure path as a refused write.
    LONG r = ERROR_INVALID_PARAMETER;
    if (text != nullptr) {
        // The stored size is in bytes and includes the NUL: "abc" takes (3 + 1) * 2 = 8.
        const auto bytes = static_cast<DWORD>((tvr::str::length(text) + 1) * sizeof(char16_t));
        r = RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    }
    if (r == ERROR_SUCCESS) return 0;
    logText("CRegistry::SetValue Error: 0x%08x Value Name: %ls\r\n", static_cast<unsigned>(r), name);
    // logOnly wins over the throw mode: the failure becomes an event and a return code, and error_
    // is not changed.
    if (logOnly) {
        TVRLogEvent(CREG_E_SET, static_cast<DWORD>(r), 0);
        return CREG_E_SET;
    }
    return fail(CREG_E_SET, r);
}

DWORD CRegistry::SetValue(LPCWSTR name, DWORD value, bool logOnly) {
    const LONG r = RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (r == ERROR_SUCCESS) return 0;
    // Tested before the text is logged, so a logOnly failure leaves just the event here, while the
    // string form writes both.
    if (logOnly) {
        TVRLogEvent(CREG_E_SET, static_cast<DWORD>(r), 0);
        return CREG_E_SET;
    }
    logText("CRegistry::SetValue (integer) Err: 0x%x Value Name: %ls\r\n", static_cast<unsigned>(r), name);
    return fail(CREG_E_SET, r);
}

DWORD CRegistry::SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size, bool logOnly) {
    // Null data is accepted with size 0, which stores an empty value. With any other size the
    // registry would read through the null pointer.
    const LONG r = data == nullptr && size != 0
                       ? ERROR_INVALID_PARAMETER
                       : RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size);
    if (r == ERROR_SUCCESS) return 0;
    if (logOnly) {
        TVRLogEvent(CREG_E_SET, static_cast<DWORD>(r), 0);
        return CREG_E_SET;
    }
    logText("CRegistry::SetValue Error Value name: %ls\r\n", name);
    return fail(CREG_E_SET, r);
}

DWORD CRegistry::SetValue(LPCWSTR name, const void* data, DWORD size) {
    LONG r;
    // Deleting a value that does not exist is a failure too, since the registry then reports file
    // not found.
    if (size == 0) r = RegDeleteValueW(key_, name);
    else if (data == nullptr) r = ERROR_INVALID_PARAMETER;
    else r = RegSetValueExW(key_, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    return r == ERROR_SUCCESS ? 0 : fail(CREG_E_SET, r);
}

// ---- querying values

// Reads a value of the expected type into data (size bytes). 0 on success,
// else the registry result with *wrongType telling a type mismatch.
namespace {
LONG readTyped(HKEY key, LPCWSTR name, DWORD expected, void* data, DWORD& size, DWORD& type, bool& wrongType) {
    wrongType = false;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    if (r == ERROR_MORE_DATA) {
        // Too big for this form: tell a value of another type from a long one.
        DWORD probeType = 0;
        DWORD probeSize = 0;
        // With no data buffer the registry returns type and size whatever the length. A REG_SZ of
        // 20 bytes read as a 4-byte REG_DWORD first gives ERROR_MORE_DATA, and this second call
        // shows that the type is the real mismatch.
        if (RegQueryValueExW(key, name, nullptr, &probeType, nullptr, &probeSize) == ERROR_SUCCESS &&
            probeType != expected) {
            type = probeType;
            wrongType = true;
        }
        return r;
    }
    // The data has already been written by the time the mismatch is known, which is why callers
    // pass a local buffer.
    if (r == ERROR_SUCCESS && type != expected) wrongType = true;
    return r;
}
}  // namespace

DWORD CRegistry::queryTyped(LPCWSTR name, DWORD expected, void* data, DWORD size, bool* found) {
    DWORD type = 0;
    bool wrongType = false;
    const LONG r = readTyped(key_, name, expected, data, size, type, wrongType);
    // Must come before the check of r, which may be success or ERROR_MORE_DATA for a mismatch. The
    // failure then carries the type that was found as its parameter, not a registry result.
    if (wrongType) {
        logText("QueryValue Error - unexpected type %d, value name: %ls\r\n", static_cast<int>(type), name);
        return fail(CREG_E_TYPE, static_cast<LONG>(type));
    }
    if (r != ERROR_SUCCESS) {
        // Only a value that is absent is excused by found. Other failures are reported and leave
        // *found as it was.
        if (found != nullptr && r == ERROR_FILE_NOT_FOUND) {
            *found = false;
            return 0;
        }
        logText("QueryValue Error. Value name: %ls\r\n", name);
        return fail(CREG_E_QUERY, r);
    }
    if (found != nullptr) *found = true;
    return 0;
}

DWORD CRegistry::QueryValue(LPCWSTR name, LPWSTR buffer, DWORD capacity) {
    // With no found flag, a missing value is a failure.
    return QueryValue(name, buffer, capacity, nullptr);
}

DWORD CRegistry::QueryValue(LPCWSTR name, LPWSTR buffer, DWORD capacity, bool* found) {
    if (buffer == nullptr || capacity == 0) {
        logText("QueryValue Error. Value name: %ls\r\n", name);
        return fail(CREG_E_QUERY, ERROR_INVALID_PARAMETER);
    }
    // Read into a copy so that a failed or mismatched read leaves the
    // caller's text as it was.
    std::u16string text(capacity, u'\0');
    const DWORD status = queryTyped(name, REG_SZ, text.data(), capacity * sizeof(char16_t), found);
    // Status 0 is not enough to go on, because a missing value returns 0 as well when found is
    // given.
    if (status != 0 || (found != nullptr && !*found)) return status;
    // Registry text may be stored without its NUL. Four such characters ABCD read with capacity 4
    // become ABC.
    text[capacity - 1] = u'\0';
    // Writes all capacity characters, zeros after the text included, so the buffer must really be
    // that large.
    std::char_traits<char16_t>::copy(buffer, text.data(), capacity);
    return 0;
}

DWORD CRegistry::QueryMultiString(LPCWSTR name, LPWSTR buffer, DWORD capacity) {
    // The two closing NULs alone need two characters.
    if (buffer == nullptr || capacity < 2) {
        logText("QueryValue Error. Value name: %ls\r\n", name);
        return fail(CREG_E_QUERY, ERROR_INVALID_PARAMETER);
    }
    std::u16string list(capacity, u'\0');
    const DWORD status = queryTyped(name, REG_MULTI_SZ, list.data(), capacity * sizeof(char16_t), nullptr);
    if (status != 0) return status;
    // A complete list that just fits, such as ab, NUL, cd, NUL, NUL in 7 characters, is unchanged.
    // If the last NUL was not stored and the capacity is 6, the d is overwritten and the list ends
    // in c.
    list[capacity - 2] = u'\0';
    list[capacity - 1] = u'\0';
    std::char_traits<char16_t>::copy(buffer, list.data(), capacity);
    return 0;
}

DWORD CRegistry::QueryValue(LPCWSTR name, DWORD* value) {
    DWORD v = 0;
    const DWORD status = value == nullptr ? fail(CREG_E_QUERY, ERROR_INVALID_PARAMETER)
                                          : queryTyped(name, REG_DWORD, &v, sizeof v, nullptr);
    // The caller's value changes on success only; in store mode a failed read leaves it as it was.
    if (status == 0) *value = v;
    return status;
}

DWORD CRegistry::QueryValue(LPCWSTR name, DWORD* value, bool* found) {
    bool dummy = false;
    bool& present = found != nullptr ? *found : dummy;
    present = true;
    DWORD v = 0;
    DWORD size = sizeof v;
    // No type is asked for, so a 4-byte REG_BINARY is accepted like a REG_DWORD. Longer data fails
    // with ERROR_MORE_DATA.
    const LONG r = value == nullptr ? ERROR_INVALID_PARAMETER
                                    : RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    if (r == ERROR_SUCCESS) {
        *value = v;
        return 0;
    }
    // Cleared for real failures as well, so the return value is what separates a missing value (0)
    // from a failed read.
    present = false;
    if (r == ERROR_FILE_NOT_FOUND) return 0;
    logText("CRegistry::QueryValue Error; Value name: %ls\r\n", name);
    return fail(CREG_E_QUERY, r);
}

DWORD CRegistry::QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size, bool mayRaise) {
    const LONG r = size == nullptr ? ERROR_INVALID_PARAMETER
                                   : RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), size);
    if (r == ERROR_SUCCESS) return 0;
    logText("CRegistry::QueryValue Error. Value name: %ls\r\n", name);
    // mayRaise only permits raising: the failure still goes through fail, so in store mode it is
    // kept and not raised. A buffer that is too small counts as a failure here, too.
    if (!mayRaise) {
        TVRLogEvent(CREG_E_QUERY, static_cast<DWORD>(r), 0);
        return CREG_E_QUERY;
    }
    return fail(CREG_E_QUERY, r);
}

DWORD CRegistry::QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD size) {
    // size is a copy, so the length a too small buffer would have needed does not reach the
    // caller.
    const LONG r = RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), &size);
    if (r == ERROR_SUCCESS) return 0;
    logText("CRegistry::QueryValue Error Value name: %ls\r\n", name);
    return fail(CREG_E_QUERY, r);
}

DWORD CRegistry::QueryValue(LPCWSTR name, void* data, DWORD* size, bool mayRaise) {
    const LONG r = size == nullptr ? ERROR_INVALID_PARAMETER
                                   : RegQueryValueExW(key_, name, nullptr, nullptr, static_cast<BYTE*>(data), size);
    if (r == ERROR_SUCCESS) return 0;
    logText("QueryValue Error. Value name: %ls\r\n", name);
    // Calls raise directly, past fail, so SetThrowMode(false) does not stop it. The event below is
    // for callers that did not allow raising.
    if (mayRaise) raise(CREG_E_QUERY, r, true);
    TVRLogEvent(CREG_E_QUERY, static_cast<DWORD>(r), 0);
    return CREG_E_QUERY;
}

DWORD CRegistry::QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size) {
    if (size == nullptr) return fail(CREG_E_QUERY, ERROR_INVALID_PARAMETER);
    const LONG r = RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), size);
    if (r == ERROR_SUCCESS) return 0;
    // The needed size is already in *size at this point, so a caller in store mode can enlarge its
    // buffer and repeat the call.
    if (r == ERROR_MORE_DATA) return fail(CREG_E_QUERY, r);
    *size = 0;
    // Here the caller gets the plain registry result, not a wrapper code, and error_ stays
    // unchanged.
    return static_cast<DWORD>(r);
}

DWORD CRegistry::QueryValueSize(LPCWSTR name) {
    DWORD size = 0;
    const LONG r = RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size);
    if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) return size;
    // In store mode the return of 0 looks like an empty value; GetError tells them apart.
    fail(CREG_E_QUERY, r);
    return 0;
}

// ---- enumerating

LONG CRegistry::EnumValue(DWORD index, LPWSTR name, DWORD* nameLength, DWORD* type, void* data, DWORD* dataSize,
                          bool quiet) {
    const LONG r = RegEnumValueW(key_, index, name, nameLength, nullptr, type, static_cast<BYTE*>(data), dataSize);
    // Reaching the end is an ordinary answer. With quiet, real failures are also just returned,
    // without log, raise or store.
    if (r == ERROR_SUCCESS || r == ERROR_NO_MORE_ITEMS || quiet) return r;
    logText("CRegistry::EnumValue Error. Index: %d\r\n", static_cast<int>(index));
    fail(CREG_E_QUERY, r);
    return r;
}

// Does not advance *index; the caller does. *nameLength goes in as capacity and comes out as
// length, so it must be set again before each call.
int CRegistry::EnumKey(DWORD* index, LPWSTR name, DWORD* nameLength) {
    const LONG r = index == nullptr ? ERROR_INVALID_PARAMETER
                                    : RegEnumKeyExW(key_, *index, name, nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_SUCCESS) return 1;
    if (r != ERROR_NO_MORE_ITEMS) fail(CREG_E_ENUM, r);
    return 0;
}

namespace {

// One step of a typed value search at index: 1 found, 0 another type (skip),
// -1 end, else the failing registry result in `failure`.
int probeValue(HKEY key, DWORD index, LPWSTR name, DWORD nameCapacity, void* data, DWORD dataCapacity,
               bool (*wanted)(DWORD), DWORD& nameLength, DWORD& dataSize, LONG& failure) {
    // The registry call overwrites both lengths, so each step starts again from the full
    // capacities. Otherwise a short name would shrink the room for the next one.
    nameLength = nameCapacity;
    dataSize = dataCapacity;
    DWORD type = 0;
    LONG r = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, static_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_MORE_DATA) {
        // Data too big for the buffer: only a failure for a value we want.
        DWORD probeName = nameCapacity;
        // Asks for the type without data, using a fresh name length because the first call may
        // have changed the other. A 40-byte string met while looking for a 4-byte REG_DWORD is
        // thus skipped, while a wanted value that is too long stays a failure. If the name is what
        // does not fit, this call fails too and the error stands.
        if (RegEnumValueW(key, index, name, &probeName, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
            !wanted(type))
            return 0;
    }
    if (r == ERROR_NO_MORE_ITEMS) return -1;
    if (r != ERROR_SUCCESS) {
        failure = r;
        return -2;
    }
    return wanted(type) ? 1 : 0;
}

}  // namespace

// Skipped values also pass through name and data, so their contents count only when the result is
// 1. A hit turns *dataSize and *nameCapacity into actual lengths and leaves *index on the value.
// To search on, the caller must restore both capacities and add 1 to *index, or it finds the same
// value again.
int CRegistry::findValue(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity) {
    if (index == nullptr || dataSize == nullptr || nameCapacity == nullptr) {
        fail(CREG_E_ENUM, ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (;;) {
        DWORD nameLength = 0;
        DWORD size = 0;
        LONG failure = 0;
        const int step = probeValue(key_, *index, name, *nameCapacity, data, *dataSize, isStringType, nameLength,
                                    size, failure);
        if (step == 1) {
            *dataSize = size;
            *nameCapacity = nameLength;
            return 1;
        }
        if (step == -1) return 0;
        if (step == -2) {
            // In store mode this returns and the result 0 equals that of the end; the stored error
            // makes the difference.
            fail(CREG_E_ENUM, failure);
            return 0;
        }
        ++*index;
    }
}

int CRegistry::FindValueOfType(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity) {
    return findValue(index, name, data, dataSize, nameCapacity);
}

int CRegistry::FindValueOfType(DWORD* index, LPWSTR name, void* data, DWORD* dataSize, DWORD* nameCapacity,
                               int* result) {
    // Set before the search so that a raised failure leaves 0 behind.
    if (result != nullptr) *result = 0;
    try {
        const int found = findValue(index, name, data, dataSize, nameCapacity);
        if (result != nullptr) *result = found;
        return found;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        return 0;
    }
}

// Failures are written as events in both modes and are neither raised nor stored, so GetError says
// nothing about a result of 0.
int CRegistry::FindDwordValue(DWORD* index, LPWSTR name, DWORD* nameLength, DWORD* value) {
    if (index == nullptr || nameLength == nullptr || value == nullptr) {
        TVRLogEvent(CREG_E_ENUM, ERROR_INVALID_PARAMETER, 0);
        return 0;
    }
    const auto isDword = [](DWORD type) { return type == REG_DWORD; };
    for (;;) {
        DWORD length = 0;
        DWORD size = 0;
        LONG failure = 0;
        // Values are read into this local, so skipped ones do not disturb the caller's *value.
        DWORD v = 0;
        const int step = probeValue(key_, *index, name, *nameLength, &v, sizeof v, isDword, length, size, failure);
        if (step == 1) {
            *value = v;
            *nameLength = length;
            return 1;
        }
        if (step == -1) return 0;
        if (step == -2) {
            TVRLogEvent(CREG_E_ENUM, static_cast<DWORD>(failure), 0);
            return 0;
        }
        ++*index;
    }
}

DWORD CRegistry::GetSubKeyCount() {
    DWORD count = 0;
    const LONG r = RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    // In store mode a failed query returns 0, the same as a key without subkeys; GetError tells
    // which it was.
    if (r != ERROR_SUCCESS) fail(CREG_E_SUBKEY_COUNT, r);
    return count;
}

DWORD CRegistry::GetValueCount() {
    DWORD count = 0;
    // The value count is the eighth argument of this call, while the subkey count above is the
    // fifth.
    const LONG r = RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                    nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) fail(CREG_E_VALUE_COUNT, r);
    return count;
}

// ---- static helpers

void CRegistry::SetKeyAndValue(HKEY root, LPCWSTR key, LPCWSTR subkey, LPCWSTR value) {
    // There is no object and so no mode here: the code is the one for raised failures, because
    // each error logged below is followed by a raise.
    const auto logError = [](const char* text) { TVRLogString(CREG_LOG_THROW, "%s", text); };
    const std::size_t keyLength = tvr::str::length(key);
    if (keyLength > 255) {
        logError("CRegistry::SetKeyAndValue Error - KeyTooLarge1\r\n");
        raise(CREG_E_KEY_TOO_LARGE, 0, false);
    }
    std::u16string name = key != nullptr ? key : u"";
    if (subkey != nullptr) {
        // The separator is not counted: a key of 200 and a subkey of 55 characters pass and join
        // to 256.
        if (keyLength + tvr::str::length(subkey) > 255) {
            logError("CRegistry::SetKeyAndValue - KeyTooLarge2\r\n");
            raise(CREG_E_KEY_TOO_LARGE, 0, false);
        }
        name += u'\\';
        name += subkey;
    }
    // Closes the key on the normal return and also when the raise below leaves the function.
    KeyCloser opened;
    DWORD disposition = 0;
    LONG r = RegCreateKeyExW(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &opened.key, &disposition);
    if (r != ERROR_SUCCESS) {
        opened.key = nullptr;
        logError("CRegistry::SetKeyAndValue - RegCreateKeyEx Error\r\n");
        raise(CREG_E_KEY_NOT_CREATED, r, true);
    }
    // A null value only makes sure that the key exists. An empty text goes on and is stored as the
    // default value.
    if (value == nullptr) return;
    const auto bytes = static_cast<DWORD>((tvr::str::length(value) + 1) * sizeof(char16_t));
    r = RegSetValueExW(opened.key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    if (r != ERROR_SUCCESS) {
        logError("CRegistry::SetKeyAndValue - RegSetValueEx Error\r\n");
        raise(CREG_E_DEFAULT_NOT_SET, r, true);
    }
}

// Deletes depth first, because RegDeleteKeyW refuses a key that still has subkeys. Registry
// failures are returned, not raised, including the one for a key that does not exist.
LONG CRegistry::DeleteKeyTree(HKEY root, LPCWSTR subkey) {
    {
        // The inner block ends before the deletion below so that this handle is closed by then.
        KeyCloser opened;
        const LONG r = RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, &opened.key);
        if (r != ERROR_SUCCESS) {
            opened.key = nullptr;
            return r;
        }
        for (;;) {
            char16_t child[256];
            DWORD length = 256;
            // Asks for index 0 each time, since deleting a child moves the others down; a rising
            // index would skip every second one.
            if (RegEnumKeyExW(opened.key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // Without this exit, a child that cannot be deleted would come back at index 0 for
            // ever. The final delete then fails because of that child and reports it.
            if (DeleteKeyTree(opened.key, child) != ERROR_SUCCESS) break;
        }
    }
    return RegDeleteKeyW(root, subkey);
}

LPWSTR CRegistry::ReadString(HKEY root, LPCWSTR subkey, LPCWSTR name, LPWSTR buffer, DWORD capacity) {
    // A new object is in throw mode, so a failed open raises before the query runs and neither
    // return value needs a check. The key is closed as reg goes out of scope.
    CRegistry reg;
    reg.Open(root, subkey);
    reg.QueryValue(name, buffer, capacity);
    return buffer;
}

LONG CRegistry::QueryValueIfPresent(HKEY* key, LPCWSTR name, DWORD* type, void* buffer, DWORD capacity, bool* found) {
    bool dummy = false;
    bool& present = found != nullptr ? *found : dummy;
    present = true;
    // The registry counts bytes: a capacity of 16 characters is passed as 32.
    DWORD bytes = capacity * sizeof(char16_t);
    const LONG r = key == nullptr ? ERROR_INVALID_PARAMETER
                                  : RegQueryValueExW(*key, name, nullptr, type, static_cast<BYTE*>(buffer), &bytes);
    // Any failure clears the flag, not just a missing value; the returned registry result gives
    // the reason.
    if (r != ERROR_SUCCESS) present = false;
    return r;
}

DWORD CRegistry::QueryValueSize(HKEY* key, LPCWSTR name, DWORD* size) {
    if (key == nullptr || size == nullptr) return CREG_E_QUERY;
    const LONG r = RegQueryValueExW(*key, name, nullptr, nullptr, nullptr, size);
    // ERROR_MORE_DATA counts as success because the size is known then. Other results are reduced
    // to one code.
    return r == ERROR_SUCCESS || r == ERROR_MORE_DATA ? 0 : CREG_E_QUERY;
}

LONG CRegistry::QueryValueType(HKEY* key, LPCWSTR name, DWORD size, DWORD* type, void* data) {
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    // size is a copy here, so the actual length is not handed back.
    return RegQueryValueExW(*key, name, nullptr, type, static_cast<BYTE*>(data), &size);
}
