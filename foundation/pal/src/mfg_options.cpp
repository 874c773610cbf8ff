// PALMFGOpt: the internal scanner type, and the boot-time load of the
// device's registry script followed by the scan-manager driver's start.
#include "pal_log.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/module.h"
#include "tvr/platform/process.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/hal.h"

#include <array>
#include <string>
#include <vector>

using namespace tvr::pal;

namespace {

constexpr DWORD kMfgOptionsFacility = PAL_FAC_MFGOPT;
constexpr char16_t kScript[] = u"KVZ.REG";
constexpr char16_t kLoader[] = u"TVRRegLoader.exe";
constexpr char16_t kRumKey[] = u"Software\\Travenor\\RUM";
constexpr char16_t kChecksumValue[] = u"RegCheckSumValue";
constexpr char16_t kScmKey[] = u"\\Drivers\\Travenor\\SCM";
constexpr DWORD kLoaderWaitMs = 150000;
constexpr std::size_t kMaxPath = 260;

// The script's sum: its little-endian u32 words, then the bytes left over.
DWORD checksumFile(const std::u16string& path) {
    // Example: the six bytes 01 00 00 00 02 03 give the word 1 plus the leftover bytes 2 and 3, so
    // 6. The sum wraps at 32 bits, which does no harm because it is only compared for equality.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened sums to 0, the same as an empty one.
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::vector<BYTE> buffer(64 * 1024);
    std::array<BYTE, 4> word{};
    // Counts the bytes waiting in word. It lives outside the read loop so that a word split
    // between two reads is still put together correctly, whatever length each read returns.
    std::size_t held = 0;
    DWORD sum = 0, got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            word[held++] = buffer[i];
            if (held == 4) {
                sum += DWORD{word[0]} | DWORD{word[1]} << 8 | DWORD{word[2]} << 16 | DWORD{word[3]} << 24;
                held = 0;
            }
        }
    }
    // At most three bytes are left here, and each is added by its plain value, without a shift.
    for (std::size_t i = 0; i < held; ++i) sum += word[i];
    CloseHandle(file);
    return sum;
}

// The test is an actual open for reading, so a script that exists but cannot be read counts as
// absent and the search moves on.
bool fileExists(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The directory part including the last backslash; empty when there is none.
std::u16string directoryOf(const std::u16string& path) {
    const auto cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

// True only for a REG_DWORD of exactly four bytes. A missing or differently typed value gives
// false, which the caller treats as a changed script, so value may be used only after true.
bool readChecksum(HKEY key, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    return RegQueryValueExW(key, kChecksumValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
}

// The loader deletes RUM before importing, so the key is opened afresh
// (created on a new device) to record the sum that spares the next boot.
void recordChecksum(DWORD sum) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRumKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        // Without a recorded sum the next call finds no match and runs the loader again.
        return;
    }
    RegSetValueExW(key, kChecksumValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sum), sizeof sum);
    // Registry writes may be held back; the flush puts the sum into storage before going on, so
    // that a power cut soon after does not lose it.
    RegFlushKey(key);
    RegCloseKey(key);
}

// Looks for the loader next to the running program, clears three registry trees, starts the loader
// with the script and waits for it. The sum is recorded only when the loader has ended in time;
// the other ways out leave it unrecorded, so the next call tries again.
HRESULT runLoader(const std::u16string& exePath, const std::u16string& script, DWORD sum) {
    const std::u16string dir = directoryOf(exePath);
    // With no known directory the bare file name is used, and finding it is left to resolveProgram
    // and CreateProcessW.
    const std::u16string loader = dir.empty() ? std::u16string(kLoader) : dir + kLoader;
    // The lists go only once the loader is sure to start: a device without
    // a loader keeps its auto-launch and COM lists.
    if (tvr::plat::resolveProgram(loader).empty()) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "LoadVQERegistry failed to run %ls, GetLastErr:0x%X", kLoader,
                      ERROR_FILE_NOT_FOUND);
        return -1;
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRAutoLaunch");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRRegComComponents");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\VersionedFiles");
    // Quotes keep a path with spaces together as one argument. The string is a separate, writable
    // copy because CreateProcessW may modify its command line buffer.
    std::u16string commandLine = script.find(u' ') == std::u16string::npos ? script : u"\"" + script + u"\"";
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(loader.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                        &info)) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "LoadVQERegistry failed to run %ls, GetLastErr:0x%X", kLoader,
                      GetLastError());
        return -1;
    }
    // Waits up to 150 seconds. Both handles are closed before the result is examined, so the
    // timeout path releases them too; closing them does not stop a loader that is still running.
    const DWORD wait = WaitForSingleObject(info.hProcess, kLoaderWaitMs);
    CloseHandle(info.hProcess);
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    if (wait != WAIT_OBJECT_0) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "LoadVQERegistry timeout %d msec waiting for autoreg.exe", kLoaderWaitMs);
        return E_FAIL;
    }
    recordChecksum(sum);
    return 0;
}

