// CoInitializeEx and CoUninitialize: a count per thread, nothing more.
// Every object is free-threaded, so no call depends on it.
#include "tvr/platform/com.h"

namespace {
thread_local unsigned t_initialised = 0;
}

HRESULT CoInitializeEx(void*, DWORD) { return t_initialised++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (t_initialised > 0) --t_initialised;
}
