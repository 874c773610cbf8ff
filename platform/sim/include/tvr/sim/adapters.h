// The network adapters of the simulated device, from its description
// (<root>/sim/device.ini): for n = 1, 2, ... until the first missing one,
//   Adapter<n>             the adapter's name ("PCI\PRISM1")
//   Adapter<n>Index        its interface index (default n)
//   Adapter<n>Mac          six hex bytes, "00-0F-1A-22-33-44" (default none)
//   Adapter<n>Description  default the name
//   Adapter<n>IpAddress    dotted text, default "0.0.0.0"
//   Adapter<n>IpMask       likewise
// A table whose indexes are not unique non-zero numbers, or with a MAC that
// is not six hex bytes, is refused whole.
#pragma once

#include "tvr/platform/types.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace tvr::sim {

struct SimAdapter {
    std::string name;
    DWORD index = 0;
    bool hasMac = false;
    std::array<BYTE, 6> mac{};
    std::string description;
    std::string address = "0.0.0.0";
    std::string mask = "0.0.0.0";
};

// The adapters of a description; false with the reason when it is refused.
bool adapterTable(const std::map<std::string, std::string>& description, std::vector<SimAdapter>& adapters,
                  std::string& reason);

// Every line of the device description (the first of a repeated key wins).
std::map<std::string, std::string> readDeviceDescription();

}  // namespace tvr::sim
