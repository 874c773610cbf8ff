// LoadKVZPAL: how the system's deliverables reach the platform abstraction
// library. Compiled into each client; the library is loaded by name on the
// first call (the debug build TVRKVZPALdebug when present) and kept for the
// life of the process.
#pragma once

#include "tvr/platform/types.h"

// Looks `functionName` up: 0 with *function set, or E_NOTIMPL (logged) when
// the library or the function is missing; *function is then left as it was.
HRESULT LoadKVZPAL(LPCWSTR functionName, FARPROC* function);

// Typed form: LoadKVZPAL(u"PALBEEPGoodRead", &goodRead).
template <class Fn>
HRESULT LoadKVZPAL(LPCWSTR functionName, Fn** function) {
    FARPROC raw = nullptr;
    const HRESULT hr = LoadKVZPAL(functionName, &raw);
    if (hr == 0) *function = reinterpret_cast<Fn*>(raw);
    return hr;
}

// The platform beep functions, in the order good read, key click, change
// configuration, bad read; a function that cannot be found stays null.
using PalBeepFunction = HRESULT (*)();
struct PalBeepTable {
    PalBeepFunction goodRead;
    PalBeepFunction keyClick;
    PalBeepFunction changeConfig;
    PalBeepFunction badRead;
};
void BindPalBeepFunctions(PalBeepTable& table);
