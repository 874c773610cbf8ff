// The device host's connections, driver table and power handling.
#include "device_host.h"

#include "device_wire.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tvr::devhost {
namespace {

using namespace tvr::plat::devwire;

// How long Deactivate waits for calls still inside the driver; a driver
// whose Read never returns is left loaded rather than unmapped under it.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
// An idle host (no driver, no client) ends after this long.
constexpr int kIdleExitMs = 300;
// Longest sleep of the main loop while a driver or client exists, so a removed device root is
// noticed without any event.
constexpr int kRootCheckMs = 1000;

// Exactly three ASCII letters, in either case: "com" passes, "CO1" does not. With a digit and a
// colon they form a name such as "COM1:".
bool validPrefix(std::u16string_view p) {
    return p.size() == 3 && std::all_of(p.begin(), p.end(), [](char16_t c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
           });
}

void reply(int fd, Op op, const Writer& w) { sendFrame(fd, op, w.data()); }

// A driver's entry point runs at its caller's device priority, as it runs
// in the caller's own thread on the device (where the host carries
// priorities, its scheduling too). The serving thread keeps it for the
// reply and while it waits for the connection's next call: on its way back
// to the caller, and to that caller's next call, it is not held off more
// than the caller's own thread would be.
void takeCallerPriority(DWORD priority) {
    // Skips the change when the thread already has this priority, the usual case for repeated
    // calls from one caller.
    if (static_cast<int>(priority) != plat::currentThreadPriority())
        plat::setCurrentThreadPriority(static_cast<int>(priority));
}

// The kernel supplies this process id for the connected peer, so it does not depend on anything
// the client sends. A failed query gives -1.
int peerPid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.pid;
}

}  // namespace

// Counts a call into the driver. The state is tested and the count raised under one lock, so
// Deactivate cannot see zero calls while one is slipping in. Each success needs exactly one leave.
// evenIfRemoved admits the closes that Deactivate makes after it has marked the driver removed.
bool DeviceHost::enter(Driver& d, bool evenIfRemoved) {
    std::lock_guard lock(d.m);
    if (d.deinited || !d.ready || (d.removed && !evenIfRemoved)) return false;
    ++d.inflight;
    return true;
}

void DeviceHost::leave(Driver& d) {
    {
        std::lock_guard lock(d.m);
        --d.inflight;
    }
    d.idle.notify_all();
}

// Wakes the main loop's poll so that it judges idleness again. One pending count is enough for
// that, so the result of the write does not matter.
void DeviceHost::changed() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

