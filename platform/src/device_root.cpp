// Device root and the mapping of device paths onto it.
#include "tvr/platform/device_root.h"

#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

std::mutex g_rootMutex;
fs::path g_root;  // empty until first use
std::atomic<std::uint32_t> g_rootGeneration{1};
std::string g_rootProblem;  // why the root was refused; empty when it is usable

// A root path no process can create anything under: the root of a process
// that found none to use.
const char* const kNoRoot = "/dev/null/tvrdevice";

fs::path defaultRoot(std::string& problem) {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != 0)
        return fs::path(state) / "tvrdevice";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return fs::path(home) / ".local" / "state" / "tvrdevice";
    // A name under the shared temporary folder could be taken first by
    // another user; the runtime directory is the user's own.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/')
        return fs::path(run) / "tvrdevice";
    problem = "no device root: set TVR_DEVICE_ROOT (or XDG_STATE_HOME, HOME or XDG_RUNTIME_DIR)";
    return kNoRoot;
}

// Opens one directory of the root without following a symbolic link,
// creating it (mode 0700) when missing, beneath the held descriptor of its
// parent (parentFd < 0: `path` is the root itself). The directory must be
// this user's and closed to writes of group and others; one that others
// may only read is tightened to 0700. Returns the descriptor, or -1 with
// `problem` naming the path.
int openPrivateDir(int parentFd, const fs::path& path, std::string& problem) {
    const std::string name = parentFd < 0 ? path.string() : path.filename().string();
    const int made = parentFd < 0 ? ::mkdir(name.c_str(), 0700) : ::mkdirat(parentFd, name.c_str(), 0700);
    if (made != 0 && errno != EEXIST) {
        problem = "cannot create " + path.string() + ": " + std::strerror(errno);
        return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = parentFd < 0 ? ::open(name.c_str(), flags) : ::openat(parentFd, name.c_str(), flags);
    if (fd < 0) {
        problem = (errno == ELOOP || errno == ENOTDIR)
                      ? path.string() + " is not a directory (a symbolic link or a file)"
                      : "cannot open " + path.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        problem = "cannot inspect " + path.string() + ": " + std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        problem = path.string() + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
                  std::to_string(::geteuid()) + ")";
    } else if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problem = path.string() + " can be written by group or others (mode " + mode + ")";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        problem = "cannot make " + path.string() + " private: " + std::strerror(errno);
    }
    if (!problem.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Checks (and makes what is missing of) the root and the directories every
// program of the device writes in; the empty string when they are usable.
std::string checkRoot(const fs::path& root) {
    std::string problem;
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    const int rootFd = openPrivateDir(-1, root, problem);
    if (rootFd < 0) return problem;
    int runFd = -1;
    for (const char* sub : {"fs", "registry", "run"}) {
        const int fd = openPrivateDir(rootFd, root / sub, problem);
        if (fd < 0) break;
        if (std::strcmp(sub, "run") == 0) runFd = fd;
        else ::close(fd);
    }
    if (runFd >= 0) {
        const int objects = openPrivateDir(runFd, root / "run" / "objects", problem);
        if (objects >= 0) ::close(objects);
        ::close(runFd);
    }
    ::close(rootFd);
    return problem;
}

fs::path fsRoot() { return deviceRoot() / "fs"; }

// Splits a device path at either slash, dropping empty components and ".",
// and resolving ".." without climbing above the top.
std::vector<std::u16string> splitDevicePath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    auto flush = [&] {
        if (cur.empty() || cur == u".") {
        } else if (cur == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/') flush();
        else cur.push_back(c);
    }
    flush();
    return parts;
}

// Finds an existing entry of dir whose name matches name without regard to
// case; an exact match wins.
std::string matchEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec)) return name;
    const std::u16string wanted = str::fromUtf8(name);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (str::equalsIgnoreCase(str::fromUtf8(entry), wanted)) return entry;
    }
    return name;
}

// The root named by TVR_DEVICE_ROOT or the default one; `problem` says why
// no default could be chosen.
fs::path locateRoot(std::string& problem) {
    const char* env = std::getenv("TVR_DEVICE_ROOT");
    fs::path root = (env != nullptr && *env != 0) ? fs::path(env) : defaultRoot(problem);
    std::error_code ec;
    root = fs::absolute(root, ec).lexically_normal();
    if (!root.empty() && root.filename().empty()) root = root.parent_path();
    return root;
}

}  // namespace

