// The library entry: on load every stateful family is initialised; a family
// that fails stays uninitialised without stopping the others.
#include "pal_log.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/module.h"

using namespace tvr::pal;

namespace {

// Only negative results are failures. The status is passed on as the argument for the 0x%x in the
// text, so the text must hold exactly one such placeholder.
void logFailure(HRESULT hr, DWORD code, const char* text) {
    if (hr < 0) PalLogMessage(true, code, text, static_cast<DWORD>(hr));
}

void onModuleEvent(HMODULE, tvr::plat::ModuleEvent event) {
    // Only process attach does any work; for the other events, detach included, no Term function
    // is called from here.
    if (event != tvr::plat::ModuleEvent::ProcessAttach) return;
    OutputDebugStringW(u"TVRKVZPAL DllMain() Entry\r\n");
    const char* text = "ERROR Initializing PAL component. hr: 0x%x\r\n";
    // Each init runs while its result is being passed to logFailure, which returns nothing, so a
    // failure is logged and the next line still runs.
    logFailure(PALBEEPInit(), PAL_FAC_BEEP, text);
    logFailure(PALDISPInit(), PAL_FAC_DISP, text);
    logFailure(PALLEDInit(), PAL_FAC_LED, text);
    logFailure(PALKEYInit(), PAL_FAC_KEY, text);
    logFailure(PALPWRInit(), PAL_FAC_PWR, text);
    logFailure(PALSysio_Init(), PAL_FAC_PWR, "ERROR Initializing PAL SYSIO component. hr: 0x%x\r\n");
    logFailure(PALSysinfo_Init(), PAL_FAC_PWR, "ERROR Initializing PAL SYSINFO component. hr: 0x%x\r\n");
}

}  // namespace

TVR_MODULE_HOOK(onModuleEvent)

TVR_PAL_API HRESULT _InitializeKVZRegistry() { return 0; }
TVR_PAL_API HRESULT DllRegisterServer() { return 0; }
TVR_PAL_API HRESULT DllUnregisterServer() { return 0; }
