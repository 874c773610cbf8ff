// What a server module needs beside the runtime: the count of its live
// objects (readable by tests through the runtime), a guard that keeps C++
// exceptions inside a method or an export, and a small table-driven server
// for modules whose classes need nothing more than a class factory,
// registration and DllCanUnloadNow.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/seh.h"

#include <atomic>
#include <new>
#include <span>

namespace tvr::com {

// The live objects of one module. Define one at namespace scope in the
// module; it makes itself known to the runtime under that module.
class ObjectCount {
public:
    explicit ObjectCount(const void* addressInModule);
    ~ObjectCount();
    ObjectCount(const ObjectCount&) = delete;
    ObjectCount& operator=(const ObjectCount&) = delete;

    LONG increment() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    LONG decrement() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    LONG value() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<LONG> count_{0};
    const void* module_;
};

// One live object for as long as it exists; a member of each object.
class LiveObject {
public:
    explicit LiveObject(ObjectCount& count) noexcept : count_(count) { count_.increment(); }
    ~LiveObject() { count_.decrement(); }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;

private:
    ObjectCount& count_;
};

// Debug readers: the live objects of a loaded module (-1 when it keeps no
// count), and of every module of the process.
LONG debugLiveObjects(HMODULE module);
LONG debugLiveObjects();

// Runs body and returns its HRESULT; a structured exception becomes its
// code (after filter(e), when one is given), an allocation failure
// E_OUTOFMEMORY and anything else E_UNEXPECTED.
template <typename Body>
HRESULT guarded(Body&& body, void (*filter)(const plat::StructuredException&) = nullptr) noexcept {
    try {
        return body();
    } catch (const plat::StructuredException& e) {
        if (filter != nullptr) filter(e);
        return static_cast<HRESULT>(e.code());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The IUnknown of a plain object that exposes one interface beside
// IUnknown and cannot be aggregated: a reference count, deleted at zero.
template <typename Interface, const IID& kInterfaceId>
class SingleInterfaceObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterfaceId)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Release() override {
        const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    SingleInterfaceObject() = default;
    virtual ~SingleInterfaceObject() = default;

private:
    std::atomic<LONG> refs_{1};
};

// ---- The table-driven server.

// One class of a server. create makes an object with its creation
// reference and the outer unknown given (a class that cannot be
// aggregated answers CLASS_E_NOAGGREGATION for one); the factory asks it
// for the interface and drops the creation reference.
struct ServerClass {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown* outer, IUnknown** object);
    const char16_t* name;                      // default value of the class key
    const char16_t* progId;                    // version-dependent
    const char16_t* versionIndependentProgId;
    const char16_t* threadingModel;            // "Both", "Free", "Apartment"
    const char16_t* typeLib;                   // braced LIBID, or null for none
};

class ServerModule {
public:
    explicit ServerModule(std::span<const ServerClass> classes, const void* addressInModule)
        : classes_(classes), objects_(addressInModule) {}

    ObjectCount& objects() { return objects_; }
    LONG locks() const { return locks_.load(); }
    void setModule(HMODULE self) { self_ = self; }

    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
    // S_FALSE while an object lives or a lock is held.
    HRESULT canUnloadNow() const;
    // Per class: HKCR\CLSID\{x} with its name, InprocServer32 (this
    // module's path, ThreadingModel), ProgID, VersionIndependentProgID and
    // TypeLib, then both ProgID keys with CLSID (and CurVer on the version-
    // independent one). A failing class does not stop the next; the call
    // answers SELFREG_E_CLASS then.
    HRESULT registerServer();
    // Removes the class key and both ProgID keys of every class; keys that
    // are already gone are no failure.
    HRESULT unregisterServer();

    void lock(bool on) { on ? ++locks_ : --locks_; }

private:
    std::span<const ServerClass> classes_;
    ObjectCount objects_;
    std::atomic<LONG> locks_{0};
    HMODULE self_ = nullptr;
};

}  // namespace tvr::com

// Defines the four exports and the attach hook of a module served by a
// ServerModule (an object at namespace scope).
#define TVR_COM_SERVER_EXPORTS(server)                                                            \
    namespace {                                                                                  \
    void tvr_com_server_hook_(HMODULE self, ::tvr::plat::ModuleEvent event) {                     \
        if (event == ::tvr::plat::ModuleEvent::ProcessAttach) (server).setModule(self);           \
    }                                                                                            \
    }                                                                                            \
    TVR_MODULE_HOOK(tvr_com_server_hook_)                                                         \
    TVR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {             \
        return (server).getClassObject(clsid, iid, object);                                     \
    }                                                                                            \
    TVR_EXPORT HRESULT DllCanUnloadNow() { return (server).canUnloadNow(); }                      \
    TVR_EXPORT HRESULT DllRegisterServer() { return (server).registerServer(); }                 \
    TVR_EXPORT HRESULT DllUnregisterServer() { return (server).unregisterServer(); }
