// The configured devices and the status texts.
#include "TVRSCAN.h"

#include "tvr/platform/registry.h"

#include <cstring>
#include <string>
#include <mutex>

namespace {

constexpr char16_t kDevicesKey[] = u"SOFTWARE\\Travenor\\ADCDevices";
constexpr char16_t kNotLoaded[] = u"Error string retrieval failed for tvr50.dll is not loaded.";
constexpr char16_t kUnknown[] = u"Unknown Scanner Error.";

// Copies the terminator too but does not count it: the 22 characters of kUnknown move 46 bytes and
// return 22.
int copyText(LPWSTR text, const char16_t* from) {
    const std::size_t n = std::char_traits<char16_t>::length(from);
    std::memcpy(text, from, (n + 1) * 2);
    return static_cast<int>(n);
}

}  // namespace

TVR_EXPORT int TVRSCAN_GetDefaultDevice(LPWSTR buffer, DWORD* size) {
    if (buffer == nullptr || size == nullptr) return -1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD type = 0;
    // The registry counts this size in bytes, so a buffer of 64 characters is passed as 128. On
    // success the variable holds the bytes written, which is why a caller sets it again before
    // another call.
    const LONG r = RegQueryValueExW(key, u"default", nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : -1;
}

TVR_EXPORT int TVRSCAN_GetDevice(DWORD index, LPWSTR name, DWORD* size) {
    if (name == nullptr || size == nullptr) return -1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    // Device names are the subkeys of the key, numbered from 0. An index past the last one fails
    // and gives -1, which ends an enumeration.
    const LONG r = RegEnumKeyExW(key, index, name, size, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : -1;
}

TVR_EXPORT int TVRSCAN_GetDeviceTotal(DWORD* count) {
    if (count == nullptr) return -1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    // The one value asked for is the number of subkeys, the same entries TVRSCAN_GetDevice walks
    // through.
    const LONG r = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, count, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : -1;
}

TVR_EXPORT int TVRSCAN_GetErrorString(HRESULT status, LPWSTR text) {
    static std::mutex lock;
    // Kept for the life of the process together with the loaded library, since the pointer is
    // valid only while the library stays loaded.
    static PFN_TVRMessageWithoutDisplay message = nullptr;
    PFN_TVRMessageWithoutDisplay fn = nullptr;
    {
        std::lock_guard held(lock);
        // A failed load is tried again on the next call.
        if (message == nullptr) {
            if (HMODULE library = LoadLibraryW(u"tvr50.dll"); library != nullptr) {
                message = reinterpret_cast<PFN_TVRMessageWithoutDisplay>(
                    GetProcAddress(library, "TVRMessageWithoutDisplay"));
                // Without the export the library is let go again, so repeated tries do not pile up
                // load counts.
                if (message == nullptr) FreeLibrary(library);
            }
        }
        // Copied under the lock so that the call itself can run outside it.
        fn = message;
    }
    if (text == nullptr) return 0;
    if (fn == nullptr) return copyText(text, kNotLoaded);
    const HRESULT r = fn(status, nullptr, 0, text);
    // A negative result is replaced by the fixed text and its length, 22; other results are
    // returned as they came.
    if (r < 0) return copyText(text, kUnknown);
    return static_cast<int>(r);
}
