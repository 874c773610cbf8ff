/*
 * Gives a test a device root of its own for as long as the object lives, by pointing
 * TVR_DEVICE_ROOT at a fresh temporary directory. The variable belongs to the whole process, so
 * nested objects must end in reverse order.
 */
#include "tvr/platform/testing/scoped_device_root.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/platform_server.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tvr::plat::testing {

ScopedDeviceRoot::ScopedDeviceRoot() {
    if (const char* prev = std::getenv("TVR_DEVICE_ROOT")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvrroot-XXXXXX").string();
    // mkdtemp replaces the six X in place, so tmpl names the directory only after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    ::setenv("TVR_DEVICE_ROOT", path_.c_str(), 1);
    resetDeviceRootCache();
}

ScopedDeviceRoot::~ScopedDeviceRoot() {
    // The root's platform server must be gone before its directory is.
    stopPlatformServer();
    if (hadPrevious_) ::setenv("TVR_DEVICE_ROOT", previous_.c_str(), 1);
    else ::unsetenv("TVR_DEVICE_ROOT");
    resetDeviceRootCache();
    std::error_code ec;
    // With ec, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tvr::plat::testing
