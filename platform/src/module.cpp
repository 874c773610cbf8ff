// Loadable modules by device name, with load counts and attach/detach hooks.
#include "tvr/platform/module.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

struct Module {
    fs::path path;
    std::u16string deviceName;  // what GetModuleFileNameW reports
    unsigned loadCount = 0;
    // Modules with a hook that its load mapped along with it (a library it
    // links): attached with it, detached and released when it goes.
    std::vector<void*> dependencies;
    // Exports found so far: callers that look a function up at every use
    // (the platform-library loader) would otherwise pay dlsym and dladdr
    // each time. Gone with the module.
    std::unordered_map<std::string, void*> exports;
};

struct Resolved {
    fs::path path;
    std::u16string deviceName;
};

struct Modules {
    // Recursive: static initialisers of a module being loaded register their
    // hook, and hooks may load further modules, all on the loading thread.
    std::recursive_mutex mutex;
    std::map<void*, Module> loaded;  // by dlopen handle
    // Hooks by the module that registered it. A lock of their own, never
    // held across dlopen: registration runs under the host loader's lock.
    std::mutex hookMutex;
    std::map<const link_map*, ModuleHook> hooks;
};

Modules& modules() {
    static Modules* m = new Modules;  // modules unload during static destruction too
    return *m;
}

bool endsWithIgnoreCase(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && str::equalsIgnoreCase(s.substr(s.size() - tail.size()), tail);
}

// Finds an entry of dir named name without regard to case; an exact match wins.
std::optional<fs::path> findIgnoreCase(const fs::path& dir, std::u16string_view name) {
    std::error_code ec;
    const fs::path exact = dir / str::toUtf8(name);
    if (fs::is_regular_file(exact, ec)) return exact;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (str::equalsIgnoreCase(str::fromUtf8(it->path().filename().string()), name)) return it->path();
    }
    return std::nullopt;
}

std::u16string_view filePart(std::u16string_view name) {
    const auto slash = name.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? name : name.substr(slash + 1);
}

// Host file candidates for a module's file name: "X.dll" is "X.so" or
// "libX.so"; a name without extension means ".dll" as on the device.
struct Candidate {
    std::u16string file;
    bool libPrefix;
};

std::vector<Candidate> hostNames(std::u16string_view file) {
    std::u16string base(file);
    if (base.find(u'.') == std::u16string::npos) base += u".dll";
    std::vector<Candidate> names;
    if (endsWithIgnoreCase(base, u".dll")) {
        const std::u16string stem = base.substr(0, base.size() - 4);
        names.push_back({stem + u".so", false});
        names.push_back({u"lib" + stem + u".so", true});
    }
    names.push_back({base, false});
    return names;
}

// The device's spelling of a found file: the name on disk with ".so" shown
// as ".dll" and a "lib" prefix that the loader added taken off again.
std::u16string deviceFileName(const fs::path& found, bool libPrefix) {
    std::u16string file = str::fromUtf8(found.filename().string());
    if (libPrefix && file.size() > 3) file.erase(0, 3);
    if (endsWithIgnoreCase(file, u".so")) {
        file.resize(file.size() - 3);
        file += u".dll";
    }
    return file;
}

bool isWindowsDir(std::u16string_view dir) {
    while (!dir.empty() && (dir.front() == u'\\' || dir.front() == u'/')) dir.remove_prefix(1);
    while (!dir.empty() && (dir.back() == u'\\' || dir.back() == u'/')) dir.remove_suffix(1);
    return str::equalsIgnoreCase(dir, u"Windows");
}

// The host file a device module name stands for, if it exists.
std::optional<Resolved> resolve(std::u16string_view name) {
    const std::u16string_view file = filePart(name);
    if (file.empty()) return std::nullopt;
    const std::u16string_view dir = name.substr(0, name.size() - file.size());
    const bool inWindows = dir.empty() || isWindowsDir(dir);
    // \Windows is the install directory's lib; other device folders are
    // looked up in the device file system.
    const fs::path hostDir = inWindows ? installDir() / "lib" : toHostPath(dir);
    for (const auto& candidate : hostNames(file)) {
        const auto found = findIgnoreCase(hostDir, candidate.file);
        if (!found) continue;
        std::u16string device;
        if (inWindows) {
            device = u"\\Windows\\";
        } else {
            device = toDevicePath(found->parent_path());
            if (device.empty() || device.back() != u'\\') device += u'\\';
        }
        return Resolved{*found, device + deviceFileName(*found, candidate.libPrefix)};
    }
    return std::nullopt;
}

const link_map* linkMapOf(void* handle) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

