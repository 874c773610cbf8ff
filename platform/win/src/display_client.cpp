// This process and the display service of tvrplatd: registration, handle
// blocks, the device's window table, and the message channel through which
// other processes reach this one's windows.
//
// One thread of the library serves the channel's listening socket, the
// connections other processes make to it, and the socket pair on which the
// service forwards input; each message or input is put into the queue of
// the thread it is for. A sent message's answer goes back on the
// connection it came by. To another process, each sending thread keeps a
// connection of its own per process, so its messages arrive in order and
// its answers come back to it.
#include "win_internal.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tvr::win::detail::remote {

// Carries window calls between this process, the display service and other processes. Service
// requests go through ServerConnection; messages to other processes go straight to their channel
// sockets, whose paths the service supplies. Registration comes first: registration() keeps one
// Registration per device root generation, and handle allocation and the idle page depend on it.
// Incoming traffic is read by one detached thread, which finds each socket in the Client maps
// under Client::mutex and queues messages under the Process mutex. Outgoing connections belong to
// the sending thread and need no lock. Client::mutex is released before any service call, because
// the reconnect hook takes it.
void putInfo(const wire::WindowInfo& info);
wire::WindowInfo infoOfWindow(const Window& w);

namespace {

using plat::UniqueFd;
using plat::ServerConnection;
using wire::ChannelFrame;
using wire::ChannelOp;
using wire::Op;

// Every service request in this namespace goes through here. Callers read `reply` only after
// ERROR_SUCCESS.
DWORD call(Op op, const std::vector<std::uint8_t>& payload, plat::wire::Message* reply = nullptr,
           std::span<const int> fds = {}) {
    return ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(op), payload, reply, fds);
}

bool sendFrame(int fd, const ChannelFrame& f, std::span<const std::uint8_t> extra = {}) {
    // Header and extra bytes go out in one send: the sockets keep packet boundaries and the
    // receiver takes each recv as one frame, so two sends would arrive as two frames.
    std::vector<std::uint8_t> packet(sizeof f + extra.size());
    std::memcpy(packet.data(), &f, sizeof f);
    if (!extra.empty()) std::memcpy(packet.data() + sizeof f, extra.data(), extra.size());
    for (;;) {
        // MSG_NOSIGNAL turns a vanished receiver into an error return; without it SIGPIPE would
        // end the process.
        const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(packet.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits up to 5000 ms for room and then tries again. A timeout or a failed poll ends
            // as a failed send.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) == 1 && (p.revents & POLLOUT) != 0) continue;
        }
        return false;
    }
}

// A connection another process made to this one's channel.
struct Peer {
    UniqueFd fd;
    // Held for a whole frame, because replies come from the channel thread and also from whichever
    // thread runs a Sent's reply function.
    std::mutex writeMutex;
    void reply(std::uint32_t seq, LRESULT result, DWORD error, std::span<const std::uint8_t> extra = {}) {
        ChannelFrame f{};
        // The answer reuses the request's frame layout: the result travels in lParam, and the
        // echoed seq lets the sender match it to its question.
        f.op = static_cast<std::uint32_t>(ChannelOp::Reply);
        f.seq = seq;
        f.lParam = result;
        f.error = error;
        std::lock_guard lock(writeMutex);
        sendFrame(fd.get(), f, extra);
    }
};

// What this process holds with one device root's service.
struct Registration {
    // registration() compares this with the current generation; a difference means the device root
    // changed and a new Registration is needed.
    std::uint32_t rootGeneration = 0;
    std::uint64_t connection = 0;
    std::filesystem::path root;
    std::string channelPath;
    UniqueFd listener;
    UniqueFd input;  // this process's end of the input socket pair
    // Stays open after the mapping is made, because reRegister passes the same page to a new
    // service.
    int pageFd = -1;
    wire::IdlePage* page = nullptr;
    // The base of each handle block held. ownsHandle searches them, and reRegister reports them
    // again so that existing handles keep their meaning.
    std::vector<std::uint32_t> blocks;
    // The unused part of the newest block is [next, end), changed under Client::mutex once the
    // Registration is in use.
    std::uint32_t next = 0, end = 0;
    // Set last, once the service has accepted. A Registration that failed is still stored as
    // current, so the attempt is not repeated until the device root generation changes.
    bool ok = false;
};

