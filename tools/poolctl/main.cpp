// poolctl: the shared buffer pools of a device root.
//
//   poolctl list [SERVICEID]     every pool of the service id (default 0):
//                                blocks, block size, free blocks, waiters
//   poolctl dump POOLID FILE     the pool's whole mapping into FILE
//
// Both read under the pool's mutex, so what they show is one consistent
// state. Exit status: 0 done, 1 a pool cannot be read or is damaged (or
// the file cannot be written), 2 no pool found, 64 usage.
#include "pool_layout.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tvrcom::pool;

// Bounds the low 16 bits of a pool id: list tries indexes 0 to 19, and dump refuses an id whose
// index is 20 or more.
constexpr DWORD kPoolsPerService = 20;
constexpr DWORD kMutexWaitMs = 5000;

constexpr const char* kUsage =
    "usage: poolctl list [SERVICEID]\n"
    "       poolctl dump POOLID FILE\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// Base 0 lets the prefix pick the radix, so "0x10" gives 16 and "010" gives 8. Empty text,
// trailing characters or a value above max return false and leave out untouched.
bool number(const char* text, unsigned long& out, unsigned long max) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != 0 || v > max) return false;
    out = v;
    return true;
}

// The id is always eight upper-case hex digits: pool 0x0001000A gives "TVRBufferPool0001000A". The
// longer prefix needs 18 + 8 + 1 = 27 of the 48 bytes.
std::u16string objectName(const char* prefix, DWORD poolId) {
    char text[48];
    std::snprintf(text, sizeof(text), "%s%08X", prefix, static_cast<unsigned>(poolId));
    return tvr::str::fromUtf8(text);
}

// A copy of one pool's mapping taken under its mutex.
struct Snapshot {
    // Set as soon as the mapping opens, so a pool that is there but unreadable has exists true and
    // a fault.
    bool exists = false;
    std::string fault;  // empty when it could be read
    std::vector<std::uint8_t> bytes;
};

// Three outcomes: exists false when the mapping cannot be opened, a fault when it cannot be locked
// or mapped, otherwise bytes filled. Callers must test exists before fault, because a missing pool
// leaves fault empty too.
Snapshot snapshot(DWORD poolId) {
    Snapshot s;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, objectName("TVRBufferPool", poolId).c_str());
    if (mapping == nullptr) return s;
    s.exists = true;
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, objectName("TVRBufferPoolMutex", poolId).c_str());
    const DWORD r = mutex != nullptr ? WaitForSingleObject(mutex, kMutexWaitMs) : WAIT_FAILED;
    // An abandoned mutex is still granted to the waiter, so it counts as held and has to be
    // released. Its former owner may have ended in the middle of a change.
    const bool held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    const std::uint64_t size = tvr::plat::mappingSize(mapping);
    // A length of 0 maps the whole section.
    const void* view = held ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!held) {
        s.fault = mutex == nullptr ? "no pool mutex" : "pool mutex not free";
    } else if (view == nullptr) {
        s.fault = "cannot be mapped";
    } else {
        const auto* base = static_cast<const std::uint8_t*>(view);
        s.bytes.assign(base, base + size);
        UnmapViewOfFile(view);
    }
    // Only the owning thread may release, hence the test; after a timeout the mutex is just
    // closed. The bytes are already copied, so other users of the pool wait no longer than the
    // copy takes.
    if (held) ReleaseMutex(mutex);
    if (mutex != nullptr) CloseHandle(mutex);
    CloseHandle(mapping);
    return s;
}

// The header's N, B and queue checked against the copy's size, as an
// opener checks them; empty when sound.
std::string headerFault(const std::vector<std::uint8_t>& b) {
    if (b.size() < kFirstViewSize) return "mapping smaller than a header";
    const std::uint16_t n = get16(b.data() + kHdrBlockCount);
    const std::uint32_t size = get32(b.data() + kHdrBlockSize);
    if (n == 0) return "no blocks";
    // This has to pass before the queue is touched: the count below is read at an offset computed
    // from n and size, which a damaged header could place outside the copy.
    if (mappingSize(n, size) > b.size()) return "blocks beyond the mapping";
    if (get32(b.data() + kHdrQueueOffset) != queueOffset(n, size)) return "free queue not where the layout puts it";
    if (get16(b.data() + queueOffset(n, size) + kQueCount) > n) return "more free blocks than blocks";
    if (get32(b.data() + kHdrWaiters) > kWaiterSlots) return "more waiters than slots";
    return "";
}

