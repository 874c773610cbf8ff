// The hardware layer of the simulated device: parameter reads through
// KernelIoControl and the operating-system version, both from the device
// description file <root>/sim/device.ini (key=value lines:
// SerialNumber, InternalDeviceType, HardwareConfiguration, BitsPerPixel,
// OSVersion). Without the file, parameter reads fail with
// ERROR_FILE_NOT_FOUND.
#pragma once

#include "tvr/platform/hal.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tvr::sim {

std::filesystem::path deviceDescriptionPath();
std::optional<std::string> deviceDescriptionValue(const std::string& key);
// Replaces the description file (tests, the ROM set-up): false when it
// cannot be written (a refused root, a link where the file is).
bool writeDeviceDescription(const std::map<std::string, std::string>& values);
void removeDeviceDescription();
// The description a new simulated device ships with.
std::map<std::string, std::string> defaultDeviceDescription();

}  // namespace tvr::sim
