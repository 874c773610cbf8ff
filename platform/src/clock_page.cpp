// Mapping, checking and repairing the device clock's shared state.
#include "clock_page.h"

#include "platform_log.h"
#include "tvr/platform/device_root.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tvr::plat::clockpage {
namespace {

// How often a process whose root had no usable clock file looks again.
constexpr std::int64_t kRetryNs = 100'000'000;

// The fields are atomic so that page() can read them without the mutex, which only keeps two
// threads from mapping at once.
struct Cache {
    std::mutex mutex;
    std::atomic<std::uint32_t> generation{0};  // device-root generation mapped; 0 never
    std::atomic<Page*> page{nullptr};
    std::atomic<std::int64_t> retryAt{0};      // while page is null
    std::atomic<const Page*> reported{nullptr};
};

Cache& cache() {
    static auto* c = new Cache;  // used during static destruction too
    return *c;
}

// The coarse clock is cheap to read, and its steps of a few milliseconds do not matter against the
// retry time of 100 ms.
std::int64_t coarseNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Waits until the byte is free, starting over after a signal. These locks belong to the open file,
// not the process, so two threads that each opened it also exclude each other. They need l_pid to
// be 0, which the empty initialiser gives.
bool lockByte(int fd, off_t at, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int openClockFile(const fs::path& run) {
    // O_CREAT leaves a new file empty, and mapClockFile knows a new file by that size. O_NOFOLLOW
    // makes the open fail when a symbolic link stands in its place.
    return ::open((run / "clock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
}

// Sets only the fields that are not zero, so the page must be all zeros before: ftruncate or
// repair has seen to that.
void initialise(Page* p) {
    p->layout = sizeof(Page);
    p->mode.store(kHostMode);
    p->now.store(kVirtualBase);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    p->magic = kMagic;  // last: a half-made state never passes the checks
}

// Maps <run>/clock, making it when it is new. Byte 0 of the file is locked
// meanwhile, so that nobody maps a state that is still being made.
Page* mapClockFile(const fs::path& run) {
    const int fd = openClockFile(run);
    if (fd < 0) return nullptr;
    Page* page = nullptr;
    if (lockByte(fd, 0, F_WRLCK)) {
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const bool fresh = regular && st.st_size == 0;
        // Only an empty file is brought to size. One of any other wrong size is left as it is and
        // reported below.
        const bool sized =
            regular && (st.st_size == static_cast<off_t>(sizeof(Page)) || (fresh && ::ftruncate(fd, sizeof(Page)) == 0));
        if (sized) {
            void* m = ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) page = static_cast<Page*>(m);
            if (page != nullptr && fresh) initialise(page);
            // A damaged page is still returned, so callers must test intact before they use its
            // fields.
            if (page != nullptr && !intact(page)) reportDamage(page, "bad magic, layout or mode");
        } else if (!fresh) {
            platformLog("device clock: the shared clock state " + (run / "clock").string() +
                        (regular ? " has the wrong size (" + std::to_string(st.st_size) + " bytes)"
                                 : " is not a regular file") +
                        "; this process keeps host time");
        }
        lockByte(fd, 0, F_UNLCK);
    }
    ::close(fd);  // the mapping stays
    return page;
}

Page* attach(std::uint32_t generation, bool creating) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.generation.load() == generation) {
        Page* p = c.page.load();
        // Looked at again under the mutex, as another thread may have mapped the page meanwhile. A
        // failed try is repeated only after the retry time, unless the caller wants the file
        // created.
        if (p != nullptr || (!creating && coarseNs() < c.retryAt.load())) return p;
    }
    // The page of an earlier root stays mapped: threads may still hold it.
    const fs::path run = creating ? runtimeDir() : locateDeviceRoot() / "run";
    Page* p = mapClockFile(run);
    c.page.store(p);
    c.retryAt.store(coarseNs() + kRetryNs);
    // Stored last and with release: a thread that sees the new generation in page() also sees the
    // page and retry time that go with it.
    c.generation.store(generation, std::memory_order_release);
    return p;
}

}  // namespace

Page* page() {
    Cache& c = cache();
    const std::uint32_t generation = deviceRootGeneration();
    if (c.generation.load(std::memory_order_acquire) == generation) {
        Page* p = c.page.load(std::memory_order_acquire);
        // The usual way out, without a lock. After a failed try it returns null for up to 100 ms
        // and so spares the file system.
        if (p != nullptr || coarseNs() < c.retryAt.load(std::memory_order_relaxed)) return p;
    }
    return attach(generation, false);
}

Page* pageCreating() { return attach(deviceRootGeneration(), true); }

bool intact(const Page* p) {
    // layout holds the size of Page, so a state written with a page of another size is turned down
    // as well.
    if (p == nullptr || p->magic != kMagic || p->layout != sizeof(Page)) return false;
    const std::uint32_t mode = p->mode.load();
    return mode == kHostMode || (mode == kVirtualMode && plausibleNow(p));
}

void reportDamage(const Page* p, const char* what) {
    // The exchange lets just one of several threads log the same page.
    if (cache().reported.exchange(p) == p) return;  // once per state and process
    platformLog(std::string("device clock: the shared clock state is damaged (") + what +
                "); this process keeps host time");
}

fs::path wakeDir() { return locateDeviceRoot() / "run" / "clock.wake"; }

fs::path wakeFifo(std::uint64_t owner) {
    // The upper half of owner is the process id and the lower half the thread id: process 1234
    // with thread 1240 gives 1234.1240.
    return wakeDir() / (std::to_string(owner >> 32) + "." + std::to_string(owner & 0xFFFFFFFFu));
}

FileLock::FileLock(LockRange range) {
    fd_ = openClockFile(runtimeDir());
    // Waits for the byte that stands for this range. If the file cannot be opened or locked, fd_
    // is -1 and the destructor has nothing to close.
    if (fd_ >= 0 && !lockByte(fd_, static_cast<off_t>(range), F_WRLCK)) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the description drops its locks
}

// Rewrites the file in place under the lock that mapClockFile takes, so processes that have it
// mapped see the new state too. While it is zeroed the magic is missing and intact refuses it.
bool repair() {
    const int fd = openClockFile(runtimeDir());
    if (fd < 0) return false;
    bool done = false;
    if (lockByte(fd, 0, F_WRLCK)) {
        struct stat st {};
        const std::vector<char> zeros(sizeof(Page), 0);
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, sizeof(Page)) == 0 &&
            ::pwrite(fd, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size())) {
            void* m = ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) {
                // This mapping serves only to fill in the fields; the process maps the file afresh
                // through attach.
                initialise(static_cast<Page*>(m));
                ::munmap(m, sizeof(Page));
                done = true;
            }
        }
        lockByte(fd, 0, F_UNLCK);
    }
    ::close(fd);
    if (done) {
        platformLog("device clock: a damaged shared clock state was replaced by a fresh one (host time)");
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        c.generation.store(0);  // map the repaired file on the next use
        // Lets damage be logged again should the new state go bad as well.
        c.reported.store(nullptr);
    }
    return done;
}

bool ownerAlive(std::uint64_t owner) {
    const std::string stat = "/proc/" + std::to_string(owner >> 32) + "/task/" +
                             std::to_string(owner & 0xFFFFFFFFu) + "/stat";
    std::ifstream in(stat);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in brackets may itself hold spaces and brackets, so the last one is sought. In
    // "1240 (a) b) S 1" the state is the S two characters after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    // A zombie or dead thread still has its entry in /proc but will not run again, so it counts as
    // gone.
    return state != 'Z' && state != 'X';
}

}  // namespace tvr::plat::clockpage
