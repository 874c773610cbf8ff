// agentx-bridge: carries our sub-agent sessions to an AgentX master that
// listens on a socket (net-snmp's snmpd in the tests), or, with --listen,
// sub-agents that connect to a socket to our master agent. A development
// and test tool, not part of the device.
//
//   agentx-bridge [--dump FILE] unix:PATH | tcp:127.0.0.1:PORT
//   agentx-bridge --listen [--dump FILE] unix:PATH | tcp:127.0.0.1:PORT
//
// With --listen it listens on the socket; each connection becomes a
// sub-agent named "axbridge-N" (N counts the connections from 1): its own
// mailbox of that name, a hello to AGENTX_MASTER, then every PDU read from
// the connection goes to AGENTX_MASTER behind the name and every record of
// the mailbox back to the connection. "O" in the dump marks PDUs to the
// master, "I" those from it, as in the other direction.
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
#include "usage.h"

#include <arpa/inet.h>
#include <poll.h>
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

// Covers a whole mailbox record, name bytes included, so a PDU going to the master can have at
// most 2048 - 20 = 2028 bytes; carryUp() drops a larger one.
constexpr int kMasterMessageSize = 2048;
constexpr int kMasterMessages = 5;
// The name field has a fixed width and is padded with zeros. A name that fills it has no
// terminator, so code reading the field must bound the length itself.
constexpr std::size_t kNameSize = 20;
// The longest payload taken from the master; a longer one ends the connection.
constexpr std::uint32_t kMaxPayload = 65536;

// The handler does nothing but set this flag, since output, locks and allocation are not allowed
// in a signal handler. The serving loops test it between waits of at most 100 ms, so they end
// without having to be woken.
std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

