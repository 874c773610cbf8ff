// The label records of a decode container on their way to the driver's
// read: a pool of record buffers, the queue of free ones, the queue of
// records waiting to be read, and the record a too-small read left for the
// next one. Both stream drivers' containers keep one.
#pragma once

#include "FifoQueue.h"
#include "HdiLabelRecord.h"

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace tvr::drv {

// Read's answers.
enum class ReadStatus { Record, NoRecord, BufferTooSmall };

// Kind-2 label bytes written high byte first, turned into UTF-16
// little-endian (a trailing odd byte stays as it is).
void SwapToLittleEndian(std::span<std::uint8_t> bytes);

class LabelRecordPool {
public:
    explicit LabelRecordPool(std::uint32_t records);
    LabelRecordPool(const LabelRecordPool&) = delete;
    LabelRecordPool& operator=(const LabelRecordPool&) = delete;

    // Sees a written record before it is queued for the read.
    using Written = std::function<void(std::uint8_t* record, std::size_t bytes)>;
    // Writes the label into a free buffer (waiting for one) and queues it;
    // false when the pool was aborted first. toLittleEndian swaps the
    // record's data bytes pairwise.
    bool Queue(const hdi::HdiLabel& label, bool toLittleEndian, const Written& written = {});
    // The next record, copied when the buffer holds it; a buffer too small
    // leaves the record for the next Read and reports the size it needs.
    ReadStatus Read(std::uint8_t* buffer, std::uint32_t size, DWORD timeoutMs, std::uint32_t* recordBytes);
    // Records waiting for Read.
    std::uint32_t Count();
    // Sticky aborts of both queues: every wait on them ends, now and later.
    void Abort();

private:
    std::vector<std::uint8_t> buffers_;
    PointerQueue free_;
    PointerQueue labels_;
    std::mutex heldLock_;
    std::uint8_t* held_ = nullptr;
};

}  // namespace tvr::drv
