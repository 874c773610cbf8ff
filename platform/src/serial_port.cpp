// Serial ports on host ttys and pseudo-terminals. A reader thread per open
// port moves received bytes into the port's receive queue, so that the
// read time-outs, communication events, purge and close from another thread
// all work on one lock and condition variable.
#include "stream.h"
#include "serial_rate.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/serial_sim_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tvr::plat {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Receive queue size until SetupComm changes it.
constexpr std::size_t kDefaultQueue = 4096;
constexpr DWORD kMinQueue = 16;
constexpr DWORD kMaxQueue = 1u << 20;
// Poll interval for a host tty's modem lines, used while the event mask asks for one of them.
constexpr int kModemPollMs = 20;
// Totals beyond this are as good as no limit (and keep time points in range).
constexpr std::uint64_t kNoLimitMs = std::uint64_t{1} << 40;

// The setting for COMn: TVR_COMn, else the file a simulated device wrote.
std::string portSetting(int number) {
    const std::string var = "TVR_COM" + std::to_string(number);
    // An empty variable counts as unset. If the file is missing too, the result is an empty
    // string, which openSerialPort reports as a device that does not exist.
    if (const char* env = std::getenv(var.c_str()); env != nullptr && *env != 0) return env;
    std::ifstream in(serialsim::portSettingPath(number));
    std::string path;
    std::getline(in, path);
    return path;
}

// Maps a baud rate to its termios code. Zero means that there is no code for the rate, and
// applyTermios then leaves the speed to setLineRate.
speed_t speedCode(DWORD baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// Settings of a freshly opened port: 9600 baud, 8 data bits, no parity, one stop bit, DTR and RTS
// on, no flow control.
DCB defaultDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = CBR_9600;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonLim = 512;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

// Must pass before applyTermios sees a caller's DCB, because that method indexes a table with
// ByteSize.
bool validDcb(const DCB& d) {
    if (d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8) return false;
    if (d.Parity > SPACEPARITY || d.StopBits > TWOSTOPBITS) return false;
    if (d.fDtrControl > DTR_CONTROL_HANDSHAKE) return false;
    // Equal XON and XOFF characters matter only when software flow control is used in at least one
    // direction.
    if ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar) return false;
    return true;
}

// Public calls and the reader share the state under m_, and blocked reads, held writes and event
// waits sleep on cv_. start() has to succeed before the port is used. close() may come from
// another thread while calls are blocked, and makes them return.
class SerialPort final : public Stream {
public:
    // Takes ownership of fd, which stays open until the destructor runs.
    SerialPort(int fd, std::string ttyPath, DWORD access) : fd_(fd), ttyPath_(std::move(ttyPath)), access_(access) {}
    ~SerialPort() override {
        // Joins the reader before the descriptors it polls are closed. This also works after a
        // failed start(), when there is no thread to join and some descriptors are still -1.
        close();
        for (int f : {fd_, ctl_, wakeFd_, closeRead_, closeWrite_})
            if (f >= 0) ::close(f);
    }

