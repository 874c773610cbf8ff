// The broker's account of the shared buffers it puts into clients' batches.
//
// A batch sent to a client is the client's to read and release, entry by
// entry, and the client library asks for the next batch only after it has
// released every entry of the last one (or flushed them). A client may end
// (die, or close its reader) before that, and the broker sees no more of a
// buffer than its reference count, which clients without a grid share. So:
// - while a sent batch is not yet acknowledged, the broker keeps one
//   reference of its own on each of its buffers (the hold): the buffer can
//   neither be freed nor its handle reused, so its count stays meaningful;
// - the client's next READ_REQUEST acknowledges the batch;
// - the entries of a batch whose client ended are settled per buffer once
//   no live client has that buffer outstanding: every reference beyond the
//   broker's own then belongs to ended clients, and exactly those are
//   released, then the hold.
// Every call is made with the state-machine lock held.
#pragma once

#include "CDSBufferServer.h"
#include "LabelBrokerProtocol.h"

#include <cstdint>
#include <unordered_map>

class CBatchLedger {
public:
    explicit CBatchLedger(CDSBufferServer* buffers) : buffers_(buffers) {}
    CBatchLedger(const CBatchLedger&) = delete;
    CBatchLedger& operator=(const CBatchLedger&) = delete;

    // The broker's own references: a new buffer holding data, one more on
    // a buffer, one fewer.
    DWORD Create(DWORD size, const BYTE* data, DWORD* poolId, DWORD* handle);
    // The same with the hold taken at once, for a label offered to several
    // clients: a client that reads and releases its copy at once cannot free
    // it under the clients still to come. OfferDone drops the hold again
    // unless the buffer went out in a batch meanwhile.
    DWORD CreateHeld(DWORD size, const BYTE* data, DWORD* poolId, DWORD* handle);
    void OfferDone(DWORD poolId, DWORD handle);
    DWORD AddRef(DWORD poolId, DWORD handle);
    void Release(DWORD poolId, DWORD handle);

    // Before the batch goes to the client: a hold on each of its buffers.
    void Hold(const PacketList& batch);
    // The batch reached the client: its entries' references are the client's.
    void Sent(const PacketList& batch);
    // It did not: the holds taken for it go (the entries stay the broker's).
    void Unsent(const PacketList& batch);
    // The client asked again, so it released every entry.
    void Acknowledged(const PacketList& batch);
    // The client ended without acknowledging the batch.
    void Abandoned(const PacketList& batch);
    // The broker is ending: clients still running keep what they were sent.
    void Ending() { ending_ = true; }

    // Buffers on record (0 once every batch is settled).
    std::size_t records() const { return records_.size(); }

private:
    struct Record {
        DWORD brokerRefs = 0;  // queued entries and the packet's own, not the hold
        DWORD live = 0;        // sent to live clients, not acknowledged
        DWORD gone = 0;        // sent to ended clients, not acknowledged
        bool held = false;
    };
    using Key = std::uint64_t;
    static Key key(DWORD poolId, DWORD handle) { return (static_cast<Key>(poolId) << 32) | handle; }
    static DWORD poolOf(Key k) { return static_cast<DWORD>(k >> 32); }
    static DWORD handleOf(Key k) { return static_cast<DWORD>(k); }
    void settle(Key k, Record& r);
    bool releaseOnce(Key k);

    CDSBufferServer* buffers_;
    std::unordered_map<Key, Record> records_;
    bool ending_ = false;
};
