// CBatchLedger: the broker's references on the buffers of clients' batches.
#include "BatchLedger.h"

#include "TVREventLog.h"

#include <algorithm>

namespace {
// Counts, per shared buffer, who still has references on it, so that what an ended client left
// behind can be released without taking a buffer from one still reading. Create, CreateHeld and
// AddRef count references for the broker, and Sent turns one of these into a client's. Hold takes
// one extra reference beforehand, which keeps the buffer queryable after its clients have gone.
// OfferDone, Release, Unsent, Acknowledged and Abandoned all end in settle, which waits for the
// last live client, then clears up and drops the record.
constexpr DWORD kWarning = 0x81600000, kTrace = 0x41660000;
}  // namespace

DWORD CBatchLedger::Create(DWORD size, const BYTE* data, DWORD* poolId, DWORD* handle) {
    const DWORD status = buffers_->CreateBuffer(size, poolId, handle, data);
    // The reference a new buffer comes with is counted as the broker's.
    if (status == 0) ++records_[key(*poolId, *handle)].brokerRefs;
    return status;
}

DWORD CBatchLedger::CreateHeld(DWORD size, const BYTE* data, DWORD* poolId, DWORD* handle) {
    IBufferPool* pool = nullptr;
    const DWORD status = buffers_->CreateBuffer(size, poolId, handle, data, &pool);
    if (status != 0) return status;
    // The second reference is the hold: it keeps the buffer alive while it is offered, whatever
    // happens to the first. If it cannot be had, the first is given back and no record is made.
    if (FAILED(pool->AddRefBuffer(*handle))) {
        buffers_->ReleaseBuffer(*poolId, *handle);
        return 0xC160010Bu;
    }
    Record& r = records_[key(*poolId, *handle)];
    ++r.brokerRefs;
    r.held = true;
    return 0;
}

void CBatchLedger::OfferDone(DWORD poolId, DWORD handle) {
    const Key k = key(poolId, handle);
    // Uses find, not the index operator, so that an unknown buffer does not gain an empty record.
    if (const auto it = records_.find(k); it != records_.end()) settle(k, it->second);
}

DWORD CBatchLedger::AddRef(DWORD poolId, DWORD handle) {
    IBufferPool* pool = nullptr;
    DWORD status = buffers_->GetBufferPool(poolId, &pool);
    if (status == 0 && FAILED(pool->AddRefBuffer(handle))) status = 0xC160010Bu;
    if (status == 0) ++records_[key(poolId, handle)].brokerRefs;
    return status;
}

bool CBatchLedger::releaseOnce(Key k) {
    const DWORD status = buffers_->ReleaseBuffer(poolOf(k), handleOf(k));
    if (status != 0)
        TVRLogString(kWarning, "CBatchLedger: releasing {%d,%d} failed, status=0x%08X\n", static_cast<int>(poolOf(k)),
                     static_cast<int>(handleOf(k)), status);
    return status == 0;
}

void CBatchLedger::Release(DWORD poolId, DWORD handle) {
    const Key k = key(poolId, handle);
    releaseOnce(k);
    const auto it = records_.find(k);
    if (it == records_.end()) return;
    // The count goes down even when the service refused the release; releaseOnce has logged that.
    if (it->second.brokerRefs > 0) --it->second.brokerRefs;
    settle(k, it->second);
}

void CBatchLedger::Hold(const PacketList& batch) {
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i) {
        const Key k = key(batch.entries[i].poolId, batch.entries[i].handle);
        Record& r = records_[k];
        // One hold serves all batches that carry the buffer, because settle gives back exactly
        // one.
        if (r.held) continue;
        IBufferPool* pool = nullptr;
        r.held = buffers_->GetBufferPool(poolOf(k), &pool) == 0 && SUCCEEDED(pool->AddRefBuffer(handleOf(k)));
        if (!r.held)
            TVRLogString(kWarning, "CBatchLedger: no hold on {%d,%d}\n", static_cast<int>(poolOf(k)),
                         static_cast<int>(handleOf(k)));
    }
}

