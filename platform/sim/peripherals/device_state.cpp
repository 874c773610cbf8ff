#include "tvr/sim/device_state.h"

#include "tvr/platform/device_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tvr::sim {
namespace fs = std::filesystem;

namespace {

// Holds the store's lock file for one operation.
class StoreLock {
public:
    StoreLock() {
        fd_ = ::open((simDir() / "state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

fs::path statePath() { return simDir() / "state"; }

StateMap load() {
    StateMap map;
    std::ifstream in(statePath());
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        map[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return map;
}

// Written beside and renamed over, so a reader never sees half a store.
void save(const StateMap& map) {
    const fs::path tmp = simDir() / "state.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [k, v] : map) out << k << '=' << v << '\n';
    }
    std::error_code ec;
    fs::rename(tmp, statePath(), ec);
}

}  // namespace

fs::path simDir() {
    const fs::path dir = plat::deviceRoot() / "sim";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

StateMap readState() {
    StoreLock lock;
    return load();
}

void updateState(const std::function<void(StateMap&)>& change) {
    StoreLock lock;
    StateMap map = load();
    change(map);
    save(map);
}

std::optional<std::string> stateValue(const std::string& key) {
    const StateMap map = readState();
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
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

void appendJournal(const std::string& journal, const std::string& line) {
    const fs::path path = simDir() / (journal + ".journal");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());  // one write: lines never interleave
    ::close(fd);
}

std::vector<std::string> readJournal(const std::string& journal) {
    std::vector<std::string> lines;
    std::ifstream in(simDir() / (journal + ".journal"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void clearJournal(const std::string& journal) {
    std::error_code ec;
    fs::remove(simDir() / (journal + ".journal"), ec);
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
