// The device's restart and flash-write programs lie outside the system; in
// the simulation they record what was asked in the device root's
// "restart-requests.txt" (one word a line: warm, cold, flash) after
// flushing the registry, and end.
#pragma once

namespace tvr::sim {

int recordRestartRequest(const char* request);

}  // namespace tvr::sim