DeviceHost::Result DeviceHost::activate(const std::u16string& key, const std::vector<ActiveValue>& values,
                                        std::uint64_t param, std::uint64_t* id) {
    DWORD error = ERROR_SUCCESS;
    const auto driverKey = readDriverKey(key, &error);
    if (!driverKey) return {0, error};
    // The name has room for one digit only, so an index above 9 is refused before anything is
    // reserved.
    if (!validPrefix(driverKey->prefix) || driverKey->dll.empty() ||
        (driverKey->index && *driverKey->index > 9))
        return {0, ERROR_INVALID_PARAMETER};

    auto d = std::make_shared<Driver>();
    d->driverKey = key;
    {
        // Reserve the name (and an active-key number) before Init runs.
        std::lock_guard lock(m_);
        // Compares whole names without regard to case, so drivers with different prefixes can
        // share an index. The caller must hold m_.
        auto taken = [&](DWORD index) {
            const std::u16string name = driverKey->prefix + static_cast<char16_t>(u'0' + index) + u':';
            return std::any_of(drivers_.begin(), drivers_.end(),
                               [&](const auto& other) { return str::equalsIgnoreCase(other->name, name); });
        };
        DWORD index = 0;
        if (driverKey->index) {
            index = *driverKey->index;
            if (taken(index)) return {0, ERROR_ALREADY_EXISTS};
        } else {
            // Automatic numbering starts at 1 and uses 0 last. The tenth driver of a prefix gets 0
            // and an eleventh fails with ERROR_ALREADY_EXISTS.
            static constexpr DWORD order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
            const auto* free = std::find_if(std::begin(order), std::end(order), [&](DWORD i) { return !taken(i); });
            if (free == std::end(order)) return {0, ERROR_ALREADY_EXISTS};
            index = *free;
        }
        d->name = driverKey->prefix + static_cast<char16_t>(u'0' + index) + u':';
        // The process id sits above the low 20 bits: process 5 with counter 3 gives 5 * 1048576 +
        // 3 = 5242883. An id kept from a host with another process id thus does not name a driver
        // here.
        d->id = (static_cast<std::uint64_t>(::getpid()) << 20) | nextId_++;
        // Walks the numbers 1 to 99 in a circle: 98 is followed by 99, and 99 by 99 % 99 + 1 = 1.
        // A hundred tries reach every number, and a number just freed is not the next one handed
        // out.
        for (unsigned tries = 0; tries < 100; ++tries) {
            const unsigned n = nextActive_;
            nextActive_ = nextActive_ % 99 + 1;
            if (std::none_of(drivers_.begin(), drivers_.end(),
                             [&](const auto& other) { return other->activeNumber == n; })) {
                d->activeNumber = n;
                break;
            }
        }
        // The driver is listed before it is ready. That holds its name against other activations
        // and keeps the host from exiting as idle during Init, while enter still refuses calls.
        drivers_.push_back(d);
    }
    // Takes back only the reservation. It locks m_ itself, so it must not be called with that lock
    // held.
    auto abandon = [&](DWORD e) {
        std::lock_guard lock(m_);
        std::erase(drivers_, d);
        return Result{0, e};
    };

    if (DWORD e = d->module.load(driverKey->dll, driverKey->prefix); e != ERROR_SUCCESS) return abandon(e);
    d->activeKey = createActiveKey(d->activeNumber, key, d->name, values, &error);
    if (d->activeKey.empty()) return abandon(error);

    // Clears what earlier calls left on this thread, so an error read after Init comes from Init.
    SetLastError(ERROR_SUCCESS);
    d->device = d->module.entries().init(d->activeKey.c_str(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(param)));
    if (d->device == 0) {
        // Read before the cleanup below, which may set another error. A driver that fails without
        // setting one is reported as ERROR_GEN_FAILURE.
        const DWORD e = GetLastError();
        deleteActiveKey(d->activeKey);
        d->module.unload();
        return abandon(e != ERROR_SUCCESS ? e : ERROR_GEN_FAILURE);
    }
    {
        std::lock_guard lock(d->m);
        // From here on enter admits calls, with the device value already stored.
        d->ready = true;
    }
    std::fprintf(stderr, "devhost: activated %s as %s\n", str::toUtf8(key).c_str(), str::toUtf8(d->name).c_str());
    *id = d->id;
    return {1, ERROR_SUCCESS};
}

