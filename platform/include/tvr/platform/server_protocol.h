// Wire format between the platform server (tvrplatd) and its clients.
//
// One SOCK_SEQPACKET connection per client process; every packet is one
// message: a 16-byte header followed by the payload, optionally carrying
// file descriptors (SCM_RIGHTS). Requests and replies share the header: a
// reply echoes the request's service, op and id and fills in the status (a
// Win32-style error code, 0 for success).
//
// Header (little-endian):
//   0: u16 service   which service handles the message (ServiceId)
//   2: u16 op        operation within the service
//   4: u32 id        request id, echoed in the reply
//   8: u32 status    0 in requests; the result code in replies
//  12: u32 length    payload bytes that follow the header
//
// Payload fields are encoded with WireWriter and read with WireReader:
// fixed-width little-endian integers and length-prefixed byte and UTF-16
// strings. A reader that runs past the end marks itself bad rather than
// reading beyond the buffer, so malformed requests get a clean error.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/unique_fd.h"

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::plat::wire {

inline constexpr std::size_t kHeaderSize = 16;
// Largest message either side sends; the sockets' buffers are sized for it.
inline constexpr std::size_t kMaxMessage = 256 * 1024;
inline constexpr std::size_t kMaxPayload = kMaxMessage - kHeaderSize;
// Descriptors carried by one message at most.
inline constexpr std::size_t kMaxFds = 16;
inline constexpr std::uint32_t kProtocolVersion = 1;

// Service ids. 0 is the server's own control service; each further service
// takes the next free number.
enum class ServiceId : std::uint16_t {
    Control = 0,
    Registry = 1,
    KernelObjects = 2,  // reserved for the named kernel-object service
};

// Ops of the control service.
enum class ControlOp : std::uint16_t {
    // First message of every connection: u32 protocol version, u32 pid.
    // Reply: u32 server pid. A refused client gets status ERROR_ACCESS_DENIED.
    Hello = 1,
    // Reply: u32 server pid, u32 connected clients, u32 protocol version.
    Info = 2,
    // The server ends as soon as it has no client, without its grace period
    // (tests ending with their device root).
    ExitWhenIdle = 3,
};

struct Message {
    std::uint16_t service = 0;
    std::uint16_t op = 0;
    std::uint32_t id = 0;
    std::uint32_t status = 0;
    std::vector<std::uint8_t> payload;
    std::vector<UniqueFd> fds;
};

// Sends one message (MSG_NOSIGNAL: a dead peer gives EPIPE, never SIGPIPE).
// Returns 0 or an errno value. The caller keeps ownership of fds.
int sendMessage(int socket, std::uint16_t service, std::uint16_t op, std::uint32_t id,
                std::uint32_t status, std::span<const std::uint8_t> payload,
                std::span<const int> fds = {});
int sendMessage(int socket, const Message& message);

enum class RecvResult { Ok, Closed, Malformed, Error };
// Receives one message. Received descriptors are owned by message.fds (and
// marked close-on-exec). A short, oversized or inconsistent packet is
// Malformed; its descriptors are closed.
RecvResult receiveMessage(int socket, Message& message, int* error = nullptr);

// Makes a socket's send and receive buffers large enough for kMaxMessage.
void sizeSocketBuffers(int socket);

// The address of a Unix socket at path. A path too long for sun_path is
// reached through an O_PATH descriptor of its directory, kept in dirFd for
// as long as the address is used. False if even that does not fit.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address, UniqueFd& dirFd);

class WireWriter {
public:
    WireWriter& u8(std::uint8_t v);
    WireWriter& u16(std::uint16_t v);
    WireWriter& u32(std::uint32_t v);
    WireWriter& u64(std::uint64_t v);
    // u32 byte count, then the bytes.
    WireWriter& bytes(std::span<const std::uint8_t> v);
    // u32 character count, then UTF-16LE code units.
    WireWriter& str16(std::u16string_view v);
    std::vector<std::uint8_t>& data() { return data_; }
    std::vector<std::uint8_t> take() { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
};

class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::vector<std::uint8_t> bytes();
    std::u16string str16();
    // False once any read ran past the end.
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == data_.size(); }

private:
    bool need(std::size_t n);
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace tvr::plat::wire