int list(DWORD serviceId) {
    int found = 0;
    bool damaged = false;
    for (DWORD index = 0; index < kPoolsPerService; ++index) {
        // Service id in the high half, index in the low half: service 3, index 5 gives 0x00030005.
        const DWORD poolId = (serviceId << 16) | index;
        const Snapshot s = snapshot(poolId);
        // Indexes may have gaps, so a missing pool does not end the search.
        if (!s.exists) continue;
        ++found;
        std::string fault = s.fault.empty() ? headerFault(s.bytes) : s.fault;
        if (!fault.empty()) {
            std::printf("pool 0x%08X: %s\n", unsigned(poolId), fault.c_str());
            // One bad pool changes the exit status to 1, but the remaining ones are still listed.
            damaged = true;
            continue;
        }
        const std::uint8_t* base = s.bytes.data();
        const std::uint16_t n = get16(base + kHdrBlockCount);
        const std::uint32_t size = get32(base + kHdrBlockSize);
        std::string event;
        // The name ends at a zero unit or at the field's full length, so it needs no terminator.
        // Units outside ASCII are shown as '?'.
        for (std::size_t i = 0; i < kSpaceEventNameChars; ++i) {
            const char16_t c = get16(base + kHdrSpaceEventName + 2 * i);
            if (c == 0) break;
            event += c < 0x80 ? char(c) : '?';
        }
        std::printf("pool 0x%08X: blocks=%u size=%u free=%u waiters=%u mapping=%zu", unsigned(poolId), unsigned(n),
                    unsigned(size), unsigned(get16(base + queueOffset(n, size) + kQueCount)),
                    unsigned(get32(base + kHdrWaiters)), s.bytes.size());
        if (!event.empty())
            std::printf(" space-event=%s high=%u low=%u", event.c_str(), unsigned(get16(base + kHdrHighMark)),
                        unsigned(get16(base + kHdrLowMark)));
        std::printf("\n");
    }
    if (found == 0) {
        std::printf("no pool of service %u\n", unsigned(serviceId));
        return 2;
    }
    return damaged ? 1 : 0;
}

// The header is not checked here, so a pool that list reports as damaged can still be dumped for
// study.
int dump(DWORD poolId, const char* file) {
    const Snapshot s = snapshot(poolId);
    if (!s.exists) {
        std::fprintf(stderr, "poolctl: no pool 0x%08X\n", unsigned(poolId));
        return 2;
    }
    if (!s.fault.empty()) {
        std::fprintf(stderr, "poolctl: pool 0x%08X: %s\n", unsigned(poolId), s.fault.c_str());
        return 1;
    }
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr || std::fwrite(s.bytes.data(), 1, s.bytes.size(), out) != s.bytes.size()) {
        if (out != nullptr) std::fclose(out);
        std::fprintf(stderr, "poolctl: cannot write %s\n", file);
        return 1;
    }
    // Buffered bytes may reach the disk only at the close, so success is reported after it.
    if (std::fclose(out) != 0) return 1;
    std::printf("pool 0x%08X: %zu bytes to %s\n", unsigned(poolId), s.bytes.size(), file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative answer means the first argument was not handled there and normal parsing goes on.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    const std::string verb = argc > 1 ? argv[1] : "";
    unsigned long v = 0;
    if (verb == "list" && argc <= 3) {
        // Without an argument v keeps its 0, the default service.
        if (argc == 3 && !number(argv[2], v, 0xFFFF)) return usage();
        return list(DWORD(v));
    }
    if (verb == "dump" && argc == 4) {
        if (!number(argv[2], v, 0xFFFFFFFFul) || (v & 0xFFFF) >= kPoolsPerService) return usage();
        return dump(DWORD(v), argv[3]);
    }
    return usage();
}
