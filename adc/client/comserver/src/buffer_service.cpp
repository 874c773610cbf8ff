// BufferService over its 20 slots.
#include "buffer_service.h"

#include "module_state.h"

#include "TVREventLog.h"

#include <new>

namespace tvrcom {
namespace {

constexpr DWORD EVT_CONSTRUCTED = 0x41320000;
constexpr DWORD EVT_DESTROYED = 0x41320001;
constexpr DWORD EVT_FACTORY_CREATED = 0x41320002;
constexpr DWORD EVT_QUERY_SERVICE = 0x41320003;

std::uint32_t hresultCode(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

}  // namespace

// ComObjectBase must be constructed first, because controllingUnknown() reads the pointer it has
// just stored and Delegating forwards to that pointer for life.
BufferService::BufferService(IUnknown* outer) : ComObjectBase(outer), Delegating(controllingUnknown()) {
    TVRLogEvent(EVT_CONSTRUCTED, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(outer)), 0);
}

BufferService::~BufferService() {
    // shutdown, not close: close would leave the mutex that Initialize set up in each slot.
    for (BufferPoolSlot& slot : slots_) slot.shutdown();
    TVRLogEvent(EVT_DESTROYED, 0, 0);
}

// The nothrow new turns a failed allocation into a status instead of an exception. The new object
// starts with one reference, which belongs to the caller.
HRESULT BufferService::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) BufferService(outer);
    if (*object == nullptr) return BUFSVC_E_NO_OBJECT;
    TVRLogEvent(EVT_FACTORY_CREATED, 0, 0);
    return S_OK;
}

// The class inherits IUnknown twice, so the cast picks the IBufferService side. The AddRef that
// ComObjectBase::QueryInterface then makes on the result goes through Delegating to the
// controlling unknown.
IUnknown* BufferService::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IBufferService)) {
        TVRLogEvent(EVT_QUERY_SERVICE, 0, 0);
        return static_cast<IBufferService*>(this);
    }
    return nullptr;
}

HRESULT BufferService::Initialize(WORD serviceId) {
    return guardedCall([&]() -> HRESULT {
        if (initialized_) pool::raise(hresultCode(BUFSVC_E_INITIALIZED_TWICE));
        serviceId_ = serviceId;
        try {
            // The service id fills the high word and the slot index the low word: service 3, slot
            // 5 gives 0x00030005.
            for (DWORD i = 0; i < kSlots; ++i) slots_[i].initialize((DWORD{serviceId} << 16) | i);
        } catch (...) {
            // One failing slot undoes all twenty. initialized_ is still false at this point, so
            // Initialize may be called again.
            for (BufferPoolSlot& slot : slots_) slot.shutdown();
            throw;
        }
        initialized_ = true;
        return S_OK;
    });
}

HRESULT BufferService::CreateBufferPool(WORD blockCount, DWORD blockSize, IBufferPool** pool, LPCWSTR spaceEvent,
                                        WORD highMark, WORD lowMark) {
    return guardedCall([&]() -> HRESULT {
        if (pool == nullptr) return E_POINTER;
        *pool = nullptr;
        if (!initialized_) pool::raise(hresultCode(BUFSVC_E_NOT_INITIALIZED));
        // A pool needs a block, and its whole mapping must be addressable
        // by the 32-bit offsets of its header.
        if (blockCount == 0 || pool::mappingSize(blockCount, blockSize) > 0xFFFFFFFFull) return E_INVALIDARG;
        // The lowest index that no process holds wins. A failure other than a held index raises
        // out of the loop, so later slots are not tried.
        for (BufferPoolSlot& slot : slots_) {
            if (slot.tryCreate(blockCount, blockSize, spaceEvent, highMark, lowMark)) {
                *pool = &slot;
                return S_OK;
            }
        }
        pool::raise(hresultCode(BUFSVC_E_NO_FREE_SLOT), {serviceId_});
    });
}

HRESULT BufferService::GetBufferPool(DWORD poolId, IBufferPool** pool) {
    return guardedCall([&]() -> HRESULT {
        if (pool == nullptr) return E_POINTER;
        *pool = nullptr;
        // Splits the id that Initialize composed: 0x00030005 is slot 5 of service 3, while
        // 0x00030014 is refused because index 20 is past the last slot.
        if ((poolId >> 16) != serviceId_ || (poolId & 0xFFFF) >= kSlots)
            pool::raise(hresultCode(BUFSVC_E_BAD_POOL_ID), {poolId >> 16, poolId});
        if (!initialized_) pool::raise(hresultCode(BUFSVC_E_NOT_INITIALIZED));
        BufferPoolSlot& slot = slots_[poolId & 0xFFFF];
        // A pool already mapped in this process is reused; mapping happens only on the first
        // request.
        if (!slot.isOpen()) slot.open();
        *pool = &slot;
        return S_OK;
    });
}

}  // namespace tvrcom
