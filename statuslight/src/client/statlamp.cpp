// The client library: one connection per process, one request at a time.
#include "StatLamp.h"
#include "StatLampProtocol.h"
#include "StatLampStore.h"
#include "debug_log.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tvr::statuslight {
namespace {

// A refused connection is retried for about 20 s in all: 10 attempts, each followed by a pause of
// 2000 ms, the last one included.
constexpr int kConnectAttempts = 10;
constexpr DWORD kConnectPauseMs = 2000;
constexpr int kAnswerTimeoutMs = 120000;

// setCall returns these codes through the same DWORD as the number the manager answers; getCall
// turns each of them but kDone into a null pointer.
constexpr DWORD kDone = 0;
constexpr DWORD kOtherCommand = 1;
constexpr DWORD kNoMemory = 2;
constexpr DWORD kSocketFailure = 3;
constexpr DWORD kTimeout = 4;

// Stays open between requests; -1 means there is no connection, and the next request then connects
// again.
int g_socket = -1;

void closeConnection() {
    if (g_socket >= 0) ::close(g_socket);
    g_socket = -1;
}

bool connectToManager() {
    if (g_socket >= 0) return true;
    const std::uint16_t port = statLampPort();
    int error = 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Each attempt gets its own socket, because POSIX leaves a socket's state unspecified once
        // connect has failed on it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            statLampLog("StatLamp: Socket creation error, rc = %d\r\n", errno);
            return false;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            g_socket = fd;
            return true;
        }
        // Saved at once, since close and Sleep may overwrite errno; the value logged after the
        // loop is that of the last attempt.
        error = errno;
        ::close(fd);
        Sleep(kConnectPauseMs);
    }
    statLampLog("StatLamp: Socket connect error, rc = %d\r\n", error);
    return false;
}

// Sends one request and reads its answer frame; a DWORD code on failure.
DWORD exchange(StatLampCommand command, const char16_t* xml, StatLampRequest& answer) {
    if (!connectToManager()) return kSocketFailure;
    std::u16string body;
    // A null xml sends a frame with an empty body, as the get commands do. Empty but non-null text
    // still sends the declaration.
    if (xml != nullptr) {
        body = kXmlDeclaration;
        body += xml;
    }
    const auto frame = encodeFrame(static_cast<std::uint16_t>(command), utf16Bytes(body));
    std::size_t sent = 0;
    // send may take only part of the frame, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL makes a closed peer an error code here instead of a SIGPIPE that could end the
    // host process.
    while (sent < frame.size()) {
        const ssize_t n = ::send(g_socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            statLampLog("StatLamp: Error sending data to the server, rc = %d\r\n", errno);
            // After a failed send the manager may hold part of a frame; a later request on the
            // same stream would be read as the rest of it.
            closeConnection();
            return kSocketFailure;
        }
        sent += static_cast<std::size_t>(n);
    }
    FrameReader reader(FrameReader::Side::Answers);
    // One deadline covers the whole answer, so data arriving in small pieces does not extend it.
    // The steady clock keeps it independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    while (true) {
        // The reader is asked before each wait, so a frame completed by the last feed is returned
        // without another poll. The break under More leaves only the switch and goes on to the
        // wait.
        switch (reader.next(answer)) {
        case FrameReader::Result::Frame: return kDone;
        case FrameReader::Result::Closed:
        case FrameReader::Result::Invalid:
            closeConnection();
            return kSocketFailure;
        case FrameReader::Result::More: break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // The connection must go too: an answer arriving late would otherwise be taken as the
            // answer to the next request.
            closeConnection();
            return kTimeout;
        }
        pollfd p{g_socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            statLampLog("StatLamp: Socket select error while waiting for response, rc = %d\r\n", errno);
            closeConnection();
            return kSocketFailure;
        }
        // The time ran out without data; the check of the time left, at the top of the next pass,
        // turns this into kTimeout.
        if (ready == 0) continue;
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(g_socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            statLampLog("Socket closed by the remote server.\r\n");
            closeConnection();
            return kSocketFailure;
        }
        if (n < 0) {
            statLampLog("StatLamp: Socket recv error while waiting for response, rc = %d\r\n", errno);
            closeConnection();
            return kSocketFailure;
        }
        reader.feed({buffer, static_cast<std::size_t>(n)});
    }
}

