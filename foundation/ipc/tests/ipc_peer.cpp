// Peer process of the mailbox tests. Modes:
//   write <name> <writer> <count> <maxSize>  open, write count messages
//   hold <name>                              take the mailbox mutex and stay
//   tear <name>                              take it, leave a write half done
//   owner <name>                             create, report each message read
// Lines on stdout report progress; exit 0 when the mode's work is done.
#include "traffic.h"

#include "tvr_IPC.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace tvr::ipc::test;
using Clock = std::chrono::steady_clock;

void say(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

int runWriter(const char* name, std::uint32_t writer, std::uint32_t count, std::size_t maxSize) {
    tvr_LocalMailbox box(name);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (box.open() != tvr_IPC::SUCCESS) {
        if (Clock::now() > deadline) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    say("opened");
    for (std::uint32_t seq = 0; seq < count; ++seq) {
        const auto m = trafficMessage(writer, seq, maxSize);
        for (;;) {
            const auto status = box.write(m.data(), static_cast<int>(m.size()));
            if (status == tvr_IPC::SUCCESS) break;
            if (status == tvr_IPC::CLOSED) return 3;
            if (status != tvr_IPC::FULL || Clock::now() > deadline) return 5;
            std::this_thread::yield();
        }
    }
    box.close();
    return 0;
}

std::u16string mutexName(const char* name) { return u"TVR_" + tvr::str::fromCp1252(name) + u"_MTX"; }

int runHold(const char* name) {
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName(name).c_str());
    if (mutex == nullptr || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 2;
    say("held");
    std::this_thread::sleep_for(std::chrono::seconds(30));  // killed long before
    return 0;
}

void setLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Dies as a writer would in the middle of its header update: the message's
// bytes and the write offset and used count are in, the rest is not.
int runTear(const char* name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, tvr::str::fromCp1252(name).c_str());
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName(name).c_str());
    if (mapping == nullptr || mutex == nullptr) return 2;
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view == nullptr || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 2;
    const std::uint32_t capacity = le32(view + 16);
    const std::uint32_t at = le32(view + 4);
    const std::uint32_t length = 40;
    std::uint8_t entry[44];
    setLe32(entry, length);
    std::memset(entry + 4, 0x5A, length);
    for (std::uint32_t i = 0; i < sizeof entry; ++i) view[28 + (at + i) % capacity] = entry[i];
    setLe32(view + 4, (at + 44) % capacity);
    setLe32(view + 8, le32(view + 8) + 44);
    say("held");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}

int runOwner(const char* name) {
    tvr_LocalMailbox box(name);
    const auto status = box.create();
    say("created " + std::to_string(status));
    if (status != tvr_IPC::SUCCESS) return 2;
    unsigned char buffer[5120];
    for (;;) {
        int got = 0;
        if (box.read(buffer, sizeof buffer, &got, 10000) != tvr_IPC::SUCCESS) return 0;
        say("got " + std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 2 ? argv[1] : "";
        if (mode == "write" && argc == 6)
            return runWriter(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])),
                             static_cast<std::uint32_t>(std::atoi(argv[4])),
                             static_cast<std::size_t>(std::atoi(argv[5])));
        if (mode == "hold") return runHold(argv[2]);
        if (mode == "tear") return runTear(argv[2]);
        if (mode == "owner") return runOwner(argv[2]);
    } catch (const tvr::plat::StructuredException& e) {
        std::printf("exception %08X\n", e.code());
        return 4;
    }
    return 64;
}
