// A recording stand-in of the main decoder library for the drivers' tests,
// loaded by name like QDXDecodeCE: it exports the ten entry points that
// CCarvenneDecodeDLL binds, writes a line per call into a journal, and
// answers as the test scripted it. The test reaches the journal and the
// script through three exports of its own (the module stays loaded while
// the test holds a handle to it).
#include "qdx/decoder_interface.h"

#include "tvr/platform/seh.h"

#include "fake_journal.h"

#include <cstring>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLock;
tvr::drv::test::CallJournal gJournal;
std::uint32_t gStatus = 0;      // returned by DecodeBuffer and the setup calls
std::string gLabel;             // empty: no label
std::uint32_t gRaise = 0;       // nonzero: DecodeBuffer raises it
std::string gReply;             // non-empty: DecodeBuffer read a configuration label

void Note(const std::string& line) { gJournal.Note(line); }
std::string Hex(const std::uint8_t* bytes, std::uint32_t length) { return tvr::drv::test::JournalHex(bytes, length); }

void Le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Kwal(const char* name, const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                   std::uint32_t capacity, std::uint32_t* replyBytes) {
    Note(std::string(name) + " " + Hex(in, length) + " capacity " + std::to_string(capacity));
    if (replyBytes) *replyBytes = 0;
    std::uint32_t status = 0;
    {
        std::lock_guard l(gLock);
        status = gStatus;
    }
    if (status != 0) return status;
    // Answers a read with {group, function, 0x5A}.
    if (reply && capacity >= 3 && length >= 2 && std::strcmp(name, "SetupWrite") != 0) {
        reply[0] = in[0];
        reply[1] = in[1];
        reply[2] = 0x5A;
        if (replyBytes) *replyBytes = 3;
    }
    return 0;
}

}  // namespace

FAKE_EXPORT std::int32_t Initialize(const char16_t* keyPath, std::uint8_t* versionMatched) {
    std::string key;
    for (const char16_t* p = keyPath; p && *p; ++p) key += static_cast<char>(*p);
    Note("Initialize " + key + (versionMatched ? " version" : ""));
    return 0;
}

FAKE_EXPORT std::uint32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                       KwalReplyBuffer* reply, const std::uint8_t* restart, const DecodeOptions*) {
    Note("DecodeBuffer " + std::to_string(raw ? raw->nWidth : 0) + "x" + std::to_string(raw ? raw->nHeight : 0) +
         " session " + std::to_string(restart ? *restart : 9) + " capacity " + std::to_string(resultBytes) +
         " reply " + std::to_string(reply ? reply->capacity : 0));
    std::uint32_t status = 0, raise = 0;
    std::string label, kwal;
    {
        std::lock_guard l(gLock);
        status = gStatus;
        raise = gRaise;
        label = gLabel;
        kwal = gReply;
    }
    if (raise) {
        const std::uintptr_t params[1] = {1};
        RaiseException(raise, 0, 1, params);
    }
    if (!result || resultBytes < 48) return 1;
    std::memset(result, 0, 48);
    if (!kwal.empty() && reply && reply->buffer && reply->capacity >= kwal.size()) {
        std::memcpy(reply->buffer, kwal.data(), kwal.size());
        reply->used = static_cast<std::uint32_t>(kwal.size());
        Le32(result + 4, qdx::kStatusConfigApplied);
        return status;
    }
    if (!label.empty() && resultBytes >= 48 + label.size()) {
        Le32(result, 1);
        Le32(result + 4, qdx::kStatusLabel);
        result[12] = qdx::kSymCode39;
        Le32(result + 40, qdx::kKindOrdinary);
        Le32(result + 44, static_cast<std::uint32_t>(label.size()));
        std::memcpy(result + 48, label.data(), label.size());
    }
    return status;
}

// The five KWAL-shaped entry points, each journalled under its name.
#define FAKE_KWAL_EXPORT(name)                                                                          \
    FAKE_EXPORT std::uint32_t name(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,   \
                                   std::uint32_t capacity, std::uint32_t* replyBytes) {                 \
        return Kwal(#name, in, length, reply, capacity, replyBytes);                                    \
    }
FAKE_KWAL_EXPORT(SetupWrite)
FAKE_KWAL_EXPORT(SetupRead)
FAKE_KWAL_EXPORT(StatusRead)
FAKE_KWAL_EXPORT(MonitorControl)
FAKE_KWAL_EXPORT(ControlCommand)

FAKE_EXPORT std::uint32_t GetStatistics(std::uint8_t* out, std::uint32_t capacity, std::uint32_t* bytes) {
    Note("GetStatistics " + std::to_string(capacity));
    if (out && capacity > 0) out[0] = 0x77;
    if (bytes) *bytes = capacity > 0 ? 1 : 0;
    std::lock_guard l(gLock);
    return gStatus;
}

FAKE_EXPORT std::uint32_t Deinitialize() {
    Note("Deinitialize");
    return 0;
}

FAKE_EXPORT std::uint32_t SngCapture(const RawDesc*, const std::uint8_t*, SigCapImage*, const SigCapParams*) {
    Note("SngCapture");
    return 1;
}

// The test's side: the journal since the last call (copied, cut to size),
// and the answers of the next calls.
FAKE_EXPORT std::uint32_t FakeTakeJournal(char* out, std::uint32_t size) { return gJournal.Take(out, size); }

FAKE_EXPORT void FakeScript(std::uint32_t status, const char* label, std::uint32_t raise) {
    std::lock_guard l(gLock);
    gStatus = status;
    gLabel = label ? label : "";
    gRaise = raise;
    gReply.clear();
}

// The next decodes read a configuration label acknowledged with these bytes.
FAKE_EXPORT void FakeScriptReply(const std::uint8_t* bytes, std::uint32_t length) {
    std::lock_guard l(gLock);
    gReply.assign(reinterpret_cast<const char*>(bytes), length);
}