// Takes a driver down in a fixed order: refuse new calls, close its open contexts, wait for
// running calls, call Deinit, and only then delete the active key and free the name.
DeviceHost::Result DeviceHost::deactivate(std::uint64_t id) {
    std::shared_ptr<Driver> d;
    std::vector<std::shared_ptr<OpenContext>> opens;
    {
        std::lock_guard lock(m_);
        const auto it = std::find_if(drivers_.begin(), drivers_.end(), [&](const auto& x) { return x->id == id; });
        if (it == drivers_.end()) return {0, ERROR_INVALID_HANDLE};
        d = *it;
        {
            std::lock_guard dl(d->m);
            // A second Deactivate for the same id, or one that arrives while Init still runs, ends
            // here.
            if (!d->ready || d->removed) return {0, ERROR_INVALID_HANDLE};
            d->removed = true;
        }
        for (const auto& [openId, o] : opens_)
            if (o->driver == d) opens.push_back(o);
    }
    // Done after m_ is released, since closeOpen takes that lock itself. It comes before the wait
    // because closing a context is what makes a blocked Read return.
    for (const auto& o : opens) closeOpen(o);
    bool drained;
    {
        std::unique_lock lock(d->m);
        drained = d->idle.wait_for(lock, kDrainTimeout, [&] { return d->inflight == 0; });
        // Set even when the wait timed out, and under the driver's lock, so no later call can
        // enter, not even a close.
        d->deinited = true;
    }
    if (drained) {
        d->module.entries().deinit(d->device);
        d->module.unload();
    } else {
        // Deinit is skipped here as well, because a call still inside the driver may be using the
        // device it would tear down.
        std::fprintf(stderr, "devhost: %s still busy; left loaded\n", str::toUtf8(d->name).c_str());
        d->module.unload(true);
    }
    deleteActiveKey(d->activeKey);
    {
        std::lock_guard lock(m_);
        // The name becomes free only now, so a new driver cannot take it while the old one is
        // still shutting down.
        std::erase(drivers_, d);
    }
    std::fprintf(stderr, "devhost: deactivated %s\n", str::toUtf8(d->name).c_str());
    changed();
    return {1, ERROR_SUCCESS};
}

DeviceHost::Result DeviceHost::open(const std::u16string& name, DWORD access, DWORD share, int pid,
                                    std::shared_ptr<OpenContext>* opened) {
    std::shared_ptr<Driver> d;
    {
        std::lock_guard lock(m_);
        for (const auto& x : drivers_)
            if (str::equalsIgnoreCase(x->name, name)) d = x;
    }
    // The lookup lock is already released, so the driver may have been removed since. enter
    // decides, and the caller gets the same error as for an unknown name.
    if (!d || !enter(*d)) return {0, ERROR_DEV_NOT_EXIST};
    if (d->module.entries().open == nullptr) {
        leave(*d);
        return {0, ERROR_NOT_SUPPORTED};
    }
    SetLastError(ERROR_SUCCESS);
    const DRIVER_CONTEXT ctx = d->module.entries().open(d->device, access, share);
    const DWORD error = GetLastError();
    leave(*d);
    // A zero context is the driver's sign of failure. Its error is passed on, or ERROR_GEN_FAILURE
    // if it set none.
    if (ctx == 0) return {0, error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE};
    auto o = std::make_shared<OpenContext>();
    o->driver = d;
    o->context = ctx;
    o->pid = pid;
    {
        std::lock_guard lock(m_);
        o->id = nextId_++;
        opens_[o->id] = o;
    }
    *opened = o;
    return {1, error};
}

void DeviceHost::closeOpen(const std::shared_ptr<OpenContext>& o) {
    // The client's Close, the end of its connection and Deactivate can all arrive here for one
    // context. The exchange lets just the first go on, so the driver sees a single close.
    if (o->closed.exchange(true)) return;
    {
        std::lock_guard lock(m_);
        opens_.erase(o->id);
    }
    Driver& d = *o->driver;
    // Close comes even while a Read on the context is still blocked: that is
    // how a driver learns to let it go.
    if (!enter(d, true)) return;
    if (d.module.entries().close) d.module.entries().close(o->context);
    leave(d);
}

// An id counts only for the process that opened it; for another process it looks unknown.
// Connections of the same process can share it, so a call can run on one while a Read blocks on
// another. The returned pointer keeps the context and its driver alive during the call.
std::shared_ptr<OpenContext> DeviceHost::findOpen(std::uint64_t id, int pid) {
    std::lock_guard lock(m_);
    const auto it = opens_.find(id);
    if (it == opens_.end() || it->second->pid != pid || it->second->closed) return nullptr;
    return it->second;
}