    // Puts the tty into raw mode, finds out whether it has modem lines,
    // connects the simulated device's side channel and starts the reader.
    DWORD start() {
        // On failure start() returns without tidying up, since the destructor closes whatever was
        // opened so far.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int pipeFds[2];
        if (wakeFd_ < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
        closeRead_ = pipeFds[0];
        closeWrite_ = pipeFds[1];
        int bits = 0;
        // Has to come before applyTermios, which uses the answer to decide whether a refused
        // setting is an error. A descriptor without modem ioctls is treated as a pseudo-terminal.
        modemIoctls_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
        dcb_ = defaultDcb();
        if (DWORD e = applyTermios(dcb_); e != ERROR_SUCCESS) return e;
        dtr_ = rts_ = true;
        applyModemLines();
        // Records the present lines as the baseline, so that later comparisons raise events for
        // real changes only.
        if (modemIoctls_) modem_ = ttyModemStatus();
        connectChannel();
        // Started last, because the steps above touch the shared state without holding m_.
        reader_ = std::thread([this] { readerLoop(); });
        return ERROR_SUCCESS;
    }

    void close() override {
        {
            // Setting the flag under the lock keeps a waiter from missing it between testing its
            // condition and going to sleep. A second close() returns here without doing anything.
            std::lock_guard lock(m_);
            if (closed_) return;
            closed_ = true;
        }
        cv_.notify_all();
        // Every poll that includes the read end wakes on the hang-up.
        if (closeWrite_ >= 0) {
            ::close(closeWrite_);
            closeWrite_ = -1;
        }
        // The reader takes m_ itself, so the lock must not be held during the join. fd_ stays open
        // afterwards, so a write still in progress cannot hit a reused descriptor number.
        if (reader_.joinable()) reader_.join();
        ::flock(fd_, LOCK_UN);
    }

    BOOL read(void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (size > 0 && buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        if (!(access_ & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
        auto* out = static_cast<std::uint8_t*>(buffer);
        DWORD got = 0;
        std::unique_lock lock(m_);
        // A port already closed gives ERROR_INVALID_HANDLE, while one closed during the wait gives
        // ERROR_OPERATION_ABORTED through interrupted().
        if (closed_) return fail(ERROR_INVALID_HANDLE);
        // After a line error an abort-on-error port refuses I/O until ClearCommError.
        if (dcb_.fAbortOnError && errors_ != 0) return fail(ERROR_OPERATION_ABORTED);
        if (size == 0) return TRUE;
        // Copied once, so a SetCommTimeouts during this read affects later reads only.
        const COMMTIMEOUTS t = timeouts_;
        // PURGE_RXABORT increments the counter, so a value that differs later means this read was
        // aborted. A plain flag would need someone to reset it.
        const unsigned abortGen = rxAbortGen_;
        const auto start = Clock::now();
        auto lastActivity = start;
        // Moves what is available into the caller's buffer, first pulling straight from the tty if
        // the queue holds less than is still wanted. This saves waiting for the reader thread to
        // be scheduled.
        auto take = [&] {
            if (in_.size() < size - got) pullFromTty();
            // Measured before bytes are removed: a full queue makes the reader stop polling the
            // tty, so it has to be woken once there is room again.
            const std::size_t wasFull = in_.size() >= capacity_;
            const std::size_t n = std::min<std::size_t>(in_.size(), size - got);
            std::copy_n(in_.begin(), n, out + got);
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
            got += static_cast<DWORD>(n);
            // Bytes that arrived before this call count from its start, so time spent in the queue
            // does not use up the interval time-out.
            if (n > 0) lastActivity = std::max(lastRx_, start);
            if (wasFull && n > 0) wakeReader();
        };
        auto finish = [&](BOOL ok) {
            if (done) *done = got;
            return ok;
        };
        auto woken = [&] { return !in_.empty() || closed_ || rxAbortGen_ != abortGen; };
        auto interrupted = [&]() -> std::optional<BOOL> {
            if (closed_) return fail(ERROR_OPERATION_ABORTED);
            if (rxAbortGen_ != abortGen) return fail(ERROR_OPERATION_ABORTED);
            return std::nullopt;
        };

        const bool intervalMax = t.ReadIntervalTimeout == MAXDWORD;
        // This combination means no waiting at all: the read succeeds at once with whatever is
        // there, even nothing.
        if (intervalMax && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
            take();
            return finish(TRUE);
        }
        // With a constant of 500, the read returns as soon as a byte is queued, with up to size
        // bytes, or with none after 500 ms.
        if (intervalMax && t.ReadTotalTimeoutMultiplier == MAXDWORD) {
            // Wait for the first byte only, at most the constant.
            if (in_.empty() && t.ReadTotalTimeoutConstant != 0) {
                if (t.ReadTotalTimeoutConstant == MAXDWORD) cv_.wait(lock, woken);
                else cv_.wait_until(lock, start + Millis(t.ReadTotalTimeoutConstant), woken);
            }
            if (in_.empty()) {
                // An abort or close is reported only if nothing arrived; otherwise the queued
                // bytes are delivered.
                if (auto r = interrupted()) return finish(*r);
            }
            take();
            return finish(TRUE);
        }

        // Computed in 64 bits, where even the largest factors fit. A multiplier of 2, a constant
        // of 100 and a size of 10 give 120 ms. A total of zero means no limit.
        const std::uint64_t total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
        const bool hasTotal = total != 0 && total < kNoLimitMs;
        const Clock::time_point totalDeadline = hasTotal ? start + Millis(total) : Clock::time_point::max();
        const bool hasInterval = t.ReadIntervalTimeout != 0 && !intervalMax;
        const Millis interval(hasInterval ? t.ReadIntervalTimeout : 0);
        for (;;) {
            take();
            if (got == size) return finish(TRUE);
            if (auto r = interrupted()) return finish(*r);
            Clock::time_point deadline = totalDeadline;
            // The interval runs only after a first byte. With an interval of 50 ms and the last
            // byte 10 ms after the start, the read ends at 60 ms unless the total deadline is
            // earlier.
            if (got > 0 && hasInterval) deadline = std::min(deadline, lastActivity + interval);
            // Waiting without a time limit has its own branch, so the maximum time point is never
            // passed to wait_until.
            if (deadline == Clock::time_point::max()) {
                cv_.wait(lock, woken);
            } else if (!cv_.wait_until(lock, deadline, woken)) {
                return finish(TRUE);  // time-out: what arrived so far
            }
        }
    }

    BOOL write(const void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (size > 0 && buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
        // The time-outs and abort counter are copied under the lock, which is then released so
        // that a slow write does not block readers or the other calls.
        COMMTIMEOUTS t;
        unsigned abortGen;
        {
            std::lock_guard lock(m_);
            if (closed_) return fail(ERROR_INVALID_HANDLE);
            if (dcb_.fAbortOnError && errors_ != 0) return fail(ERROR_OPERATION_ABORTED);
            t = timeouts_;
            abortGen = txAbortGen_;
        }
        const auto start = Clock::now();
        const std::uint64_t total = std::uint64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
        const bool hasDeadline = total != 0 && total < kNoLimitMs;
        const Clock::time_point deadline = hasDeadline ? start + Millis(total) : Clock::time_point::max();
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        DWORD sent = 0;
        auto finish = [&](BOOL ok) {
            // Reports the bytes accepted so far on every exit from the loop, so a caller can see a
            // partial write even when it failed or timed out.
            if (done) *done = sent;
            return ok;
        };
        while (sent < size) {
            {
                std::unique_lock lock(m_);
                // Checked again before each chunk, so a close or PURGE_TXABORT also ends a write
                // that is making progress.
                if (closed_ || txAbortGen_ != abortGen) return finish(fail(ERROR_OPERATION_ABORTED));
                auto held = [&] { return ctsHold() || dsrHold(); };
                // Waits while the simulated device's lines hold output back. The reader notifies
                // cv_ after handling the channel, which lets the condition be tested again.
                if (held()) {
                    auto released = [&] { return !held() || closed_ || txAbortGen_ != abortGen; };
                    // A time-out is a success with fewer bytes sent, as it is for reads. After a
                    // release the loop starts over and repeats the close and abort checks.
                    if (!hasDeadline) cv_.wait(lock, released);
                    else if (!cv_.wait_until(lock, deadline, released)) return finish(TRUE);
                    continue;
                }
            }
            // Called without m_. The descriptor is non-blocking, so a full output queue shows up
            // as EAGAIN and is waited for below.
            const ssize_t n = ::write(fd_, in + sent, size - sent);
            if (n > 0) {
                sent += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return finish(fail(ERROR_GEN_FAILURE));
            // Full: wait for room, the close, or (in slices) an abort.
            int waitMs = 100;
            if (hasDeadline) {
                const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
                if (left <= 0) return finish(TRUE);
                waitMs = static_cast<int>(std::min<long long>(left, waitMs));
            }
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {closeRead_, POLLIN, 0}};
            ::poll(fds, 2, waitMs);
        }
        {
            std::lock_guard lock(m_);
            // Reached once all bytes were accepted, also for a write of size zero. Time-outs and
            // errors return earlier and raise nothing here.
            raise(EV_TXEMPTY);
        }
        cv_.notify_all();
        return finish(TRUE);
    }

    BOOL getState(DCB* dcb) {
        std::lock_guard lock(m_);
        *dcb = dcb_;
        return TRUE;
    }

    BOOL setState(const DCB& dcb) {
        if (!validDcb(dcb)) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(m_);
        // Applied before dcb_ is replaced, so refused settings leave the stored ones as they were.
        if (DWORD e = applyTermios(dcb); e != ERROR_SUCCESS) return fail(e);
        dcb_ = dcb;
        // Any control mode but disable turns the line on here, including handshake.
        if (dcb.fDtrControl == DTR_CONTROL_DISABLE) dtr_ = false;
        else dtr_ = true;
        // Toggle mode leaves RTS as it was.
        if (dcb.fRtsControl == RTS_CONTROL_DISABLE) rts_ = false;
        else if (dcb.fRtsControl != RTS_CONTROL_TOGGLE) rts_ = true;
        applyModemLines();
        // The device gets the settings and the modem lines as separate records, after dcb_, dtr_
        // and rts_ hold their new values.
        sendLine();
        sendModem();
        return TRUE;
    }

    BOOL getTimeouts(COMMTIMEOUTS* t) {
        std::lock_guard lock(m_);
        *t = timeouts_;
        return TRUE;
    }

    BOOL setTimeouts(const COMMTIMEOUTS& t) {
        std::lock_guard lock(m_);
        timeouts_ = t;
        return TRUE;
    }

    BOOL escape(DWORD function) {
        std::lock_guard lock(m_);
        switch (function) {
        case SETDTR: dtr_ = true; break;
        case CLRDTR: dtr_ = false; break;
        case SETRTS: rts_ = true; break;
        case CLRRTS: rts_ = false; break;
        case SETBREAK: break_ = true; break;
        case CLRBREAK: break_ = false; break;
        // These two act on the tty's output directly and return, since no line state changed that
        // the device would need to hear of.
        case SETXOFF: ::tcflow(fd_, TCOOFF); return TRUE;
        case SETXON: ::tcflow(fd_, TCOON); return TRUE;
        default: return fail(ERROR_INVALID_PARAMETER);
        }
        applyModemLines();
        if (function == SETBREAK || function == CLRBREAK) {
            // A pseudo-terminal gets no break ioctl; its device learns of the break from the
            // record sent below.
            if (modemIoctls_) ::ioctl(fd_, break_ ? TIOCSBRK : TIOCCBRK);
        }
        sendModem();
        return TRUE;
    }

    BOOL modemStatus(DWORD* status) {
        std::lock_guard lock(m_);
        *status = modemIoctls_ ? ttyModemStatus() : modem_;
        return TRUE;
    }

    BOOL purge(DWORD flags) {
        if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return fail(ERROR_INVALID_PARAMETER);
        {
            std::lock_guard lock(m_);
            // Reads and writes in progress compare these counters with the value they started
            // with, so calls that begin after the purge are not affected.
            if (flags & PURGE_RXABORT) ++rxAbortGen_;
            if (flags & PURGE_TXABORT) ++txAbortGen_;
            if (flags & PURGE_RXCLEAR) {
                in_.clear();
                ::tcflush(fd_, TCIFLUSH);
                // The queue is empty now, and the reader may have stopped polling the tty while it
                // was full.
                wakeReader();
            }
            // Writes leave nothing queued in this layer. On a host tty the
            // kernel's output queue is still to go out on the line; on a
            // pseudo-terminal it is already the far end's input, which a
            // purge here must not take away.
            if ((flags & PURGE_TXCLEAR) && modemIoctls_) ::tcflush(fd_, TCOFLUSH);
        }
        cv_.notify_all();
        return TRUE;
    }

    // Drops the events collected under the old mask. The new generation makes a pending waitEvent
    // return TRUE with no events, even if the same mask is set again.
    BOOL setMask(DWORD mask) {
        {
            std::lock_guard lock(m_);
            mask_ = mask;
            pending_ = 0;
            ++maskGen_;
            wakeReader();  // it may have to start or stop watching a tty's modem lines
        }
        cv_.notify_all();
        return TRUE;
    }

    BOOL getMask(DWORD* mask) {
        std::lock_guard lock(m_);
        *mask = mask_;
        return TRUE;
    }

    BOOL waitEvent(DWORD* events) {
        std::unique_lock lock(m_);
        if (closed_) return fail(ERROR_INVALID_HANDLE);
        // With an empty mask no event could be recorded, so the wait would last until a close or a
        // new mask.
        if (mask_ == 0) return fail(ERROR_INVALID_PARAMETER);
        const unsigned gen = maskGen_;
        cv_.wait(lock, [&] { return (pending_ & mask_) != 0 || closed_ || maskGen_ != gen; });
        if (closed_) return fail(ERROR_OPERATION_ABORTED);
        if (maskGen_ != gen) {
            *events = 0;
            return TRUE;
        }
        *events = pending_ & mask_;
        // Several events may be reported together, such as EV_RXCHAR with EV_RXFLAG, and one call
        // clears them all.
        pending_ &= ~*events;
        return TRUE;
    }

    // Hands out the collected errors and clears them, which lets reads and writes proceed again on
    // a port with fAbortOnError set. Both pointers may be null.
    BOOL clearError(DWORD* errors, COMSTAT* stat) {
        std::lock_guard lock(m_);
        if (errors) *errors = errors_;
        errors_ = 0;
        if (stat) {
            *stat = COMSTAT{};
            int kernelIn = 0, kernelOut = 0;
            if (::ioctl(fd_, FIONREAD, &kernelIn) != 0) kernelIn = 0;
            if (::ioctl(fd_, TIOCOUTQ, &kernelOut) != 0) kernelOut = 0;
            // Bytes still in the tty count as received: 10 in the queue and 5 in the kernel are
            // reported as 15.
            stat->cbInQue = static_cast<DWORD>(in_.size() + static_cast<std::size_t>(std::max(kernelIn, 0)));
            stat->cbOutQue = static_cast<DWORD>(std::max(kernelOut, 0));
            stat->fCtsHold = ctsHold() ? 1 : 0;
            stat->fDsrHold = dsrHold() ? 1 : 0;
        }
        return TRUE;
    }

    // The input size becomes the limit of the receive queue, while the output size is only
    // checked. Bytes beyond a smaller limit stay queued, and no more are pulled until reads bring
    // the queue below it.
    BOOL setup(DWORD inQueue, DWORD outQueue) {
        if (inQueue < kMinQueue || inQueue > kMaxQueue || outQueue > kMaxQueue)
            return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(m_);
        capacity_ = inQueue;
        wakeReader();
        return TRUE;
    }

private:
    static BOOL fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    // Caller holds m_ (or the reader is not yet running).
    void raise(DWORD events) { pending_ |= events & mask_; }

    // Output flow held by the modem lines. Only the simulated device tells a
    // pseudo-terminal's lines; a host tty's CTS flow is the kernel's.
    bool ctsHold() const { return dcb_.fOutxCtsFlow && ctl_ >= 0 && !(modem_ & MS_CTS_ON); }
    // Once the device's channel is gone both holds are off, so a write does not wait for lines
    // that nobody reports any more.
    bool dsrHold() const { return dcb_.fOutxDsrFlow && ctl_ >= 0 && !(modem_ & MS_DSR_ON); }
    // DSR as the line or the simulated device shows it; on when nothing tells.
    bool dsrOn() const {
        if (modemIoctls_) {
            int bits = 0;
            // If the lines cannot be read, DSR counts as on and no received data is discarded.
            return ::ioctl(fd_, TIOCMGET, &bits) != 0 || (bits & TIOCM_DSR) != 0;
        }
        return ctl_ < 0 || (modem_ & MS_DSR_ON) != 0;
    }

    // Makes the reader's poll return so that it looks at the queue room and event mask again.
    // Wakes that come close together add up in the eventfd and are consumed by one read.
    void wakeReader() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    DWORD applyTermios(const DCB& d) {
        termios tio{};
        // Starts from the tty's present settings, so that flags not handled here and not changed
        // by raw mode are kept.
        if (::tcgetattr(fd_, &tio) != 0) return ERROR_GEN_FAILURE;
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        // ByteSize 7 picks index 2, which is CS7. The range of 5 to 8 checked by validDcb keeps
        // the index inside the table.
        tio.c_cflag |= sizes[d.ByteSize - 5];
        if (d.Parity != NOPARITY) tio.c_cflag |= PARENB;
        // Mark parity is PARODD together with CMSPAR, and space parity is CMSPAR without PARODD.
        if (d.Parity == ODDPARITY || d.Parity == MARKPARITY) tio.c_cflag |= PARODD;
        if (d.Parity == MARKPARITY || d.Parity == SPACEPARITY) tio.c_cflag |= CMSPAR;
        // termios offers one or two stop bits, so a setting of one and a half also becomes CSTOPB.
        if (d.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
        if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (d.fOutX) tio.c_iflag |= IXON;
        if (d.fInX) tio.c_iflag |= IXOFF;
        tio.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
        // With a minimum of 1, an empty tty makes the non-blocking read fail with EAGAIN. A
        // minimum of 0 could make it return 0, which pullFromTty takes for a hang-up.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        const speed_t code = speedCode(d.BaudRate);
        if (code != 0) {
            ::cfsetispeed(&tio, code);
            ::cfsetospeed(&tio, code);
        }
        // A pseudo-terminal keeps what it can; the rest goes to the device.
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0 && modemIoctls_) return ERROR_INVALID_PARAMETER;
        // Both speeds once more through termios2: a rate without a speed
        // code goes through the kernel's arbitrary-rate interface, and an
        // arbitrary input rate set before does not outlive a standard one
        // (the call above leaves the input speed bits alone). A host tty
        // that refuses the rate refuses the settings; a pseudo-terminal
        // keeps the rate for the device anyway.
        const DWORD status = setLineRate(fd_, d.BaudRate, code);
        if (status != ERROR_SUCCESS && modemIoctls_) return status;
        return ERROR_SUCCESS;
    }

    void applyModemLines() {
        if (!modemIoctls_) return;
        // Each line lands in one of two masks: with DTR on and RTS off, DTR is set and RTS is
        // cleared. Other modem bits are not touched.
        int on = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
        int off = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
        if (on) ::ioctl(fd_, TIOCMBIS, &on);
        if (off) ::ioctl(fd_, TIOCMBIC, &off);
    }

    void sendRecord(const serialsim::Record& r) {
        if (ctl_ < 0) return;
        const auto bytes = serialsim::encode(r);
        // Callers may hold m_, so the send must not block; a record that does not fit is dropped.
        // MSG_NOSIGNAL keeps a vanished device from killing the process with SIGPIPE.
        [[maybe_unused]] ssize_t n = ::send(ctl_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void sendLine() {
        const DWORD flow = (dcb_.fOutxCtsFlow ? serialsim::kFlowOutxCts : 0) |
                           (dcb_.fOutxDsrFlow ? serialsim::kFlowOutxDsr : 0) |
                           (dcb_.fOutX ? serialsim::kFlowOutX : 0) | (dcb_.fInX ? serialsim::kFlowInX : 0) |
                           (DWORD{dcb_.fDtrControl} << serialsim::kFlowDtrControlShift) |
                           (DWORD{dcb_.fRtsControl} << serialsim::kFlowRtsControlShift);
        // Packs the frame format into one word: 7 data bits, even parity (2) and two stop bits (2)
        // give 0x20207.
        sendRecord({serialsim::Kind::Line, dcb_.BaudRate,
                    DWORD{dcb_.ByteSize} | (DWORD{dcb_.Parity} << 8) | (DWORD{dcb_.StopBits} << 16), flow});
    }

    void sendModem() {
        sendRecord({serialsim::Kind::Modem, dtr_ ? 1u : 0u, rts_ ? 1u : 0u, break_ ? 1u : 0u});
    }

    void connectChannel() {
        const auto path = serialsim::channelPath(ttyPath_);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path needs room for its terminating zero. A path that is too long simply leaves the
        // port without a channel.
        if (path.native().size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.native().size());
        // A sequenced-packet socket keeps message boundaries, so one recv in handleChannel yields
        // one whole record.
        const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        // No listener means that no simulated device is behind this tty, which is not an error:
        // ctl_ stays -1 and the port works without it.
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(s);
            return;
        }
        ctl_ = s;
        sendLine();
        sendModem();
        // The device answers with its modem lines; wait for them (bounded) so
        // that the first GetCommModemStatus already sees them.
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 1) handleChannel();
    }

    // New modem-line state: the changes become events. Caller holds m_.
    void modemLinesAre(DWORD status) {
        const DWORD now = status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
        // Going from CTS to CTS and DSR leaves just the DSR bit here, so only EV_DSR is raised.
        const DWORD changed = now ^ modem_;
        if (changed & MS_CTS_ON) raise(EV_CTS);
        if (changed & MS_DSR_ON) raise(EV_DSR);
        if (changed & MS_RLSD_ON) raise(EV_RLSD);
        // Ring is reported when it starts, not when it stops, unlike the other three lines.
        if ((changed & now) & MS_RING_ON) raise(EV_RING);
        modem_ = now;
    }

    DWORD ttyModemStatus() const {
        int bits = 0;
        // If the lines cannot be read, the last known state is returned, so no false change is
        // seen.
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return modem_;
        return ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
               ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
    }

    // One record from the device. Caller holds m_ or runs before the reader.
    void handleChannel() {
        std::uint8_t buf[64];
        const ssize_t n = ::recv(ctl_, buf, sizeof buf, MSG_DONTWAIT);
        // The device closed the channel or it failed. EAGAIN and EINTR keep it open, and the
        // method then returns without a record.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(ctl_);
            ctl_ = -1;
            return;
        }
        serialsim::Record r;
        if (n < 0 || !serialsim::decode(buf, static_cast<std::size_t>(n), r)) return;
        if (r.kind == serialsim::Kind::Status) {
            modemLinesAre(r.a);
        } else if (r.kind == serialsim::Kind::Event) {
            // Bits outside these four line errors are ignored. The errors stay in errors_ until
            // clearError, whether or not the mask asks for EV_ERR.
            const DWORD lineErrors = r.a & (CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_RXOVER);
            errors_ |= lineErrors;
            if (lineErrors) raise(EV_ERR);
            if (r.b) {
                errors_ |= CE_BREAK;
                raise(EV_BREAK);
            }
        }
    }

    // Moves what the tty holds into the receive queue, as far as it has
    // room. Caller holds m_, so bytes keep their order whoever pulls.
    bool pullFromTty() {
        std::uint8_t chunk[4096];
        bool any = false;
        while (!hangup_ && in_.size() < capacity_) {
            // Reads no more than there is room for: with 4000 of 4096 bytes queued, at most 96.
            // The rest stays in the tty until a read makes room.
            const ssize_t n = ::read(fd_, chunk, std::min(capacity_ - in_.size(), sizeof chunk));
            if (n > 0) {
                std::uint8_t* end = chunk + n;
                // remove shifts the kept bytes to the front, so 1 0 2 becomes 1 2 and end moves
                // back by one.
                if (dcb_.fNull) end = std::remove(chunk, end, std::uint8_t{0});
                if (dcb_.fDsrSensitivity && !dsrOn()) end = chunk;  // ignored while DSR is off
                // Everything was filtered out, so neither the time of the last byte nor the events
                // change, but the tty may hold more.
                if (end == chunk) continue;
                in_.insert(in_.end(), chunk, end);
                lastRx_ = Clock::now();
                raise(EV_RXCHAR);
                // An event character of zero means that none is set.
                if (dcb_.EvtChar != 0 && std::find(chunk, end, static_cast<std::uint8_t>(dcb_.EvtChar)) != end)
                    raise(EV_RXFLAG);
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 is tested first because errno has no meaning then. Without the flag,
            // poll would report the hung-up tty at once every time and the reader would spin.
            if (n == 0 || errno != EAGAIN) hangup_ = true;  // the other end went away; stop polling it
            break;
        }
        return any;
    }

    void readerLoop() {
        for (;;) {
            bool wantData, watchModem;
            int ctl;
            {
                // Takes a snapshot under the lock and polls without it, so other calls can proceed
                // while the reader sleeps. Whoever changes these conditions from outside must call
                // wakeReader.
                std::lock_guard lock(m_);
                if (closed_) return;
                // A full queue takes the tty out of the poll, since unread data would otherwise
                // make it return again and again.
                wantData = !hangup_ && in_.size() < capacity_;
                // The copy stays valid during the poll, because once the reader runs it is the
                // only thread that closes the channel.
                ctl = ctl_;
                watchModem = modemIoctls_ && (mask_ & (EV_CTS | EV_DSR | EV_RLSD | EV_RING));
            }
            // poll skips entries with a negative descriptor, so an unwanted tty or missing channel
            // needs no special case.
            pollfd fds[4] = {{closeRead_, POLLIN, 0},
                             {wakeFd_, POLLIN, 0},
                             {wantData ? fd_ : -1, POLLIN, 0},
                             {ctl, POLLIN, 0}};
            // A host tty announces no modem-line change that poll could see:
            // while such events are asked for, its lines are read in turns.
            if (::poll(fds, 4, watchModem ? kModemPollMs : -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents) {
                std::uint64_t v;
                // Resets the eventfd counter, without which the next poll would return
                // immediately.
                [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
            }
            bool notify = false;
            if (fds[2].revents) {
                std::lock_guard lock(m_);
                notify = pullFromTty();
            }
            if (fds[3].revents) {
                std::lock_guard lock(m_);
                if (ctl_ >= 0) handleChannel();
                // Notifies even without a new event, because a changed CTS or DSR, or a lost
                // channel, may release a held write.
                notify = true;
            }
            if (watchModem) {
                std::lock_guard lock(m_);
                const DWORD before = pending_;
                modemLinesAre(ttyModemStatus());
                // Compares the pending events so that the regular polling wakes waiters only when
                // it added one.
                notify = notify || pending_ != before;
            }
            if (notify) cv_.notify_all();
        }
    }

    const int fd_;
    const std::string ttyPath_;
    const DWORD access_;
    // Side channel to the simulated device, or -1 when there is none.
    int ctl_ = -1;
    int wakeFd_ = -1;
    // The pipe carries no data. Closing its write end wakes the polls of the reader and of blocked
    // writes for good.
    int closeRead_ = -1;
    int closeWrite_ = -1;
    // Set once in start() before the reader runs, so it can be read without m_.
    bool modemIoctls_ = false;
    std::thread reader_;

    // Guards the fields below and, once the reader runs, ctl_.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::uint8_t> in_;
    std::size_t capacity_ = kDefaultQueue;
    // Arrival time of the newest queued bytes, from which a read measures its interval time-out.
    Clock::time_point lastRx_{};
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    // pending_ holds only events that the mask asked for, errors_ collects until clearError, and
    // modem_ is the line state last compared.
    DWORD mask_ = 0, pending_ = 0, errors_ = 0, modem_ = 0;
    // Compared for change only, so wrapping around does no harm.
    unsigned maskGen_ = 0, rxAbortGen_ = 0, txAbortGen_ = 0;
    bool dtr_ = false, rts_ = false, break_ = false;
    bool closed_ = false, hangup_ = false;
};

std::shared_ptr<SerialPort> portOf(HANDLE handle) {
    auto port = streamAs<SerialPort>(handle, ObjectKind::SerialPort);
    if (!port) SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

// Common entry of the Comm functions: checks the handle first, then the required pointer. The
// local shared pointer keeps the port alive during fn, even if another thread closes the handle.
template <typename Fn>
BOOL withPort(HANDLE handle, const void* required, Fn fn) {
    auto port = portOf(handle);
    if (!port) return FALSE;
    if (required == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return fn(*port);
}

}  // namespace

HANDLE openSerialPort(int number, DWORD access) {
    const std::string path = portSetting(number);
    if (path.empty()) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking mode is essential, as pullFromTty reads under m_ until EAGAIN. O_NOCTTY keeps
    // the tty from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES || errno == EBUSY ? ERROR_ACCESS_DENIED : ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
        ::close(fd);  // the setting must name a terminal, never a plain file
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    // Gives the port to one opener at a time. The lock belongs to the open file, so a second open
    // from the same process is refused too. Opening with access 0 takes no lock.
    if (access != 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialPort>(fd, path, access);
    if (DWORD e = port->start(); e != ERROR_SUCCESS) {
        // Destroys the port, which closes fd, before the error is set, so nothing done during the
        // tear-down can replace it.
        port.reset();
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    return insertHandle(std::make_shared<StreamHandle>(ObjectKind::SerialPort, std::move(port)));
}

}  // namespace tvr::plat

using tvr::plat::SerialPort;
using tvr::plat::withPort;

BOOL GetCommState(HANDLE port, DCB* dcb) {
    return withPort(port, dcb, [&](SerialPort& p) { return p.getState(dcb); });
}
BOOL SetCommState(HANDLE port, const DCB* dcb) {
    return withPort(port, dcb, [&](SerialPort& p) { return p.setState(*dcb); });
}
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return withPort(port, timeouts, [&](SerialPort& p) { return p.getTimeouts(timeouts); });
}
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
    return withPort(port, timeouts, [&](SerialPort& p) { return p.setTimeouts(*timeouts); });
}
BOOL EscapeCommFunction(HANDLE port, DWORD function) {
    // The function code is passed by value, so the address of the parameter merely satisfies the
    // null check in withPort.
    return withPort(port, &function, [&](SerialPort& p) { return p.escape(function); });
}
BOOL GetCommModemStatus(HANDLE port, DWORD* status) {
    return withPort(port, status, [&](SerialPort& p) { return p.modemStatus(status); });
}
BOOL PurgeComm(HANDLE port, DWORD flags) {
    return withPort(port, &flags, [&](SerialPort& p) { return p.purge(flags); });
}
BOOL SetCommMask(HANDLE port, DWORD mask) {
    return withPort(port, &mask, [&](SerialPort& p) { return p.setMask(mask); });
}
BOOL GetCommMask(HANDLE port, DWORD* mask) {
    return withPort(port, mask, [&](SerialPort& p) { return p.getMask(mask); });
}
BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) {
    // Waits are synchronous here, so an overlapped request is refused before the handle is even
    // looked up.
    if (overlapped != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return withPort(port, events, [&](SerialPort& p) { return p.waitEvent(events); });
}
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
    // Passes the address of the pointer, not the pointer itself, so that callers may leave out
    // errors, status or both.
    return withPort(port, &errors, [&](SerialPort& p) { return p.clearError(errors, status); });
}
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    return withPort(port, &inQueue, [&](SerialPort& p) { return p.setup(inQueue, outQueue); });
}
