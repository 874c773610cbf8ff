/*
 * Lays out the four kinds of log record as little-endian bytes in the caller's Payload. start()
 * clears the buffer and writes the common head, then each builder adds its fields and sets the
 * length that goes to the ring. The largest record, binary with 128 data bytes, fills the 160-byte
 * buffer exactly, so a larger limit needs a larger buffer.
 */
#include "records.h"

#include "TVREventLog.h"
#include "le.h"

#include <algorithm>
#include <cstring>

namespace tvr::evtlog {

namespace {

// The clearing supplies the NUL after each text and the zeros in unused tag bytes. The returned
// pointer is past the 8-byte head, so the builders' offsets start there.
std::uint8_t* start(Payload& p, std::uint32_t type, std::uint32_t tick, std::uint32_t thread) {
    p.bytes.fill(0);
    p.type = type;
    storeLe32(p.bytes.data(), tick);
    storeLe32(p.bytes.data() + 4, thread);
    return p.bytes.data() + 8;
}

}  // namespace

void eventRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                 std::uint32_t param1, std::uint32_t param2) {
    std::uint8_t* q = start(p, EVTLOG_RECORD_EVENT, tick, thread);
    storeLe32(q, code);
    storeLe32(q + 4, param1);
    storeLe32(q + 8, param2);
    p.length = 20;
}

void textRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                std::string_view text) {
    std::uint8_t* q = start(p, EVTLOG_RECORD_TEXT, tick, thread);
    storeLe32(q, code);
    std::uint8_t* t = q + 4;
    if (text.size() > kTextMax) {
        // The whole 128-byte text area goes out; the bytes after the NUL stay
        // zero rather than carrying whatever the buffer held before.
        std::memcpy(t, text.data(), 119);
        std::memcpy(t + 119, "...\n", 4);
        p.length = 12 + 128;
    } else {
        std::memcpy(t, text.data(), text.size());
        // Head 8, code 4 and one NUL make 13: "abc" gives 16.
        p.length = 13 + static_cast<std::uint32_t>(text.size());
    }
}

void binaryRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                  std::uint16_t count, std::uint16_t itemSize, const void* data, const char* tag) {
    std::uint8_t* q = start(p, EVTLOG_RECORD_BINARY, tick, thread);
    // Widened first, so the largest product of two 16-bit values still fits.
    std::uint32_t n = std::uint32_t{count} * itemSize;
    std::uint16_t storedCount = count;
    std::uint8_t truncated = 0;
    if (n > kBinaryDataMax) {
        n = kBinaryDataMax;
        // Counts whole items only: at 48 bytes each, 2 are stored although 128 bytes are copied.
        // The item size cannot be zero in this branch.
        storedCount = static_cast<std::uint16_t>(kBinaryDataMax / itemSize);
        truncated = 1;
    }
    storeLe32(q, code);
    storeLe16(q + 4, storedCount);
    q[6] = static_cast<std::uint8_t>(itemSize);
    q[7] = truncated;
    if (tag != nullptr) {
        for (std::uint32_t k = 0; k < kTagBytes && tag[k] != '\0'; ++k) q[8 + k] = static_cast<std::uint8_t>(tag[k]);
        // A tag of 16 or more characters loses all but 15.
        q[8 + kTagBytes - 1] = 0;
    }
    // Data may be null when there is nothing to copy.
    if (n != 0) std::memcpy(q + 8 + kTagBytes, data, n);
    p.length = 32 + n;
}

void messageRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::string_view text) {
    std::uint8_t* q = start(p, EVTLOG_RECORD_MESSAGE, tick, thread);
    const std::size_t n = std::min<std::size_t>(text.size(), kTextMax);
    std::memcpy(q, text.data(), n);
    p.length = 9 + static_cast<std::uint32_t>(n);
}

}  // namespace tvr::evtlog
