// A fresh, private device root for one test; removed again at the end.
#pragma once

#include <filesystem>

namespace tvr::plat::testing {

class ScopedDeviceRoot {
public:
    ScopedDeviceRoot();
    ~ScopedDeviceRoot();
    ScopedDeviceRoot(const ScopedDeviceRoot&) = delete;
    ScopedDeviceRoot& operator=(const ScopedDeviceRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool hadPrevious_ = false;
};

}  // namespace tvr::plat::testing