// Holds either a path or a port, and unixSocket tells which. The TCP address is not kept because
// connectTo() and listenOn() both use the loopback address.
struct Endpoint {
    bool unixSocket = false;
    std::string path;
    std::uint16_t port = 0;
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
    if (text.rfind("unix:", 0) == 0 && text.size() > 5) {
        out.unixSocket = true;
        out.path = text.substr(5);
        // The path must be shorter than sun_path so that a zero byte remains behind it:
        // connectTo() and listenOn() copy it without its terminator into a zeroed address.
        return out.path.size() < sizeof(sockaddr_un::sun_path);
    }
    const std::string prefix = "tcp:127.0.0.1:";
    if (text.rfind(prefix, 0) != 0) return false;
    const std::string digits = text.substr(prefix.size());
    // Allowing only digits, and at most five, keeps std::stoul from throwing. "70000" converts and
    // is then refused by the range check below, while "123456" or "-1" does not get that far.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535) return false;
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 with the socket already closed
// here.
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

// Loops because a stream socket may deliver a PDU in pieces. False means the peer closed or the
// read failed; bytes taken so far are then lost, so callers give up the connection. With n == 0 it
// succeeds without touching the socket, which lets a PDU with an empty payload through.
bool readFully(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// A false result may leave part of a PDU on the wire, after which the peer can no longer find the
// next header.
bool writeFully(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it SIGPIPE
        // would end the process and the other sessions with it.
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// One object is shared by the threads of the connections. open() has to come before any of them
// starts, because write() tests file_ outside the lock.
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
        // Held for the whole PDU, so that the lines of two sessions cannot mix.
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%c\n", direction);
        for (std::size_t i = 0; i < n; i += 16) {
            std::fprintf(file_, "%06zx", i);
            for (std::size_t j = i; j < n && j < i + 16; ++j) std::fprintf(file_, " %02x", p[j]);
            std::fputc('\n', file_);
        }
        std::fprintf(file_, "# %s %zu bytes\n", name.c_str(), n);
        // Flushed after each PDU so that the file can be read while the bridge is still running,
        // as the snmpd test does.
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
    // Takes over fd, which the destructor closes. The thread starts in the body, after the members
    // are set, because carryBack() uses them at once. The Dump is only referenced and must outlive
    // this object.
    Connection(std::string name, int fd, Dump& dump) : name_(std::move(name)), fd_(fd), dump_(dump) {
        reader_ = std::thread([this] { carryBack(); });
    }
    ~Connection() {
        // The shutdown wakes a reader blocked in recv(), which then returns. Closing must wait for
        // the join: a descriptor closed earlier could be reused by a new connection while the
        // reader still reads from that number. The join can take about 2 s if the reader is
        // retrying a full mailbox.
        shutdown(fd_, SHUT_RDWR);
        reader_.join();
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool forward(const std::uint8_t* pdu, std::size_t n) {
        // Written before the send, so the dump shows a request ahead of its answer. It also holds
        // a PDU whose send then fails.
        dump_.write('O', name_, pdu, n);
        return writeFully(fd_, pdu, n);
    }

private:
    // Runs on reader_ until the socket ends or a header cannot be used. The header is read first
    // because its payload length tells how many bytes follow. Mailbox trouble costs only the PDU
    // at hand; the connection stays up.
    void carryBack() {
        tvr_LocalMailbox box(name_.c_str());
        bool opened = false;
        for (;;) {
            std::vector<std::uint8_t> pdu(tvr::agentx::kHeaderSize);
            if (!readFully(fd_, pdu.data(), pdu.size())) return;
            tvr::agentx::Header header;
            // Checked before the resize, since the length comes from the peer and would otherwise
            // decide how much memory is allocated. A payload of 65536 bytes still passes, 65537
            // does not.
            if (tvr::agentx::decodeHeader(pdu, header) != tvr::agentx::Status::Ok || header.payloadLength > kMaxPayload) {
                std::fprintf(stderr, "agentx-bridge: %s: unreadable header from the master, connection ended\n", name_.c_str());
                return;
            }
            pdu.resize(pdu.size() + header.payloadLength);
            if (!readFully(fd_, pdu.data() + tvr::agentx::kHeaderSize, header.payloadLength)) return;
            dump_.write('I', name_, pdu.data(), pdu.size());
            // An exception leaving a thread function would terminate the process, so it is caught
            // inside the loop and the next PDU is tried.
            try {
                // The mailbox is opened at the first PDU and then kept. After a failed open, the
                // next PDU tries again.
                if (!opened) opened = box.open() == tvr_IPC::SUCCESS;
                if (!opened) {
                    std::fprintf(stderr, "agentx-bridge: %s: no mailbox, PDU dropped\n", name_.c_str());
                    continue;
                }
                // The session's mailbox holds one record at a time.
                tvr_IPC::Status status = tvr_IPC::FULL;
                // Up to 1000 tries with 2 ms between them give the session about 2 s to empty its
                // mailbox; then the PDU is given up. Other results leave the loop at once.
                for (int i = 0; i < 1000 && status == tvr_IPC::FULL; ++i) {
                    status = box.write(pdu.data(), static_cast<int>(pdu.size()));
                    if (status == tvr_IPC::FULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                // Forgetting the closed mailbox makes the next PDU open it anew, which finds a
                // session that has created it again under the same name. The current PDU is not
                // repeated.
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

// One socket sub-agent behind our master: a mailbox of its own, a hello,
// and a thread each way.
class Accepted {
public:
    // The order matters: the own mailbox exists before the hello, so the master has somewhere to
    // answer, and the hello goes out before carryUp() can send a PDU. An early return sets ended_
    // and leaves both threads unstarted; serveListening() then removes the object, whose
    // destructor closes fd.
    Accepted(std::string name, int fd, Dump& dump) : name_(std::move(name)), fd_(fd), dump_(dump) {
        own_ = std::make_unique<tvr_LocalMailbox>(name_.c_str(), kMasterMessageSize, 8);
        if (own_->create() != tvr_IPC::SUCCESS) {
            std::fprintf(stderr, "agentx-bridge: %s: mailbox exists\n", name_.c_str());
            ended_ = true;
            return;
        }
        master_ = std::make_unique<tvr_LocalMailbox>(AGENTX_MASTER);
        if (master_->open() != tvr_IPC::SUCCESS) {
            std::fprintf(stderr, "agentx-bridge: no AGENTX_MASTER\n");
            ended_ = true;
            return;
        }
        // The hello is exactly the name field: "axbridge-1" is 10 characters, followed here by 10
        // zero bytes.
        std::vector<std::uint8_t> hello(kNameSize, 0);
        std::memcpy(hello.data(), name_.data(), std::min(name_.size(), kNameSize));
        toMaster(hello);
        up_ = std::thread([this] { carryUp(); });
        down_ = std::thread([this] { carryDown(); });
    }
    ~Accepted() {
        // done_ stops the retries in toMaster() and the loop of carryDown(), the shutdown wakes
        // carryUp() from recv(). Only after both joins are the descriptor and the mailboxes
        // closed, as the threads use them until then.
        done_ = true;
        shutdown(fd_, SHUT_RDWR);
        if (up_.joinable()) up_.join();
        if (down_.joinable()) down_.join();
        close(fd_);
        // A destructor must not let an exception out, or the process terminates.
        try {
            if (master_) master_->close();
            if (own_) own_->close();
        } catch (const tvr::plat::StructuredException&) {
        }
    }
    Accepted(const Accepted&) = delete;
    Accepted& operator=(const Accepted&) = delete;
    bool ended() const { return ended_; }

private:
    // Retries a full mailbox for about 2 s (1000 times 2 ms), but gives up early once done_ is set
    // so that the destructor is not held up.
    bool toMaster(const std::vector<std::uint8_t>& record) {
        std::lock_guard lock(write_);
        tvr_IPC::Status status = tvr_IPC::FULL;
        for (int i = 0; i < 1000 && status == tvr_IPC::FULL && !done_; ++i) {
            status = master_->write(record.data(), static_cast<int>(record.size()));
            if (status == tvr_IPC::FULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status == tvr_IPC::SUCCESS;
    }
    // Sub-agent to master: each PDU behind the name.
    void carryUp() {
        for (;;) {
            // The name is put in front once and the PDU is read in behind it, so the record can be
            // sent in one write without copying the payload.
            std::vector<std::uint8_t> record(kNameSize + tvr::agentx::kHeaderSize, 0);
            std::memcpy(record.data(), name_.data(), std::min(name_.size(), kNameSize));
            if (!readFully(fd_, record.data() + kNameSize, tvr::agentx::kHeaderSize)) break;
            tvr::agentx::Header header;
            const std::span<const std::uint8_t> head(record.data() + kNameSize, tvr::agentx::kHeaderSize);
            if (tvr::agentx::decodeHeader(head, header) != tvr::agentx::Status::Ok || header.payloadLength > kMaxPayload) {
                std::fprintf(stderr, "agentx-bridge: %s: unreadable header, connection ended\n", name_.c_str());
                break;
            }
            record.resize(record.size() + header.payloadLength);
            if (!readFully(fd_, record.data() + kNameSize + tvr::agentx::kHeaderSize, header.payloadLength)) break;
            dump_.write('I', name_, record.data() + kNameSize, record.size() - kNameSize);
            // Tested only after the payload has been read: dropping the PDU then leaves the stream
            // at the next header. It is in the dump although the master does not get it.
            if (record.size() > static_cast<std::size_t>(kMasterMessageSize)) {
                std::fprintf(stderr, "agentx-bridge: %s: PDU of %zu bytes dropped\n", name_.c_str(), record.size() - kNameSize);
                continue;
            }
            try {
                if (!toMaster(record)) std::fprintf(stderr, "agentx-bridge: %s: PDU not delivered\n", name_.c_str());
            } catch (const tvr::plat::StructuredException& e) {
                std::fprintf(stderr, "agentx-bridge: %s: master write raised 0x%08X\n", name_.c_str(), e.code());
            }
        }
        // Tells carryDown() to stop and serveListening() that this object can be removed.
        ended_ = true;
    }
    // Master to sub-agent: each record of the own mailbox is one PDU.
    void carryDown() {
        std::vector<std::uint8_t> record(kMasterMessageSize);
        while (!done_ && !ended_) {
            int length = 0;
            try {
                // The 100 ms limit lets the loop notice done_ and ended_ when the master sends
                // nothing. Records in this direction carry no name, so they go out as they are.
                if (own_->read(record.data(), static_cast<int>(record.size()), &length, 100) != tvr_IPC::SUCCESS) continue;
            } catch (const tvr::plat::StructuredException& e) {
                std::fprintf(stderr, "agentx-bridge: %s: mailbox read raised 0x%08X\n", name_.c_str(), e.code());
                return;
            }
            dump_.write('O', name_, record.data(), static_cast<std::size_t>(length));
            if (!writeFully(fd_, record.data(), static_cast<std::size_t>(length))) return;
        }
    }

    std::string name_;
    int fd_;
    Dump& dump_;
    std::unique_ptr<tvr_LocalMailbox> own_;
    std::unique_ptr<tvr_LocalMailbox> master_;
    std::mutex write_;
    // done_ is set by the destructor to stop the threads; ended_ is set by the constructor or
    // carryUp() to report that the connection is finished.
    std::atomic<bool> done_{false};
    std::atomic<bool> ended_{false};
    std::thread up_;
    std::thread down_;
};

// Returns a listening descriptor or -1. A socket file left at the path is removed first, because
// bind() fails on an existing one.
int listenOn(const Endpoint& e) {
    if (e.unixSocket) {
        ::unlink(e.path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, e.path.c_str(), e.path.size());
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a restarted bridge bind the port while connections of the previous run are still in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int serveListening(const Endpoint& endpoint, const std::string& target, Dump& dump) {
    const int server = listenOn(endpoint);
    if (server < 0) {
        std::fprintf(stderr, "agentx-bridge: cannot listen on %s\n", target.c_str());
        return 1;
    }
    std::printf("agentx-bridge: listening on %s for AGENTX_MASTER\n", target.c_str());
    std::fflush(stdout);
    std::vector<std::unique_ptr<Accepted>> clients;
    unsigned count = 0;
    while (!stopping) {
        pollfd p{server, POLLIN, 0};
        // A timeout or an interrupted wait leads back to the test of stopping.
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        try {
            // The counter advances even if the constructor throws, so a name is not used twice in
            // one run.
            clients.push_back(std::make_unique<Accepted>("axbridge-" + std::to_string(++count), fd, dump));
        } catch (const tvr::plat::StructuredException& e) {
            std::fprintf(stderr, "agentx-bridge: connection refused, mailbox failure 0x%08X\n", e.code());
            // When the constructor throws, ~Accepted() does not run, so the descriptor has to be
            // closed here.
            close(fd);
        }
        // Also removes the connection just accepted if its constructor gave up. Destroying an
        // entry joins its threads.
        std::erase_if(clients, [](const auto& c) { return c->ended(); });
    }
    clients.clear();
    close(server);
    if (endpoint.unixSocket) ::unlink(endpoint.path.c_str());
    return 0;
}

constexpr const char* kUsageText =
    "usage: agentx-bridge [--listen] [--dump FILE] unix:PATH | tcp:127.0.0.1:PORT\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dumpPath, target;
    bool listening = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tvr::tools::isHelpOption(arg)) return tvr::tools::printHelp(kUsageText);
        // Takes the following argument as the file name. A "--dump" in last place has none: it
        // fails this test, is passed over by the option branches, is not accepted as a target and
        // ends in usage(). So does a second target.
        if (arg == "--dump" && i + 1 < argc) dumpPath = argv[++i];
        else if (arg == "--listen") listening = true;
        else if (arg != "--dump" && arg.rfind("-", 0) == 0) return tvr::tools::unknownOption(kUsageText, arg);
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
    // This mode has to branch off before the mailbox below is created, since here AGENTX_MASTER
    // belongs to the real master and is only opened.
    if (listening) return serveListening(endpoint, target, dump);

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
            // The length is bounded by both the record and the name field, so a record of 5 bytes
            // or a name of 20 characters without a terminator is read correctly. An empty record
            // gives an empty name and is skipped.
            const std::string name(reinterpret_cast<const char*>(record.data()),
                                   strnlen(reinterpret_cast<const char*>(record.data()), std::min(n, kNameSize)));
            if (name.empty()) continue;
            // Adds an empty entry for a new name. It stays empty if connecting fails, so the next
            // record of that name tries again.
            auto& connection = sessions[name];
            // A record of 20 bytes is a hello and reconnects even if a connection exists. A record
            // of 60 bytes for a known name skips this and has its 40 PDU bytes forwarded. The old
            // connection is reset first, so its reader has ended before a new one serves the same
            // mailbox.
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
                // The entry is emptied, so the next record of this name connects again.
                connection.reset();
            }
        }
        // Joins the reader threads while the dump they write to still exists.
        sessions.clear();
        master.close();
    } catch (const tvr::plat::StructuredException& e) {
        std::fprintf(stderr, "agentx-bridge: mailbox failure 0x%08X\n", e.code());
        return 1;
    }
    return 0;
}