void CBatchLedger::Sent(const PacketList& batch) {
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i) {
        Record& r = records_[key(batch.entries[i].poolId, batch.entries[i].handle)];
        // No call to the buffer service here: the reference itself stays and only its owner
        // changes, from the broker to the client that will release it.
        if (r.brokerRefs > 0) --r.brokerRefs;
        ++r.live;
    }
}

void CBatchLedger::Unsent(const PacketList& batch) {
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i) {
        const Key k = key(batch.entries[i].poolId, batch.entries[i].handle);
        // The batch stayed with the broker, so brokerRefs is unchanged and only the hold may go.
        // Each entry is looked up afresh, since settle can erase records.
        if (const auto it = records_.find(k); it != records_.end()) settle(k, it->second);
    }
}

void CBatchLedger::Acknowledged(const PacketList& batch) {
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i) {
        const Key k = key(batch.entries[i].poolId, batch.entries[i].handle);
        const auto it = records_.find(k);
        if (it == records_.end()) continue;
        // The client has released its own reference, so only the count changes here.
        if (it->second.live > 0) --it->second.live;
        settle(k, it->second);
    }
}

void CBatchLedger::Abandoned(const PacketList& batch) {
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i) {
        const Key k = key(batch.entries[i].poolId, batch.entries[i].handle);
        const auto it = records_.find(k);
        if (it == records_.end()) continue;
        if (it->second.live > 0) --it->second.live;
        // Whether the ended client had released its reference is unknown at this point; settle
        // finds out from the buffer's reference count once no live client is left.
        ++it->second.gone;
        settle(k, it->second);
    }
}

// May erase the record, so callers must not use r or their iterator afterwards.
void CBatchLedger::settle(Key k, Record& r) {
    if (r.live > 0) return;  // a live client may still read and release it
    // The reference count is queried only under a hold: without one the ended clients may already
    // have released the last reference, and the handle need not stand for this buffer any more.
    if (r.gone > 0) {
        DWORD length = 0;
        WORD refs = 0;
        IBufferPool* pool = nullptr;
        if (ending_) {
            // Clients still running may read what they were sent.
        } else if (!r.held) {
            TVRLogString(kWarning, "CBatchLedger: {%d,%d} left to its ended clients\n", static_cast<int>(poolOf(k)),
                         static_cast<int>(handleOf(k)));
        } else if (buffers_->GetBufferPool(poolOf(k), &pool) != 0 ||
                   FAILED(pool->QueryBuffer(handleOf(k), &length, &refs))) {
            TVRLogString(kWarning, "CBatchLedger: {%d,%d} cannot be queried\n", static_cast<int>(poolOf(k)),
                         static_cast<int>(handleOf(k)));
        } else {
            // Beyond the broker's references and its hold, every reference
            // is an ended client's: at most one each.
            const DWORD own = r.brokerRefs + 1;
            // Example: a buffer went to two clients, one ended without releasing it and the other
            // acknowledged. The hold and the ended client's reference make refs 2, own is 0 + 1,
            // so min(2 - 1, 1) = 1 is released.
            const DWORD unread = std::min<DWORD>(refs > own ? refs - own : 0, r.gone);
            TVRLogString(kTrace, "CBatchLedger: {%d,%d} of %d ended clients, %d unread\n", static_cast<int>(poolOf(k)),
                         static_cast<int>(handleOf(k)), static_cast<int>(r.gone), static_cast<int>(unread));
            for (DWORD i = 0; i < unread; ++i) releaseOnce(k);
        }
        r.gone = 0;
    }
    if (r.held) {
        // The hold goes last, as it kept the buffer valid through the query and the releases
        // above.
        releaseOnce(k);
        r.held = false;
    }
    if (r.brokerRefs == 0) records_.erase(k);
}
