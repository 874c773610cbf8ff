#include "restart_request.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tvr::sim {

int recordRestartRequest(const char* request) {
    RegFlushKey(HKEY_LOCAL_MACHINE);
    // The record is replaced whole, so a reader never sees half a line.
    const std::filesystem::path path = plat::deviceRoot() / "restart-requests.txt";
    const std::filesystem::path partial = path.string() + ".part";
    std::stringstream old;
    if (std::ifstream in(path); in) old << in.rdbuf();
    {
        std::ofstream out(partial, std::ios::trunc);
        out << old.str() << request << '\n';
        if (!out) return 1;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return ec ? 1 : 0;
}

}  // namespace tvr::sim
