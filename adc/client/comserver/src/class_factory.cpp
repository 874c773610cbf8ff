// The class factory.
#include "class_factory.h"

#include "module_events.h"
#include "module_state.h"

#include "TVREventLog.h"

namespace tvrcom {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG ClassFactory::Release() {
    // The release half publishes this thread's writes, and the acquire half lets the last thread
    // see them all before it deletes the object.
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return static_cast<ULONG>(left);
    delete this;
    return 0;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    return guardedCall([&] {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // An outer object needs the non-delegating unknown to control the inner lifetime, and only
        // a request for IID_IUnknown yields it.
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        TVRLogEvent(EVT_CREATE_INSTANCE, 0, 0);
        ComObjectBase* created = nullptr;
        HRESULT hr = entry_.create(outer, &created);
        if (FAILED(hr)) return hr;
        if (created == nullptr) return E_OUTOFMEMORY;
        hr = created->InitInstance();
        if (SUCCEEDED(hr)) hr = created->QueryInterface(iid, object);
        // On success QueryInterface has raised the count from 1 to 2, and this brings it back to
        // the caller's 1. After a failure the count falls from 1 to 0.
        created->Release();
        if (FAILED(hr)) *object = nullptr;
        return hr;
    });
}

// Each TRUE call has to be matched by one FALSE call, since both move one module-wide counter.
HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock != FALSE) ++lockCount();
    else --lockCount();
    return S_OK;
}

}  // namespace tvrcom
