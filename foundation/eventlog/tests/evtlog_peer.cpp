// A second process for the event-log tests.
//   evtlog_peer write <writer> <count> <start-event>
//       waits for the event, then logs <count> text records, each carrying
//       its writer, its sequence number and a checksum of its text
//   evtlog_peer start <index> <start-event> <finish-event>
//       waits for the first event, logs one event record, prints the ring's
//       slot count, then waits for the second event
#include "TVREventLog.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer_text.h"

namespace {

bool waitNamed(const char* name) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, tvr::str::fromUtf8(name).c_str());
    if (e == nullptr) return false;
    const bool ok = WaitForSingleObject(e, 20000) == WAIT_OBJECT_0;
    CloseHandle(e);
    return ok;
}

DWORD slotCount() {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, EVTLOG_RING_MAPPING_NAME);
    if (m == nullptr) return 0xFFFFFFFF;
    const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    DWORD slots = 0xFFFFFFFF;
    if (view != nullptr) {
        std::memcpy(&slots, static_cast<const char*>(view) + 4, 4);
        UnmapViewOfFile(view);
    }
    CloseHandle(m);
    return slots;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        const auto writer = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        const auto count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        if (!waitNamed(argv[4])) return 2;
        for (unsigned s = 0; s < count; ++s) {
            const std::string text = tvr::evtlog::test::peerText(writer, s);
            TVRLogString(tvr::evtlog::test::kPeerCode, "%s", text.c_str());
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "start") == 0) {
        const auto index = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        if (!waitNamed(argv[3])) return 2;
        TVRLogEvent(tvr::evtlog::test::kPeerCode, index, TVRGetQueueSize());
        std::printf("%u\n", static_cast<unsigned>(slotCount()));
        std::fflush(stdout);
        return waitNamed(argv[4]) ? 0 : 3;
    }
    std::fprintf(stderr, "usage: evtlog_peer write|start ...\n");
    return 1;
}
