// The request loop and the handling of each command.
#include "request_server.h"

#include "debug_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tvr::statuslight {
namespace {

// Decimal digits in ASCII without a terminator: 12 becomes the two bytes '1' and '2', which
// setCall in the client turns back into a number.
std::vector<std::uint8_t> numberBody(unsigned value) {
    const std::string digits = std::to_string(value);
    return {digits.begin(), digits.end()};
}

}  // namespace

// Each failure after the socket is created also resets listener_, so a false result leaves no
// half-prepared listener behind.
bool RequestServer::open(std::uint16_t port) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) {
        statLampLog("StatLampMgr: Socket creation error, rc = %d\r\n", errno);
        return false;
    }
    // Lets a restarted manager bind the port while connections of the previous one are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only local clients use the status light: loopback only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        statLampLog("StatLampMgr: Socket binding error, rc = %d\r\n", errno);
        listener_.reset();
        return false;
    }
    if (::listen(listener_.get(), 5) != 0) {
        statLampLog("StatLampMgr: Socket listening error, rc = %d\r\n", errno);
        listener_.reset();
        return false;
    }
    return true;
}

// Runs everything on the calling thread. The poll list is rebuilt on each pass with the listener
// at index 0 and client i at index i + 1.
void RequestServer::serve(const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        fds.push_back({listener_.get(), POLLIN, 0});
        for (const auto& c : clients_) fds.push_back({c->fd.get(), POLLIN, 0});
        // Without a timeout, setting stop is not enough to end the loop; some activity on a socket
        // has to follow it.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) statLampLog("StatLampMgr: Socket select error, rc = %d\r\n", errno);
            continue;
        }
        // Clients first, in list order, then the new connection, so that the
        // indexes of fds stay those of clients_.
        std::vector<bool> drop(clients_.size(), false);
        // Clients to be closed are only marked here, since erasing one inside the loop would shift
        // the later ones away from their entries in fds.
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (stop.load()) break;
            drop[i] = !readClient(*clients_[i], stop);
        }
        if (stop.load()) break;
        // Goes from the back so that the remaining marks still fit: with 1 and 3 marked, 3 is
        // erased first and 1 keeps its place.
        for (std::size_t i = clients_.size(); i-- > 0;)
            if (drop[i]) clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        // Takes one connection per pass. Others still in the queue make the next poll return at
        // once.
        if (fds[0].revents & POLLIN) {
            plat::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd && clients_.size() < kMaxClients) {
                // An answer that the client does not read within 2 s is
                // dropped rather than holding the light.
                timeval limit{2, 0};
                ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                auto client = std::make_unique<Client>();
                client->fd = std::move(fd);
                clients_.push_back(std::move(client));
            }
            // Past the limit the connection is closed at once.
        }
    }
    clients_.clear();
}

// Does a single read of at most 4096 bytes per pass, so a client that sends a lot cannot keep the
// others from their turn.
bool RequestServer::readClient(Client& client, const std::atomic<bool>& stop) {
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
        // Nothing to read just now, or a signal came in between; neither is a reason to close the
        // client.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        statLampLog("StatLampMgr: Socket recv error, rc = %d\r\n", errno);
        return errno != ECONNRESET;
    }
    client.reader.feed({buffer, static_cast<std::size_t>(n)});
    StatLampRequest request;
    // One read may hold several requests, or only part of one. Complete frames are answered in
    // order, and the rest stays in the client's reader until the next read. Stop is checked
    // between frames.
    while (!stop.load()) {
        switch (client.reader.next(request)) {
        case FrameReader::Result::More: return true;
        case FrameReader::Result::Closed: return false;
        case FrameReader::Result::Invalid:
            statLampLog("StatLampMgr: Invalid request length, connection closed\r\n");
            return false;
        case FrameReader::Result::Frame:
            // A command without an answer is skipped silently and the connection stays open.
            if (auto answer = handle(request)) send(client.fd.get(), *answer);
            break;
        }
    }
    return true;
}

