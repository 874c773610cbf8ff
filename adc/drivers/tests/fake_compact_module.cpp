// A recording stand-in of the compact decoder library for the drivers'
// tests, loaded by name like ZelDecode: it exports the four entry points
// that CZelmoraDecodeDLL binds and writes a line per call into a journal
// (the KWAL bytes as hex). It never decodes a label. The test takes the
// journal through an export of its own.
#include "zel/zel_decode.h"

#include "fake_journal.h"

#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

tvr::drv::test::CallJournal gJournal;
void Note(const std::string& line) { gJournal.Note(line); }
std::string Hex(const std::uint8_t* bytes, std::uint32_t length) { return tvr::drv::test::JournalHex(bytes, length); }

}  // namespace

FAKE_EXPORT std::int32_t ZelInitialize() {
    Note("ZelInitialize");
    return 1;
}

FAKE_EXPORT std::int32_t ZelDecodeBuffer(const std::uint16_t*, std::uint16_t count, std::uint16_t lines,
                                         std::uint8_t* result, std::uint32_t textCapacity) {
    Note("ZelDecodeBuffer " + std::to_string(count) + "x" + std::to_string(lines) + " capacity " +
         std::to_string(textCapacity));
    if (result) std::memset(result, 0, zel::result::kText);
    return -1;
}

FAKE_EXPORT std::int32_t ZelSetConfig(const std::uint8_t* commands, std::uint32_t length) {
    Note("ZelSetConfig " + Hex(commands, length));
    return 1;
}

// Answers a read with {group, function, 0x5C}.
FAKE_EXPORT std::int32_t ZelGetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                      std::uint32_t capacity, std::uint32_t* replyBytes) {
    Note("ZelGetConfig " + Hex(requests, length) + " capacity " + std::to_string(capacity));
    if (replyBytes) *replyBytes = 0;
    if (!requests || length < 2 || !reply || capacity < 3) return -2;
    reply[0] = requests[0];
    reply[1] = requests[1];
    reply[2] = 0x5C;
    if (replyBytes) *replyBytes = 3;
    return 1;
}

// The journal since the last call (copied, cut to size).
FAKE_EXPORT std::uint32_t FakeTakeJournal(char* out, std::uint32_t size) { return gJournal.Take(out, size); }
