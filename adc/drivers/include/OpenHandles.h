// The open handles of a stream driver: a number for every open, the one
// handle that has claimed the driver, and the reads on them. A close ends
// the read of that handle alone; concurrent reads take turns.
#pragma once

#include "LabelRecordPool.h"  // ReadStatus

#include "tvr/platform/stream_driver.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tvr::drv {

class OpenHandleTable {
public:
    // The new handle's number: 1, 2, ... since the last Reset.
    DRIVER_CONTEXT Open();
    // Ends the handle's read and gives up its claim on the driver.
    void Close(DRIVER_CONTEXT open);
    // Every handle closed: their reads end.
    void CloseAll();
    // Numbers from 1 again, no claim.
    void Reset();
    // The driver claimed for this handle: false when another holds it.
    bool Claim(DRIVER_CONTEXT open);
    // Numbers handed out since the last Reset.
    std::uint32_t Opened() const { return next_ - 1; }
    // Waits in slices of 20 ms, at most `slices` of them, until no read runs.
    void WaitForReads(int slices);

    // One attempt at a record: its status, or nothing when there is no
    // longer anything to read from.
    using ReadOnce = std::function<std::optional<ReadStatus>(std::uint32_t* recordBytes)>;
    // The read of one handle: it waits for its turn in slices (a close or
    // the driver going away ends the wait), then tries until a record comes
    // (its size is returned), the buffer is too small (last error 122,
    // STREAM_DRIVER_FAILURE) or the handle, the driver or the source ends (0).
    DWORD Read(DRIVER_CONTEXT open, const std::atomic<bool>& driverUp, const ReadOnce& once);

private:
    struct Handle {
        std::atomic<bool> closed{false};
    };
    std::shared_ptr<Handle> Find(DRIVER_CONTEXT open);

    std::atomic<std::uint32_t> next_{1};
    std::atomic<DRIVER_CONTEXT> owner_{0};
    std::timed_mutex readLock_;
    std::mutex lock_;
    std::map<DRIVER_CONTEXT, std::shared_ptr<Handle>> handles_;
    std::atomic<std::uint32_t> activeReads_{0};
};

}  // namespace tvr::drv
