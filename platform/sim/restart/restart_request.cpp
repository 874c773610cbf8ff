#include "restart_request.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"

#include <fstream>

namespace tvr::sim {

int recordRestartRequest(const char* request) {
    RegFlushKey(HKEY_LOCAL_MACHINE);
    std::ofstream out(plat::deviceRoot() / "restart-requests.txt", std::ios::app);
    out << request << '\n';
    return out ? 0 : 1;
}

}  // namespace tvr::sim
