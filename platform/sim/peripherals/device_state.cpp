#include "tvr/sim/device_state.h"

#include "tvr/platform/device_root.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

namespace tvr::sim {
namespace fs = std::filesystem;

namespace {

// Holds the store's lock file for one operation (the mapping's set-up).
class StoreLock {
public:
    StoreLock() {
        fd_ = plat::openBeneathRoot(simDir() / "state.lock", O_RDWR | O_CREAT);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

// The store lives in a file every process of the device root maps: the
// peripherals change it on every simulated driver call, and a file
// rewritten and renamed each time cost milliseconds per call. Two text
// areas of "key=value" lines: a change writes the area not in use and then
// switches to it, so a process dying mid-change leaves the previous store.
// The mutex is robust, so such a death does not lock the others out.
constexpr std::uint32_t kMagic = 0x31534D54;  // "TMS1"
constexpr std::size_t kAreaBytes = 256 * 1024;

struct SharedStore {
    std::uint32_t magic;
    std::atomic<std::uint32_t> current;
    std::uint32_t length[2];
    pthread_mutex_t mutex;
    char area[2][kAreaBytes];
};

struct Mapping {
    std::string path;
    dev_t device;
    ino_t inode;
    SharedStore* store;
};

// Creates and initialises the mapped file when it is missing, under the
// lock file so that two processes never both initialise it.
SharedStore* mapStore(const fs::path& path, struct stat& info) {
    StoreLock lock;
    const int fd = plat::openBeneathRoot(path, O_RDWR | O_CREAT);
    if (fd < 0) return nullptr;
    SharedStore* store = nullptr;
    if (::fstat(fd, &info) == 0 &&
        (static_cast<std::size_t>(info.st_size) >= sizeof(SharedStore) || ::ftruncate(fd, sizeof(SharedStore)) == 0)) {
        void* p = ::mmap(nullptr, sizeof(SharedStore), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) store = static_cast<SharedStore*>(p);
    }
    ::close(fd);
    if (store != nullptr && store->magic != kMagic) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&store->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        store->length[0] = store->length[1] = 0;
        store->current.store(0);
        store->magic = kMagic;
    }
    return store;
}

// The mapped store of the current device root, mapped once per process and
// device root (a root made anew at the same path is a new file, mapped anew).
SharedStore* sharedStore() {
    struct Mappings {
        std::mutex mutex;
        std::uint32_t generation = 0;
        SharedStore* last = nullptr;
        std::vector<Mapping> all;  // never unmapped: other threads may use them
    };
    static Mappings* mappings = new Mappings;  // never destroyed: threads may still ask at exit
    std::lock_guard guard(mappings->mutex);
    const std::uint32_t generation = plat::deviceRootGeneration();
    if (mappings->generation == generation && mappings->last != nullptr) return mappings->last;
    const fs::path path = simDir() / "state.map";
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    SharedStore* store = nullptr;
    if (exists)
        for (const Mapping& m : mappings->all)
            if (m.device == info.st_dev && m.inode == info.st_ino && m.path == path.native()) store = m.store;
    if (store == nullptr) {
        store = mapStore(path, info);
        if (store != nullptr) mappings->all.push_back({path.native(), info.st_dev, info.st_ino, store});
    }
    mappings->generation = generation;
    mappings->last = store;
    return store;
}

// The store's mutex for one operation.
class SharedLock {
public:
    explicit SharedLock(SharedStore* store) : store_(store) {
        if (store_ == nullptr) return;
        // A holder that died never switched areas: the current one is whole.
        if (pthread_mutex_lock(&store_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&store_->mutex);
    }
    ~SharedLock() {
        if (store_ != nullptr) pthread_mutex_unlock(&store_->mutex);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SharedStore* store_;
};

std::string_view currentText(const SharedStore& store) {
    const std::uint32_t at = store.current.load() & 1;
    return {store.area[at], std::min<std::size_t>(store.length[at], kAreaBytes)};
}

// Calls f(key, value) for each line until it returns true.
template <typename F>
void eachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        if (f(line.substr(0, eq), line.substr(eq + 1))) return;
    }
}

StateMap load(const SharedStore& store) {
    StateMap map;
    eachLine(currentText(store), [&](std::string_view k, std::string_view v) {
        map.emplace(std::string(k), std::string(v));
        return false;
    });
    return map;
}

// A store that would not fit its area keeps its previous contents.
void save(SharedStore& store, const StateMap& map) {
    const std::uint32_t next = (store.current.load() & 1) ^ 1;
    std::size_t n = 0;
    for (const auto& [k, v] : map) {
        if (n + k.size() + v.size() + 2 > kAreaBytes) return;
        char* out = store.area[next] + n;
        std::memcpy(out, k.data(), k.size());
        out[k.size()] = '=';
        std::memcpy(out + k.size() + 1, v.data(), v.size());
        out[k.size() + 1 + v.size()] = '\n';
        n += k.size() + v.size() + 2;
    }
    store.length[next] = static_cast<std::uint32_t>(n);
    store.current.store(next);
}

}  // namespace

// Made once per device root the process uses (each simulated driver call
// asks for it).
fs::path simDir() {
    struct Made {
        std::mutex mutex;
        std::uint32_t generation = 0;
        fs::path dir;
    };
    static Made* made = new Made;  // never destroyed: threads may still ask at exit
    std::lock_guard lock(made->mutex);
    const std::uint32_t generation = plat::deviceRootGeneration();
    if (made->generation != generation) {
        made->dir = plat::deviceRoot() / "sim";
        plat::createDirectoriesBeneathRoot(made->dir);  // not in a refused root, nor through a link
        made->generation = generation;
    }
    return made->dir;
}

StateMap readState() {
    SharedStore* store = sharedStore();
    if (store == nullptr) return {};
    SharedLock lock(store);
    return load(*store);
}

void updateState(const std::function<void(StateMap&)>& change) {
    SharedStore* store = sharedStore();
    if (store == nullptr) return;
    SharedLock lock(store);
    StateMap map = load(*store);
    change(map);
    save(*store, map);
}

std::optional<std::string> stateValue(const std::string& key) {
    SharedStore* store = sharedStore();
    if (store == nullptr) return std::nullopt;
    SharedLock lock(store);
    std::optional<std::string> value;
    eachLine(currentText(*store), [&](std::string_view k, std::string_view v) {
        if (k != key) return false;
        value.emplace(v);
        return true;
    });
    return value;
}

void setStateValue(const std::string& key, const std::string& value) {
    updateState([&](StateMap& m) { m[key] = value; });
}

long long stateNumber(const std::string& key, long long fallback) {
    const auto v = stateValue(key);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v->c_str(), &end, 0);
    return (end != nullptr && *end == 0) ? n : fallback;
}

namespace {

// Each journal stays open for appending while the device root is the same
// (an open per line cost more than the line); clearing truncates the file,
// so the descriptors other processes hold stay valid.
struct OpenJournals {
    std::mutex mutex;
    std::uint32_t generation = 0;
    std::map<std::string, int> fds;
};

OpenJournals& openJournals() {
    static OpenJournals* journals = new OpenJournals;  // never destroyed: threads may append at exit
    return *journals;
}

}  // namespace

void appendJournal(const std::string& journal, const std::string& line) {
    OpenJournals& open = openJournals();
    std::lock_guard lock(open.mutex);
    if (const std::uint32_t generation = plat::deviceRootGeneration(); open.generation != generation) {
        for (const auto& entry : open.fds) ::close(entry.second);
        open.fds.clear();
        open.generation = generation;
    }
    auto it = open.fds.find(journal);
    if (it == open.fds.end()) {
        const fs::path path = simDir() / (journal + ".journal");
        const int fd = plat::openBeneathRoot(path, O_WRONLY | O_CREAT | O_APPEND);
        if (fd < 0) return;
        it = open.fds.emplace(journal, fd).first;
    }
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(it->second, text.data(), text.size());  // one write: lines never interleave
}

std::vector<std::string> readJournal(const std::string& journal) {
    std::vector<std::string> lines;
    std::ifstream in(simDir() / (journal + ".journal"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void clearJournal(const std::string& journal) {
    const int fd = plat::openBeneathRoot(simDir() / (journal + ".journal"), O_WRONLY | O_TRUNC);
    if (fd >= 0) ::close(fd);  // missing: nothing to clear
}

void setFault(const std::string& call, DWORD error) { setStateValue("fault." + call, std::to_string(error)); }

void clearFault(const std::string& call) {
    updateState([&](StateMap& m) { m.erase("fault." + call); });
}

void clearFaults() {
    updateState([](StateMap& m) {
        for (auto it = m.begin(); it != m.end();) {
            if (it->first.rfind("fault.", 0) == 0) it = m.erase(it);
            else ++it;
        }
    });
}

DWORD faultFor(const std::string& call) {
    return static_cast<DWORD>(stateNumber("fault." + call, 0));
}

}  // namespace tvr::sim
