// CDSBufferServer: shared buffers for the label broker and its clients.
// It owns one BufferService of service id 0, so every user works on the
// same 20 system-wide pools, and caches up to 16 of them. Buffers are
// named by their {pool id, buffer handle} pair. Not locked: each owner
// makes one call at a time.
#pragma once

#include "TVRComServer.h"

inline constexpr DWORD CDSBS_E_CACHE_FULL = 0xC1600142;  // 16 other pools are cached

class CDSBufferServer {
public:
    static constexpr int kCacheEntries = 16;
    static constexpr DWORD kBlockSize = 256;

    CDSBufferServer();
    ~CDSBufferServer();
    CDSBufferServer(const CDSBufferServer&) = delete;
    CDSBufferServer& operator=(const CDSBufferServer&) = delete;

    // Creates its BufferService through the registry and initialises it.
    DWORD Initialize();
    // A buffer of size bytes in the first cached pool with room, else in a
    // new pool of 256-byte blocks holding at least two such buffers; data
    // (may be null) is written into it. pool (may be null) receives the
    // cached pool, without a reference added.
    DWORD CreateBuffer(DWORD size, DWORD* poolId, DWORD* handle, const BYTE* data = nullptr,
                       IBufferPool** pool = nullptr);
    // The cached pool of that id, opened and cached when new (no reference
    // added for the caller).
    DWORD GetBufferPool(DWORD poolId, IBufferPool** pool);
    // Reads the buffer and releases it; on failure it is released too
    // unless keepOnFailure is set.
    DWORD ReadBuffer(DWORD poolId, DWORD handle, BYTE* data, DWORD size, DWORD* bytesRead, LONG keepOnFailure);
    DWORD ReleaseBuffer(DWORD poolId, DWORD handle);

private:
    struct Entry {
        IBufferPool* pool;
        DWORD poolId;
    };

    IBufferService* service_ = nullptr;
    Entry cache_[kCacheEntries] = {};
};
