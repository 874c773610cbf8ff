// The live-object counts of the server modules, by module, for tests.
#include "tvr/platform/com_server.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>

namespace {

// Keeps a process-wide table from loaded module to the ObjectCount instances that belong to it,
// and sums their values on request. Constructor and destructor add and remove the instance itself,
// keyed by the loader's link_map for an address inside the module; debugLiveObjects gets the same
// key from a module handle. One mutex guards the table in all of these.
struct Counts {
    std::mutex mutex;
    std::multimap<const link_map*, const tvr::com::ObjectCount*> byModule;
};

Counts& counts() {
    static Counts* c = new Counts;  // modules unregister during static destruction too
    return *c;
}

const link_map* moduleOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
    return map;
}

}  // namespace

namespace tvr::com {

ObjectCount::ObjectCount(const void* addressInModule) : module_(moduleOf(addressInModule)) {
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    c.byModule.emplace(static_cast<const link_map*>(module_), this);
}

ObjectCount::~ObjectCount() {
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    // Several counts can share one module, so the entry is matched by its pointer and only that
    // one is erased.
    const auto [first, last] = c.byModule.equal_range(static_cast<const link_map*>(module_));
    for (auto it = first; it != last; ++it) {
        if (it->second == this) {
            c.byModule.erase(it);
            break;
        }
    }
}

LONG debugLiveObjects(HMODULE module) {
    link_map* map = nullptr;
    if (module == nullptr || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return -1;
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    const auto [first, last] = c.byModule.equal_range(map);
    // -1 says that no count is registered for the module, unlike 0, where the registered counts
    // add up to nothing.
    if (first == last) return -1;
    LONG total = 0;
    for (auto it = first; it != last; ++it) total += it->second->value();
    return total;
}

LONG debugLiveObjects() {
    Counts& c = counts();
    std::lock_guard lock(c.mutex);
    LONG total = 0;
    for (const auto& [module, count] : c.byModule) total += count->value();
    return total;
}

}  // namespace tvr::com
