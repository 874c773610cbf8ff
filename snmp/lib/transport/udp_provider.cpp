/*
 * Sends and receives IPv4 datagrams over one UDP socket, which the provider either creates and
 * binds or borrows through wrap(). Construction sets the socket, then openSocket() reads back the
 * address it really has. read() turns a datagram into a packet that carries its sender, and
 * write() sends to the packet's address or else to the stored destination. A closed or moved-from
 * provider has socket_ at -1, and reading or writing then raises the socket exception.
 */
#include "UDPProvider.h"

#include "TVREventLog.h"
#include "tvr_SnmpBER.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/seh.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void socketFailure(const char16_t* debugText, const char* trace) {
    OutputDebugStringW(debugText);
    TVRLogString(SNMPCLIENT_LOG_CODE, "%s", trace);
    RaiseException(SNMPCLIENT_E_SOCKET, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

[[noreturn]] void receiveFailure() {
    socketFailure(u"unable to recvfrom socket\n", "Exception: UDPProvider::read - unable to recvfrom socket\n");
}

sockaddr_in socketAddress(const std::array<BYTE, 4>& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.sin_addr.s_addr, address.data(), 4);
    return a;
}

}  // namespace

UDPProvider::UDPProvider() : UDPProvider(0) {}

UDPProvider::UDPProvider(int port) : receiveBuffer_(std::make_unique<BYTE[]>(DEFAULT_UDP_PACKET_SIZE)) {
    createSocket(port);
    openSocket();
}

// A borrowed socket is not bound here and is left open by close(); only its current address is
// read.
UDPProvider::UDPProvider(Wrapped, int socket)
    : notOwned_(true), socket_(socket), receiveBuffer_(std::make_unique<BYTE[]>(DEFAULT_UDP_PACKET_SIZE)) {
    openSocket();
}

UDPProvider UDPProvider::wrap(int socket) { return UDPProvider(Wrapped{}, socket); }

// Setting the source's socket to -1 keeps its destructor from closing the descriptor that now
// belongs here.
UDPProvider::UDPProvider(UDPProvider&& other) noexcept
    : notOwned_(other.notOwned_),
      socket_(std::exchange(other.socket_, -1)),
      boundAddress_(other.boundAddress_),
      boundPort_(other.boundPort_),
      receiveBuffer_(std::move(other.receiveBuffer_)),
      destAddress_(other.destAddress_),
      destPort_(other.destPort_),
      debug_(other.debug_) {}

UDPProvider& UDPProvider::operator=(UDPProvider&& other) noexcept {
    if (this == &other) return *this;
    // This must come before notOwned_ is overwritten, since close() uses the old flag to decide
    // whether the old socket is ours to close.
    close();
    notOwned_ = other.notOwned_;
    socket_ = std::exchange(other.socket_, -1);
    boundAddress_ = other.boundAddress_;
    boundPort_ = other.boundPort_;
    receiveBuffer_ = std::move(other.receiveBuffer_);
    destAddress_ = other.destAddress_;
    destPort_ = other.destPort_;
    debug_ = other.debug_;
    return *this;
}

UDPProvider::~UDPProvider() { close(); }

void UDPProvider::createSocket(int port) {
    boundAddress_ = {0, 0, 0, 0};  // any local address
    boundPort_ = port;
    // A failure here shows at the first send or receive.
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void UDPProvider::openSocket() {
    if (socket_ < 0) return;
    if (!notOwned_) {
        const sockaddr_in a = socketAddress(boundAddress_, boundPort_);
        // A failed bind is not reported: the address read back shows what
        // the socket got.
        (void)::bind(socket_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    sockaddr_in got{};
    socklen_t size = sizeof got;
    // With port 0 the system picks a free port at bind, and this call is how boundPort_ learns it.
    // getLocalPort() and sendToSelf() depend on that value.
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&got), &size) == 0 && got.sin_family == AF_INET) {
        std::memcpy(boundAddress_.data(), &got.sin_addr.s_addr, 4);
        boundPort_ = ntohs(got.sin_port);
    }
}