// Lock order: registerMutex and blockMutex are taken before mutex, never while it is held.
struct Client {
    // Guards the maps and `current`; never held across a call to the
    // service (the reconnect hook runs inside such a call and takes it).
    std::mutex mutex;
    std::mutex registerMutex;  // one registration at a time
    std::mutex blockMutex;     // one block request at a time
    // Set by reRegister and cleared by the next ensureRegistered, which then publishes the
    // windows.
    std::atomic<bool> republish{false};
    std::shared_ptr<Registration> current;
    UniqueFd epoll;
    UniqueFd wakeFd;
    // epoll reports a bare fd. Which of these three maps holds it tells the channel thread whether
    // to read frames, read input or accept a connection.
    std::unordered_map<int, std::shared_ptr<Peer>> peers;
    std::unordered_map<int, std::shared_ptr<Registration>> inputs;    // by input fd
    std::unordered_map<int, std::shared_ptr<Registration>> listeners; // by listener fd
    bool threadStarted = false;
    // Incremented before use, so the first local handle is 0x40000004.
    std::uint32_t localNext = 0x40000000;  // handles when no service can be reached
    // registration() adds the reconnect hook while this is 0.
    int hookId = 0;  // under registerMutex
    // Owners of other processes' handle blocks.
    std::unordered_map<std::uint32_t, Owner> owners;
};

Client& client() {
    // Allocated and never freed, because the detached channel thread may still use it while
    // statics are destroyed at exit.
    static Client* c = new Client;
    return *c;
}

void channelThread();

void watch(int fd) {
    // Level-triggered: an fd with unread data is reported again on the next wait, so a handler
    // need not drain it in one go.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(client().epoll.get(), EPOLL_CTL_ADD, fd, &ev);
}

// The caller holds c.mutex, which guards threadStarted. The epoll set is made before the thread,
// which waits on it at once.
void startThread(Client& c) {
    if (c.threadStarted) return;
    c.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    c.threadStarted = true;
    std::thread channel(channelThread);
    ::pthread_setname_np(channel.native_handle(), "tvrwin-channel");
    channel.detach();
}

// A first registration holds no blocks and sends a count of 0. For one already in use, the caller
// must hold Client::mutex, since newHandle may be adding to blocks.
std::vector<std::uint8_t> registerPayload(const Registration& r) {
    wire::WireWriter w;
    w.u32(wire::kVersion).str16(str::fromUtf8(r.channelPath));
    w.u32(static_cast<std::uint32_t>(r.blocks.size()));
    for (std::uint32_t b : r.blocks) w.u32(b);
    return w.take();
}

