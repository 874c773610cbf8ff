// BufferService: this process's view of the 20 system-wide buffer pools
// of one service id.
#pragma once

#include "buffer_pool_slot.h"
#include "com_object_base.h"

#include "TVRComServer.h"

#include <array>

namespace tvrcom {

// The base order matters: Delegating is initialized from the controlling unknown that
// ComObjectBase holds, so ComObjectBase has to stay first in the list.
class BufferService final : public ComObjectBase, public Delegating<IBufferService> {
public:
    static constexpr DWORD kSlots = 20;

    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT Initialize(WORD serviceId) override;
    HRESULT CreateBufferPool(WORD blockCount, DWORD blockSize, IBufferPool** pool, LPCWSTR spaceEvent, WORD highMark,
                             WORD lowMark) override;
    HRESULT GetBufferPool(DWORD poolId, IBufferPool** pool) override;

private:
    explicit BufferService(IUnknown* outer);
    ~BufferService() override;

    IUnknown* findInterface(REFIID iid) override;

    WORD serviceId_ = 0;
    bool initialized_ = false;
    // The slots live inside this object, so a pool pointer handed out points into it and is valid
    // only while the service exists.
    std::array<BufferPoolSlot, kSlots> slots_;
};

}  // namespace tvrcom
