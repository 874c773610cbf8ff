// The object base: counts, controlling unknown, non-delegating unknown.
#include "com_object_base.h"

#include "module_events.h"
#include "module_state.h"

#include "TVREventLog.h"

#include <cstdint>

namespace tvrcom {
namespace {

// Keeps only the low 32 bits of the address, which serves to tell objects apart in the log.
DWORD addressParameter(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// The outer pointer is stored without AddRef: the outer object owns this one, and a counted
// reference back would keep both alive forever.
ComObjectBase::ComObjectBase(IUnknown* outer) : controlling_(outer != nullptr ? outer : this) {
    TVRLogEvent(outer != nullptr ? EVT_OBJECT_CREATED_AGGREGATED : EVT_OBJECT_CREATED, addressParameter(this), 0);
    objectCount().increment();
}

ComObjectBase::~ComObjectBase() { objectCount().decrement(); }

IUnknown* ComObjectBase::findInterface(REFIID) { return nullptr; }

HRESULT ComObjectBase::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // The class's own ids come first. The AddRef runs through the returned interface, so for a
    // Delegating one it counts on the controlling unknown, while the IUnknown branch below counts
    // on this object.
    if (IUnknown* own = findInterface(iid)) {
        own->AddRef();
        *object = own;
        return S_OK;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        TVRLogEvent(EVT_QUERY_UNKNOWN, 0, 0);
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    TVRLogEvent(EVT_QUERY_REFUSED, 0, 0);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ComObjectBase::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG ComObjectBase::Release() {
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    TVRLogEvent(EVT_RELEASE, addressParameter(this), static_cast<DWORD>(left));
    if (left != 0) return static_cast<ULONG>(left);
    // With the count left at 0, an AddRef and Release pair during destruction would reach 0 again
    // and delete twice; pinned at 1, it goes to 2 and back.
    PinForDestroy();
    DestroySelf(1);
    return 0;
}

void ComObjectBase::DestroySelf(unsigned flags) {
    // Without bit 0 the virtual destructor still runs the whole chain, but the storage remains
    // with the caller.
    if ((flags & 1) != 0) delete this;
    else this->~ComObjectBase();
}

HRESULT ComObjectBase::InitInstance() { return S_OK; }

void ComObjectBase::PinForDestroy() { refs_.store(1, std::memory_order_relaxed); }

}  // namespace tvrcom
