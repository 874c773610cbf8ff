// Message framing over the platform server's SEQPACKET sockets.
#include "tvr/platform/server_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tvr::plat::wire {
namespace {

// Carries each message as one socket packet: a little-endian header (service, op, id, status,
// payload length), then the payload, with descriptors alongside as ancillary data. The receiver
// takes a packet whole and refuses one whose length field disagrees with what arrived. WireWriter
// appends payload values in the same byte order, and WireReader must take them out in the order
// they were written. Once one read runs short, the later ones give zeros or empty results.
void putLe(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t getLe(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

// Returns 0 or an errno value. The limits are checked before anything is built, so an oversized
// message leaves the connection untouched and usable.
int sendMessage(int socket, std::uint16_t service, std::uint16_t op, std::uint32_t id,
                std::uint32_t status, std::span<const std::uint8_t> payload,
                std::span<const int> fds) {
    if (payload.size() > kMaxPayload || fds.size() > kMaxFds) return EMSGSIZE;
    std::uint8_t header[kHeaderSize];
    putLe(header + 0, service, 2);
    putLe(header + 2, op, 2);
    putLe(header + 4, id, 4);
    putLe(header + 8, status, 4);
    putLe(header + 12, payload.size(), 4);

    iovec iov[2];
    iov[0].iov_base = header;
    iov[0].iov_len = sizeof header;
    iov[1].iov_base = const_cast<std::uint8_t*>(payload.data());
    iov[1].iov_len = payload.size();

    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (!fds.empty()) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        // The buffer length includes trailing padding, but cmsg_len must not, because the receiver
        // derives the descriptor count from it. For one descriptor on 64-bit Linux that is 24
        // bytes here against 20 there.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // With MSG_NOSIGNAL a closed peer shows up as EPIPE instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n) == sizeof header + payload.size() ? 0 : EIO;
        if (errno != EINTR) return errno;
    }
}

// The message keeps its descriptors: only their numbers are lent for the call, and the kernel
// gives the receiver duplicates.
int sendMessage(int socket, const Message& message) {
    std::vector<int> fds;
    fds.reserve(message.fds.size());
    for (const auto& fd : message.fds) fds.push_back(fd.get());
    return sendMessage(socket, message.service, message.op, message.id, message.status,
                       message.payload, fds);
}

// Whatever payload and descriptors the message held are dropped first. The header fields are set
// only on Ok, and error is written only when the receive call itself failed.
RecvResult receiveMessage(int socket, Message& message, int* error) {
    // One receive buffer per thread, reused: clearing a fresh one of the
    // largest size for every message would cost more than the round trip.
    thread_local std::vector<std::uint8_t> buffer(kMaxMessage);
    message.payload.clear();
    message.fds.clear();
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;

    ssize_t n;
    do {
        // Descriptors arrive already marked close-on-exec, which leaves no gap in which another
        // thread's exec could inherit them.
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == ECONNRESET) {
        // The peer closed before reading what this side sent; the kernel
        // reports that first, ahead of the messages it sent before (a
        // refusal with its reason, say). The report is cleared: look once.
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        // The second look may fail with EAGAIN, which a caller would take for a time-out; putting
        // the reset back makes the result Closed.
        if (n < 0) errno = ECONNRESET;
    }
    if (n < 0) {
        if (error) *error = errno;
        return errno == ECONNRESET ? RecvResult::Closed : RecvResult::Error;
    }
    // Descriptors are collected before the packet is judged, since the kernel has already
    // installed them in this process; the malformed path can then drop them through message.fds.
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        // Two descriptors on 64-bit Linux give a cmsg_len of 24, and (24 - 16) / 4 is 2.
        const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
            message.fds.emplace_back(fd);
        }
    }
    // Every framed message has at least a header, so zero bytes can be taken as the end of the
    // connection.
    if (n == 0) return RecvResult::Closed;
    const bool truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    const auto size = static_cast<std::size_t>(n);
    const std::uint8_t* h = buffer.data();
    // The size test has to come before the length field is read: the buffer is reused, so beyond a
    // short packet lie bytes of an earlier message, and the subtraction would wrap.
    if (truncated || size < kHeaderSize || getLe(h + 12, 4) != size - kHeaderSize) {
        message.fds.clear();
        return RecvResult::Malformed;
    }
    message.service = static_cast<std::uint16_t>(getLe(h + 0, 2));
    message.op = static_cast<std::uint16_t>(getLe(h + 2, 2));
    message.id = static_cast<std::uint32_t>(getLe(h + 4, 4));
    message.status = static_cast<std::uint32_t>(getLe(h + 8, 4));
    message.payload.assign(h + kHeaderSize, h + size);
    return RecvResult::Ok;
}