// Takes the first script found, compares its sum with the one stored under RUM and runs the loader
// only when they differ or none is stored. Success therefore means either that the loader ran or
// that nothing had changed.
HRESULT loadScript() {
    PalLogMessage(false, palInfoCode(kMfgOptionsFacility), "Searching for VQE Regfile: %ls", kScript);
    // One character longer than the size given to the call and filled with zeros, so the path
    // stays terminated even when it fills the whole limit.
    WCHAR exe[kMaxPath + 1] = {};
    std::u16string exePath;
    if (GetModuleFileNameW(nullptr, exe, kMaxPath) == 0) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "PAL LoadVQERegistry GetModuleFileName error: %x", GetLastError());
        // A placeholder without a backslash: directoryOf gives an empty string for it, so the
        // search skips this place and runLoader falls back to the bare loader name.
        exePath = u"0";
    } else {
        exePath = exe;
    }
    std::u16string found;
    // The order sets the priority: the program's own directory, then \Windows\, then the root. For
    // a program at \App\main.exe the first file tried is \App\KVZ.REG.
    for (const std::u16string& place : {exePath, std::u16string(u"\\Windows\\"), std::u16string(u"\\")}) {
        const std::u16string dir = directoryOf(place);
        if (dir.empty()) continue;
        PalLogMessage(false, palInfoCode(kMfgOptionsFacility), "Searching in: %ls", dir.c_str());
        if (fileExists(dir + kScript)) {
            found = dir + kScript;
            PalLogMessage(false, palSuccessCode(kMfgOptionsFacility), "Found %ls", u"\\KVZ.REG");
            break;
        }
    }
    if (found.empty()) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "LoadVQERegistry failed to find %ls", kScript);
        return E_FAIL;
    }
    const DWORD sum = checksumFile(found);
    HKEY rum = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRumKey, 0, KEY_ALL_ACCESS, &rum) == ERROR_SUCCESS) {
        DWORD stored = 0;
        const bool current = readChecksum(rum, stored) && stored == sum;
        // Closed before the loader can start, since the loader deletes this key.
        RegCloseKey(rum);
        if (current) return 0;
    }
    return runLoader(exePath, found, sum);
}

// The key serves as a switch: without it the device has no driver to start and nothing is logged.
// Failures are logged but not returned.
void activateScanManager() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScmKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    RegCloseKey(key);
    PalLogMessage(false, palInfoCode(kMfgOptionsFacility), "Found SCM Activate key: HKLM%ls", kScmKey);
    if (ActivateDeviceEx(kScmKey, nullptr, 0, reinterpret_cast<void*>(1)) == nullptr) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "SCM Activate error: 0x%x", GetLastError());
    } else {
        PalLogMessage(false, palSuccessCode(kMfgOptionsFacility), "SCM Activated");
    }
}

}  // namespace

TVR_PAL_API HRESULT PALMFGOpt_InternalDeviceType(DWORD* type, DWORD* reserved) {
    // Cleared before the check of type, so it is set even when the call answers E_POINTER.
    if (reserved != nullptr) *reserved = 0;
    if (type == nullptr) return E_POINTER;
    DWORD id = 26, digit = 0, got = 0;
    if (!KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, sizeof id, &digit, sizeof digit, &got)) {
        PalLogMessage(false, palErrorCode(kMfgOptionsFacility), "KernelIoControl (IOCTL_HAL_TVR_READ_PARM) error: %x", GetLastError());
        return -1;
    }
    // The answer is a character code, not a number: '1' (49) gives type 10, while a plain 1 falls
    // to the default, 254. On a failed read the function has already returned with type unchanged.
    switch (digit) {
    case '0': *type = 255; break;
    case '1': *type = 10; break;
    case '2': *type = 13; break;
    case '3': *type = 9; break;
    case '4': *type = 11; break;
    default: *type = 254; break;
    }
    return 0;
}

// The driver start comes second so that it sees the registry as the load left it. The result is
// that of the load alone; a failed start shows only in the log.
TVR_PAL_API HRESULT PALMFGOpt_LoadVQERegistry() {
    const HRESULT result = loadScript();
    activateScanManager();  // also after a failed load
    return result;
}