const link_map* linkMapOfAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
    return map;
}

void* mainProgram() {
    static void* self = ::dlopen(nullptr, RTLD_LAZY);
    return self;
}

// Runs a hook; a hook that throws fails the load (attach) or is ignored (detach).
bool runHook(Modules& m, void* handle, ModuleEvent event) {
    const link_map* map = linkMapOf(handle);
    ModuleHook hook = nullptr;
    {
        std::lock_guard lock(m.hookMutex);
        const auto it = map != nullptr ? m.hooks.find(map) : m.hooks.end();
        if (it != m.hooks.end()) hook = it->second;
    }
    if (hook == nullptr) return true;
    try {
        hook(handle, event);
        return true;
    } catch (...) {
        return false;
    }
}

// The modules with a hook registered so far.
std::vector<const link_map*> hookedModules(Modules& m) {
    std::lock_guard lock(m.hookMutex);
    std::vector<const link_map*> maps;
    for (const auto& [map, hook] : m.hooks) maps.push_back(map);
    return maps;
}

// Takes a reference on every module that registered its hook during the
// load of handle (libraries it links that were not mapped before) and
// attaches them, as the device's loader does for a library's imports.
void adoptDependencies(Modules& m, void* handle, const std::vector<const link_map*>& before) {
    const link_map* self = linkMapOf(handle);
    for (const link_map* map : hookedModules(m)) {
        if (map == self || std::find(before.begin(), before.end(), map) != before.end()) continue;
        if (map->l_name == nullptr || *map->l_name == 0) continue;
        void* dependency = ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
        if (dependency == nullptr) continue;
        Module& entry = m.loaded[dependency];
        if (entry.loadCount++ > 0) {
            ::dlclose(dependency);  // loaded by name meanwhile: nothing to adopt
            --entry.loadCount;
            continue;
        }
        entry.path = map->l_name;
        std::u16string device = toDevicePath(entry.path.parent_path());
        if (std::error_code ec; fs::equivalent(entry.path.parent_path(), installDir() / "lib", ec)) device = u"\\Windows";
        const std::u16string file = str::fromUtf8(entry.path.filename().string());
        entry.deviceName = device + u"\\" + deviceFileName(entry.path, endsWithIgnoreCase(file, u".so") &&
                                                                               file.rfind(u"lib", 0) == 0);
        runHook(m, dependency, ModuleEvent::ProcessAttach);
        m.loaded[handle].dependencies.push_back(dependency);
    }
}

// Closes one dlopen reference. A module that really went away must not
// leave its hook behind (the next module could be mapped in its place); one
// still mapped, held by another module, keeps it, since its initialisers
// will not run again when it is loaded anew.
void closeModule(Modules& m, void* handle, const fs::path& path) {
    const link_map* map = linkMapOf(handle);
    ::dlclose(handle);
    if (void* still = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(still);
    } else {
        std::lock_guard lock(m.hookMutex);
        m.hooks.erase(map);
    }
}

// Closes a module that is no longer loaded; the libraries it brought are
// detached first, while they are still mapped, and forget their hooks once
// they are gone.
void unload(Modules& m, void* handle, const fs::path& path, const std::vector<void*>& dependencies) {
    std::vector<std::pair<const link_map*, fs::path>> released;
    for (void* dependency : dependencies) {
        const auto dep = m.loaded.find(dependency);
        if (dep == m.loaded.end()) continue;
        if (--dep->second.loadCount == 0) {
            released.emplace_back(linkMapOf(dependency), dep->second.path);
            runHook(m, dependency, ModuleEvent::ProcessDetach);
            m.loaded.erase(dependency);
        }
        ::dlclose(dependency);
    }
    closeModule(m, handle, path);
    for (const auto& [map, depPath] : released) {
        if (void* still = ::dlopen(depPath.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(still);
        } else {
            std::lock_guard lock(m.hookMutex);
            m.hooks.erase(map);
        }
    }
}

// Drops one reference; at the last one the module is detached and closed.
void release(Modules& m, void* handle) {
    auto it = m.loaded.find(handle);
    if (it == m.loaded.end()) return;
    if (--it->second.loadCount > 0) {
        ::dlclose(handle);
        return;
    }
    runHook(m, handle, ModuleEvent::ProcessDetach);
    // The hook may have loaded or freed modules: look the entry up again.
    it = m.loaded.find(handle);
    if (it == m.loaded.end()) return;
    if (it->second.loadCount > 0) {
        ::dlclose(handle);  // loaded again by its own detach hook
        return;
    }
    const fs::path path = it->second.path;
    std::vector<void*> dependencies = std::move(it->second.dependencies);
    m.loaded.erase(it);
    unload(m, handle, path, dependencies);
}

std::u16string mainProgramName() {
    std::error_code ec;
    std::u16string file = str::fromUtf8(fs::read_symlink("/proc/self/exe", ec).filename().string());
    if (!endsWithIgnoreCase(file, u".exe")) file += u".exe";
    return u"\\Windows\\" + file;
}

}  // namespace

