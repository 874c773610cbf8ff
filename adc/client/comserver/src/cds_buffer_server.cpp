// CDSBufferServer over the buffer service. The service's statuses are
// returned exactly as the pools answer them.
#include "CDSBufferServer.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include <algorithm>

namespace {

constexpr DWORD kInfo = 0x41650000;
constexpr DWORD kError = 0xC1650000;
// Twice the largest buffer must stay a 16-bit count of 256-byte blocks.
constexpr DWORD kLargestBuffer = 8 * 1024 * 1024 - 1;

DWORD status(HRESULT hr) { return static_cast<DWORD>(hr); }

}  // namespace

CDSBufferServer::CDSBufferServer() = default;

CDSBufferServer::~CDSBufferServer() {
    // Pools go before the service: they are slots embedded in the service object, and releasing
    // the service first could destroy them under the cache.
    for (Entry& e : cache_)
        if (e.pool != nullptr) e.pool->Release();
    if (service_ != nullptr) service_->Release();
}

// Builds the new service in a local variable and stores it only after both creation and its
// Initialize succeed, so a failed call leaves an earlier service_ in place.
DWORD CDSBufferServer::Initialize() {
    DWORD result = 0;
    IBufferService* service = nullptr;
    try {
        CLSID clsid{};
        CRegistry::ProgIdToClsid(u"Travenor.BufferService", &clsid);
        result = status(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBufferService,
                                         reinterpret_cast<void**>(&service)));
        // Service id 0 makes the high word of the pool ids zero, so the valid ids are 0 to 19.
        if (result == 0) result = status(service->Initialize(0));
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e, &result);
    }
    if (result != 0) {
        // The pointer is set when the object was created but its own Initialize failed or raised;
        // that reference is dropped here.
        if (service != nullptr) service->Release();
        TVRLogString(kError, "CDSBufferServer::Initialize failed, status=0x%08X\n", result);
        return result;
    }
    if (service_ != nullptr) service_->Release();
    service_ = service;
    return 0;
}

DWORD CDSBufferServer::CreateBuffer(DWORD size, DWORD* poolId, DWORD* handle, const BYTE* data, IBufferPool** pool) {
    if (poolId == nullptr || handle == nullptr) return status(E_POINTER);
    if (service_ == nullptr) return status(BUFSVC_E_NOT_INITIALIZED);
    // This status stands when the size check below skips the search altogether.
    DWORD result = status(BUFSVC_E_TOO_LONG);
    Entry* chosen = nullptr;
    if (size <= kLargestBuffer) {
        // The pool gets twice the requested size, but at least 16384 bytes. In blocks of 256, a
        // size of 1000 gives 64 blocks and a size of 10000 gives 20000 / 256 = 78. The limit above
        // keeps the largest result at 65535, which still fits a WORD.
        const auto blocks = static_cast<WORD>(std::max<DWORD>(2 * size, 16384) / kBlockSize);
        // Takes the first entry whose pool can hold the buffer, creating a pool in each empty
        // entry it meets. Pools that GetBufferPool opened sit in the same cache and are tried too.
        // If no entry works, result holds the status of the last attempt.
        for (Entry& e : cache_) {
            if (e.pool == nullptr) {
                IBufferPool* created = nullptr;
                result = status(service_->CreateBufferPool(blocks, kBlockSize, &created, nullptr, 0, 0));
                // The entry stays empty and can be tried again on a later call.
                if (result != 0) continue;
                e.pool = created;
                created->GetPoolId(&e.poolId);
            }
            result = status(e.pool->AllocateBuffer(size, handle, 0));
            if (result == 0) {
                chosen = &e;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        TVRLogString(kError, "CDSBufferServer::CreateBuffer error=0x%08X\n", result);
        return result;
    }
    *poolId = chosen->poolId;
    // This is the cache's own pointer, with no reference added for the caller.
    if (pool != nullptr) *pool = chosen->pool;
    if (data != nullptr) {
        result = status(chosen->pool->WriteBuffer(*handle, data, size));
        if (result != 0) {
            // The caller gets an error and would not release the buffer, so it is given back here.
            // The output values are already written and mean something only when the status is 0.
            chosen->pool->ReleaseBuffer(*handle);
            return result;
        }
    }
    TVRLogString(kInfo, "CDSBufferServer: Created buffer {%d,%d}\n", static_cast<int>(*poolId), static_cast<int>(*handle));
    return 0;
}

// Compares the id with the filled entries up to the first empty one, then opens the pool through
// the service and caches it there. With no match and no empty entry the answer is
// CDSBS_E_CACHE_FULL. The pointer returned is the cache's, without an added reference.
DWORD CDSBufferServer::GetBufferPool(DWORD poolId, IBufferPool** pool) {
    if (pool == nullptr) return status(E_POINTER);
    *pool = nullptr;
    if (service_ == nullptr) return status(BUFSVC_E_NOT_INITIALIZED);
    for (Entry& e : cache_) {
        if (e.pool != nullptr) {
            if (e.poolId != poolId) continue;
            *pool = e.pool;
            return 0;
        }
        IBufferPool* opened = nullptr;
        const DWORD result = status(service_->GetBufferPool(poolId, &opened));
        if (result != 0) {
            TVRLogString(kError, "CDSBufferServer::GetBufferPool: Unknown pool handle %d\n", static_cast<int>(poolId));
            return result;
        }
        e = {opened, poolId};
        *pool = opened;
        return 0;
    }
    return CDSBS_E_CACHE_FULL;
}

// Reading normally consumes the buffer. If the pool lookup fails, the buffer is left alone
// whatever keepOnFailure says.
DWORD CDSBufferServer::ReadBuffer(DWORD poolId, DWORD handle, BYTE* data, DWORD size, DWORD* bytesRead,
                                  LONG keepOnFailure) {
    if (bytesRead == nullptr) return status(E_POINTER);
    *bytesRead = 0;
    IBufferPool* pool = nullptr;
    if (const DWORD result = GetBufferPool(poolId, &pool); result != 0) return result;
    TVRLogString(kInfo, "CDSBufferServer: Reading buffer {%d,%d}\n", static_cast<int>(poolId), static_cast<int>(handle));
    const DWORD result = status(pool->ReadBuffer(data, size, handle, bytesRead));
    // A successful read releases in every case; a failed one only when keepOnFailure is 0, so a
    // nonzero value lets the caller try again with the same handle. The release status is dropped
    // in favour of the read status.
    if (result == 0 || keepOnFailure == 0) {
        TVRLogString(kInfo, "CDSBufferServer: Releasing buffer {%d,%d}\n", static_cast<int>(poolId),
                     static_cast<int>(handle));
        pool->ReleaseBuffer(handle);
    }
    // The pool may have stored a count before failing; callers see 0 with any error.
    if (result != 0) *bytesRead = 0;
    return result;
}

// The lookup may open the pool and use up a cache entry just for this release.
DWORD CDSBufferServer::ReleaseBuffer(DWORD poolId, DWORD handle) {
    IBufferPool* pool = nullptr;
    if (const DWORD result = GetBufferPool(poolId, &pool); result != 0) return result;
    TVRLogString(kInfo, "CDSBufferServer: Releasing buffer {%d,%d}\n", static_cast<int>(poolId), static_cast<int>(handle));
    return status(pool->ReleaseBuffer(handle));
}