// Sends a command that is answered by a number in ASCII digits. Reading stops at the first byte
// that is not a digit: the body "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
DWORD setCall(StatLampCommand command, const char16_t* xml) {
    try {
        StatLampRequest answer;
        const DWORD r = exchange(command, xml == nullptr ? u"" : xml, answer);
        if (r != kDone) return r;
        // The manager repeats the command number in its answer, so a different number means that
        // the frame does not belong to this request.
        if (answer.command != static_cast<std::uint16_t>(command)) return kOtherCommand;
        DWORD value = 0;
        for (std::uint8_t c : answer.body) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
        }
        return value;
    } catch (const std::bad_alloc&) {
        // Building the frame or the answer can run out of memory; the exception becomes a code
        // here and does not leave the exported function.
        return kNoMemory;
    }
}

// Uses malloc because freeSLString releases the text with free. The extra unit holds the
// terminator, which a string_view does not supply: 3 characters take 8 bytes.
char16_t* newText(std::u16string_view text) {
    auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = u'\0';
    return out;
}

char16_t* getCall(StatLampCommand command) {
    try {
        StatLampRequest answer;
        if (exchange(command, nullptr, answer) != kDone) return nullptr;
        if (answer.command != static_cast<std::uint16_t>(command)) return nullptr;
        // The answer's declaration is left out of the text returned.
        constexpr std::size_t kDeclarationBytes = 78;
        // 78 bytes are 39 UTF-16 units. The manager answers with an empty body when it cannot read
        // a list, and that ends here as null.
        if (answer.body.size() <= kDeclarationBytes) return nullptr;
        auto text = utf16Text({answer.body.data() + kDeclarationBytes, answer.body.size() - kDeclarationBytes});
        return text ? newText(*text) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace
}  // namespace tvr::statuslight

using tvr::statuslight::StatLampCommand;

TVR_EXPORT DWORD addRule(const char16_t* xml) { return tvr::statuslight::setCall(StatLampCommand::addRule, xml); }
TVR_EXPORT DWORD removeRule(const char16_t* xml) { return tvr::statuslight::setCall(StatLampCommand::removeRule, xml); }
TVR_EXPORT DWORD setOrderedRuleList(const char16_t* xml) {
    return tvr::statuslight::setCall(StatLampCommand::setOrderedRuleList, xml);
}
TVR_EXPORT DWORD setStateList(const char16_t* xml) { return tvr::statuslight::setCall(StatLampCommand::setStateList, xml); }
TVR_EXPORT DWORD setRuleValue(const char16_t* xml) { return tvr::statuslight::setCall(StatLampCommand::setRuleValue, xml); }
TVR_EXPORT char16_t* getOrderedRuleList() { return tvr::statuslight::getCall(StatLampCommand::getOrderedRuleList); }
TVR_EXPORT char16_t* getAllAvailableRules() { return tvr::statuslight::getCall(StatLampCommand::getAllAvailableRules); }
TVR_EXPORT char16_t* getStateList() { return tvr::statuslight::getCall(StatLampCommand::getStateList); }
// Releases the text returned by the get functions and getLibraryInfo; returns 1 for null and 0
// once the text is freed.
TVR_EXPORT DWORD freeSLString(char16_t* text) {
    if (text == nullptr) return 1;
    std::free(text);
    return 0;
}
// Needs no connection to the manager. The constant is still copied to the heap, so that the caller
// can free it like the other texts.
TVR_EXPORT char16_t* getLibraryInfo() { return tvr::statuslight::newText(u"<LibraryInfo APIVersion=\"1.1\" />"); }
