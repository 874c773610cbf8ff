// The module's state and its entry point.
#include "module_state.h"

#include "CRegistry.h"

namespace tvrcom {
namespace {

std::atomic<HMODULE> g_module{nullptr};
tvr::com::ObjectCount g_objects(&g_module);
std::atomic<LONG> g_locks{0};

// Process attach stores the handle that registration needs for the
// module's own path.
void onModuleEvent(HMODULE self, tvr::plat::ModuleEvent event) {
    if (event == tvr::plat::ModuleEvent::ProcessAttach) g_module = self;
}

}  // namespace

HMODULE moduleHandle() { return g_module.load(); }
tvr::com::ObjectCount& objectCount() { return g_objects; }
std::atomic<LONG>& lockCount() { return g_locks; }

void logCaught(const tvr::plat::StructuredException& e) { TVRLogException(e); }

}  // namespace tvrcom

TVR_MODULE_HOOK(tvrcom::onModuleEvent)
