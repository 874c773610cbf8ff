// Settings of a driver key read with their documented ranges. A value of
// another type or size than a DWORD, or outside its range, never reaches
// the driver as it stands: it is clamped to the range or refused (the
// default used), with an event-log text that names the value, so that a
// bad setting leaves the scanner reading.
#pragma once

#include "CRegistry.h"

#include "tvr/platform/types.h"

namespace tvr::drv {

enum class OutOfRange { Clamp, Refuse };

struct SettingRange {
    DWORD low, high;
    OutOfRange outside;
};

// The setting `name` of the open key, `fallback` when missing. `logCode`
// is the TVRLogString code of the driver's warnings.
DWORD ReadRangedSetting(CRegistry& key, const char16_t* name, DWORD fallback, SettingRange range, DWORD logCode);

}  // namespace tvr::drv
