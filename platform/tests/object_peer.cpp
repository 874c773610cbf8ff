// A second process for the kernel-object tests. Started by the tests with
// CreateProcessW; its exit code is its answer.
//   create <kind> <name> <ready>     create the object, set event <ready>, block
//   open <kind> <name>               exit 0 if it opens, else the last error
//   hold-mutex <name> <ready>        own mutex <name>, set <ready>, block
//   wait-mutex <name>                exit with the wait result
//   race <auto> <finish>             wait for either; exit with the index
//   add <mapping> <count>            InterlockedIncrement word 0 <count> times
//   lock-add <mutex> <mapping> <n>   n times: take the mutex, word 0 += 1 plainly
//   sem-take <name>                  exit with the wait result
//   exit <code>                      exit with <code>
//   block                            wait forever (to be terminated)
// <kind> is event, mutex, semaphore or mapping. Every wait is bounded.
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kBound = 20000;  // no peer outlives a broken test by long

std::u16string wide(const char* s) { return tvr::str::fromUtf8(s); }

HANDLE makeKind(std::string_view kind, const std::u16string& name, bool create) {
    if (kind == "event")
        return create ? CreateEventW(nullptr, TRUE, FALSE, name.c_str()) : OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (kind == "mutex")
        return create ? CreateMutexW(nullptr, FALSE, name.c_str()) : OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (kind == "semaphore")
        return create ? CreateSemaphoreW(nullptr, 0, 10, name.c_str())
                      : OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    if (kind == "mapping")
        return create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str())
                      : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    return nullptr;
}

void setReady(const char* name) {
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, wide(name).c_str());
    if (ready == nullptr) std::exit(100);
    SetEvent(ready);
    CloseHandle(ready);
}

[[noreturn]] void block() {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, kBound);
    std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 99;
    const std::string_view cmd = argv[1];
    if (cmd == "create" && argc == 5) {
        if (makeKind(argv[2], wide(argv[3]), true) == nullptr) return static_cast<int>(GetLastError());
        setReady(argv[4]);
        block();
    }
    if (cmd == "open" && argc == 4) {
        return makeKind(argv[2], wide(argv[3]), false) != nullptr ? 0 : static_cast<int>(GetLastError());
    }
    if (cmd == "hold-mutex" && argc == 4) {
        HANDLE m = CreateMutexW(nullptr, FALSE, wide(argv[2]).c_str());
        if (m == nullptr || WaitForSingleObject(m, kBound) != WAIT_OBJECT_0) return 102;
        setReady(argv[3]);
        block();
    }
    if (cmd == "wait-mutex" && argc == 3) {
        HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(argv[2]).c_str());
        if (m == nullptr) return 103;
        return static_cast<int>(WaitForSingleObject(m, kBound));
    }
    if (cmd == "race" && argc == 4) {
        HANDLE h[2] = {OpenEventW(EVENT_ALL_ACCESS, FALSE, wide(argv[2]).c_str()),
                       OpenEventW(EVENT_ALL_ACCESS, FALSE, wide(argv[3]).c_str())};
        if (h[0] == nullptr || h[1] == nullptr) return 104;
        return static_cast<int>(WaitForMultipleObjects(2, h, FALSE, kBound));
    }
    if (cmd == "add" && argc == 4) {
        HANDLE m = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(argv[2]).c_str());
        if (m == nullptr) return 105;
        auto* word = static_cast<volatile LONG*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (word == nullptr) return 106;
        const long count = std::strtol(argv[3], nullptr, 10);
        for (long i = 0; i < count; ++i) InterlockedIncrement(word);
        return 0;
    }
    if (cmd == "lock-add" && argc == 5) {
        HANDLE mtx = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(argv[2]).c_str());
        HANDLE m = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(argv[3]).c_str());
        if (mtx == nullptr || m == nullptr) return 108;
        auto* word = static_cast<volatile LONG*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        const long count = std::strtol(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            if (WaitForSingleObject(mtx, kBound) != WAIT_OBJECT_0) return 109;
            *word = *word + 1;
            ReleaseMutex(mtx);
        }
        return 0;
    }
    if (cmd == "sem-take" && argc == 3) {
        HANDLE s = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, wide(argv[2]).c_str());
        if (s == nullptr) return 107;
        return static_cast<int>(WaitForSingleObject(s, kBound));
    }
    if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
    if (cmd == "block") block();
    return 99;
}
