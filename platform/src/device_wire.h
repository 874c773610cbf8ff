// Internal: the messages between processes and the device host. Frames on
// a Unix stream socket: u32 op, u32 payload length, payload; fields are
// little-endian u32/u64, byte strings and UTF-16 strings with a u32 length.
// Every request gets one reply frame with the same op whose payload starts
// with u32 result and u32 last error.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::plat::devwire {

enum class Op : DWORD {
    Ping = 1,        // -> pid
    Activate = 2,    // key, entries (name, type, data)..., param -> activation id
    Deactivate = 3,  // activation id
    Open = 4,        // name, access, share -> open id; the connection then holds the open
    Close = 5,       // (on the open's connection)
    // The calls into a driver carry the caller's device priority.
    Read = 6,        // open id, priority, size -> count, bytes
    Write = 7,       // open id, priority, bytes -> count
    Seek = 8,        // open id, priority, amount, method -> position
    IoControl = 9,   // open id, priority, code, in bytes, out bytes, -> ok, returned, out bytes
    Power = 10,      // 0 down, 1 up
};

// Frames above this are refused (two full buffers plus headers).
inline constexpr std::uint32_t kMaxPayload = 2u * 16u * 1024u * 1024u + 4096u;

class Writer {
public:
    Writer& u32(DWORD v);
    Writer& u64(std::uint64_t v);
    Writer& bytes(std::span<const std::uint8_t> data);
    Writer& str(std::u16string_view s);
    const std::vector<std::uint8_t>& data() const { return buf_; }

private:
    std::vector<std::uint8_t> buf_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : p_(data.data()), left_(data.size()) {}
    DWORD u32();
    std::uint64_t u64();
    std::span<const std::uint8_t> bytes();
    std::u16string str();
    // False once any field ran past the end.
    bool ok() const { return ok_; }

private:
    const std::uint8_t* take(std::size_t n);
    const std::uint8_t* p_;
    std::size_t left_;
    bool ok_ = true;
};

bool sendFrame(int fd, Op op, std::span<const std::uint8_t> payload);
bool recvFrame(int fd, Op& op, std::vector<std::uint8_t>& payload);

// Frames off one connection, each header and short payload with one recv:
// what the socket holds is taken up to a small buffer, and bytes past the
// frame (a peer that sent the next frame early) wait there for next().
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    // False when the peer went away or sent a frame over kMaxPayload.
    bool next(Op& op, std::vector<std::uint8_t>& payload);
    // True when no byte past the last frame has come.
    bool drained() const { return begin_ == end_; }

private:
    static constexpr std::size_t kBufferBytes = 4096;
    bool fill(std::size_t need);
    int fd_;
    std::size_t begin_ = 0, end_ = 0;
    std::uint8_t buffer_[kBufferBytes];
};

std::filesystem::path socketPath();  // <runtime dir>/devhost.sock
std::filesystem::path lockPath();    // <runtime dir>/devhost.lock

}  // namespace tvr::plat::devwire
