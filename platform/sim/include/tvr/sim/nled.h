// The notification-LED driver of the simulated device: LEDs 1 to 4 (1 the
// scanner indicator, 2 and 3 the user LEDs, 4 the status lamp), their
// settings kept in the device state so every process sees one set of
// lamps. Each accepted setting is written to the "led" journal as
// "led <n> <off|on|blink> total=<us> on=<us> off=<us> metaOn=<n> metaOff=<n>".
#pragma once

#include "tvr/platform/nled.h"

namespace tvr::sim {
inline constexpr UINT kLedCount = 4;
}  // namespace tvr::sim
