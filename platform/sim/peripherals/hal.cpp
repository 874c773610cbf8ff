/*
 * Keeps the device description, a text file of key=value lines, and answers identity and version
 * calls from it. Single lookups and the full map each read the file afresh, so an edit shows at
 * the next call. KernelIoControl turns a parameter id into a key and copies the value out through
 * give, and GetVersionExW parses the version text. Both report failure through fail, which sets
 * the last error and returns FALSE.
 */
#include "tvr/sim/hal.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/sim/adapters.h"
#include "tvr/sim/device_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tvr::sim {
namespace fs = std::filesystem;

fs::path deviceDescriptionPath() { return simDir() / "device.ini"; }

// Scans line by line and returns at the first match, so an earlier duplicate wins. The key must
// match the whole text before the first '=', and later '=' signs belong to the value: "A=b=c"
// gives "b=c" for A. A missing file and a missing key both come back as nullopt.
std::optional<std::string> deviceDescriptionValue(const std::string& key) {
    std::ifstream in(deviceDescriptionPath());
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size()) return line.substr(eq + 1);
    }
    return std::nullopt;
}

std::map<std::string, std::string> readDeviceDescription() {
    std::map<std::string, std::string> values;
    std::ifstream in(deviceDescriptionPath());
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        // emplace keeps the first of two equal keys, in agreement with deviceDescriptionValue.
        // Lines without '=' are dropped.
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

bool writeDeviceDescription(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [k, v] : values) text += k + '=' + v + '\n';
    // Beneath the root, through no link: a refused root or a planted link
    // gets nothing written.
    const int fd = plat::openBeneathRoot(deviceDescriptionPath(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the condition so that the descriptor is released even after a failed
    // or short write.
    return ::close(fd) == 0 && written;
}

void removeDeviceDescription() {
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove(deviceDescriptionPath(), ec);
}

// Adapter numbers must run from 1 without a gap, because adapterTable stops at the first missing
// one. Each index must also be unique there.
std::map<std::string, std::string> defaultDeviceDescription() {
    return {{"SerialNumber", "MR42A0000001"},
            {"InternalDeviceType", "1"},
            {"HardwareConfiguration", "MR42-IMG-WLAN"},
            {"BitsPerPixel", "16"},
            {"OSVersion", "4.20"},
            // The radio first, as interface 2; the Ethernet adapter is interface 1.
            {"Adapter1", "PCI\\PRISM1"},
            {"Adapter1Index", "2"},
            {"Adapter1IpAddress", "0.0.0.0"},
            {"Adapter1IpMask", "0.0.0.0"},
            {"Adapter2", "PCI\\RTL81391"},
            {"Adapter2Index", "1"},
            {"Adapter2IpAddress", "0.0.0.0"},
            {"Adapter2IpMask", "0.0.0.0"}};
}

}  // namespace tvr::sim

namespace {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Copies at most limit bytes and adds no terminator, so callers need the count in returned. With
// limit 12, a 20-byte value yields 12 bytes and needs a 12-byte buffer. On failure returned is
// left alone.
BOOL give(const std::string& bytes, std::size_t limit, void* out, DWORD outSize, DWORD* returned) {
    const std::size_t n = std::min(bytes.size(), limit);
    if (out == nullptr || outSize < n) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, bytes.data(), n);
    if (returned != nullptr) *returned = static_cast<DWORD>(n);
    return TRUE;
}

}  // namespace

BOOL KernelIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    using namespace tvr::sim;
    if (code != IOCTL_HAL_TVR_READ_PARM) return fail(ERROR_NOT_SUPPORTED);
    if (in == nullptr || inSize < 2) return fail(ERROR_INVALID_PARAMETER);
    WORD id = 0;
    std::memcpy(&id, in, 2);
    // The fault is asked for only after the code and the input buffer have passed, so a malformed
    // call gets its own error first.
    if (const DWORD e = faultFor("KernelIoControl")) return fail(e);
    const char* key = id == 2 ? "SerialNumber" : id == 26 ? "InternalDeviceType" : id == 39 ? "HardwareConfiguration" : nullptr;
    if (key == nullptr) return fail(ERROR_NOT_SUPPORTED);
    const auto value = deviceDescriptionValue(key);
    if (!value) return fail(ERROR_FILE_NOT_FOUND);
    if (id == 26) {
        // This parameter is delivered as a four-byte number holding the character code of the
        // first character, not its numeric value: "1" gives 49. An empty value gives 0.
        const DWORD digit = value->empty() ? 0u : static_cast<unsigned char>((*value)[0]);
        return give(std::string(reinterpret_cast<const char*>(&digit), 4), 4, out, outSize, returned);
    }
    return give(*value, id == 2 ? 12 : 16, out, outSize, returned);
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (info == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const std::string text = tvr::sim::deviceDescriptionValue("OSVersion").value_or("4.20");
    unsigned major = 0, minor = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "4.20" converts two items and passes, "4.20b" converts
    // three and "4" only one, so both are refused.
    if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &extra) != 2) return fail(ERROR_INVALID_DATA);
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = 0;
    info->dwPlatformId = 3;
    info->szCSDVersion[0] = 0;
    return TRUE;
}