int UDPProvider::getLocalPort() const { return socket_ >= 0 ? boundPort_ : 0; }

// Waits for one datagram and returns null if the time runs out. A timeout of zero or less waits
// without limit; it is not a poll that returns at once.
std::unique_ptr<tvr_DgramPkt> UDPProvider::read(int timeoutMs) {
    if (socket_ < 0 || receiveBuffer_ == nullptr) receiveFailure();
    pollfd p{socket_, POLLIN, 0};
    int ready;
    // A signal can interrupt the wait without anything being wrong, so EINTR starts it again
    // instead of raising.
    do {
        ready = ::poll(&p, 1, timeoutMs <= 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return nullptr;
    if (ready < 0) receiveFailure();

    sockaddr_in from{};
    iovec part{receiveBuffer_.get(), DEFAULT_UDP_PACKET_SIZE};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // MSG_TRUNC: the datagram's whole length, so that a longer one is
    // refused instead of being read cut.
    ssize_t got;
    do {
        got = ::recvmsg(socket_, &message, MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    // An empty datagram (got is 0) is refused too, so a returned packet holds at least one octet.
    if (got < 1 || got > DEFAULT_UDP_PACKET_SIZE || (message.msg_flags & MSG_TRUNC) != 0) receiveFailure();

    // The packet gets its own buffer of the exact size, because the next read overwrites
    // receiveBuffer_.
    auto data = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(got));
    std::memcpy(data.get(), receiveBuffer_.get(), static_cast<std::size_t>(got));
    std::array<BYTE, 4> sender;
    std::memcpy(sender.data(), &from.sin_addr.s_addr, 4);
    // The sender's address and port travel with the packet, so passing it to write() sends it back
    // to where it came from.
    return std::make_unique<tvr_DgramPkt>(std::move(data), static_cast<int>(got),
                                          std::make_unique<tvr_InetAddress>(sender, ntohs(from.sin_port)));
}

int UDPProvider::write(const tvr_DgramPkt& datagram) {
    std::array<BYTE, 4> address = destAddress_;
    int port = destPort_;
    // The cast also yields null when the packet has no address, and the destination set by
    // parseAddress() then stays in force.
    if (const auto* inet = dynamic_cast<const tvr_InetAddress*>(datagram.getAddress())) {
        address = inet->bytes();
        port = inet->getPort();
    }
    const sockaddr_in to = socketAddress(address, port);
    const BYTE* data = datagram.getData();
    // A packet without a buffer goes out as an empty datagram.
    const std::size_t length = data != nullptr ? static_cast<std::size_t>(datagram.getLength()) : 0;
    const ssize_t sent = socket_ < 0 ? -1
                                     : ::sendto(socket_, data, length, MSG_NOSIGNAL,
                                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) socketFailure(u"unable to Sendto socket\n", "Exception: UDPProvider::write - unable to Sendto socket\n");
    return static_cast<int>(sent);
}

// Sends to the local host at the port this provider is bound to, so that its own read() can
// receive it. The bytes are taken over and freed once the call ends.
int UDPProvider::sendToSelf(std::unique_ptr<BYTE[]> bytes, int length) {
    auto self = tvr_InetAddress::getLocalHost();
    if (self == nullptr) socketFailure(u"unable to Sendto socket\n", "Exception: UDPProvider::write - unable to Sendto socket\n");
    self->setPort(boundPort_);
    const tvr_DgramPkt datagram(std::move(bytes), length, std::move(self));
    return write(datagram);
}

void UDPProvider::parseAddress(const tvr_InetAddress& address) {
    destAddress_ = address.bytes();
    destPort_ = address.getPort();
}

// Can be called repeatedly, since socket_ is -1 after the first call.
void UDPProvider::close() {
    if (socket_ >= 0 && !notOwned_) ::close(socket_);
    socket_ = -1;
}