// Makes this process known to the service of the current device root.
std::shared_ptr<Registration> registerNow(Client& c) {
    // Each early return below hands this back with ok still false; callers test ok and never get a
    // null pointer.
    auto r = std::make_shared<Registration>();
    // Read before the root itself: if the root changes in between, the older number stays here and
    // the next registration() call starts over.
    r->rootGeneration = plat::deviceRootGeneration();
    r->root = plat::deviceRoot();
    const std::filesystem::path dir = plat::runtimeDir() / "win";
    ::mkdir(dir.c_str(), 0700);
    struct stat info {};
    // This test decides, not mkdir's result, since the directory usually exists already. lstat
    // does not follow links, so a symlink at this path fails S_ISDIR.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return r;
    ::chmod(dir.c_str(), 0700);
    // Pids are reused, so a file of this name may be left from an earlier process. It is unlinked
    // below because bind fails on an existing path.
    r->channelPath = (dir / (std::to_string(::getpid()) + ".sock")).string();
    sockaddr_un addr{};
    UniqueFd dirFd;
    r->listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::unlink(r->channelPath.c_str());
    if (!r->listener || !plat::wire::socketAddress(r->channelPath, addr, dirFd) ||
        ::bind(r->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(r->listener.get(), 64) != 0)
        return r;
    ::chmod(r->channelPath.c_str(), 0600);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return r;
    // The local copy closes when this function returns. Only then can the service's exit show up
    // as end of input on the other end, which is what readInput looks for.
    UniqueFd serviceEnd(pair[1]);
    r->input.reset(pair[0]);
    const int bytes = static_cast<int>(wire::kInputQueueBytes);
    ::setsockopt(serviceEnd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(r->input.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    UniqueFd page(::memfd_create("tvrwin-idle", MFD_CLOEXEC));
    // A new memfd is empty; touching a mapping of it before it is sized would raise SIGBUS. The
    // added bytes read as zero.
    if (!page || ::ftruncate(page.get(), wire::kIdlePageBytes) != 0) return r;
    void* map = ::mmap(nullptr, wire::kIdlePageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, page.get(), 0);
    if (map == MAP_FAILED) return r;
    r->page = static_cast<wire::IdlePage*>(map);
    r->page->magic = wire::kIdleMagic;
    r->page->slots = wire::kIdleSlots;
    r->pageFd = page.release();
    // The order matters to the receiver: input socket first, then idle page. reRegister sends the
    // same order.
    const int fds[] = {serviceEnd.get(), r->pageFd};
    plat::wire::Message reply;
    if (call(Op::Register, registerPayload(*r), &reply, fds) != ERROR_SUCCESS) return r;
    wire::WireReader in(reply.payload);
    const std::uint32_t base = in.u32();
    if (!in.ok() || base == 0) return r;
    r->blocks.push_back(base);
    // The first block is still whole, so its base is the first handle newHandle gives out.
    r->next = base;
    r->end = base + wire::kBlockSpan;
    r->connection = ServerConnection::instance().generation();
    r->ok = true;
    std::lock_guard lock(c.mutex);
    // Has to come before watch(), which adds to the epoll set created here.
    startThread(c);
    c.inputs[r->input.get()] = r;
    c.listeners[r->listener.get()] = r;
    watch(r->input.get());
    watch(r->listener.get());
    return r;
}

// After a new server replaced a lost one: this process is made known
// again with the blocks it holds; its top-level windows follow at the next
// call (the hook runs inside a call to the server, where the window table's
// lock must not be taken).
void reRegister() {
    Client& c = client();
    std::shared_ptr<Registration> r;
    {
        std::lock_guard lock(c.mutex);
        r = c.current;
    }
    // Nothing to renew if the first registration failed. If the root has changed, registration()
    // builds a new one instead.
    if (!r || !r->ok || r->rootGeneration != plat::deviceRootGeneration()) return;
    // The old input pair ended with the old service, so a new one is made; listener, channel path
    // and idle page are kept.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    UniqueFd serviceEnd(pair[1]);
    UniqueFd input(pair[0]);
    std::vector<std::uint8_t> payload;
    {
        std::lock_guard lock(c.mutex);
        payload = registerPayload(*r);
    }
    const int fds[] = {serviceEnd.get(), r->pageFd};
    plat::wire::Message reply;
    if (call(Op::Register, payload, &reply, fds) != ERROR_SUCCESS) return;
    {
        std::lock_guard lock(c.mutex);
        // The old fd must leave the map and the epoll set before the assignment below closes it,
        // since its number is the key for both. If the channel thread removed it first, erasing
        // again changes nothing.
        c.inputs.erase(r->input.get());
        ::epoll_ctl(c.epoll.get(), EPOLL_CTL_DEL, r->input.get(), nullptr);
        r->input = std::move(input);
        c.inputs[r->input.get()] = r;
        watch(r->input.get());
    }
    c.republish = true;
}

void publishTopLevels() {
    // Collected under the window table's lock but sent after its release, so no service call is
    // made while it is held.
    std::vector<wire::WindowInfo> tops;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Goes from back to front, so the front entry of topLevels is put last.
        for (auto it = p.topLevels.rbegin(); it != p.topLevels.rend(); ++it)
            if (Window* w = find(*it)) tops.push_back(infoOfWindow(*w));
    }
    for (const auto& info : tops) putInfo(info);
    republishSurfaces();
}

std::shared_ptr<Registration> registration() {
    Client& c = client();
    const std::uint32_t generation = plat::deviceRootGeneration();
    {
        std::lock_guard lock(c.mutex);
        if (c.current && c.current->rootGeneration == generation) return c.current;
    }
    // Threads that arrive during a registration wait here; the second look at `current` then finds
    // the finished one, so only one of them registers.
    std::lock_guard one(c.registerMutex);
    {
        std::lock_guard lock(c.mutex);
        if (c.current && c.current->rootGeneration == generation) return c.current;
    }
    // Called without c.mutex, which registerNow takes itself at its end and which must not be held
    // during its service call.
    auto r = registerNow(c);
    {
        std::lock_guard lock(c.mutex);
        c.current = r;
    }
    // Outside c.mutex: the hook runs under the connection's lock and takes
    // c.mutex, so c.mutex is never held while that lock is taken.
    if (c.hookId == 0) c.hookId = ServerConnection::instance().addReconnectHook([] { reRegister(); });
    return r;
}

// ---- The channel thread ----------------------------------------------------

void serveFrame(const std::shared_ptr<Peer>& peer, const ChannelFrame& f) {
    // Runs on the channel thread, so messages are only queued here for the thread that owns the
    // window; questions about a window are answered directly.
    const HWND window = handleOf(f.hwnd);
    switch (static_cast<ChannelOp>(f.op)) {
    case ChannelOp::Post: {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // A post to a missing window or a dead queue is dropped silently. The sender has already
        // been told that its frame went out.
        if (Window* w = find(window); w != nullptr && !w->queue->dead)
            postToQueue(w->queue, MSG{window, f.message, static_cast<WPARAM>(f.wParam), static_cast<LPARAM>(f.lParam),
                                      GetTickCount(), w->queue->lastPos});
        return;
    }
    case ChannelOp::PostThread: {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Here f.hwnd carries a thread id, not a window.
        if (auto q = queueOf(f.hwnd); q && !q->dead)
            postToQueue(q, MSG{nullptr, f.message, static_cast<WPARAM>(f.wParam), static_cast<LPARAM>(f.lParam),
                               GetTickCount(), q->lastPos});
        return;
    }
    case ChannelOp::Send:
    case ChannelOp::SendNotify: {
        const bool answer = static_cast<ChannelOp>(f.op) == ChannelOp::Send;
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr || w->queue->dead) {
            // Even a failure has to be answered: the sender waits for its seq without a time
            // limit.
            if (answer) peer->reply(f.seq, 0, ERROR_INVALID_WINDOW_HANDLE);
            return;
        }
        auto s = std::make_shared<Sent>();
        s->window = window;
        s->message = f.message;
        s->wParam = static_cast<WPARAM>(f.wParam);
        s->lParam = static_cast<LPARAM>(f.lParam);
        if (answer) {
            const std::uint32_t seq = f.seq;
            // The captured shared_ptr keeps the connection open until the answer is written, even
            // if the channel thread has dropped the peer from its map meanwhile.
            s->reply = [peer, seq](LRESULT result, DWORD error) { peer->reply(seq, result, error); };
        }
        w->queue->sent.push_back(s);
        w->queue->wake();
        return;
    }
    case ChannelOp::Info: {
        Process& p = process();
        std::unique_lock lock(p.mutex);
        Window* w = find(window);
        // Copied while the lock is held. Further down w is only compared with null, since the
        // window may be gone once the lock is released.
        const DWORD tid = w != nullptr ? w->tid : 0;
        lock.unlock();
        // Filled by hand because Peer::reply has no way to set `value`, which carries the thread
        // id.
        ChannelFrame r{};
        r.op = static_cast<std::uint32_t>(ChannelOp::Reply);
        r.seq = f.seq;
        r.lParam = w != nullptr ? 1 : 0;
        r.value = tid;
        std::lock_guard wl(peer->writeMutex);
        sendFrame(peer->fd.get(), r);
        return;
    }
    case ChannelOp::Text:
    case ChannelOp::Dump: {
        std::string bytes;
        bool found = true;
        bool dump = false;
        {
            Process& p = process();
            std::lock_guard lock(p.mutex);
            Window* w = find(window);
            if (static_cast<ChannelOp>(f.op) == ChannelOp::Text) {
                found = w != nullptr;
                // The text goes out as raw UTF-16, two bytes per unit: 5 units make 10 bytes.
                if (w != nullptr) bytes.assign(reinterpret_cast<const char*>(w->text.data()), w->text.size() * 2);
            } else {
                // A handle of 0 asks for the whole tree, so it counts as found.
                found = f.hwnd == 0 || w != nullptr;
                dump = found;
            }
        }
        if (dump) bytes = dumpTree(f.hwnd != 0 ? window : nullptr);
        // Answers are bounded by the channel's packet size.
        if (bytes.size() > 200 * 1024) bytes.resize(200 * 1024);
        // The limit of 204800 bytes is even, so it cannot split a UTF-16 unit, and it leaves room
        // for the header in awaitReply's 262144-byte buffer.
        peer->reply(f.seq, found ? 1 : 0, found ? 0 : ERROR_INVALID_WINDOW_HANDLE,
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return;
    }
    default: return;
    }
}

// Takes every input the service has sent on fd; false once the service
// has hung up (its end closed: the socket reads as ended from then on).
bool readInput(int fd, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0) return false;
        // An empty socket or an interrupted call means it is still open; any other error is
        // treated like a hang-up.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n < static_cast<ssize_t>(sizeof(wire::InputRecord))) continue;  // no record: skipped
        wire::InputRecord r;
        std::memcpy(&r, buffer.data(), sizeof r);
        std::u32string chars;
        // The record's own count is limited by what arrived: with 10 bytes after the record and a
        // count of 5, 10 / 4 = 2 characters are read.
        const std::size_t count = std::min<std::size_t>(r.count, (static_cast<std::size_t>(n) - sizeof r) / 4);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t c;
            std::memcpy(&c, buffer.data() + sizeof r + i * 4, 4);
            chars += static_cast<char32_t>(c);
        }
        deliverInput(r, chars);
    }
}

