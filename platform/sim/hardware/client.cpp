// HardwareClient: the sim's settings in the state store and live requests
// to a running device host through "HWS1:".
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"
#include "tvr/sim/hardware.h"

#include <filesystem>
#include <string>

namespace tvr::sim::hw {
namespace {

// Controls the simulated hardware by two routes. Settings go to the state store, with or without a
// device host running; live commands go through request(), which opens HWS1:, activating its
// driver first if need be, and sends one control code. Calls that change stored settings write
// them first and then, if a host runs, send a reload so that the machine reads the new values.
// Buttons use neither route but named events.
constexpr char16_t kHwsKey[] = u"Drivers\\Travenor\\HWS";

}  // namespace

bool writeDriverKey(const char16_t* path, const char16_t* dll, const char16_t* prefix) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        return false;
    for (auto [name, text] : {std::pair{u"Dll", dll}, std::pair{u"Prefix", prefix}}) {
        const std::u16string v(text);
        // The size is in bytes and includes the terminator: "HWS" is 3 units plus one, so 8 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * 2));
    }
    const DWORD one = 1;
    RegSetValueExW(key, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    return true;
}

bool HardwareClient::request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got) {
    if (plat::deviceHostPid() == 0) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    // Stays null when the device opens at the first try, so that only a driver activated by this
    // call is deactivated at the end.
    HANDLE activation = nullptr;
    HANDLE dev = CreateFileW(u"HWS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (dev == INVALID_HANDLE_VALUE) {
        if (!writeDriverKey(kHwsKey, u"tvrhws.dll", u"HWS")) return false;
        activation = ActivateDevice(kHwsKey, 0);
        if (activation == nullptr) return false;
        dev = CreateFileW(u"HWS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    }
    BOOL ok = FALSE;
    // Saved before the handle is closed and the driver deactivated, as either may change the last
    // error; it also keeps the error of a failed second open.
    DWORD error = GetLastError();
    if (dev != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        ok = DeviceIoControl(dev, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
        error = GetLastError();
        if (got != nullptr) *got = n;
        CloseHandle(dev);
    }
    if (activation != nullptr) DeactivateDevice(activation);
    SetLastError(error);
    return ok != FALSE;
}

bool HardwareClient::set(const std::string& key, const std::string& value) {
    updateState([&](StateMap& m) {
        // An empty value removes the key, so get() cannot return an empty string that was stored
        // through here.
        if (value.empty()) m.erase(key);
        else m[key] = value;
    });
    if (plat::deviceHostPid() != 0) request(kHwsReload, nullptr, 0, nullptr, 0, nullptr);
    return true;
}

std::optional<std::string> HardwareClient::get(const std::string& key) { return stateValue(key); }

bool HardwareClient::step(DWORD count) { return request(kHwsStep, &count, 4, nullptr, 0, nullptr); }

bool HardwareClient::injectFault(const std::string& spec) {
    // The extra byte sends the string's terminator along.
    return request(kHwsFault, spec.c_str(), static_cast<DWORD>(spec.size() + 1), nullptr, 0, nullptr);
}

bool HardwareClient::powerOn() { return request(kHwsPowerOn, nullptr, 0, nullptr, 0, nullptr); }

std::optional<std::string> HardwareClient::counters() {
    std::string text(65536, '\0');
    DWORD n = 0;
    if (!request(kHwsCounters, nullptr, 0, text.data(), static_cast<DWORD>(text.size()), &n)) return std::nullopt;
    text.resize(n);
    return text;
}

// Signals a button through a pair of events, for "left" StateLeftScan and DeltaLeftScan. State is
// manual-reset and holds the level while the button is down; Delta is auto-reset and announces one
// change to one waiter. State is changed before Delta is set, so that a thread woken by Delta
// finds the new level. An unknown name returns false.
bool HardwareClient::button(const std::string& which, bool down) {
    static const std::pair<const char*, const char16_t*> names[] = {
        {"left", u"LeftScan"}, {"right", u"RightScan"}, {"center", u"CenterScan"}, {"teth", u"TethTrigger"}};
    for (const auto& [n, suffix] : names) {
        if (which != n) continue;
        std::u16string state = u"State", delta = u"Delta";
        state += suffix;
        delta += suffix;
        HANDLE s = CreateEventW(nullptr, TRUE, FALSE, state.c_str());
        HANDLE d = CreateEventW(nullptr, FALSE, FALSE, delta.c_str());
        if (s == nullptr || d == nullptr) {
            if (s) CloseHandle(s);
            if (d) CloseHandle(d);
            return false;
        }
        if (down) SetEvent(s);
        else ResetEvent(s);
        SetEvent(d);
        CloseHandle(s);
        CloseHandle(d);
        return true;
    }
    return false;
}

bool HardwareClient::suspend() { return plat::suspendDevice(); }

bool HardwareClient::resume() {
    if (!plat::resumeDevice()) return false;
    // The power-on request goes out only after the platform has resumed, and its result does not
    // affect the return value.
    if (plat::deviceHostPid() != 0) powerOn();
    return true;
}

bool HardwareClient::init(const std::string& engine) {
    if (engine != "imager" && engine != "laser" && engine != "none") return false;
    auto desc = defaultDeviceDescription();
    if (auto path = deviceDescriptionPath(); std::filesystem::exists(path)) {
        // Only these keys survive from an existing description; the others return to their
        // defaults. The engine and device type are then overwritten from the argument.
        for (const char* k : {"SerialNumber", "InternalDeviceType", "HardwareConfiguration", "BitsPerPixel",
                              "OSVersion", kEngineKey})
            if (auto v = deviceDescriptionValue(k)) desc[k] = *v;
    }
    desc[kEngineKey] = engine;
    desc["InternalDeviceType"] = std::string(1, engine == "imager" ? '1' : engine == "laser" ? '2' : '0');
    if (!writeDeviceDescription(desc)) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != 0)
        return false;
    // Must agree with the digit written to the description above: imager 1, laser 2, none 0.
    const DWORD type = engine == "imager" ? 1 : engine == "laser" ? 2 : 0;
    RegSetValueExW(key, u"InternalDeviceType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4);
    RegCloseKey(key);
    // Comes last, so that a running host reloads after both the description and the registry value
    // are written.
    if (plat::deviceHostPid() != 0) request(kHwsReload, nullptr, 0, nullptr, 0, nullptr);
    return true;
}

std::vector<std::string> HardwareClient::trace() { return readJournal("hw"); }
void HardwareClient::clearTrace() { clearJournal("hw"); }

}  // namespace tvr::sim::hw