void DeviceHost::power(bool up) {
    std::vector<std::shared_ptr<Driver>> drivers;
    {
        std::lock_guard lock(m_);
        // Works on a copy so that the driver entries run without m_ held and a slow one does not
        // stall other requests.
        drivers = drivers_;
    }
    // Down in reverse order of activation, up in order.
    if (!up) std::reverse(drivers.begin(), drivers.end());
    for (const auto& d : drivers) {
        // Drivers still in Init or already being removed are passed over.
        if (!enter(*d)) continue;
        const auto& e = d->module.entries();
        if (up && e.powerUp) e.powerUp(d->device);
        if (!up && e.powerDown) e.powerDown(d->device);
        leave(*d);
    }
}

// Decodes one request, runs it and sends one reply. The result tells serve whether to keep the
// connection. held is the one context this connection owns, and it outlives the request.
bool DeviceHost::handle(int fd, int pid, std::uint32_t rawOp, const std::vector<std::uint8_t>& payload,
                        std::shared_ptr<OpenContext>& held) {
    const Op op = static_cast<Op>(rawOp);
    Reader r(payload);
    Writer w;
    auto bad = [&] {
        w.u32(0).u32(ERROR_INVALID_PARAMETER);
        reply(fd, op, w);
        return false;  // a malformed request ends the connection
    };
    switch (op) {
    case Op::Ping:
        w.u32(static_cast<DWORD>(::getpid())).u32(0);
        break;
    case Op::Activate: {
        const std::u16string key = r.str();
        const DWORD count = r.u32();
        // Bounds the list before anything is built from it. A payload that ends early stops the
        // loop, and the check after param then rejects the request.
        if (!r.ok() || count > 256) return bad();
        std::vector<ActiveValue> values;
        for (DWORD i = 0; i < count && r.ok(); ++i) {
            ActiveValue v;
            v.name = r.str();
            v.type = r.u32();
            const auto data = r.bytes();
            v.data.assign(data.begin(), data.end());
            values.push_back(std::move(v));
        }
        const std::uint64_t param = r.u64();
        if (!r.ok()) return bad();
        std::uint64_t id = 0;
        const Result res = activate(key, values, param, &id);
        w.u32(res.ok).u32(res.error).u64(id);
        break;
    }
    case Op::Deactivate: {
        const std::uint64_t id = r.u64();
        if (!r.ok()) return bad();
        const Result res = deactivate(id);
        w.u32(res.ok).u32(res.error);
        break;
    }
    case Op::Open: {
        const std::u16string name = r.str();
        const DWORD access = r.u32();
        const DWORD share = r.u32();
        // A connection carries at most one open context, so a second Open on it is treated as
        // malformed.
        if (!r.ok() || held) return bad();
        std::shared_ptr<OpenContext> o;
        const Result res = open(name, access, share, pid, &o);
        w.u32(res.ok).u32(res.error).u64(o ? o->id : 0);
        // Stays empty after a failed open, so the client may try again on the same connection.
        held = o;
        break;
    }
    case Op::Close:
        // Closing with nothing open still succeeds. Clearing held keeps serve from closing the
        // context again at the end.
        if (held) closeOpen(held);
        held.reset();
        w.u32(1).u32(0);
        break;
    case Op::Read:
    case Op::Write:
    case Op::Seek:
    case Op::IoControl: {
        const std::uint64_t id = r.u64();
        takeCallerPriority(r.u32());
        if (!r.ok()) return bad();
        auto o = findOpen(id, pid);
        Driver* d = o ? o->driver.get() : nullptr;
        if (!d || !enter(*d)) {
            // A refused call is answered in the layout of its successful reply, so the client can
            // parse both the same way. Seek has no leading success field, which is why its reply
            // is started afresh.
            w.u32(0).u32(ERROR_INVALID_HANDLE);
            if (op == Op::Read || op == Op::IoControl) w.u32(0).bytes({});
            if (op == Op::Write) w.u32(0);
            if (op == Op::Seek) {
                w = Writer();
                w.u32(0xFFFFFFFFu).u32(ERROR_INVALID_HANDLE);
            }
            break;
        }
        const auto& e = d->module.entries();
        SetLastError(ERROR_SUCCESS);
        if (op == Op::Read) {
            const DWORD size = r.u32();
            if (!r.ok() || size > TVR_DEVICE_MAX_TRANSFER) {
                // Every exit after enter has to leave first, or the count never returns to zero
                // and Deactivate waits out its full timeout.
                leave(*d);
                return bad();
            }
            std::vector<std::uint8_t> buf(size);
            const DWORD n = e.read ? e.read(o->context, buf.data(), size) : STREAM_DRIVER_FAILURE;
            const DWORD error = e.read ? GetLastError() : ERROR_NOT_SUPPORTED;
            const bool ok = n != STREAM_DRIVER_FAILURE;
            // The minimum keeps the copy inside the buffer: a driver that answers 12 for a size of
            // 8 has 8 bytes sent. A failed read sends none.
            w.u32(ok).u32(error).u32(ok ? n : 0).bytes({buf.data(), ok ? std::min(n, size) : 0});
        } else if (op == Op::Write) {
            const auto data = r.bytes();
            if (!r.ok()) {
                leave(*d);
                return bad();
            }
            const DWORD size = static_cast<DWORD>(data.size());
            const DWORD n = e.write ? e.write(o->context, data.data(), size) : STREAM_DRIVER_FAILURE;
            const DWORD error = e.write ? GetLastError() : ERROR_NOT_SUPPORTED;
            const bool ok = n != STREAM_DRIVER_FAILURE;
            w.u32(ok).u32(error).u32(ok ? n : 0);
        } else if (op == Op::Seek) {
            // The signed distance travels as an unsigned word: 0xFFFFFFFC becomes -4.
            const LONG amount = static_cast<LONG>(r.u32());
            const DWORD method = r.u32();
            if (!r.ok()) {
                leave(*d);
                return bad();
            }
            // The position is itself the result, so failure shows only in its value and in the
            // error next to it.
            const DWORD pos = e.seek ? e.seek(o->context, amount, method) : STREAM_DRIVER_FAILURE;
            w.u32(pos).u32(e.seek ? GetLastError() : ERROR_NOT_SUPPORTED);
        } else {
            const DWORD code = r.u32();
            const auto in = r.bytes();
            const auto outInit = r.bytes();
            if (!r.ok() || in.size() > TVR_DEVICE_MAX_TRANSFER || outInit.size() > TVR_DEVICE_MAX_TRANSFER) {
                leave(*d);
                return bad();
            }
            std::vector<std::uint8_t> inBuf(in.begin(), in.end());
            // The output buffer starts with the caller's bytes, so the driver can read them and
            // whatever it leaves untouched goes back unchanged. An empty buffer is passed as null.
            std::vector<std::uint8_t> out(outInit.begin(), outInit.end());
            DWORD returned = 0;
            const BOOL ok = e.ioControl ? e.ioControl(o->context, code, inBuf.empty() ? nullptr : inBuf.data(),
                                                      static_cast<DWORD>(inBuf.size()),
                                                      out.empty() ? nullptr : out.data(),
                                                      static_cast<DWORD>(out.size()), &returned)
                                        : FALSE;
            const DWORD error = e.ioControl ? GetLastError() : ERROR_NOT_SUPPORTED;
            // The whole output buffer is sent, also on failure; the returned count travels
            // separately.
            w.u32(ok ? 1 : 0).u32(error).u32(returned).bytes(out);
        }
        leave(*d);
        break;
    }
    case Op::Power: {
        const DWORD up = r.u32();
        if (!r.ok()) return bad();
        power(up != 0);
        w.u32(1).u32(0);
        break;
    }
    default:
        return bad();
    }
    reply(fd, op, w);
    return true;
}

