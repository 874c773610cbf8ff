// CmdDgramServer: remote hosts query and change the scanner configuration
// with short text datagrams (CmdDgramProtocol.h) on the UDP port of the
// settings (default 6000), on every local address. Ends on SIGTERM or
// SIGINT; a start failure ends it with the failing call's code.
//
// The receiving thread answers at once whatever needs no reader-command
// object (unknown requests, commands of unlisted senders). Queries and
// commands go one at a time to a worker thread, since the settings router
// behind the object serves one request at a time; a request the worker has
// not answered within the router's first wait for its agent is answered
// "NZ" by the receiving side (a request still queued then is dropped), so
// that a stopped agent never holds a sender for the router's retries.
#include "CmdDgramProtocol.h"
#include "TVRComServer.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked receive returns EINTR
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

struct Request {
    std::uint64_t id = 0;
    sockaddr_in sender{};
    std::vector<unsigned char> bytes;
    cmddgram::RequestKind kind = cmddgram::RequestKind::Other;
    DWORD arrived = 0;  // tick
};

std::uint32_t hostAddress(const sockaddr_in& a) { return ntohl(a.sin_addr.s_addr); }

// Records each sender at most once a minute for each kind of record, so that a flood of
// refused datagrams cannot fill the event log.
class RefusalLog {
public:
    void note(const sockaddr_in& sender, DWORD code) {
        std::lock_guard<std::mutex> lock(mutex_);
        const DWORD now = GetTickCount();
        const std::uint32_t address = hostAddress(sender);
        auto it = last_.find({address, code});
        if (it != last_.end() && now - it->second < 60000) return;
        if (last_.size() >= 256) last_.clear();
        last_[{address, code}] = now;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        if (code == cmddgram::kEventRefusedSender)
            TVRLogString(code, "CmdDgramServer: command from %s:%u refused: sender not in AllowedSenders\n", text,
                         static_cast<unsigned>(ntohs(sender.sin_port)));
        else
            TVRLogString(code, "CmdDgramServer: request from %s:%u answered NZ: no answer of the settings router in %u ms\n",
                         text, static_cast<unsigned>(ntohs(sender.sin_port)), static_cast<unsigned>(cmddgram::kRouterAnswerMs));
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::uint32_t, DWORD>, DWORD> last_;
};

class Server {
public:
    Server(int socket, IReaderCommand* interpreter, cmddgram::SenderList senders)
        : socket_(socket), interpreter_(interpreter), senders_(std::move(senders)) {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~Server() {
        CloseHandle(wake_);
        CloseHandle(changed_);
    }

    bool ready() const { return wake_ != nullptr && changed_ != nullptr; }

    // The receiving loop, until a stop signal.
    void run() {
        // The stop signals reach this thread alone, so that its receive
        // wakes for them.
        sigset_t stops, before;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stops, &before);
        HANDLE worker = CreateThread(nullptr, 0, &Server::workerMain, this, 0, nullptr);
        HANDLE timer = CreateThread(nullptr, 0, &Server::timerMain, this, 0, nullptr);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        // One byte more than a request may have, so that a longer datagram
        // is seen (MSG_TRUNC gives its real length) and cut to the limit.
        unsigned char buffer[cmddgram::kMaxRequest + 1];
        while (g_stop == 0) {
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            Request r;
            socklen_t senderLength = sizeof(r.sender);
            const ssize_t got = ::recvfrom(socket_, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&r.sender), &senderLength);
            if (got <= 0) continue;  // an error or an empty datagram: no reply
            const std::size_t length = static_cast<std::size_t>(got) > cmddgram::kMaxRequest
                                           ? cmddgram::kMaxRequest
                                           : static_cast<std::size_t>(got);
            r.bytes.assign(buffer, buffer + length);
            r.kind = cmddgram::classify(buffer, length);
            const bool listed = senders_.contains(hostAddress(r.sender));
            if (r.kind == cmddgram::RequestKind::Other || (r.kind == cmddgram::RequestKind::Command && !listed)) {
                if (r.kind == cmddgram::RequestKind::Command) refusals_.note(r.sender, cmddgram::kEventRefusedSender);
                send(r.sender, cmddgram::reply(interpreter_, r.bytes.data(), r.bytes.size(), listed));
                continue;
            }
            r.arrived = GetTickCount();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                r.id = ++nextId_;
                queue_.push_back(std::move(r));
            }
            SetEvent(wake_);
            SetEvent(changed_);
        }
        stopping_ = true;
        SetEvent(wake_);
        SetEvent(changed_);
        WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        // A worker still inside the router is not waited for: the caller
        // ends the process without releasing what the worker uses.
        if (busy() || WaitForSingleObject(worker, INFINITE) != WAIT_OBJECT_0) workerLeft_ = true;
        CloseHandle(worker);
    }

    // Whether the worker was still inside the interpreter at the stop.
    bool workerLeft() const { return workerLeft_; }