void RequestServer::send(int fd, const std::vector<std::uint8_t>& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        // The socket is non-blocking for reads; the answer is written with a
        // bounded blocking wait.
        pollfd p{fd, POLLOUT, 0};
        // The 2 s apply to each wait for room in the socket, not to the whole answer; a client
        // that keeps reading slowly can take longer.
        if (::poll(&p, 1, 2000) <= 0) {
            statLampLog("StatLampMgr: Error sending response to the client, rc = %d\r\n", ETIMEDOUT);
            return;
        }
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            // The room reported by poll may be gone again by now, so the loop waits once more.
            if (errno == EINTR || errno == EAGAIN) continue;
            statLampLog("StatLampMgr: Error sending response to the client, rc = %d\r\n", errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::vector<std::uint8_t>> RequestServer::handle(const StatLampRequest& request) {
    // Checked before the cast, so that the switch works on a value in the range of the commands.
    if (request.command > static_cast<std::uint16_t>(StatLampCommand::getStateList)) return std::nullopt;
    const auto command = static_cast<StatLampCommand>(request.command);
    // Both helpers put the request's command number into the answer; the client compares it with
    // the one it sent.
    auto number = [&](SlpStatus s) { return encodeFrame(request.command, numberBody(static_cast<unsigned>(s))); };
    auto xml = [&](const std::u16string& text) { return encodeFrame(request.command, utf16Bytes(text)); };
    const std::optional<std::u16string> text = utf16Text(request.body);

    // Generic because the parsers fill different types. Without a DOM object or readable text the
    // answer is Failure and the parser is not called. The get commands do not use it, so their
    // empty body does no harm.
    auto parse = [&](auto parser, auto& out) {
        if (dom_ == nullptr || !text) return SlpStatus::Failure;
        return parser(*dom_, *text, out);
    };
    switch (command) {
    case StatLampCommand::addRule: {
        SlpRuleRecord rule;
        SlpStatus s = parse(parseRule, rule);
        // The store is reached only after a successful parse and for the one accepted type;
        // otherwise the status found so far is the answer.
        if (s == SlpStatus::Done) s = rule.type != kBooleanType ? SlpStatus::WrongType : AddRule(rule);
        return number(s);
    }
    case StatLampCommand::removeRule: {
        SlpRuleRecord rule;
        SlpStatus s = parse(parseRule, rule);
        if (s == SlpStatus::Done) s = RemoveRule(rule);
        return number(s);
    }
    case StatLampCommand::setOrderedRuleList: {
        std::vector<SlpRuleRecord> rules;
        SlpStatus s = parse(parseRuleList, rules);
        // Writes to the store only. The manager goes on with the table it loaded at start, and
        // getOrderedRuleList answers from that table.
        if (s == SlpStatus::Done) s = StoreOrderedList(rules);
        return number(s);
    }
    case StatLampCommand::setStateList: {
        std::vector<SlpStateRecord> states;
        SlpStatus s = parse(parseStateList, states);
        if (s == SlpStatus::Done) s = StoreStateList(states);
        return number(s);
    }
    case StatLampCommand::setRuleValue: {
        SlpRuleRecord rule;
        SlpStatus s = parse(parseRule, rule);
        // The rules are evaluated before the answer is sent, so this request can take up to the 10
        // s that EvaluateOrderedRules waits for a pending trap, and the other clients wait with
        // it.
        if (s == SlpStatus::Done) s = manager_.setRuleValue(rule);
        return number(s);
    }
    case StatLampCommand::getOrderedRuleList:
        // A table that could not be loaded is reported as an empty list.
        return xml(orderedListXml(manager_.table().value_or(std::vector<SlpRuleRecord>{})));
    case StatLampCommand::getAllAvailableRules: {
        std::vector<SlpRuleRecord> rules;
        const SlpStatus s = ReadAvailableRules(rules);
        // An empty list is still answered with a document; a failed read gives an empty body, for
        // which getCall in the client returns null.
        if (s != SlpStatus::Done && s != SlpStatus::EmptyList) return encodeFrame(request.command, {});
        return xml(availableRulesXml(rules));
    }
    case StatLampCommand::getStateList: {
        std::vector<SlpStateRecord> states;
        const SlpStatus s = ReadStateList(states);
        if (s != SlpStatus::Done && s != SlpStatus::EmptyList) return encodeFrame(request.command, {});
        return xml(stateListXml(states));
    }
    }
    return std::nullopt;
}

}  // namespace tvr::statuslight