void channelThread() {
    Client& c = client();
    std::vector<std::uint8_t> buffer(64 * 1024);
    // Holds one record with the longest run of characters. A longer packet would lose its tail in
    // recv.
    std::vector<std::uint8_t> input(sizeof(wire::InputRecord) + wire::kMaxRun * 4);
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(c.epoll.get(), events, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            // Other threads add and replace entries in these maps, so each lookup is made under
            // the lock.
            std::unique_lock lock(c.mutex);
            if (c.listeners.count(fd) != 0) {
                lock.unlock();
                UniqueFd conn(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
                if (!conn) continue;
                ucred cred{};
                socklen_t len = sizeof cred;
                // Only processes of the device's user may message its windows.
                if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
                    continue;
                auto peer = std::make_shared<Peer>();
                peer->fd = std::move(conn);
                lock.lock();
                watch(peer->fd.get());
                c.peers[peer->fd.get()] = peer;
                continue;
            }
            if (c.inputs.count(fd) != 0) {
                // Input first: a service that hung up may have sent some
                // before it went.
                bool open = (events[i].events & EPOLLIN) != 0 || (events[i].events & (EPOLLHUP | EPOLLERR)) == 0;
                if (open) {
                    // Released while input is delivered. reRegister may replace this socket in
                    // that time, hence the new lookup afterwards.
                    lock.unlock();
                    open = readInput(fd, input);
                    lock.lock();
                }
                const auto it = c.inputs.find(fd);
                // Either the service is still there, or reRegister has already taken this fd out.
                if (open || it == c.inputs.end()) continue;
                // The service is gone (its socket would read as ended on
                // every wait from now on); a new one gets this process anew.
                ::epoll_ctl(c.epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
                auto r = it->second;
                c.inputs.erase(it);
                // A Registration of an earlier device root gives up its listener too; the current
                // one keeps it, so other processes can still connect. The local r holds the
                // listener's fd open until it is removed.
                if (r != c.current) {
                    c.listeners.erase(r->listener.get());
                    ::epoll_ctl(c.epoll.get(), EPOLL_CTL_DEL, r->listener.get(), nullptr);
                }
                continue;
            }
            auto pit = c.peers.find(fd);
            if (pit == c.peers.end()) continue;
            // This copy keeps the fd open while the frame is read and served without the lock.
            auto peer = pit->second;
            lock.unlock();
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                // Removed from epoll explicitly, because a pending reply may still hold the fd
                // open, and its hang-up would then be reported on every wait.
                lock.lock();
                ::epoll_ctl(c.epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
                c.peers.erase(fd);
                continue;
            }
            // Also covers got < 0 with EAGAIN or EINTR: the next wait tries again. A packet
            // shorter than a frame is dropped.
            if (got < static_cast<ssize_t>(sizeof(ChannelFrame))) continue;
            ChannelFrame f;
            std::memcpy(&f, buffer.data(), sizeof f);
            serveFrame(peer, f);
        }
    }
}

// ---- Connections to other processes ----------------------------------------

struct Outgoing {
    UniqueFd fd;
    std::string path;
    // Numbers are per connection, so an answer has to be looked for on the connection its question
    // used.
    std::uint32_t nextSeq = 1;
    std::map<std::uint32_t, ChannelFrame> early;  // answers that came before their turn
    std::map<std::uint32_t, std::string> earlyExtra;
};
// One map per thread, so nothing here is locked, and a thread can only drop its own connections.
thread_local std::unordered_map<DWORD, std::unique_ptr<Outgoing>> t_outgoing;

Outgoing* connectionTo(const Owner& o) {
    auto& slot = t_outgoing[o.pid];
    // Reused only if the channel path is unchanged; a different path means the process now listens
    // elsewhere.
    if (slot && slot->path == o.channel && slot->fd) return slot.get();
    slot = std::make_unique<Outgoing>();
    slot->path = o.channel;
    sockaddr_un addr{};
    UniqueFd dirFd;
    slot->fd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!slot->fd || !plat::wire::socketAddress(o.channel, addr, dirFd) ||
        ::connect(slot->fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A failed slot is erased so that the next call tries again. `slot` refers into the map
        // and must not be used after this.
        t_outgoing.erase(o.pid);
        return nullptr;
    }
    return slot.get();
}

// Removes every block entry of the process but only this thread's connection. Any Outgoing pointer
// for that pid is invalid afterwards.
void forgetOwner(DWORD pid) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.owners, [&](const auto& e) { return e.second.pid == pid; });
    t_outgoing.erase(pid);
}

