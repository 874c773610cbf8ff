// Framing of the device-host messages.
#include "device_wire.h"

#include "tvr/platform/device_root.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvr::plat::devwire {
namespace {

// Turns typed fields into little-endian frames and back, and moves the frames over a stream
// socket. A sender fills a Writer and passes its data() to sendFrame; the receiver gets op and
// payload from recvFrame or FrameReader::next and takes the fields out with a Reader, in the order
// they were written, since nothing in the payload tags them. After a failed send or receive the
// stream may stand in the middle of a frame, so no further frame can be read from it reliably.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer an ordinary error here; without it SIGPIPE would by
        // default end the process.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed the stream, which is a failure while bytes are still owed.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

DWORD le32(const std::uint8_t* p) {
    // Each byte is widened before the shift, as a promoted int would take a top byte of 0x80 or
    // more into its sign bit. Bytes 01 02 00 00 give 0x0201, or 513.
    return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}

}  // namespace

Writer& Writer::u32(DWORD v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::u64(std::uint64_t v) {
    u32(static_cast<DWORD>(v));
    return u32(static_cast<DWORD>(v >> 32));
}

Writer& Writer::bytes(std::span<const std::uint8_t> data) {
    u32(static_cast<DWORD>(data.size()));
    buf_.insert(buf_.end(), data.begin(), data.end());
    return *this;
}

Writer& Writer::str(std::u16string_view s) {
    // The length counts UTF-16 units, not bytes: "AB" goes out as 2, then 41 00 42 00.
    u32(static_cast<DWORD>(s.size()));
    for (char16_t c : s) {
        buf_.push_back(static_cast<std::uint8_t>(c));
        buf_.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return *this;
}

const std::uint8_t* Reader::take(std::size_t n) {
    // Failure sticks: after one overrun each later field reads as zero or empty, so a caller can
    // take all fields and test ok() once.
    if (!ok_ || n > left_) {
        ok_ = false;
        return nullptr;
    }
    const std::uint8_t* p = p_;
    p_ += n;
    left_ -= n;
    return p;
}

DWORD Reader::u32() {
    const std::uint8_t* p = take(4);
    return p ? le32(p) : 0;
}

std::uint64_t Reader::u64() {
    // Two statements fix the order of the reads; within one expression the halves could be read
    // either way round.
    const std::uint64_t lo = u32();
    const std::uint64_t hi = u32();
    return lo | (hi << 32);
}

std::span<const std::uint8_t> Reader::bytes() {
    const DWORD n = u32();
    const std::uint8_t* p = take(n);
    // The span points into the Reader's input and is valid only as long as that buffer.
    return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
}

std::u16string Reader::str() {
    const DWORD n = u32();
    // Checked before the string is allocated, and by division so that nothing can overflow: with 5
    // bytes left, n may be at most 2.
    if (n > left_ / 2) {
        ok_ = false;
        return {};
    }
    const std::uint8_t* p = take(std::size_t{n} * 2);
    std::u16string s(n, u'\0');
    for (DWORD i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

bool sendFrame(int fd, Op op, std::span<const std::uint8_t> payload) {
    // The receiving side applies the same limit, so a larger frame is refused before any byte goes
    // out.
    if (payload.size() > kMaxPayload) return false;
    std::uint8_t header[8];
    const DWORD words[2] = {static_cast<DWORD>(op), static_cast<DWORD>(payload.size())};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i) header[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    // Header and payload leave in one call, so that the peer wakes once for
    // the whole frame; what a short send leaves goes after it.
    iovec parts[2] = {{header, sizeof header},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    const std::size_t done = static_cast<std::size_t>(sent);
    // If 5 bytes went out, 3 of the header and the whole payload remain; if 10 did, the payload
    // goes on from offset 2.
    if (done < sizeof header)
        return writeAll(fd, header + done, sizeof header - done) && writeAll(fd, payload.data(), payload.size());
    return writeAll(fd, payload.data() + (done - sizeof header), payload.size() - (done - sizeof header));
}

bool recvFrame(int fd, Op& op, std::vector<std::uint8_t>& payload) {
    std::uint8_t header[8];
    if (!readAll(fd, header, sizeof header)) return false;
    const DWORD size = le32(header + 4);
    // Tested before the resize, so a bad length cannot cause a huge allocation.
    if (size > kMaxPayload) return false;
    op = static_cast<Op>(le32(header));
    payload.resize(size);
    return readAll(fd, payload.data(), size);
}

bool FrameReader::fill(std::size_t need) {
    if (end_ - begin_ >= need) return true;
    // Moves the unread bytes to the front, so that end_ is also their count in the loop below.
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < need) {
        // Asks for all the free space rather than just the need, which lets a short payload arrive
        // together with its header.
        const ssize_t r = ::recv(fd_, buffer_ + end_, sizeof buffer_ - end_, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        end_ += static_cast<std::size_t>(r);
    }
    return true;
}

bool FrameReader::next(Op& op, std::vector<std::uint8_t>& payload) {
    if (!fill(8)) return false;
    const DWORD size = le32(buffer_ + begin_ + 4);
    if (size > kMaxPayload) return false;
    op = static_cast<Op>(le32(buffer_ + begin_));
    begin_ += 8;
    payload.resize(size);
    // The part of the payload already here, then the rest straight into place.
    const std::size_t here = std::min<std::size_t>(size, end_ - begin_);
    if (here > 0) std::memcpy(payload.data(), buffer_ + begin_, here);
    begin_ += here;
    if (begin_ == end_) begin_ = end_ = 0;
    // Bytes are still owed only if the buffer was used up, so reading past it keeps the order.
    // When nothing is owed, this returns true without touching the socket.
    return readAll(fd_, payload.data() + here, size - here);
}

std::filesystem::path socketPath() { return runtimeDir() / "devhost.sock"; }
std::filesystem::path lockPath() { return runtimeDir() / "devhost.lock"; }

}  // namespace tvr::plat::devwire
