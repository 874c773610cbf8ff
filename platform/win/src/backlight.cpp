// The backlight of the simulated display, for the metadata of captures.
#include "tvr/sim/display.h"

#include <cstdint>

namespace tvr::win::detail {

bool backlight(std::uint32_t* level) {
    const sim::DisplayState d = sim::displayState();
    if (level != nullptr) *level = d.backlightLevel;
    return d.backlightOn != 0;
}

}  // namespace tvr::win::detail