// Waits for the answer to `seq`, serving messages sent to this thread.
bool awaitReply(Outgoing& out, std::uint32_t seq, ChannelFrame& reply, std::string* extra, bool serveSent) {
    std::vector<std::uint8_t> buffer(256 * 1024);
    // With serveSent, this thread goes on handling messages sent to it. Otherwise two threads
    // sending to each other would both wait for good.
    auto q = serveSent ? myQueue() : nullptr;
    for (;;) {
        if (auto e = out.early.find(seq); e != out.early.end()) {
            reply = e->second;
            if (extra != nullptr) *extra = out.earlyExtra[seq];
            out.early.erase(e);
            out.earlyExtra.erase(seq);
            return true;
        }
        if (q) dispatchSentMessages();
        // There is no time limit: the wait ends with an answer, a hang-up or an error. Without a
        // queue only the first entry is polled.
        pollfd fds[2] = {{out.fd.get(), POLLIN, 0}, {q ? q->eventFd : -1, POLLIN, 0}};
        const int n = ::poll(fds, q ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = ::recv(out.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0) return false;
            if (got < static_cast<ssize_t>(sizeof(ChannelFrame))) {
                if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
                continue;
            }
            ChannelFrame f;
            std::memcpy(&f, buffer.data(), sizeof f);
            // Every answer is filed by its number, the awaited one too. The check at the top of
            // the loop takes out `seq` and leaves the others for the waits that asked for them.
            out.early[f.seq] = f;
            out.earlyExtra[f.seq].assign(reinterpret_cast<const char*>(buffer.data()) + sizeof f,
                                         static_cast<std::size_t>(got) - sizeof f);
            continue;
        }
        // Looked at only when nothing is readable, so an answer written just before the process
        // ended is still received.
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return false;
    }
}

}  // namespace

