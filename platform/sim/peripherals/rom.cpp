/*
 * Fills a new device with its starting files: a default description if there is none, then copies
 * of the regular files in the install directory's "rom" folder, placed under \Windows. Existing
 * files are left alone, so a repeated run adds only what is absent.
 */
#include "tvr/sim/rom.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/hal.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tvr::sim {
namespace fs = std::filesystem;

namespace {

// A new file beneath the root (never through a link, never over an existing
// one) with the bytes of `from`.
bool copyBeneathRoot(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // O_EXCL makes the open fail if the target has appeared since the caller's check, so nothing
    // is overwritten.
    const int fd = plat::openBeneathRoot(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

int installRomFiles() {
    std::error_code ec;
    if (!fs::exists(deviceDescriptionPath(), ec)) writeDeviceDescription(defaultDeviceDescription());
    const fs::path rom = plat::installDir() / "rom";
    int copied = 0;
    // With the error code, a missing folder gives an empty loop and a result of 0 rather than an
    // exception.
    for (const auto& entry : fs::directory_iterator(rom, ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = plat::toHostPath(u"\\Windows\\" + str::fromUtf8(entry.path().filename().string()));
        // symlink_status looks at the link itself, so even a dangling link counts as present and
        // is skipped.
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
        if (copyBeneathRoot(entry.path(), target)) ++copied;
    }
    return copied;
}

}  // namespace tvr::sim
