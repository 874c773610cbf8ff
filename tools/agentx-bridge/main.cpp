// agentx-bridge: carries our sub-agent sessions to an AgentX master that
// listens on a socket (net-snmp's snmpd in the tests). A development and
// test tool, not part of the device.
//
//   agentx-bridge [--dump FILE] unix:PATH | tcp:127.0.0.1:PORT
//
// It owns AGENTX_MASTER with the master's sizes (2048 bytes x 5) in the
// device root of TVR_DEVICE_ROOT. A hello (a record of the 20 name bytes
// alone) opens a connection for that name, replacing an earlier one; every
// other record loses its 20 name bytes and its PDU goes unchanged to that
// name's connection. Each PDU read from a connection (header plus payload
// length) goes unchanged into the mailbox of its name. With --dump, every
// PDU is written to FILE as hex, "O" before those to the master and "I"
// before those from it (the form of text2pcap -D). SIGTERM or SIGINT ends
// it. Exit status 0 after a signal, 1 on failure, 2 for bad arguments.
#include "tvr_IPC.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/seh.h"
#include "tvr/snmpengine/agentx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMasterMessageSize = 2048;
constexpr int kMasterMessages = 5;
constexpr std::size_t kNameSize = 20;
// The longest payload taken from the master; a longer one ends the connection.
constexpr std::uint32_t kMaxPayload = 65536;

std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

struct Endpoint {
    bool unixSocket = false;
    std::string path;
    std::uint16_t port = 0;
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
    if (text.rfind("unix:", 0) == 0 && text.size() > 5) {
        out.unixSocket = true;
        out.path = text.substr(5);
        return out.path.size() < sizeof(sockaddr_un::sun_path);
    }
    const std::string prefix = "tcp:127.0.0.1:";
    if (text.rfind(prefix, 0) != 0) return false;
    const std::string digits = text.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535) return false;
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

int connectTo(const Endpoint& e) {
    if (e.unixSocket) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, e.path.c_str(), e.path.size());
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool readFully(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeFully(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

class Dump {
public:
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    ~Dump() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void write(char direction, const std::string& name, const std::uint8_t* p, std::size_t n) {
        if (file_ == nullptr) return;
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%c\n", direction);
        for (std::size_t i = 0; i < n; i += 16) {
            std::fprintf(file_, "%06zx", i);
            for (std::size_t j = i; j < n && j < i + 16; ++j) std::fprintf(file_, " %02x", p[j]);
            std::fputc('\n', file_);
        }
        std::fprintf(file_, "# %s %zu bytes\n", name.c_str(), n);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

// One session's connection to the master and the thread that carries the
// master's PDUs back into the session's mailbox.
class Connection {
public:
    Connection(std::string name, int fd, Dump& dump) : name_(std::move(name)), fd_(fd), dump_(dump) {
        reader_ = std::thread([this] { carryBack(); });
    }
    ~Connection() {
        shutdown(fd_, SHUT_RDWR);
        reader_.join();
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool forward(const std::uint8_t* pdu, std::size_t n) {
        dump_.write('O', name_, pdu, n);
        return writeFully(fd_, pdu, n);
    }

private:
    void carryBack() {
        tvr_LocalMailbox box(name_.c_str());
        bool opened = false;
        for (;;) {
            std::vector<std::uint8_t> pdu(tvr::agentx::kHeaderSize);
            if (!readFully(fd_, pdu.data(), pdu.size())) return;
            tvr::agentx::Header header;
            if (tvr::agentx::decodeHeader(pdu, header) != tvr::agentx::Status::Ok || header.payloadLength > kMaxPayload) {
                std::fprintf(stderr, "agentx-bridge: %s: unreadable header from the master, connection ended\n", name_.c_str());
                return;
            }
            pdu.resize(pdu.size() + header.payloadLength);
            if (!readFully(fd_, pdu.data() + tvr::agentx::kHeaderSize, header.payloadLength)) return;
            dump_.write('I', name_, pdu.data(), pdu.size());
            try {
                if (!opened) opened = box.open() == tvr_IPC::SUCCESS;
                if (!opened) {
                    std::fprintf(stderr, "agentx-bridge: %s: no mailbox, PDU dropped\n", name_.c_str());
                    continue;
                }
                // The session's mailbox holds one record at a time.
                tvr_IPC::Status status = tvr_IPC::FULL;
                for (int i = 0; i < 1000 && status == tvr_IPC::FULL; ++i) {
                    status = box.write(pdu.data(), static_cast<int>(pdu.size()));
                    if (status == tvr_IPC::FULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (status == tvr_IPC::CLOSED) {
                    box.close();
                    opened = false;
                }
                if (status != tvr_IPC::SUCCESS)
                    std::fprintf(stderr, "agentx-bridge: %s: PDU not delivered (%d)\n", name_.c_str(), static_cast<int>(status));
            } catch (const tvr::plat::StructuredException& e) {
                std::fprintf(stderr, "agentx-bridge: %s: mailbox write raised 0x%08X\n", name_.c_str(), e.code());
            }
        }
    }

    std::string name_;
    int fd_;
    Dump& dump_;
    std::thread reader_;
};

int usage() {
    std::fputs("usage: agentx-bridge [--dump FILE] unix:PATH | tcp:127.0.0.1:PORT\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dumpPath, target;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump" && i + 1 < argc) dumpPath = argv[++i];
        else if (target.empty() && arg.rfind("--", 0) != 0) target = arg;
        else return usage();
    }
    Endpoint endpoint;
    if (target.empty() || !parseEndpoint(target, endpoint)) return usage();
    Dump dump;
    if (!dumpPath.empty() && !dump.open(dumpPath)) {
        std::fprintf(stderr, "agentx-bridge: cannot write %s\n", dumpPath.c_str());
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    try {
        tvr_LocalMailbox master(AGENTX_MASTER, kMasterMessageSize, kMasterMessages);
        if (master.create() != tvr_IPC::SUCCESS) {
            std::fputs("agentx-bridge: AGENTX_MASTER is owned by another process\n", stderr);
            return 1;
        }
        std::printf("agentx-bridge: serving AGENTX_MASTER for %s\n", target.c_str());
        std::fflush(stdout);
        std::map<std::string, std::unique_ptr<Connection>> sessions;
        std::vector<std::uint8_t> record(kMasterMessageSize);
        while (!stopping) {
            int length = 0;
            if (master.read(record.data(), static_cast<int>(record.size()), &length, 100) != tvr_IPC::SUCCESS) continue;
            const std::size_t n = static_cast<std::size_t>(length);
            const std::string name(reinterpret_cast<const char*>(record.data()),
                                   strnlen(reinterpret_cast<const char*>(record.data()), std::min(n, kNameSize)));
            if (name.empty()) continue;
            auto& connection = sessions[name];
            if (n <= kNameSize || !connection) {
                connection.reset();
                const int fd = connectTo(endpoint);
                if (fd < 0) {
                    std::fprintf(stderr, "agentx-bridge: %s: cannot connect to %s\n", name.c_str(), target.c_str());
                    continue;
                }
                connection = std::make_unique<Connection>(name, fd, dump);
            }
            if (n > kNameSize && !connection->forward(record.data() + kNameSize, n - kNameSize)) {
                std::fprintf(stderr, "agentx-bridge: %s: connection lost\n", name.c_str());
                connection.reset();
            }
        }
        sessions.clear();
        master.close();
    } catch (const tvr::plat::StructuredException& e) {
        std::fprintf(stderr, "agentx-bridge: mailbox failure 0x%08X\n", e.code());
        return 1;
    }
    return 0;
}