void ensureRegistered() {
    registration();
    // exchange clears the flag and reads it in one step, so of several threads arriving together
    // only one publishes.
    if (client().republish.exchange(false)) publishTopLevels();
}

bool connected() {
    auto r = registration();
    return r && r->ok;
}

// Non-null as soon as the mapping succeeded, even if the service then refused the registration.
wire::IdlePage* idlePage() {
    auto r = registration();
    return r ? r->page : nullptr;
}

// Gives out handles in steps of 4 from the current block and asks the service for another when it
// is used up; 0 means none could be had. A block based at 0x10000 gives 0x10000, 0x10004 and so
// on, up to but not including its end.
std::uintptr_t newHandle() {
    auto r = registration();
    Client& c = client();
    if (!r || !r->ok) {
        // Without a service the handles are only this process's.
        std::lock_guard lock(c.mutex);
        c.localNext += 4;
        return c.localNext;
    }
    // One thread fetches a block while the others wait here. They then find room in the new block
    // and need no request of their own.
    std::lock_guard one(c.blockMutex);
    {
        std::lock_guard lock(c.mutex);
        if (r->next < r->end) {
            const std::uint32_t v = r->next;
            r->next += 4;
            return v;
        }
    }
    plat::wire::Message reply;
    if (call(Op::AllocBlock, {}, &reply) != ERROR_SUCCESS) return 0;
    wire::WireReader in(reply.payload);
    const std::uint32_t base = in.u32();
    if (!in.ok() || base == 0) return 0;
    std::lock_guard lock(c.mutex);
    r->blocks.push_back(base);
    // The base itself is returned by this call, so the next handle is one step further.
    r->next = base + 4;
    r->end = base + wire::kBlockSpan;
    return base;
}

// Tests only the ranges of the blocks held, not whether a window with that handle exists.
bool ownsHandle(std::uintptr_t v) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    // Blocks of another device root's service say nothing about this one's.
    if (!c.current || c.current->rootGeneration != plat::deviceRootGeneration()) return false;
    for (std::uint32_t b : c.current->blocks)
        if (v >= b && v < b + wire::kBlockSpan) return true;
    return false;
}

wire::WindowInfo infoOfWindow(const Window& w) {
    wire::WindowInfo info;
    // Handles are 32 bits on the wire, which is enough because newHandle makes them from 32-bit
    // values.
    info.hwnd = static_cast<std::uint32_t>(value(w.handle));
    info.pid = GetCurrentProcessId();
    info.tid = w.tid;
    info.owner = static_cast<std::uint32_t>(value(w.owner));
    info.style = w.style;
    info.exStyle = w.exStyle;
    info.left = w.rect.left;
    info.top = w.rect.top;
    info.right = w.rect.right;
    info.bottom = w.rect.bottom;
    info.className = w.cls->name;
    info.title = w.text;
    return info;
}

void putInfo(const wire::WindowInfo& info) {
    wire::WireWriter out;
    info.write(out);
    // The status is ignored here, as in windowGone, zOrder and reportCursor: a lost update is not
    // reported to the caller.
    call(Op::WindowPut, out.take());
}

void windowPut(const Window& w) { putInfo(infoOfWindow(w)); }

void windowGone(HWND window) {
    wire::WireWriter out;
    out.u32(static_cast<std::uint32_t>(value(window)));
    call(Op::WindowGone, out.take());
}

void zOrder(HWND window, std::uint32_t after) {
    wire::WireWriter out;
    out.u32(static_cast<std::uint32_t>(value(window))).u32(after);
    call(Op::ZOrder, out.take());
}

