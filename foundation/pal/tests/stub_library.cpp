// A stand-in platform library for the loader tests: PalStubWhich answers
// which build was loaded (1 release, 2 debug).
#include "tvr/platform/module.h"
#include "tvr/platform/types.h"

TVR_EXPORT HRESULT PalStubWhich() { return PAL_STUB_ID; }
