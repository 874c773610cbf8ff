// The simulated device's ROM image: files the build places in <install>/rom
// (the default registry script KVZ.REG, ...) appear in the device's
// \Windows, and a device description is written when the root has none.
// Programs and tools call this when they bring a device up.
#pragma once

namespace tvr::sim {

// Copies each ROM file that the device's \Windows lacks; returns the number
// copied. Existing files are left as they are, so a changed script in the
// device survives.
int installRomFiles();

}  // namespace tvr::sim
