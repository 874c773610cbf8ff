// A module for the loader tests: plain C exports and an attach/detach hook
// that reports itself on the debug output.
#include "tvr/platform/debug.h"
#include "tvr/platform/module.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

int g_initialised = 0;
// Static initialisation must be complete when the attach hook runs.
const int g_staticValue = [] { return ++g_initialised; }();

void hook(HMODULE self, tvr::plat::ModuleEvent event) {
    if (event == tvr::plat::ModuleEvent::ProcessAttach) {
        if (std::getenv("TVR_TEST_MODULE_FAIL_ATTACH") != nullptr) throw std::runtime_error("attach refused");
        OutputDebugStringA(g_initialised == 1 && g_staticValue == 1 ? "attach:ok\n" : "attach:early\n");
        // The handle given is the one LoadLibraryW returns.
        OutputDebugStringA(self != nullptr ? "self:set\n" : "self:null\n");
    } else {
        OutputDebugStringA("detach\n");
    }
}

}  // namespace

TVR_MODULE_HOOK(hook)

TVR_EXPORT int TvrTestAdd(int a, int b) { return a + b; }
TVR_EXPORT HMODULE TvrTestSelf() { return GetModuleHandleW(u"TvrTestModule.dll"); }
