// Host addresses of the manager library (SnmpClient): the abstract
// tvr_HostAddress and its IPv4 form tvr_InetAddress.
#pragma once

#include "SnmpClientApi.h"

#include "tvr/platform/types.h"

#include <array>
#include <memory>

class TVR_SNMPCLIENT_API tvr_HostAddress {
public:
    static constexpr int kIPv4 = 1;

    virtual ~tvr_HostAddress();
    virtual std::unique_ptr<tvr_HostAddress> clone() const = 0;
    virtual bool equals(const tvr_HostAddress& other) const = 0;
    int getType() const { return type_; }

protected:
    explicit tvr_HostAddress(int type) : type_(type) {}
    tvr_HostAddress(const tvr_HostAddress&) = default;
    tvr_HostAddress& operator=(const tvr_HostAddress&) = default;

private:
    int type_;
};

// An address kind without values of its own: it adds nothing and cannot be
// made except as the base of another kind.
class TVR_SNMPCLIENT_API tvr_SnaAddress : public tvr_HostAddress {
protected:
    using tvr_HostAddress::tvr_HostAddress;
    tvr_SnaAddress(const tvr_SnaAddress&) = default;
    tvr_SnaAddress& operator=(const tvr_SnaAddress&) = default;
};

// IPv4 address (network byte order, as the socket layer holds it) and port
// (host order).
class TVR_SNMPCLIENT_API tvr_InetAddress : public tvr_HostAddress {
public:
    tvr_InetAddress(const std::array<BYTE, 4>& address, int port);
    tvr_InetAddress(const tvr_InetAddress&) = default;
    tvr_InetAddress& operator=(const tvr_InetAddress&) = default;
    ~tvr_InetAddress() override;

    std::unique_ptr<tvr_HostAddress> clone() const override;
    // The same object, or an IPv4 address with the same four bytes (the
    // port is not compared).
    bool equals(const tvr_HostAddress& other) const override;

    // A text with a dot that starts with a digit is a dotted address (an
    // unparsable one, and 255.255.255.255, raise SNMPCLIENT_E_ADDRESS);
    // anything else is looked up as a host name (no result raises it too).
    // Port 0; null when memory runs out.
    static std::unique_ptr<tvr_InetAddress> getByName(const char16_t* name);
    static std::unique_ptr<tvr_InetAddress> getLocalHost() { return getByName(u"LocalHost"); }

    // New copy of the four address bytes.
    std::unique_ptr<BYTE[]> getAddress() const;
    const std::array<BYTE, 4>& bytes() const { return address_; }
    // The address as the 32-bit value a socket address holds.
    ULONG getIPAddr() const;
    int getPort() const { return port_; }
    void setPort(int port) { port_ = port; }

private:
    std::array<BYTE, 4> address_;
    int port_;
};
