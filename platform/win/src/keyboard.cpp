// The focus window's input queue as a datagram socket under <root>/run:
// each datagram is one input, a kind byte followed by 32-bit values (the
// virtual key, or the characters of a run).
#include "tvr/platform/keyboard.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kDown = 'D';
constexpr unsigned char kUp = 'U';
constexpr unsigned char kChars = 'C';
// A run longer than this is sent as several datagrams.
constexpr std::size_t kMaxRun = 8192;

std::string queuePath() { return (tvr::plat::runtimeDir() / "keyboard-focus").string(); }

bool fillAddress(sockaddr_un& addr, const std::string& path) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool sendInput(unsigned char kind, const std::uint32_t* values, std::size_t count) {
    sockaddr_un addr;
    if (!fillAddress(addr, queuePath())) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    std::vector<unsigned char> packet(1 + count * 4);
    packet[0] = kind;
    if (count != 0) std::memcpy(packet.data() + 1, values, count * 4);
    // A full queue makes the sender wait: typed input is never dropped.
    const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    return sent == static_cast<ssize_t>(packet.size());
}

}  // namespace

BOOL PostKeybdMessage(HWND window, UINT, KEY_STATE_FLAGS, UINT count, UINT* /*shiftStates*/, UINT* characters) {
    if (window != HWND_FOCUS_WINDOW) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (count != 0 && characters == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static_assert(sizeof(UINT) == 4);
    for (std::size_t at = 0; at < count || (count == 0 && at == 0); at += kMaxRun) {
        const std::size_t n = count - at < kMaxRun ? count - at : kMaxRun;
        if (!sendInput(kChars, reinterpret_cast<const std::uint32_t*>(characters) + at, n)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (count == 0) break;
    }
    return TRUE;
}

void keybd_event(BYTE virtualKey, BYTE, DWORD flags, ULONG_PTR) {
    const std::uint32_t vk = virtualKey;
    sendInput((flags & KEYEVENTF_KEYUP) != 0 ? kUp : kDown, &vk, 1);
}

namespace tvr::win {

std::unique_ptr<FocusInput> FocusInput::claim() {
    const std::string path = queuePath();
    sockaddr_un addr;
    if (!fillAddress(addr, path)) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FocusInput>(new FocusInput(fd, path));
}

FocusInput::FocusInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    struct stat bound {};
    if (::stat(path_.c_str(), &bound) == 0) inode_ = bound.st_ino;
}

FocusInput::~FocusInput() {
    // Only the queue this object bound is removed; a later claim's stays.
    struct stat now {};
    if (::stat(path_.c_str(), &now) == 0 && now.st_ino == inode_) ::unlink(path_.c_str());
    ::close(fd_);
}

std::optional<KeyInput> FocusInput::next(DWORD timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int wait = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs);
    if (::poll(&p, 1, wait) <= 0) return std::nullopt;
    std::vector<unsigned char> packet(1 + kMaxRun * 4);
    const ssize_t got = ::recv(fd_, packet.data(), packet.size(), 0);
    if (got < 1) return std::nullopt;
    KeyInput in;
    const std::size_t values = static_cast<std::size_t>(got - 1) / 4;
    std::vector<std::uint32_t> v(values);
    if (values != 0) std::memcpy(v.data(), packet.data() + 1, values * 4);
    switch (packet[0]) {
    case kDown:
    case kUp:
        in.kind = packet[0] == kDown ? KeyInput::Kind::KeyDown : KeyInput::Kind::KeyUp;
        in.virtualKey = values != 0 ? v[0] : 0;
        break;
    default:
        in.kind = KeyInput::Kind::Characters;
        in.characters.assign(v.begin(), v.end());
        break;
    }
    return in;
}

}  // namespace tvr::win
