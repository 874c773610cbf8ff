// The simulated serial device: a pseudo-terminal master and the listening
// end of the ports' side channel.
#include "tvr/sim/serial_device.h"

#include "tvr/platform/serial_sim_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tvr::sim {
namespace {

namespace ss = tvr::plat::serialsim;

// Setup failures abort with the errno text, so a constructed device always has its terminal,
// listener and thread.
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

// Builds the device in dependency order: terminal pair, raw mode, side channel, stop pipe, and the
// thread last, because serveChannel polls the listener and the pipe as soon as it runs.
SerialDevice::SerialDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) die("sim serial: posix_openpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) die("sim serial: ptsname");
    ttyPath_ = name;
    // The device keeps its own slave descriptor open. Without it, reads on the master would fail
    // with EIO whenever no port has the terminal open.
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold_ < 0) die("sim serial: open slave");
    // Raw from the start, so nothing sent before the port opens is echoed.
    termios tio{};
    ::tcgetattr(slaveHold_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveHold_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    const auto path = ss::channelPath(ttyPath_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero, which the zeroed addr supplies after the
    // memcpy.
    if (path.native().size() >= sizeof addr.sun_path) die("sim serial: channel path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    ::unlink(path.c_str());
    // SOCK_SEQPACKET keeps message boundaries, so one recv in serveChannel yields one whole record
    // and needs no reassembly.
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0)
        die("sim serial: channel");
    // Nothing is ever written to this pipe; the destructor closes its write end, and the hangup
    // wakes the poll in serveChannel.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) die("sim serial: pipe");
    thread_ = std::thread([this] { serveChannel(); });
}

SerialDevice::~SerialDevice() {
    ::close(stopPipe_[1]);
    // The join comes before the closes below, since the thread still polls these descriptors until
    // it sees the hangup.
    thread_.join();
    ::unlink(ss::channelPath(ttyPath_).c_str());
    for (int fd : {master_, slaveHold_, listener_, stopPipe_[0], conn_})
        if (fd >= 0) ::close(fd);
}

// Writes the terminal's path into the setting file for this COM number, replacing what the file
// held.
void SerialDevice::publishAs(int comNumber) const {
    std::ofstream(ss::portSettingPath(comNumber)) << ttyPath_ << '\n';
}

// Writes until all bytes are taken, since the non-blocking master may accept only part of them.
// False can therefore mean that some bytes were already sent.
bool SerialDevice::send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The full buffer gets up to one second to drain, counted anew for each wait rather
            // than for the whole call.
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool SerialDevice::send(std::string_view text) {
    return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Collects up to count bytes against one fixed deadline. On timeout or a read error it returns
// what has arrived, so callers must check the size.
std::vector<std::uint8_t> SerialDevice::receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t buf[1024];
        // Capped at what is still wanted, so later bytes stay in the terminal for the next call.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) out.insert(out.end(), buf, buf + n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        else break;
    }
    return out;
}

// Waits up to timeout for the first bytes only, then takes whatever else is already there, up to
// max, without waiting again.
std::vector<std::uint8_t> SerialDevice::receiveSome(std::size_t max, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    int wait = static_cast<int>(timeout.count());
    while (out.size() < max) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::uint8_t buf[1024];
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, max - out.size()));
        if (n > 0) out.insert(out.end(), buf, buf + n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        else break;
        // With a zero wait the next poll only asks whether more is ready, and the loop ends at the
        // first gap.
        wait = 0;
    }
    return out;
}