// Runs on a thread of its own for each connection and handles that connection's requests one after
// another. A call blocked in a driver therefore holds up only its own connection.
void DeviceHost::serve(int fd) {
    const int pid = peerPid(fd);
    std::shared_ptr<OpenContext> held;
    Op op{};
    std::vector<std::uint8_t> payload;
    FrameReader frames(fd);
    while (frames.next(op, payload)) {
        if (!handle(fd, pid, static_cast<std::uint32_t>(op), payload, held)) break;
    }
    // The client closed the handle or died: its open context goes too.
    if (held) closeOpen(held);
    ::close(fd);
    {
        std::lock_guard lock(m_);
        // Comes after the context is closed, so the host cannot count as idle while the driver's
        // close is still running.
        --connections_;
    }
    changed();
}

int DeviceHost::run(int readyFd) {
    const auto path = socketPath();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the field, so that the zeroed address keeps a terminator
    // behind the copied bytes.
    if (wakeFd_ < 0 || listener < 0 || path.native().size() >= sizeof addr.sun_path) return 1;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    ::unlink(path.c_str());  // a stale socket of a host that died (its starter holds the lock)
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
        std::perror("devhost: listen");
        return 1;
    }
    ::chmod(path.c_str(), 0600);
    // Sent only after listen has succeeded, so whoever waits for this byte can connect at once. A
    // negative descriptor means nobody waits.
    if (readyFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(readyFd, &byte, 1);
        ::close(readyFd);
    }
    std::fprintf(stderr, "devhost: %d serving %s\n", static_cast<int>(::getpid()), path.c_str());

    for (;;) {
        bool idle;
        {
            std::lock_guard lock(m_);
            idle = drivers_.empty() && connections_ == 0;
        }
        pollfd fds[2] = {{listener, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, idle ? kIdleExitMs : kRootCheckMs);
        // An interrupted poll carries on below: no event bits are set and n is not 0, so the loop
        // simply goes round again.
        if (n < 0 && errno != EINTR) return 1;
        // The device root went away (its test ended): nothing left to serve.
        struct stat st{};
        // Leaves at once without running destructors, since detached serving threads may still be
        // using this object.
        if (::stat(path.c_str(), &st) != 0) ::_exit(0);
        if (fds[1].revents) {
            // Reading resets the counter; otherwise every later poll would return immediately.
            std::uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                {
                    // Counted before the thread starts, so the next idle check already sees the
                    // connection. serve takes it off again.
                    std::lock_guard lock(m_);
                    ++connections_;
                }
                std::thread([this, fd] { serve(fd); }).detach();
            }
            continue;
        }
        // A timeout while idle means that nothing happened for the whole kIdleExitMs.
        if (n == 0 && idle) {
            // Clients connect holding the lock shared: with it exclusive, a
            // connection is either queued already or cannot come.
            const int lock = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock >= 0) ::flock(lock, LOCK_EX);
            pollfd pending{listener, POLLIN, 0};
            bool stillIdle;
            {
                std::lock_guard guard(m_);
                // Asked again under the file lock, because the earlier answer dates from before
                // the poll.
                stillIdle = drivers_.empty() && connections_ == 0;
            }
            // A zero timeout only looks whether a connection is queued. If one is, the loop goes
            // on and accepts it.
            if (stillIdle && ::poll(&pending, 1, 0) == 0) {
                ::unlink(path.c_str());
                ::close(listener);
                std::fprintf(stderr, "devhost: idle, exiting\n");
                // _exit does not flush stdio buffers, so this is done by hand.
                std::fflush(stderr);
                ::_exit(0);
            }
            // Closing the descriptor releases the lock, so clients waiting for it can connect to
            // the host that stays.
            if (lock >= 0) ::close(lock);
        }
    }
}

}  // namespace tvr::devhost
