// Client side of the device host: activation, device handles and power.
// Every call runs on a connection of its own, so a read blocked in a driver
// holds up nothing else; each open device handle keeps one more connection
// for its lifetime, whose end (CloseHandle or the death of this process)
// closes the driver's open context. A handle keeps the connections its
// calls gave back for its next calls, so that a call costs one exchange
// rather than a connect (and a host thread) each time.
#include "device_wire.h"
#include "stream.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace tvr::plat {
namespace {

using namespace devwire;
namespace fs = std::filesystem;

constexpr DWORD kRegDword = 4;
constexpr int kStartTimeoutMs = 5000;
constexpr int kCloseTimeoutMs = 5000;
// How long a close lets calls the driver has already ended bring their
// answers home before it cuts the rest off.
constexpr int kCloseGraceMs = 1000;
// Connections a device handle keeps for its next calls.
constexpr std::size_t kIdleConnections = 4;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

int tryConnect(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t len = sizeof peer;
    // Only a host of this user may hear what the device sends.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects and starts hold the lock shared; the host takes it exclusively
// to decide that it may end, so no connection slips in while it goes.
class HostLock {
public:
    explicit HostLock(int operation) {
        fd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, operation);
    }
    ~HostLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    int fd_ = -1;
};

// Starts the host detached from this process (it outlives its starter) and
// waits until it listens.
DWORD spawnHost() {
    const fs::path program = installDir() / "bin" / "tvrdevhost";
    if (::access(program.c_str(), X_OK) != 0) return ERROR_FILE_NOT_FOUND;
    const fs::path log = runtimeDir() / "devhost.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int ready[2];
    if (logFd < 0 || nullFd < 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const std::string path = program.string();
    char arg1[] = "--ready-fd=3";
    char* argv[] = {const_cast<char*>(path.c_str()), arg1, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        if (ready[1] == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(ready[1], 3);
        ::close_range(4, ~0u, 0);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(logFd);
    ::close(nullFd);
    if (child < 0) {
        ::close(ready[0]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    const bool up = ::poll(&p, 1, kStartTimeoutMs) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return up ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

// A connection to this root's host; -1 with *error when none runs (and
// start is false) or it cannot be started.
int connectHost(bool start, DWORD* error) {
    if (!deviceRootProblem().empty()) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    const fs::path path = socketPath();
    sockaddr_un probe{};
    if (path.native().size() >= sizeof probe.sun_path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    {
        HostLock shared(LOCK_SH);
        if (const int fd = tryConnect(path); fd >= 0) return fd;
    }
    if (!start) {
        *error = ERROR_DEV_NOT_EXIST;
        return -1;
    }
    HostLock exclusive(LOCK_EX);
    if (const int fd = tryConnect(path); fd >= 0) return fd;
    if (DWORD e = spawnHost(); e != ERROR_SUCCESS) {
        *error = e;
        return -1;
    }
    const int fd = tryConnect(path);
    if (fd < 0) *error = ERROR_SERVICE_NOT_ACTIVE;
    return fd;
}

struct Reply {
    std::vector<std::uint8_t> payload;
    DWORD result = 0;
    DWORD error = ERROR_GEN_FAILURE;
    Reader rest{std::span<const std::uint8_t>()};  // the fields after result and error
};

// One request and its reply on fd. False when the host went away.
bool exchange(int fd, Op op, const Writer& request, Reply& reply) {
    Op got{};
    FrameReader frames(fd);
    // The host answers each request with one frame and sends nothing else:
    // a byte past it leaves the connection out of step, so it is not used.
    if (!sendFrame(fd, op, request.data()) || !frames.next(got, reply.payload) || got != op || !frames.drained())
        return false;
    reply.rest = Reader(reply.payload);
    reply.result = reply.rest.u32();
    reply.error = reply.rest.u32();
    return reply.rest.ok();
}

// A request on a connection of its own. On false the last error is set.
bool call(Op op, const Writer& request, Reply& reply, bool start = false) {
    DWORD error = ERROR_GEN_FAILURE;
    const int fd = connectHost(start, &error);
    if (fd < 0) {
        SetLastError(error);
        return false;
    }
    const bool ok = exchange(fd, op, request, reply);
    ::close(fd);
    if (!ok) SetLastError(ERROR_GEN_FAILURE);
    return ok;
}

// The device priority of the calling thread: the driver's entry point runs
// at it, as it runs in the caller's own thread on the device.
DWORD callerPriority() { return static_cast<DWORD>(tvr::plat::currentThreadPriority()); }

class DeviceStream final : public Stream {
public:
    DeviceStream(int primary, std::uint64_t openId, DWORD access)
        : primary_(primary), openId_(openId), access_(access) {}
    ~DeviceStream() override { close(); }

    BOOL read(void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (size > TVR_DEVICE_MAX_TRANSFER || (size > 0 && buffer == nullptr)) return fail(ERROR_INVALID_PARAMETER);
        Writer w;
        w.u64(openId_).u32(callerPriority()).u32(size);
        Reply reply;
        if (!request(Op::Read, w, reply)) return FALSE;
        const DWORD count = reply.rest.u32();
        const auto data = reply.rest.bytes();
        std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), size));
        if (done) *done = count;
        SetLastError(reply.error);
        return reply.result ? TRUE : FALSE;
    }

    BOOL write(const void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (size > TVR_DEVICE_MAX_TRANSFER || (size > 0 && buffer == nullptr)) return fail(ERROR_INVALID_PARAMETER);
        Writer w;
        w.u64(openId_).u32(callerPriority()).bytes({static_cast<const std::uint8_t*>(buffer), size});
        Reply reply;
        if (!request(Op::Write, w, reply)) return FALSE;
        const DWORD count = reply.rest.u32();
        if (done) *done = count;
        SetLastError(reply.error);
        return reply.result ? TRUE : FALSE;
    }

    DWORD seek(LONG distance, LONG* distanceHigh, DWORD method) override {
        if (distanceHigh) *distanceHigh = 0;
        Writer w;
        w.u64(openId_).u32(callerPriority()).u32(static_cast<DWORD>(distance)).u32(method);
        Reply reply;
        if (!request(Op::Seek, w, reply)) return INVALID_SET_FILE_POINTER;
        SetLastError(reply.error);
        return reply.result;
    }

    BOOL ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (returned) *returned = 0;
        if (inSize > TVR_DEVICE_MAX_TRANSFER || outSize > TVR_DEVICE_MAX_TRANSFER ||
            (inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr))
            return fail(ERROR_INVALID_PARAMETER);
        Writer w;
        w.u64(openId_).u32(callerPriority()).u32(code);
        w.bytes({static_cast<const std::uint8_t*>(in), inSize});
        // The output buffer goes both ways: drivers may read what it holds.
        w.bytes({static_cast<const std::uint8_t*>(out), outSize});
        Reply reply;
        if (!request(Op::IoControl, w, reply)) return FALSE;
        const DWORD count = reply.rest.u32();
        const auto data = reply.rest.bytes();
        if (outSize > 0) std::memcpy(out, data.data(), std::min<std::size_t>(data.size(), outSize));
        if (returned) *returned = count;
        SetLastError(reply.error);
        return reply.result ? TRUE : FALSE;
    }

    void close() override {
        std::set<int> inflight;
        std::vector<int> idle;
        {
            std::lock_guard lock(m_);
            if (closed_) return;
            closed_ = true;
            inflight = inflight_;
            idle.swap(idle_);
        }
        for (int fd : idle) ::close(fd);
        // The driver's Close runs before CloseHandle returns.
        Writer w;
        if (sendFrame(primary_, Op::Close, w.data())) {
            pollfd p{primary_, POLLIN, 0};
            if (::poll(&p, 1, kCloseTimeoutMs) == 1) {
                Op op{};
                std::vector<std::uint8_t> ignored;
                recvFrame(primary_, op, ignored);
            }
        }
        ::close(primary_);
        // The driver's Close ends the calls it knows of (a read that took a
        // record answers with it); calls still waiting after the grace
        // return now.
        {
            std::unique_lock lock(m_);
            done_.wait_for(lock, std::chrono::milliseconds(kCloseGraceMs), [&] { return inflight_.empty(); });
            inflight = inflight_;
        }
        for (int fd : inflight) ::shutdown(fd, SHUT_RDWR);
    }

private:
    bool request(Op op, const Writer& w, Reply& reply) {
        // The host knows a caller by the process that connected: a forked
        // child connects for itself and keeps nothing.
        const bool owner = ::getpid() == owner_;
        int fd = -1;
        {
            std::lock_guard lock(m_);
            if (closed_) return fail(ERROR_INVALID_HANDLE);
            if (owner && !idle_.empty()) {
                fd = idle_.back();
                idle_.pop_back();
                inflight_.insert(fd);
            }
        }
        if (fd < 0) {
            DWORD error = ERROR_GEN_FAILURE;
            fd = connectHost(false, &error);
            if (fd < 0) return fail(ERROR_GEN_FAILURE);
            std::lock_guard lock(m_);
            if (closed_) {
                ::close(fd);
                return fail(ERROR_INVALID_HANDLE);
            }
            inflight_.insert(fd);
        }
        const bool ok = exchange(fd, op, w, reply);
        bool wasClosed, kept = false;
        {
            std::lock_guard lock(m_);
            inflight_.erase(fd);
            wasClosed = closed_;
            // A connection whose exchange failed may hold half a frame, and
            // the host ends one after a request it found malformed (answered
            // as ERROR_INVALID_PARAMETER, which a driver may also give).
            const bool reusable = ok && (reply.result != 0 || reply.error != ERROR_INVALID_PARAMETER);
            if (reusable && !closed_ && owner && idle_.size() < kIdleConnections) {
                idle_.push_back(fd);
                kept = true;
            }
        }
        done_.notify_all();
        if (!kept) ::close(fd);
        if (!ok) return fail(wasClosed ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
        return true;
    }

    const int primary_;
    const std::uint64_t openId_;
    [[maybe_unused]] const DWORD access_;
    std::mutex m_;
    bool closed_ = false;
    std::set<int> inflight_;
    std::vector<int> idle_;  // connections no call uses, for the next calls
    const pid_t owner_ = ::getpid();
    std::condition_variable done_;
};

}  // namespace

HANDLE openStreamDevice(std::u16string_view name, DWORD access, DWORD shareMode) {
    DWORD error = ERROR_DEV_NOT_EXIST;
    const int fd = connectHost(false, &error);
    if (fd < 0) {
        SetLastError(error == ERROR_FILENAME_EXCED_RANGE ? error : ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    Writer w;
    w.str(name).u32(access).u32(shareMode);
    Reply reply;
    if (!exchange(fd, Op::Open, w, reply) || !reply.result) {
        ::close(fd);
        SetLastError(reply.error);
        return INVALID_HANDLE_VALUE;
    }
    const std::uint64_t openId = reply.rest.u64();
    HANDLE h = insertHandle(
        std::make_shared<StreamHandle>(ObjectKind::Device, std::make_shared<DeviceStream>(fd, openId, access)));
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool suspendDevice() {
    Writer w;
    w.u32(0);
    Reply reply;
    if (!call(Op::Power, w, reply)) return GetLastError() == ERROR_DEV_NOT_EXIST;
    return reply.result != 0;
}

bool resumeDevice() {
    Writer w;
    w.u32(1);
    Reply reply;
    if (!call(Op::Power, w, reply)) return GetLastError() == ERROR_DEV_NOT_EXIST;
    return reply.result != 0;
}

int deviceHostPid() {
    Writer w;
    Reply reply;
    if (!call(Op::Ping, w, reply)) return 0;
    return static_cast<int>(reply.result);
}

}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE ActivateDeviceEx(LPCWSTR driverKey, const REGINI* regEntries, DWORD regEntryCount, void* param) {
    if (driverKey == nullptr || *driverKey == 0 || (regEntryCount > 0 && regEntries == nullptr) ||
        regEntryCount > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Writer w;
    w.str(driverKey).u32(regEntryCount);
    std::size_t total = 0;
    for (DWORD i = 0; i < regEntryCount; ++i) {
        const REGINI& e = regEntries[i];
        total += e.dwLen;
        if (e.lpszVal == nullptr || (e.dwLen > 0 && e.pData == nullptr) || total > TVR_DEVICE_MAX_TRANSFER) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        w.str(e.lpszVal).u32(e.dwType).bytes({e.pData, e.dwLen});
    }
    w.u64(reinterpret_cast<std::uintptr_t>(param));
    Reply reply;
    if (!call(Op::Activate, w, reply, true)) return nullptr;
    const std::uint64_t id = reply.rest.u64();
    SetLastError(reply.error);
    if (!reply.result) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
}

HANDLE ActivateDevice(LPCWSTR driverKey, DWORD clientInfo) {
    BYTE data[4];
    for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(clientInfo >> (8 * i));
    const REGINI entry{u"ClientInfo", data, sizeof data, kRegDword};
    return ActivateDeviceEx(driverKey, &entry, 1, nullptr);
}

BOOL DeactivateDevice(HANDLE activation) {
    if (activation == nullptr || activation == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    Writer w;
    w.u64(reinterpret_cast<std::uintptr_t>(activation));
    Reply reply;
    if (!call(Op::Deactivate, w, reply)) {
        if (GetLastError() == ERROR_DEV_NOT_EXIST) SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(reply.error);
    return reply.result ? TRUE : FALSE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped) {
    if (returned) *returned = 0;
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    auto stream = streamOf(device);
    if (!stream) return FALSE;
    auto dev = std::dynamic_pointer_cast<DeviceStream>(stream);
    if (!dev) return fail(ERROR_NOT_SUPPORTED);
    return dev->ioControl(code, in, inSize, out, outSize, returned);
}
