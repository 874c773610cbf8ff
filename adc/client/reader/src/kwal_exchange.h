// KWAL setup messages between the reader object and the device handler:
// the type-4 write request, the answer checks, the record walk over an
// answer and the builder of a setup write.
#pragma once

#include "IADCLabelBroker.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace k7p {

inline constexpr BYTE kSetupRead = 0x40;
inline constexpr BYTE kSetupWrite = 0x41;
inline constexpr DWORD kMaxMessage = 256;
inline constexpr DWORD kAnswerBuffer = 268;
inline constexpr DWORD kWriteTimeoutMs = 60000;

// Sends one KWAL message (code and records) under kwalLock and returns the
// answer message (its code included) in answer: the write's failure,
// 0xC1620007 for a message over 256 bytes, 0xC156002E for an answer
// shorter than its length field says, 0xC156002F for a negative status.
HRESULT kwalExchange(IADCLabelBroker* client, std::mutex& kwalLock, const BYTE* message, DWORD length,
                     std::vector<BYTE>& answer);

// One record of an answer: group, function and the value bytes.
struct KwalRecord {
    BYTE group = 0;
    BYTE function = 0;
    const BYTE* value = nullptr;
    std::size_t length = 0;
};

// The value length of a function from its top two bits: 0, 1, 2, or -1
// for a counted value (a big-endian u16 count, then that many bytes).
int valueLengthOf(BYTE function);

// Splits an answer message (2-byte code, then records) into its records,
// each by its own length. 0xC156002E when the message is shorter than its
// code or a record runs past its end.
HRESULT walkRecords(const std::vector<BYTE>& answer, std::vector<KwalRecord>& records);

// A setup write of one group: at most 40 three-byte records.
class MessageBuilder {
public:
    explicit MessageBuilder(BYTE group) : group_(group) {}
    BYTE group() const { return group_; }
    // False when the message is full.
    bool add(BYTE function, BYTE value);
    DWORD records() const { return records_; }
    const BYTE* bytes() const { return bytes_; }
    DWORD length() const { return 2 + 3 * records_; }

private:
    BYTE bytes_[122] = {0x00, kSetupWrite};
    DWORD records_ = 0;
    BYTE group_;
};

}  // namespace k7p
