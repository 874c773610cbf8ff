// The named-object namespace of a device root, and the pieces every
// kernel object shares (bell, state block).
#include "objects_internal.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tvr::plat {

// ---- Bell -------------------------------------------------------------------

Bell::~Bell() {
    if (fd_ >= 0) ::close(fd_);
}

Bell::Bell(Bell&& other) noexcept : fd_(other.fd_), eventFd_(other.eventFd_) { other.fd_ = -1; }

Bell& Bell::operator=(Bell&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        eventFd_ = other.eventFd_;
        other.fd_ = -1;
    }
    return *this;
}

Bell Bell::makeEventFd() { return Bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), true); }

void Bell::ring() const {
    if (eventFd_) {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    } else {
        const char one = 1;
        (void)!::write(fd_, &one, 1);  // a full pipe is readable already
    }
}

void Bell::drain() const {
    char buf[256];
    if (eventFd_) {
        (void)!::read(fd_, buf, 8);
        return;
    }
    while (::read(fd_, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
    }
}

// ---- ObjectCore -------------------------------------------------------------

std::unique_ptr<ObjectCore> ObjectCore::makeUnnamed(ObjectKind kind) {
    std::unique_ptr<ObjectCore> core(new ObjectCore);
    core->state_ = new ObjectState{};
    core->ownsHeapState_ = true;
    core->state_->magic = kStateMagic;
    core->state_->kind = static_cast<std::uint32_t>(kind);
    core->bell_ = Bell::makeEventFd();
    if (core->bell_.fd() < 0) return nullptr;
    return core;
}

void ObjectCore::wakeWordSleepers() const {
    if (state_->wordSleepers.load() == 0) return;
    state_->wakeSequence.fetch_add(1);
    // Every sleeper: one that wakes and finds the object taken sleeps again,
    // but one left asleep while the object stays signaled would be a lost
    // wake-up. The word lives in the object's shared state, so the futex is
    // the shared kind (keyed by the page, not by the process).
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_->wakeSequence), FUTEX_WAKE, INT_MAX,
              nullptr, nullptr, 0);
}

void ObjectCore::settle(const std::function<bool()>& signaled) const {
    bell_.drain();
    if (signaled()) bell_.ring();
}

namespace {

// Serialises create, open and the last close of named objects, between the
// threads of this process (recursive: a close may run inside an open) and
// between processes (flock on the namespace's lock file).
struct NamespaceLock {
    static std::recursive_mutex& mutex() {
        static auto* m = new std::recursive_mutex;
        return *m;
    }
    static int& depth() {
        static int d = 0;
        return d;
    }
    static int& fd() {
        static int f = -1;
        return f;
    }