private:
    static DWORD workerMain(void* self) {
        static_cast<Server*>(self)->work();
        return 0;
    }
    static DWORD timerMain(void* self) {
        static_cast<Server*>(self)->watch();
        return 0;
    }

    void send(const sockaddr_in& to, const std::string& answer) {
        if (answer.empty()) return;
        ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    // Takes the queued requests one by one to the interpreter.
    void work() {
        while (!stopping_) {
            Request r;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) break;
                if (!queue_.empty()) {
                    r = std::move(queue_.front());
                    queue_.pop_front();
                    running_ = r.id;
                    runningRequest_ = r;
                }
            }
            if (r.id == 0) {
                WaitForSingleObject(wake_, INFINITE);
                continue;
            }
            SetEvent(changed_);  // the timer now watches this one
            const bool listed = senders_.contains(hostAddress(r.sender));
            const std::string answer = cmddgram::reply(interpreter_, r.bytes.data(), r.bytes.size(), listed);
            bool late = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                late = answeredLate_ == r.id;
                running_ = 0;
            }
            if (!late) send(r.sender, answer);
            SetEvent(changed_);
        }
    }

    bool busy() {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ != 0;
    }

    // Answers "NZ" to every request older than the router's first wait:
    // the one the worker is in, and any still queued behind it.
    void watch() {
        while (!stopping_) {
            DWORD wait = INFINITE;
            std::vector<Request> late;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const DWORD now = GetTickCount();
                auto due = [&](DWORD arrived) { return now - arrived >= cmddgram::kRouterAnswerMs; };
                auto left = [&](DWORD arrived) { return cmddgram::kRouterAnswerMs - (now - arrived); };
                if (running_ != 0 && answeredLate_ != running_) {
                    if (due(runningRequest_.arrived)) {
                        answeredLate_ = running_;
                        late.push_back(runningRequest_);
                    } else {
                        wait = left(runningRequest_.arrived);
                    }
                }
                for (auto it = queue_.begin(); it != queue_.end();) {
                    if (due(it->arrived)) {
                        late.push_back(std::move(*it));
                        it = queue_.erase(it);
                    } else {
                        if (wait == INFINITE || left(it->arrived) < wait) wait = left(it->arrived);
                        ++it;
                    }
                }
            }
            for (const Request& r : late) {
                refusals_.note(r.sender, cmddgram::kEventRouterLate);
                send(r.sender, cmddgram::lateReply(r.kind));
            }
            if (!late.empty()) continue;
            WaitForSingleObject(changed_, wait);
        }
    }

    int socket_;
    IReaderCommand* interpreter_;
    cmddgram::SenderList senders_;
    HANDLE wake_ = nullptr;  // a request was queued, or the worker is free
    HANDLE changed_ = nullptr;  // a request was queued, taken or finished
    std::mutex mutex_;
    std::deque<Request> queue_;
    std::uint64_t nextId_ = 0;
    std::uint64_t running_ = 0;   // the request the worker is in, 0 for none
    Request runningRequest_;
    std::uint64_t answeredLate_ = 0;
    std::atomic<bool> stopping_{false};
    bool workerLeft_ = false;
    RefusalLog refusals_;
};

}  // namespace

int main() {
    catchStopSignals();
    const unsigned short port = cmddgram::configuredPort();
    cmddgram::SenderList senders = cmddgram::configuredSenders();
    for (std::size_t i = 0; i < senders.refused.size(); ++i) {
        std::fprintf(stderr, "CmdDgramServer: AllowedSenders entry \"%s\" is no IPv4 address or network\n",
                     senders.refused[i].c_str());
        TVRLogString(cmddgram::kEventBadSenderEntry, "CmdDgramServer: AllowedSenders entry \"%s\" ignored\n",
                     senders.refused[i].c_str());
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::fprintf(stderr, "CmdDgramServer: socket: %s\n", std::strerror(errno));
        return errno;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        const int error = errno;
        std::fprintf(stderr, "CmdDgramServer: bind to UDP port %u: %s\n", port, std::strerror(error));
        ::close(s);
        return error;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IReaderCommand* interpreter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                                  reinterpret_cast<void**>(&interpreter));
    if (SUCCEEDED(hr)) hr = interpreter->Initialize(cmddgram::kOrigin, 0, 0);
    if (FAILED(hr)) {
        std::fprintf(stderr, "CmdDgramServer: reader-command object: 0x%08X\n", static_cast<unsigned>(hr));
        if (interpreter != nullptr) interpreter->Release();
        CoUninitialize();
        ::close(s);
        return 1;
    }
    {
        Server server(s, interpreter, std::move(senders));
        if (!server.ready()) {
            std::fprintf(stderr, "CmdDgramServer: events: %u\n", static_cast<unsigned>(GetLastError()));
            interpreter->Release();
            CoUninitialize();
            ::close(s);
            return 1;
        }
        std::printf("CmdDgramServer: listening on UDP port %u\n", port);
        std::fflush(stdout);
        server.run();
        if (server.workerLeft()) {
            std::fflush(stdout);
            ::_exit(0);
        }
    }
    interpreter->Release();
    CoUninitialize();
    ::close(s);
    return 0;
}
