// CmdDgramServer: remote hosts query and change the scanner configuration
// with short text datagrams (CmdDgramProtocol.h) on the UDP port of the
// settings (default 6000), on every local address. Ends on SIGTERM or
// SIGINT; a start failure ends it with the failing call's code.
#include "CmdDgramProtocol.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main() {
    catchStopSignals();
    const unsigned short port = cmddgram::configuredPort();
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
    std::printf("CmdDgramServer: listening on UDP port %u\n", port);
    std::fflush(stdout);
    // One byte more than a request may have, so that a longer datagram is
    // seen (MSG_TRUNC gives its real length) and cut to the limit.
    unsigned char buffer[cmddgram::kMaxRequest + 1];
    while (g_stop == 0) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        const ssize_t got = ::recvfrom(s, buffer, sizeof(buffer), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender),
                                       &senderLength);
        if (got <= 0) continue;  // an error or an empty datagram: no reply
        const std::size_t length = static_cast<std::size_t>(got) > cmddgram::kMaxRequest
                                       ? cmddgram::kMaxRequest
                                       : static_cast<std::size_t>(got);
        const std::string answer = cmddgram::reply(interpreter, buffer, length);
        if (answer.empty()) continue;
        ::sendto(s, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), senderLength);
    }
    interpreter->Release();
    CoUninitialize();
    ::close(s);
    return 0;
}