void registerModuleHook(const void* addressInModule, ModuleHook hook) {
    const link_map* map = linkMapOfAddress(addressInModule);
    if (map == nullptr) return;
    Modules& m = modules();
    std::lock_guard lock(m.hookMutex);
    if (hook != nullptr) m.hooks[map] = hook;
    else m.hooks.erase(map);
}

}  // namespace tvr::plat

using namespace tvr::plat;

HMODULE LoadLibraryW(LPCWSTR name) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto resolved = resolve(std::u16string_view(name, tvr::str::length(name)));
    if (!resolved) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    const std::vector<const link_map*> hookedBefore = hookedModules(m);
    void* handle = ::dlopen(resolved->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        const std::string text = why != nullptr ? why : resolved->path.string();
        OutputDebugStringA(("LoadLibrary: " + text + "\n").c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Module& module = m.loaded[handle];
    if (module.loadCount++ == 0) {
        module.path = resolved->path;
        module.deviceName = resolved->deviceName;
        adoptDependencies(m, handle, hookedBefore);
        if (!runHook(m, handle, ModuleEvent::ProcessAttach)) {
            // Its dependencies go with it, detached.
            const std::vector<void*> dependencies = std::move(m.loaded[handle].dependencies);
            m.loaded.erase(handle);
            unload(m, handle, resolved->path, dependencies);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return handle;
}

BOOL FreeLibrary(HMODULE module) {
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    if (module == nullptr || m.loaded.find(module) == m.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release(m, module);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Small values are export ordinals, which our modules do not have.
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    const bool isMain = module == nullptr || module == mainProgram();
    Module* loaded = nullptr;
    if (!isMain) {
        const auto it = m.loaded.find(module);
        if (it == m.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        loaded = &it->second;
    }
    void* handle = isMain ? mainProgram() : module;
    // "?Name@@YA..." is a decorated C++ name; our modules export "Name".
    std::string symbol(name);
    if (symbol.size() > 1 && symbol[0] == '?') symbol = symbol.substr(1, symbol.find('@') - 1);
    if (loaded != nullptr)
        if (const auto hit = loaded->exports.find(symbol); hit != loaded->exports.end())
            return reinterpret_cast<FARPROC>(hit->second);
    ::dlerror();
    void* address = symbol.empty() ? nullptr : ::dlsym(handle, symbol.c_str());
    // dlsym also searches the module's dependencies; an export must be the
    // module's own.
    if (address != nullptr && !isMain && linkMapOfAddress(address) != linkMapOf(handle)) address = nullptr;
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (loaded != nullptr) loaded->exports.emplace(std::move(symbol), address);
    return reinterpret_cast<FARPROC>(address);
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Export names are ASCII: those up to 127 characters are copied as they
    // are, without a conversion on the heap (platform library functions are
    // looked up by name on every call).
    char ascii[128];
    std::size_t n = 0;
    while (n < sizeof ascii - 1 && name[n] != 0 && name[n] < 0x80) {
        ascii[n] = static_cast<char>(name[n]);
        ++n;
    }
    if (name[n] == 0) {
        ascii[n] = '\0';
        return GetProcAddress(module, ascii);
    }
    const std::string narrow = tvr::str::toUtf8(std::u16string_view(name, tvr::str::length(name)));
    return GetProcAddress(module, narrow.c_str());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::u16string name;
    {
        Modules& m = modules();
        std::lock_guard lock(m.mutex);
        if (module == nullptr || module == mainProgram()) {
            name = mainProgramName();
        } else {
            const auto it = m.loaded.find(module);
            if (it == m.loaded.end()) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return 0;
            }
            name = it->second.deviceName;
        }
    }
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() >= size) {
        // Cut to fit, still terminated, as the device does.
        name.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    return static_cast<DWORD>(name.size());
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name == nullptr) return mainProgram();
    const std::u16string_view wanted(name, tvr::str::length(name));
    const auto resolved = resolve(wanted);
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    if (resolved) {
        std::error_code ec;
        for (const auto& [handle, module] : m.loaded)
            if (fs::equivalent(module.path, resolved->path, ec)) return handle;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
