// Creation through the registry: the server module that InprocServer32
// names is loaded once per process and stays until CoFreeUnusedLibraries
// finds it unused.
#include "com_internal.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"

#include <list>
#include <mutex>
#include <string>

namespace {

struct LoadedServer {
    std::u16string path;  // as registered, folded to lower case
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    unsigned busy = 0;  // creations running on it; it is not unloaded meanwhile
};

struct Servers {
    std::mutex mutex;
    std::list<LoadedServer> loaded;  // stable addresses while pinned
};

Servers& servers() {
    static Servers* s = new Servers;  // used by modules that unload during static destruction
    return *s;
}

// A loaded server held against unloading for the length of one call.
class PinnedServer {
public:
    PinnedServer() = default;
    ~PinnedServer() {
        if (server_ == nullptr) return;
        std::lock_guard lock(servers().mutex);
        --server_->busy;
    }
    PinnedServer(const PinnedServer&) = delete;
    PinnedServer& operator=(const PinnedServer&) = delete;

    // Takes over a pin taken under the lock.
    void adopt(LoadedServer* server) { server_ = server; }
    LoadedServer* operator->() const { return server_; }

private:
    LoadedServer* server_ = nullptr;
};

LoadedServer* findLocked(Servers& s, const std::u16string& path, HMODULE module) {
    for (auto& server : s.loaded)
        if ((!path.empty() && server.path == path) || (module != nullptr && server.module == module)) return &server;
    return nullptr;
}

// The server module of the path, loaded if it is not yet. The loader runs
// outside the lock: a module's attach hook may create objects itself.
HRESULT pinServer(const std::u16string& devicePath, PinnedServer& pinned) {
    const std::u16string key = tvr::str::toLower(devicePath);
    Servers& s = servers();
    {
        std::lock_guard lock(s.mutex);
        if (LoadedServer* found = findLocked(s, key, nullptr)) {
            ++found->busy;
            pinned.adopt(found);
            return S_OK;
        }
    }
    HMODULE module = LoadLibraryW(devicePath.c_str());
    if (module == nullptr) return GetLastError() == ERROR_MOD_NOT_FOUND ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (get == nullptr) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    bool duplicate = false;
    {
        std::lock_guard lock(s.mutex);
        // Another thread, or another spelling of the same module, got there first.
        LoadedServer* found = findLocked(s, key, module);
        if (found != nullptr) {
            duplicate = true;
        } else {
            s.loaded.push_back(LoadedServer{key, module, get, canUnload, 0});
            found = &s.loaded.back();
        }
        ++found->busy;
        pinned.adopt(found);
    }
    if (duplicate) FreeLibrary(module);
    return S_OK;
}

HRESULT classObject(REFCLSID clsid, DWORD context, REFIID iid, void** object, PinnedServer& pinned) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    const auto path = tvr::com::detail::classesRootText(tvr::com::detail::classKeyOf(clsid) + u"\\InprocServer32");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    if (const HRESULT hr = pinServer(*path, pinned); FAILED(hr)) return hr;
    const HRESULT hr = pinned->getClassObject(clsid, iid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object) {
    if (serverInfo != nullptr) {
        if (object != nullptr) *object = nullptr;
        return E_INVALIDARG;
    }
    PinnedServer pinned;
    return classObject(clsid, context, iid, object, pinned);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    PinnedServer pinned;
    IClassFactory* factory = nullptr;
    HRESULT hr = classObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory), pinned);
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() {
    std::list<LoadedServer> unused;
    {
        Servers& s = servers();
        std::lock_guard lock(s.mutex);
        for (auto it = s.loaded.begin(); it != s.loaded.end();) {
            const auto next = std::next(it);
            if (it->busy == 0 && it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK)
                unused.splice(unused.end(), s.loaded, it);
            it = next;
        }
    }
    for (const auto& server : unused) FreeLibrary(server.module);
}
