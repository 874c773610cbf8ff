// Device root and the mapping of device paths onto it.
#include "tvr/platform/device_root.h"

#include "tvr/platform/strings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

std::mutex g_rootMutex;
fs::path g_root;  // empty until first use
std::atomic<std::uint32_t> g_rootGeneration{1};

fs::path defaultRoot() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != 0)
        return fs::path(state) / "tvrdevice";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return fs::path(home) / ".local" / "state" / "tvrdevice";
    return fs::path("/tmp") / ("tvrdevice-" + std::to_string(::getuid()));
}

void ensurePrivateDir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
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

}  // namespace

fs::path locateDeviceRoot() {
    const char* env = std::getenv("TVR_DEVICE_ROOT");
    fs::path root = (env != nullptr && *env != 0) ? fs::path(env) : defaultRoot();
    std::error_code ec;
    root = fs::absolute(root, ec).lexically_normal();
    if (!root.empty() && root.filename().empty()) root = root.parent_path();
    return root;
}

const fs::path& deviceRoot() {
    std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) {
        const fs::path root = locateDeviceRoot();
        ensurePrivateDir(root);
        ensurePrivateDir(root / "fs");
        ensurePrivateDir(root / "run");
        g_root = root;
    }
    return g_root;
}

void resetDeviceRootCache() {
    std::lock_guard lock(g_rootMutex);
    g_root.clear();
    g_rootGeneration.fetch_add(1, std::memory_order_release);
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

}  // namespace tvr::plat