// Polls every millisecond until the channel holds no unread record. This works because
// serveChannel receives and applies a record under the same lock: an empty socket seen here means
// the state is up to date. True as well when no port is connected.
bool SerialDevice::waitChannelDrained(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(m_);
            int pending = 0;
            if (conn_ < 0 || ::ioctl(conn_, FIONREAD, &pending) != 0 || pending == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Returns the recorded states from since onwards, preceded by the one in force at that moment.
std::vector<SerialPortState> SerialDevice::statesSince(std::chrono::steady_clock::time_point since) const {
    std::lock_guard lock(m_);
    std::vector<SerialPortState> out;
    for (std::size_t i = 0; i < history_.size(); ++i) {
        // Skips an entry only if its successor is also older than since. With entries at 10, 20
        // and 30 and since 25, the entry at 10 is dropped, while 20 (still in force at 25) and 30
        // are returned.
        if (history_[i].first < since && i + 1 < history_.size() && history_[i + 1].first < since) continue;
        out.push_back(history_[i].second);
    }
    if (out.empty()) out.push_back(state_);
    return out;
}

SerialPortState SerialDevice::portState() const {
    std::lock_guard lock(m_);
    return state_;
}

// The predicate runs with m_ held, on the current state first and again after each change that
// serveChannel announces. False means it still did not hold at the timeout.
bool SerialDevice::waitForPort(const std::function<bool(const SerialPortState&)>& pred,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return pred(state_); });
}

void SerialDevice::sendToPort(DWORD kind, DWORD a, DWORD b) {
    // Caller holds m_.
    if (conn_ < 0) return;
    const auto bytes = ss::encode({static_cast<ss::Kind>(kind), a, b, 0});
    // The result is ignored because serveChannel notices a closed peer itself; MSG_NOSIGNAL keeps
    // such a send from raising SIGPIPE.
    [[maybe_unused]] ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The bits are kept in modem_ even with no port connected, and serveChannel sends them to the next
// port that connects.
void SerialDevice::setModemStatus(DWORD msBits) {
    std::lock_guard lock(m_);
    modem_ = msBits;
    sendToPort(static_cast<DWORD>(ss::Kind::Status), modem_, 0);
}

// Unlike the modem status, an event is not remembered: with no port connected it is lost.
void SerialDevice::signalLineError(DWORD ceFlags) {
    std::lock_guard lock(m_);
    sendToPort(static_cast<DWORD>(ss::Kind::Event), ceFlags, 0);
}

void SerialDevice::signalBreak() {
    std::lock_guard lock(m_);
    sendToPort(static_cast<DWORD>(ss::Kind::Event), 0, 1);
}

// Thread body: accepts port connections and folds their records into state_ and history_. While it
// runs, no other thread changes conn_, so the copy taken for poll stays valid after the lock is
// released.
void SerialDevice::serveChannel() {
    for (;;) {
        int conn;
        {
            std::lock_guard lock(m_);
            conn = conn_;
        }
        // Without a connection conn is -1, and poll ignores negative descriptors.
        pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {conn, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_);
                if (conn_ >= 0) ::close(conn_);  // a newer open of the port replaces the old one
                conn_ = fd;
                state_.connected = true;
                ++state_.opens;
                sendToPort(static_cast<DWORD>(ss::Kind::Status), modem_, 0);
            }
            cv_.notify_all();
            // Polls afresh, because fds[2] may still name the connection just closed.
            continue;
        }
        if (fds[2].revents) {
            // Taken and applied under the lock, so that an empty socket means
            // every record is in the state.
            std::lock_guard lock(m_);
            std::uint8_t buf[64];
            const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ss::Record r;
            if (n <= 0) {
                ::close(conn_);
                // Makes sendToPort drop its messages and poll skip the slot until the next accept.
                conn_ = -1;
                state_.connected = false;
            } else if (ss::decode(buf, static_cast<std::size_t>(n), r)) {
                if (r.kind == ss::Kind::Line) {
                    state_.baudRate = r.a;
                    // The second word packs three bytes from the lowest up: 0x00020008 gives
                    // dataBits 8, parity 0 and stopBits 2.
                    state_.dataBits = static_cast<BYTE>(r.b);
                    state_.parity = static_cast<BYTE>(r.b >> 8);
                    state_.stopBits = static_cast<BYTE>(r.b >> 16);
                    state_.flow = r.c;
                } else if (r.kind == ss::Kind::Modem) {
                    state_.dtr = r.a != 0;
                    state_.rts = r.b != 0;
                    state_.breakOn = r.c != 0;
                }
                ++state_.updates;
                history_.emplace_back(std::chrono::steady_clock::now(), state_);
                // Keeps the latest 32 states, so statesSince cannot reach further back.
                if (history_.size() > 32) history_.erase(history_.begin());
            }
            cv_.notify_all();
        }
    }
}

}  // namespace tvr::sim
