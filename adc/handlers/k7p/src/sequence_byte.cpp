/*
 * Turns a sequence number into one byte: a low word under 256 is used directly, otherwise a shared
 * atomic counter supplies the next nonzero value.
 */
#include "SequenceByte.h"

#include <atomic>

namespace k7p {

namespace {
std::atomic<unsigned> g_counter{0};
}

BYTE KwalSequenceByte(DWORD sequenceNumber) {
    const DWORD low = sequenceNumber & 0xFFFF;
    if (low < 256) return static_cast<BYTE>(low);
    for (;;) {
        const BYTE next = static_cast<BYTE>(g_counter.fetch_add(1) + 1);
        if (next != 0) return next;
    }
}

}  // namespace k7p