// A path too long for sun_path is reached through its directory's entry in /proc/self/fd. That
// name works only while dirFd is open, so the caller must hold it until the address has been used.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address, UniqueFd& dirFd) {
    address = {};
    address.sun_family = AF_UNIX;
    std::string p = path.string();
    // Equality is too long as well, because the terminating NUL needs a place: with Linux's 108
    // bytes, 107 characters still fit.
    if (p.size() >= sizeof address.sun_path) {
        dirFd.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd) return false;
        p = "/proc/self/fd/" + std::to_string(dirFd.get()) + "/" + path.filename().string();
        if (p.size() >= sizeof address.sun_path) return false;
    }
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    return true;
}

void sizeSocketBuffers(int socket) {
    // The kernel doubles the figure and caps it at its maximum; the default
    // maximum leaves room for kMaxMessage.
    int size = static_cast<int>(kMaxMessage * 2);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

WireWriter& WireWriter::u8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
}
WireWriter& WireWriter::u16(std::uint16_t v) {
    std::uint8_t b[2];
    putLe(b, v, 2);
    data_.insert(data_.end(), b, b + 2);
    return *this;
}
WireWriter& WireWriter::u32(std::uint32_t v) {
    std::uint8_t b[4];
    putLe(b, v, 4);
    data_.insert(data_.end(), b, b + 4);
    return *this;
}
WireWriter& WireWriter::u64(std::uint64_t v) {
    std::uint8_t b[8];
    putLe(b, v, 8);
    data_.insert(data_.end(), b, b + 8);
    return *this;
}
WireWriter& WireWriter::bytes(std::span<const std::uint8_t> v) {
    u32(static_cast<std::uint32_t>(v.size()));
    data_.insert(data_.end(), v.begin(), v.end());
    return *this;
}
// The prefix counts UTF-16 units, not bytes: "AB" is written as 2 in four bytes, then two bytes
// for each unit, eight in all.
WireWriter& WireWriter::str16(std::u16string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    // Grown once for the whole text: every registry read names its key and
    // value this way, also those the read cache answers.
    const std::size_t at = data_.size();
    data_.resize(at + 2 * v.size());
    std::uint8_t* p = data_.data() + at;
    for (char16_t c : v) {
        putLe(p, c, 2);
        p += 2;
    }
    return *this;
}

// Subtracting avoids the overflow that pos_ + n could have, and cannot wrap because pos_ advances
// only after this check. A failure sticks: even need(0) is false from then on.
bool WireReader::need(std::size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}
std::uint8_t WireReader::u8() {
    if (!need(1)) return 0;
    return data_[pos_++];
}
std::uint16_t WireReader::u16() {
    if (!need(2)) return 0;
    const auto v = static_cast<std::uint16_t>(getLe(data_.data() + pos_, 2));
    pos_ += 2;
    return v;
}
std::uint32_t WireReader::u32() {
    if (!need(4)) return 0;
    const auto v = static_cast<std::uint32_t>(getLe(data_.data() + pos_, 4));
    pos_ += 4;
    return v;
}
std::uint64_t WireReader::u64() {
    if (!need(8)) return 0;
    const auto v = getLe(data_.data() + pos_, 8);
    pos_ += 8;
    return v;
}
std::vector<std::uint8_t> WireReader::bytes() {
    const std::uint32_t n = u32();
    // The count comes from the sender, so it is held against the bytes left before anything is
    // allocated.
    if (!need(n)) return {};
    std::vector<std::uint8_t> out(data_.begin() + pos_, data_.begin() + pos_ + n);
    pos_ += n;
    return out;
}
std::u16string WireReader::str16() {
    const std::uint32_t n = u32();
    // Dividing what is left avoids doubling an unchecked count: with 10 bytes left, 5 units pass
    // and 6 fail. When this first test fails, need() is not called, so ok_ has to be cleared here.
    if (n > (data_.size() - pos_) / 2 || !need(std::size_t{n} * 2)) {
        ok_ = false;
        return {};
    }
    std::u16string out(n, u'\0');
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(u16());
    return out;
}

}  // namespace tvr::plat::wire
