// A platform library whose display heater query raises 0xC14B0039. The Unit
// sub-agent asks it while it builds its display group, so a host that loads
// this library in place of the real one sees the Unit start fail part-way.
#include "tvr/platform/module.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/types.h"

TVR_EXPORT HRESULT PALDISPIsHeaterInstalled() { RaiseException(0xC14B0039, 0, 0, nullptr); }
