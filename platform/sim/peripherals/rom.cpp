#include "tvr/sim/rom.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/hal.h"

#include <filesystem>

namespace tvr::sim {
namespace fs = std::filesystem;

int installRomFiles() {
    std::error_code ec;
    if (!fs::exists(deviceDescriptionPath(), ec)) writeDeviceDescription(defaultDeviceDescription());
    const fs::path rom = plat::installDir() / "rom";
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(rom, ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = plat::toHostPath(u"\\Windows\\" + str::fromUtf8(entry.path().filename().string()));
        if (fs::exists(target, ec)) continue;
        fs::create_directories(target.parent_path(), ec);
        if (fs::copy_file(entry.path(), target, ec)) ++copied;
    }
    return copied;
}

}  // namespace tvr::sim