    explicit NamespaceLock(const fs::path& base) {
        mutex().lock();
        if (depth()++ == 0) {
            fd() = ::open((base / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd() >= 0) {
                while (::flock(fd(), LOCK_EX) != 0 && errno == EINTR) {
                }
            }
        }
    }
    ~NamespaceLock() {
        if (--depth() == 0 && fd() >= 0) {
            ::close(fd());
            fd() = -1;
        }
        mutex().unlock();
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
};

// Named objects this process holds, by directory: a second open in this
// process gives the same object (its mutex recursion, its views).
std::map<std::string, std::weak_ptr<KernelObject>>& liveObjects() {
    static auto* m = new std::map<std::string, std::weak_ptr<KernelObject>>;
    return *m;
}

std::string encodeName(std::u16string_view name) {
    const std::string utf8 = str::toUtf8(name);
    std::string out;
    for (unsigned char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.' || c == ' ';
        if (plain && !(out.empty() && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    if (out.size() > 200) {
        // Too long for a file name: a prefix and a hash of the whole name.
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
        char buf[24];
        std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 120) + buf;
    }
    return out;
}

void removeTree(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// True when no process holds the object whose state file is `stateFd`.
bool nobodyHolds(int stateFd) {
    if (::flock(stateFd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(stateFd, LOCK_UN);
        return true;
    }
    return false;
}

// Removes one object's directory `name` beneath the namespace descriptor:
// its files only, without following a link or descending further.
void removeObjectAt(int baseFd, const char* name) {
    const int dirFd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    if (DIR* d = ::fdopendir(dirFd)) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_type != DT_DIR) ::unlinkat(dirFd, e->d_name, 0);
        }
        ::closedir(d);
    } else {
        ::close(dirFd);
    }
    ::unlinkat(baseFd, name, AT_REMOVEDIR);
}

// True when the directory `name` beneath the namespace holds a state file
// of this platform that no process holds any more.
bool isStaleObject(int baseFd, const char* name) {
    const int dirFd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return false;
    const int fd = ::openat(dirFd, "state", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ::close(dirFd);
    if (fd < 0) return false;
    struct stat st{};
    std::uint32_t magic = 0;
    const bool object = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        ::pread(fd, &magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                        magic == kStateMagic;
    const bool stale = object && nobodyHolds(fd);
    ::close(fd);
    return stale;
}

// Removes the objects whose holders all died, so that their files (a large
// mapping's above all) do not wait for the next use of their name. Only
// entries that are objects go; links are never followed.
void sweepStale(const fs::path& base) {
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (baseFd < 0) return;
    DIR* d = ::fdopendir(::dup(baseFd));
    if (d == nullptr) {
        ::close(baseFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
        if (liveObjects().count((base / e->d_name).string()) != 0) continue;
        if (isStaleObject(baseFd, e->d_name)) stale.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& name : stale) removeObjectAt(baseFd, name.c_str());
    ::close(baseFd);
}

fs::path namespaceDir() {
    // The device root check made run/objects (a private directory of this
    // user, not a link); an unusable root has no namespace.
    if (!deviceRootProblem().empty()) return {};
    const fs::path base = runtimeDir() / "objects";
    static auto* swept = new std::map<std::string, bool>;
    NamespaceLock lock(base);
    if (!(*swept)[base.string()]) {
        (*swept)[base.string()] = true;
        sweepStale(base);
    }
    return base;
}

int openFifo(const fs::path& path) { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

DWORD errnoToError(int err) {
    switch (err) {
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM:
    case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

struct NamespaceAccess {
    // Opens the files of an existing object into a core.
    static NamedResult attach(const NamedRequest& req, const fs::path& dir, int stateFd) {
        std::unique_ptr<ObjectCore> core(new ObjectCore);
        core->dir_ = dir.string();
        core->stateFd_ = stateFd;
        void* p = ::mmap(nullptr, sizeof(ObjectState), PROT_READ | PROT_WRITE, MAP_SHARED, stateFd, 0);
        if (p == MAP_FAILED) return {nullptr, false, errnoToError(errno)};
        core->state_ = static_cast<ObjectState*>(p);
        if (core->state_->magic != kStateMagic) return {nullptr, false, ERROR_INVALID_HANDLE};
        if (core->state_->kind != static_cast<std::uint32_t>(req.kind))
            return {nullptr, false, ERROR_INVALID_HANDLE};
        if (req.kind == ObjectKind::FileMapping) {
            core->dataFd_ = ::open((dir / "data").c_str(), O_RDWR | O_CLOEXEC);
            if (core->dataFd_ < 0) return {nullptr, false, errnoToError(errno)};
        } else {
            const int bell = openFifo(dir / "bell");
            if (bell < 0) return {nullptr, false, errnoToError(errno)};
            core->bell_ = Bell(bell, false);
        }
        return {req.make(std::move(core)), true, 0};
    }

    static NamedResult create(const NamedRequest& req, const fs::path& dir) {
        removeTree(dir);
        if (::mkdir(dir.c_str(), 0700) != 0) return {nullptr, false, errnoToError(errno)};
        std::unique_ptr<ObjectCore> core(new ObjectCore);
        core->dir_ = dir.string();
        core->stateFd_ = ::open((dir / "state").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        auto fail = [&](DWORD error) {
            core.reset();  // runs the last-close check, which removes the half-made object
            return NamedResult{nullptr, false, error};
        };
        if (core->stateFd_ < 0) return fail(errnoToError(errno));
        ::flock(core->stateFd_, LOCK_SH);
        if (::ftruncate(core->stateFd_, 4096) != 0) return fail(errnoToError(errno));
        void* p = ::mmap(nullptr, sizeof(ObjectState), PROT_READ | PROT_WRITE, MAP_SHARED,
                         core->stateFd_, 0);
        if (p == MAP_FAILED) return fail(errnoToError(errno));
        core->state_ = new (p) ObjectState{};
        core->state_->kind = static_cast<std::uint32_t>(req.kind);
        core->state_->mappingSize = req.mappingSize;
        if (req.kind == ObjectKind::FileMapping) {
            core->dataFd_ = ::open((dir / "data").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (core->dataFd_ < 0) return fail(errnoToError(errno));
            if (::ftruncate(core->dataFd_, static_cast<off_t>(req.mappingSize)) != 0)
                return fail(errnoToError(errno));
        } else {
            if (::mkfifo((dir / "bell").c_str(), 0600) != 0) return fail(errnoToError(errno));
            const int bell = openFifo(dir / "bell");
            if (bell < 0) return fail(errnoToError(errno));
            core->bell_ = Bell(bell, false);
            if (req.kind == ObjectKind::Event && !makePulseFifo(*core, 0))
                return fail(errnoToError(errno));
        }
        if (req.init) req.init(*core->state_);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        core->state_->magic = kStateMagic;  // last: a crash before this leaves a stale object
        return {req.make(std::move(core)), false, 0};
    }

    static void release(ObjectCore& core) {
        if (core.ownsHeapState_) {
            delete core.state_;
        } else if (core.state_ != nullptr) {
            ::munmap(core.state_, sizeof(ObjectState));
        }
        core.state_ = nullptr;
        if (core.dataFd_ >= 0) ::close(core.dataFd_);
        core.dataFd_ = -1;
        core.bell_ = Bell();
        if (core.dir_.empty()) return;

        const fs::path dir = core.dir_;
        NamespaceLock lock(dir.parent_path());
        if (core.stateFd_ >= 0) ::close(core.stateFd_);  // drops this process's hold
        core.stateFd_ = -1;
        const int fd = ::open((dir / "state").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) removeTree(dir);
            return;
        }
        const bool last = nobodyHolds(fd);
        ::close(fd);
        if (last) removeTree(dir);
        auto& live = liveObjects();
        if (auto it = live.find(core.dir_); it != live.end() && it->second.expired()) live.erase(it);
    }
};

ObjectCore::~ObjectCore() { NamespaceAccess::release(*this); }

NamedResult openNamedObject(const NamedRequest& req) {
    const fs::path base = namespaceDir();
    if (base.empty()) return {nullptr, false, ERROR_ACCESS_DENIED};
    const fs::path dir = base / encodeName(req.name);
    NamespaceLock lock(base);

    auto& live = liveObjects();
    if (auto it = live.find(dir.string()); it != live.end()) {
        if (auto object = it->second.lock()) {
            if (object->kind() != req.kind) return {nullptr, false, ERROR_INVALID_HANDLE};
            return {std::move(object), true, 0};
        }
    }

    NamedResult result;
    const int stateFd = ::open((dir / "state").c_str(), O_RDWR | O_CLOEXEC);
    if (stateFd >= 0 && !nobodyHolds(stateFd)) {
        ::flock(stateFd, LOCK_SH);
        result = NamespaceAccess::attach(req, dir, stateFd);
    } else {
        if (stateFd >= 0) ::close(stateFd);
        removeTree(dir);  // stale: every holder closed or died
        if (!req.create) return {nullptr, false, ERROR_FILE_NOT_FOUND};
        result = NamespaceAccess::create(req, dir);
    }
    if (result.object) live[dir.string()] = result.object;
    return result;
}

DWORD checkObjectName(LPCWSTR name, std::u16string_view& out) {
    out = {};
    if (name == nullptr) return 0;
    const std::size_t len = str::length(name);
    if (len > kMaxObjectName) return ERROR_FILENAME_EXCED_RANGE;
    out = std::u16string_view(name, len);
    return 0;
}

HANDLE handleForResult(NamedResult result) {
    if (!result.object) {
        SetLastError(result.error != 0 ? result.error : ERROR_GEN_FAILURE);
        return nullptr;
    }
    HANDLE h = insertHandle(std::move(result.object));
    SetLastError(result.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// ---- pulse generations of named events ----------------------------------------

namespace {
fs::path pulsePath(const ObjectCore& core, std::uint32_t gen) {
    return fs::path(core.dir()) / ("p" + std::to_string(gen));
}
}  // namespace

int openPulseFifo(const ObjectCore& core, std::uint32_t gen) { return openFifo(pulsePath(core, gen)); }

bool makePulseFifo(const ObjectCore& core, std::uint32_t gen) {
    return ::mkfifo(pulsePath(core, gen).c_str(), 0600) == 0 || errno == EEXIST;
}

void firePulseFifo(const ObjectCore& core, std::uint32_t gen) {
    const fs::path path = pulsePath(core, gen);
    const int fd = openFifo(path);
    if (fd < 0) return;
    const char one = 1;
    (void)!::write(fd, &one, 1);
    // Waiters of this generation hold it open and stay woken; nobody new
    // can open it.
    ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace tvr::plat
