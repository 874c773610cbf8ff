/*
 * Carries label records from a writer to a reader in a fixed set of buffers that circulate between
 * two queues. Queue fills a buffer from free_ and puts it on labels_; Read copies the record out
 * and returns the buffer to free_. A record too big for the caller waits in held_ for the next
 * Read, which keeps the order.
 */
#include "LabelRecordPool.h"

#include <cstring>
#include <utility>

namespace tvr::drv {

void SwapToLittleEndian(std::span<std::uint8_t> bytes) {
    // An odd last byte has no partner and stays: of 5 bytes, two pairs are swapped and the fifth
    // is left.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

LabelRecordPool::LabelRecordPool(std::uint32_t records)
    : buffers_(static_cast<std::size_t>(records) * hdi::kPoolBufferBytes), free_(records), labels_(records) {
    for (std::uint32_t i = 0; i < records; ++i) free_.Put(buffers_.data() + i * hdi::kPoolBufferBytes, 0);
}

bool LabelRecordPool::Queue(const hdi::HdiLabel& label, bool toLittleEndian, const Written& written) {
    void* buffer = nullptr;
    if (free_.Get(buffer, INFINITE) == 0) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    const std::size_t bytes = hdi::WriteHdiLabelRecord({p, hdi::kPoolBufferBytes}, label);
    if (bytes == 0) {
        free_.Put(p, 0);
        return true;  // cannot happen for a label that passed the size check
    }
    if (toLittleEndian) SwapToLittleEndian({p + hdi::record::kData, label.data.size()});
    // Must come before the Put: from then on a reader may copy the record and free the buffer for
    // reuse.
    if (written) written(p, bytes);
    if (labels_.Put(p, INFINITE) == 0) {
        free_.Put(p, 0);
        return false;
    }
    return true;
}

ReadStatus LabelRecordPool::Read(std::uint8_t* buffer, std::uint32_t size, DWORD timeoutMs,
                                 std::uint32_t* recordBytes) {
    std::lock_guard lock(heldLock_);
    std::uint8_t* record = held_;
    held_ = nullptr;
    if (!record) {
        void* item = nullptr;
        if (labels_.Get(item, timeoutMs) == 0) return ReadStatus::NoRecord;
        record = static_cast<std::uint8_t*>(item);
    }
    const auto bytes = static_cast<std::uint32_t>(hdi::RecordBytes(hdi::GetU32(record + hdi::record::kLength)));
    // Set even when the copy is refused, so the caller can come back with a large enough buffer.
    if (recordBytes) *recordBytes = bytes;
    if (!buffer || size < bytes) {
        held_ = record;
        return ReadStatus::BufferTooSmall;
    }
    std::memcpy(buffer, record, bytes);
    free_.Put(record, 0);
    return ReadStatus::Record;
}

std::uint32_t LabelRecordPool::Count() {
    std::lock_guard lock(heldLock_);
    return labels_.Count() + (held_ ? 1 : 0);
}

void LabelRecordPool::Abort() {
    free_.Abort();
    labels_.Abort();
}

}  // namespace tvr::drv