// A pid of 0 in the result means that no owner was found, whether the service failed or did not
// know the handle.
Owner ownerOf(std::uintptr_t v) {
    Owner o;
    // Larger values cannot be handles, and the cast below would turn them into other ones:
    // 0x100010000 would become 0x10000.
    if (v == 0 || v > 0xFFFFFFFFu) return o;
    wire::WireWriter out;
    out.u32(static_cast<std::uint32_t>(v));
    plat::wire::Message reply;
    if (call(Op::Owner, out.take(), &reply) != ERROR_SUCCESS) return o;
    wire::WireReader in(reply.payload);
    o.pid = in.u32();
    o.tid = in.u32();
    o.channel = str::toUtf8(in.str16());
    o.topLevel = in.u8() != 0;
    if (o.topLevel && !o.info.read(in)) o.topLevel = false;
    // A reply cut short discards the fields already read, so callers never see half an Owner.
    if (!in.ok()) return Owner{};
    return o;
}

std::optional<wire::WindowInfo> infoOf(std::uintptr_t v) {
    const Owner o = ownerOf(v);
    if (o.pid == 0 || !o.topLevel) return std::nullopt;
    return o.info;
}

bool post(const Owner& o, ChannelOp op, std::uintptr_t target, UINT message, WPARAM wParam, LPARAM lParam) {
    ChannelFrame f{};
    f.op = static_cast<std::uint32_t>(op);
    f.hwnd = static_cast<std::uint32_t>(target);
    f.message = message;
    f.wParam = wParam;
    f.lParam = lParam;
    // The kept connection may be stale, and the first send may be what shows it. Dropping it makes
    // the second round connect anew; if that fails too, the owner is forgotten.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Outgoing* out = connectionTo(o);
        if (out == nullptr) break;
        f.seq = out->nextSeq++;
        // True means the frame went into the socket, not that a window received it.
        if (sendFrame(out->fd.get(), f)) return true;
        t_outgoing.erase(o.pid);
    }
    forgetOwner(o.pid);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

LRESULT send(const Owner& o, std::uintptr_t target, UINT message, WPARAM wParam, LPARAM lParam) {
    Outgoing* out = connectionTo(o);
    ChannelFrame f{};
    f.op = static_cast<std::uint32_t>(ChannelOp::Send);
    f.hwnd = static_cast<std::uint32_t>(target);
    f.message = message;
    f.wParam = wParam;
    f.lParam = lParam;
    if (out != nullptr) f.seq = out->nextSeq++;
    // Unlike post(), this does not try a second time on a new connection.
    if (out == nullptr || !sendFrame(out->fd.get(), f)) {
        forgetOwner(o.pid);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ChannelFrame reply{};
    if (!awaitReply(*out, f.seq, reply, nullptr, true)) {
        // The process ended (or dropped the connection) before it answered.
        forgetOwner(o.pid);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // An error of 0 leaves the caller's last error untouched. A returned 0 may be a real result,
    // so only the last error tells a failure apart.
    if (reply.error != 0) SetLastError(reply.error);
    return static_cast<LRESULT>(reply.lParam);
}

std::optional<std::string> request(const Owner& o, ChannelOp op, std::uintptr_t target, ChannelFrame* answer) {
    Outgoing* out = connectionTo(o);
    ChannelFrame f{};
    f.op = static_cast<std::uint32_t>(op);
    f.hwnd = static_cast<std::uint32_t>(target);
    if (out != nullptr) f.seq = out->nextSeq++;
    if (out == nullptr || !sendFrame(out->fd.get(), f)) {
        forgetOwner(o.pid);
        return std::nullopt;
    }
    ChannelFrame reply{};
    std::string extra;
    // Passes false, so no sent messages are handled, and no window procedures run for them, while
    // waiting.
    if (!awaitReply(*out, f.seq, reply, &extra, false)) {
        forgetOwner(o.pid);
        return std::nullopt;
    }
    // Filled before the lParam test, so the caller gets the frame even when the result is nullopt.
    // An empty string, by contrast, counts as success.
    if (answer != nullptr) *answer = reply;
    if (reply.lParam == 0) return std::nullopt;
    return extra;
}

std::vector<wire::WindowInfo> list(std::uint32_t* foreground) {
    std::vector<wire::WindowInfo> out;
    plat::wire::Message reply;
    if (call(Op::List, {}, &reply) != ERROR_SUCCESS) return out;
    wire::WireReader in(reply.payload);
    const std::uint32_t fg = in.u32();
    const std::uint32_t count = in.u32();
    // The count is not relied on alone: the loop stops at the first failed read and keeps the
    // entries read so far.
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        wire::WindowInfo info;
        if (info.read(in)) out.push_back(std::move(info));
    }
    // Left unchanged when the service call failed.
    if (foreground != nullptr) *foreground = fg;
    return out;
}

std::uint32_t foreground() {
    plat::wire::Message reply;
    if (call(Op::Status, {}, &reply) != ERROR_SUCCESS) return 0;
    wire::WireReader in(reply.payload);
    wire::StatusInfo s;
    return s.read(in) ? s.foreground : 0;
}

std::optional<std::uint32_t> setForeground(std::uint32_t window, WORD how, bool* selfDeactivate) {
    wire::WireWriter out;
    out.u32(window).u32(how).u32(GetCurrentThreadId());
    plat::wire::Message reply;
    const DWORD status = call(Op::SetForeground, out.take(), &reply);
    // A refusal sets the last error; a malformed reply below gives nullopt without touching it.
    // *selfDeactivate is written only on success.
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return std::nullopt;
    }
    wire::WireReader in(reply.payload);
    const std::uint32_t before = in.u32();
    const bool self = in.u8() != 0;
    if (!in.ok()) return std::nullopt;
    if (selfDeactivate != nullptr) *selfDeactivate = self;
    return before;
}

