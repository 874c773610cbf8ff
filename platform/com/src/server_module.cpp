// The table-driven server: one factory per request, registration of every
// class in the classes root and DllCanUnloadNow from objects and locks.
#include "com_internal.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/registry.h"

#include <atomic>
#include <string>

namespace tvr::com {
namespace {

// Serves COM classes from a table: getClassObject finds the entry for a class id and hands out a
// new ServerFactory bound to it, whose CreateInstance calls that entry's create function.
// canUnloadNow combines the object count with the lock count that LockServer changes through the
// module. registerServer and unregisterServer walk the same table to write or delete each class's
// keys under HKEY_CLASSES_ROOT. The factory holds plain references to the module and the table
// entry, so both must outlive it.
class ServerFactory final : public SingleInterfaceObject<IClassFactory, IID_IClassFactory> {
public:
    ServerFactory(ServerModule& module, const ServerClass& cls) : module_(module), class_(cls) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // An outer object needs the inner object's own IUnknown to control it, so aggregation with
        // any other interface is refused.
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return guarded([&] {
            IUnknown* created = nullptr;
            HRESULT hr = class_.create(outer, &created);
            if (FAILED(hr)) return hr;
            if (created == nullptr) return E_OUTOFMEMORY;
            hr = created->QueryInterface(iid, object);
            // A successful query took its own reference for the caller, so the one from creation
            // is dropped here; after a failed query it is the only one this function held.
            created->Release();
            return hr;
        });
    }
    HRESULT LockServer(BOOL lock) override {
        module_.lock(lock != FALSE);
        return S_OK;
    }

private:
    ~ServerFactory() override = default;

    ServerModule& module_;
    const ServerClass& class_;
};

// HKCR\<key> with its default value; false on any failure.
bool setText(const std::u16string& key, const char16_t* name, const char16_t* text) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &opened, &disposition) != ERROR_SUCCESS)
        return false;
    const std::u16string value = text;
    // The size is in bytes and includes the NUL: "Both" takes (4 + 1) * 2 = 10.
    const LONG r = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(opened);
    return r == ERROR_SUCCESS;
}

bool registerClass(const ServerClass& cls, const std::u16string& path) {
    char16_t clsid[40] = {};
    StringFromGUID2(*cls.clsid, clsid, 40);
    const std::u16string classKey = detail::classKeyOf(*cls.clsid);
    const std::u16string inproc = classKey + u"\\InprocServer32";
    const std::u16string vi = cls.versionIndependentProgId;
    const std::u16string progId = cls.progId;
    // The chain stops at the first write that fails; keys written before it stay in place.
    bool ok = setText(classKey, nullptr, cls.name) && setText(inproc, nullptr, path.c_str()) &&
              setText(inproc, u"ThreadingModel", cls.threadingModel) &&
              setText(classKey + u"\\ProgID", nullptr, cls.progId) &&
              setText(classKey + u"\\VersionIndependentProgID", nullptr, cls.versionIndependentProgId);
    if (ok && cls.typeLib != nullptr) ok = setText(classKey + u"\\TypeLib", nullptr, cls.typeLib);
    // The version-independent ProgID leads to the class id and, through CurVer, to the versioned
    // ProgID, which itself leads to the class id.
    return ok && setText(vi, nullptr, cls.name) && setText(vi + u"\\CLSID", nullptr, clsid) &&
           setText(vi + u"\\CurVer", nullptr, cls.progId) && setText(progId, nullptr, cls.name) &&
           setText(progId + u"\\CLSID", nullptr, clsid);
}

bool deleteTree(const std::u16string& key) {
    const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already absent counts as deleted, so unregistering a second time still
    // succeeds.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace

HRESULT ServerModule::getClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    for (const ServerClass& cls : classes_) {
        if (!IsEqualCLSID(*cls.clsid, clsid)) continue;
        // No QueryInterface is needed: the check above admits only IUnknown and IClassFactory, and
        // one IClassFactory pointer serves for both.
        auto* factory = new (std::nothrow) ServerFactory(*this, cls);
        if (factory == nullptr) return E_OUTOFMEMORY;
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerModule::canUnloadNow() const { return objects_.value() > 0 || locks_.load() > 0 ? S_FALSE : S_OK; }

HRESULT ServerModule::registerServer() {
    return guarded([&] {
        char16_t path[260] = {};
        const DWORD length = GetModuleFileNameW(self_, path, 260);
        // With a null handle GetModuleFileNameW names the executable of the process, and a length
        // of 260 means a truncated path; neither may be registered.
        const bool havePath = self_ != nullptr && length > 0 && length < 260;
        bool allOk = havePath;
        // One class that fails does not stop the others; it only turns the final result into
        // SELFREG_E_CLASS.
        for (const ServerClass& cls : classes_)
            if (!havePath || !registerClass(cls, path)) allOk = false;
        return allOk ? S_OK : SELFREG_E_CLASS;
    });
}

HRESULT ServerModule::unregisterServer() {
    return guarded([&] {
        bool allOk = true;
        for (const ServerClass& cls : classes_) {
            // Each deletion is tried even when one before it failed.
            const bool a = deleteTree(detail::classKeyOf(*cls.clsid));
            const bool b = deleteTree(cls.versionIndependentProgId);
            const bool c = deleteTree(cls.progId);
            if (!(a && b && c)) allOk = false;
        }
        return allOk ? S_OK : SELFREG_E_CLASS;
    });
}

}  // namespace tvr::com
