// The datagram transport of the manager library (SnmpClient): a datagram
// that owns its bytes and its peer address, and a UDP socket with a
// receive time-out. Failures log a trace line under SNMPCLIENT_LOG_CODE and
// raise SNMPCLIENT_E_SOCKET.
#pragma once

#include "tvr_HostAddress.h"

#include "tvr/platform/types.h"

#include <memory>

class TVR_SNMPCLIENT_API tvr_DgramPkt {
public:
    tvr_DgramPkt();
    // Adopts the block.
    tvr_DgramPkt(std::unique_ptr<BYTE[]> data, int length);
    tvr_DgramPkt(std::unique_ptr<BYTE[]> data, int length, std::unique_ptr<tvr_HostAddress> address);
    // Independent copies: the bytes and a clone of the address.
    tvr_DgramPkt(const tvr_DgramPkt& other);
    tvr_DgramPkt& operator=(const tvr_DgramPkt& other);
    ~tvr_DgramPkt();

    BYTE* getData() const { return data_.get(); }
    int getLength() const { return length_; }
    tvr_HostAddress* getAddress() const { return address_.get(); }

    // A copy of the bytes replaces the block.
    void setData(const BYTE* bytes, int length);
    // Longer: a new zeroed block (the old bytes are dropped); shorter: the
    // bytes stay. Negative lengths count as 0.
    void setLength(int n);
    // Stores a clone; the caller keeps its own.
    void setAddress(const tvr_HostAddress* address);
    // Detach; the caller owns them. Without data the length is 0.
    std::unique_ptr<BYTE[]> removeData();
    std::unique_ptr<tvr_HostAddress> removeAddress() { return std::move(address_); }

private:
    int length_ = 0;
    std::unique_ptr<BYTE[]> data_;
    std::unique_ptr<tvr_HostAddress> address_;
};

class TVR_SNMPCLIENT_API UDPProvider {
public:
    // The largest datagram read accepts.
    static constexpr int DEFAULT_UDP_PACKET_SIZE = 1400;
    // read's time-out that waits without limit.
    static constexpr int INFINITE_WAIT = 0;

    // Bound to a port the system picks, on every local address.
    UDPProvider();
    explicit UDPProvider(int port);
    // Wraps the caller's socket, which is left open at the end.
    static UDPProvider wrap(int socket);
    UDPProvider(UDPProvider&& other) noexcept;
    UDPProvider& operator=(UDPProvider&& other) noexcept;
    UDPProvider(const UDPProvider&) = delete;
    UDPProvider& operator=(const UDPProvider&) = delete;
    ~UDPProvider();

    // One datagram with its sender, waiting at most timeoutMs (0: without
    // limit); null when none came. An empty datagram, one longer than
    // DEFAULT_UDP_PACKET_SIZE or a failed receive raise SNMPCLIENT_E_SOCKET
    // (the datagram is dropped).
    std::unique_ptr<tvr_DgramPkt> read(int timeoutMs);
    std::unique_ptr<tvr_DgramPkt> read() { return read(INFINITE_WAIT); }
    // To the datagram's address, or the default destination when it has
    // none; the bytes sent.
    int write(const tvr_DgramPkt& datagram);
    // To this socket's own port on the local host.
    int sendToSelf(std::unique_ptr<BYTE[]> bytes, int length);
    // The default destination of write.
    void setDestAddr(const tvr_InetAddress& address) { parseAddress(address); }
    void close();
    void setDebug(bool debug) { debug_ = debug; }

    // The port the socket is bound to (host order), 0 when it has none.
    int getLocalPort() const;
    int getSocket() const { return socket_; }

private:
    struct Wrapped {};
    UDPProvider(Wrapped, int socket);
    void createSocket(int port);
    void openSocket();
    void parseAddress(const tvr_InetAddress& address);

    bool notOwned_ = false;
    int socket_ = -1;
    std::array<BYTE, 4> boundAddress_{};
    int boundPort_ = 0;
    std::unique_ptr<BYTE[]> receiveBuffer_;
    tvr_DgramPkt spare_;
    std::array<BYTE, 4> destAddress_{};
    int destPort_ = 0;
    bool debug_ = false;
};