std::optional<std::uint32_t> registerMessage(std::u16string_view name) {
    wire::WireWriter out;
    out.str16(name);
    plat::wire::Message reply;
    const DWORD status = call(Op::RegisterMessage, out.take(), &reply);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return std::nullopt;
    }
    wire::WireReader in(reply.payload);
    const std::uint32_t number = in.u32();
    if (!in.ok()) return std::nullopt;
    return number;
}

std::optional<std::uint32_t> findTop(const char16_t* cls, const char16_t* title) {
    wire::WireWriter out;
    // The byte before each string separates a null argument from an empty one: a null title sends
    // 0 and an empty string, an empty title sends 1 and an empty string.
    out.u8(cls != nullptr).str16(cls != nullptr ? cls : u"").u8(title != nullptr).str16(title != nullptr ? title : u"");
    out.u32(0);
    plat::wire::Message reply;
    if (call(Op::Find, out.take(), &reply) != ERROR_SUCCESS) return std::nullopt;
    wire::WireReader in(reply.payload);
    const std::uint32_t hwnd = in.u32();
    if (!in.ok() || hwnd == 0) return std::nullopt;
    return hwnd;
}

std::optional<std::pair<DWORD, std::string>> threadOwner(DWORD tid) {
    wire::WireWriter out;
    out.u32(tid);
    plat::wire::Message reply;
    if (call(Op::ThreadOwner, out.take(), &reply) != ERROR_SUCCESS) return std::nullopt;
    wire::WireReader in(reply.payload);
    const DWORD pid = in.u32();
    std::string channel = str::toUtf8(in.str16());
    // A pid of 0 is the service's way of saying that no process has this thread.
    if (!in.ok() || pid == 0) return std::nullopt;
    return std::make_pair(pid, std::move(channel));
}

void reportCursor(std::uint32_t id) {
    wire::WireWriter out;
    out.u32(id);
    call(Op::Cursor, out.take());
}

}  // namespace tvr::win::detail::remote

using namespace tvr::win::detail;

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string text = name;
    if (text.size() > tvr::win::wire::kMaxAtomName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static std::mutex mutex;
    static std::map<std::pair<std::uint32_t, std::u16string>, UINT> cache;
    // The name is folded for the key, so spellings that fold alike share an entry. The generation
    // is part of it because each device root's service gives its own numbers.
    const auto key = std::make_pair(tvr::plat::deviceRootGeneration(), fold(text));
    {
        std::lock_guard lock(mutex);
        if (const auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // Asked without the lock, so two threads may both request the same name; both then store under
    // the same key. A failure is not cached and is tried again on the next call.
    const auto number = remote::registerMessage(text);
    if (!number) return 0;
    std::lock_guard lock(mutex);
    cache[key] = *number;
    return *number;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    const auto hwnd = remote::findTop(className, title);
    if (!hwnd) {
        // Set for every failure, an unreachable service included.
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    return handleOf(*hwnd);
}

BOOL EnumWindows(WNDENUMPROC procedure, LPARAM param) {
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Walks a list fetched beforehand with no lock held, so the callback may create or destroy
    // windows; a handle may already be gone when its turn comes.
    for (const auto& info : remote::list(nullptr))
        if (!procedure(handleOf(info.hwnd), param)) break;
    return TRUE;
}

namespace tvr::win {

std::string dumpWindowsOf(HWND window) {
    // A null window stands for the one in the foreground, which may belong to another process.
    if (window == nullptr) window = handleOf(remote::foreground());
    if (window == nullptr) return {};
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Jumping out of the block releases the lock before the other process is asked, which may
        // take a while.
        if (find(window) == nullptr) goto other;
    }
    // The given window only selects the process; the whole tree is dumped, as the target of 0 in
    // the remote request also asks.
    return dumpTree(nullptr);
other:
    const remote::Owner o = remote::ownerOf(value(window));
    if (o.pid == 0) return {};
    return remote::request(o, wire::ChannelOp::Dump, 0, nullptr).value_or(std::string{});
}

}  // namespace tvr::win
