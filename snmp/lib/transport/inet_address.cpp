/*
 * Represents an IPv4 address as four bytes in network order plus a separate port, and builds one
 * from dotted text or a host name. The bytes are moved with memcpy throughout, so their order in
 * memory is the same on any machine. Lookup failures are raised as structured exceptions, not
 * returned.
 */
#include "tvr_HostAddress.h"

#include "tvr_SnmpBER.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

[[noreturn]] void addressFailure() { RaiseException(SNMPCLIENT_E_ADDRESS, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

std::array<BYTE, 4> bytesOf(in_addr_t address) {
    std::array<BYTE, 4> a;
    std::memcpy(a.data(), &address, 4);
    return a;
}

}  // namespace

tvr_HostAddress::~tvr_HostAddress() = default;

tvr_InetAddress::tvr_InetAddress(const std::array<BYTE, 4>& address, int port)
    : tvr_HostAddress(kIPv4), address_(address), port_(port) {}

tvr_InetAddress::~tvr_InetAddress() = default;

std::unique_ptr<tvr_HostAddress> tvr_InetAddress::clone() const { return std::make_unique<tvr_InetAddress>(*this); }

bool tvr_InetAddress::equals(const tvr_HostAddress& other) const {
    if (&other == this) return true;
    if (other.getType() != kIPv4) return false;
    const auto* inet = dynamic_cast<const tvr_InetAddress*>(&other);
    return inet != nullptr && inet->address_ == address_;
}

// The result has port 0, which the caller sets if needed. Null is returned only when memory runs
// out.
std::unique_ptr<tvr_InetAddress> tvr_InetAddress::getByName(const char16_t* name) {
    try {
        std::string text = tvr::str::toCp1252(name == nullptr ? std::u16string_view{} : std::u16string_view(name));
        if (text.size() > 79) text.resize(79);
        if (text.find('.') != std::string::npos && !text.empty() && text[0] >= '0' && text[0] <= '9') {
            // The dotted parser answers all ones for a text it cannot read,
            // so the all-ones address cannot be named this way either.
            const in_addr_t address = ::inet_addr(text.c_str());
            if (address == INADDR_NONE) addressFailure();
            return std::make_unique<tvr_InetAddress>(bytesOf(address), 0);
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // The empty text, which is also what a null name becomes, fails without a lookup.
        if (text.empty() || ::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            if (found != nullptr) ::freeaddrinfo(found);
            addressFailure();
        }
        // The first result is copied out before the list that owns it is freed.
        sockaddr_in first;
        std::memcpy(&first, found->ai_addr, sizeof first);
        ::freeaddrinfo(found);
        return std::make_unique<tvr_InetAddress>(bytesOf(first.sin_addr.s_addr), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<BYTE[]> tvr_InetAddress::getAddress() const {
    auto out = std::make_unique<BYTE[]>(4);
    std::memcpy(out.get(), address_.data(), 4);
    return out;
}

ULONG tvr_InetAddress::getIPAddr() const {
    ULONG v;
    std::memcpy(&v, address_.data(), 4);
    return v;
}
