// BufferPoolSlot: this process's view of one system-wide pool index, and
// the IBufferPool operations on it. Twenty are embedded in each
// BufferService object; a slot counts its own references and its last
// Release closes the pool here (the pool mutex stays with the slot).
#pragma once

#include "pool_memory.h"

#include "TVRComServer.h"

#include <atomic>
#include <string>

namespace tvrcom {

class BufferPoolSlot final : public IBufferPool {
public:
    BufferPoolSlot() = default;
    ~BufferPoolSlot();
    BufferPoolSlot(const BufferPoolSlot&) = delete;
    BufferPoolSlot& operator=(const BufferPoolSlot&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT AllocateBuffer(DWORD size, DWORD* handle, DWORD timeout) override;
    HRESULT WriteBuffer(DWORD handle, const BYTE* data, DWORD length) override;
    HRESULT ReadBuffer(BYTE* data, DWORD size, DWORD handle, DWORD* bytesRead) override;
    HRESULT QueryBuffer(DWORD handle, DWORD* length, WORD* references) override;
    HRESULT ReleaseBuffer(DWORD handle) override;
    HRESULT AddRefBuffer(DWORD handle) override;
    HRESULT GetPoolId(DWORD* poolId) override;

    // Sets the pool id and creates or opens the pool mutex (raises
    // 0xC1320002).
    void initialize(DWORD poolId);
    bool isOpen() const { return memory_.base() != nullptr; }
    // Creates the pool here when no process holds this index; false when
    // one does. Raises on other failures.
    bool tryCreate(WORD blockCount, DWORD blockSize, LPCWSTR spaceEvent, WORD highMark, WORD lowMark);
    // Opens the existing pool (raises 0xC1320005 when there is none).
    void open();
    // Closes the pool in this process; the mutex stays.
    void close();
    // Also closes the mutex.
    void shutdown();

    static std::u16string objectName(const char* prefix, DWORD poolId);

private:
    void mapWhole(HANDLE mapping, std::uint64_t size);
    void openSpaceEvent(LPCWSTR name);
    void wakeWaiters();
    std::uint16_t waitForSpace(std::uint16_t blocksNeeded, DWORD timeout);

    DWORD poolId_ = 0;
    HANDLE mutex_ = nullptr;
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    pool::PoolMemory memory_;
    HANDLE spaceEvent_ = nullptr;
    WORD highMark_ = 0;
    WORD lowMark_ = 0;
    std::atomic<LONG> refs_{0};
};

}  // namespace tvrcom