fs::path locateDeviceRoot() {
    std::string problem;
    return locateRoot(problem);
}

const fs::path& deviceRoot() {
    std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) {
        std::string problem;
        const fs::path root = locateRoot(problem);
        if (problem.empty()) problem = checkRoot(root);
        if (!problem.empty()) {
            std::fprintf(stderr, "device root refused: %s\n", problem.c_str());
            problem = "device root refused: " + problem;
        }
        g_rootProblem = problem;
        g_root = root;
    }
    return g_root;
}

const std::string& deviceRootProblem() {
    deviceRoot();
    std::lock_guard lock(g_rootMutex);
    return g_rootProblem;
}

void resetDeviceRootCache() {
    std::lock_guard lock(g_rootMutex);
    g_root.clear();
    g_rootGeneration.fetch_add(1, std::memory_order_release);
    g_rootProblem.clear();
}

std::uint32_t deviceRootGeneration() { return g_rootGeneration.load(std::memory_order_acquire); }

fs::path runtimeDir() { return deviceRoot() / "run"; }

fs::path toHostPath(std::u16string_view devicePath) {
    const fs::path host = fs::path(str::toUtf8(devicePath));
    const fs::path& root = deviceRoot();
    // A host path already inside the root is used as it is.
    if (host.is_absolute()) {
        const auto rel = host.lexically_normal().lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..") return host.lexically_normal();
    }
    fs::path out = fsRoot();
    for (const auto& part : splitDevicePath(devicePath)) {
        out /= matchEntry(out, str::toUtf8(part));
    }
    return out;
}

std::u16string toDevicePath(const fs::path& hostPath) {
    const auto rel = hostPath.lexically_normal().lexically_relative(fsRoot());
    if (rel.empty() || *rel.begin() == "..") return str::fromUtf8(hostPath.string());
    std::u16string out;
    for (const auto& part : rel) {
        if (part == ".") continue;
        out += u'\\';
        out += str::fromUtf8(part.string());
    }
    return out.empty() ? u"\\" : out;
}

const fs::path& installDir() {
    static const fs::path dir = [] {
        if (const char* env = std::getenv("TVR_INSTALL_DIR"); env != nullptr && *env != 0)
            return fs::absolute(fs::path(env)).lexically_normal();
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return exe.parent_path().parent_path();
    }();
    return dir;
}

namespace {

// The components of `path` below the root, or nothing (errno set) when it
// lies outside it or the root was refused.
std::optional<std::vector<std::string>> partsBeneathRoot(const fs::path& path) {
    const fs::path& root = deviceRoot();
    if (!deviceRootProblem().empty()) {
        errno = EACCES;
        return std::nullopt;
    }
    const fs::path rel = path.is_absolute() ? path.lexically_normal().lexically_relative(root.lexically_normal())
                                            : path.lexically_normal();
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        const std::string p = part.string();
        if (p.empty() || p == ".") continue;
        if (p == ".." || p == "/") {
            errno = EACCES;
            return std::nullopt;
        }
        parts.push_back(p);
    }
    if (parts.empty()) {
        errno = EACCES;
        return std::nullopt;
    }
    return parts;
}

// Walks the first `count` parts from the root, each a directory that is no
// link, making missing ones when asked. The last directory's descriptor,
// or -1 with errno.
int walkBeneathRoot(const std::vector<std::string>& parts, std::size_t count, bool make) {
    int dir = ::open(deviceRoot().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (std::size_t i = 0; i < count && dir >= 0; ++i) {
        if (make && ::mkdirat(dir, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(dir);
            errno = error;
            return -1;
        }
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        errno = error;
        dir = next;
    }
    return dir;
}

}  // namespace

bool reportRefusedRoot(const char* program) {
    deviceRoot();
    const std::string& problem = deviceRootProblem();
    if (problem.empty()) return false;
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return true;
}

int openBeneathRoot(const fs::path& path, int flags, unsigned mode) {
    const auto parts = partsBeneathRoot(path);
    if (!parts) return -1;
    const int dir = walkBeneathRoot(*parts, parts->size() - 1, (flags & O_CREAT) != 0);
    if (dir < 0) return -1;
    const int fd = ::openat(dir, parts->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

bool createDirectoriesBeneathRoot(const fs::path& path) {
    const auto parts = partsBeneathRoot(path);
    if (!parts) return false;
    const int dir = walkBeneathRoot(*parts, parts->size(), true);
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

}  // namespace tvr::plat
