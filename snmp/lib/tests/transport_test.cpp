// Host addresses, datagrams and the UDP transport over loopback.
#include "snmp_test_support.h"

#include "UDPProvider.h"
#include "tvr_SnmpBER.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tvr::snmp::test {
namespace {

std::string dotted(const tvr_InetAddress& a) {
    const auto& b = a.bytes();
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::unique_ptr<tvr_InetAddress> loopback(int port) {
    return std::make_unique<tvr_InetAddress>(std::array<BYTE, 4>{127, 0, 0, 1}, port);
}

// Sends from the given provider to a loopback port and expects write to return the full byte
// count, which is 0 for an empty vector.
void sendBytes(UDPProvider& from, int toPort, const std::vector<BYTE>& bytes) {
    tvr_DgramPkt d;
    d.setData(bytes.data(), static_cast<int>(bytes.size()));
    const auto to = loopback(toPort);
    d.setAddress(to.get());
    EXPECT_EQ(from.write(d), static_cast<int>(bytes.size()));
}

TEST(SnmpAddress, NamesAndDottedTexts) {
    const auto a = tvr_InetAddress::getByName(u"10.1.2.3");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dotted(*a), "10.1.2.3");
    EXPECT_EQ(a->getPort(), 0);
    EXPECT_EQ(a->getType(), tvr_HostAddress::kIPv4);
    const auto bytes = a->getAddress();
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    BYTE first;
    const ULONG word = a->getIPAddr();
    // Copying the first byte in memory, instead of shifting the word, makes the check hold on
    // hosts of either byte order.
    std::memcpy(&first, &word, 1);
    EXPECT_EQ(first, 10);  // network order in memory

    const auto local = tvr_InetAddress::getLocalHost();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(dotted(*local), "127.0.0.1");

    // Dotted texts that do not parse, and names without an address.
    for (const char16_t* bad : {u"255.255.255.255", u"1.2.3.x", u"9host.example", u"", u"no-such-host.invalid"}) {
        EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, tvr_InetAddress::getByName(bad)) << text(bad);
    }
    EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, tvr_InetAddress::getByName(nullptr));

    tvr_InetAddress p1({10, 0, 0, 1}, 161);
    const tvr_InetAddress p2({10, 0, 0, 1}, 1161);
    const tvr_InetAddress other({10, 0, 0, 2}, 161);
    EXPECT_TRUE(p1.equals(p2));  // the port is not compared
    EXPECT_TRUE(p1.equals(p1));
    EXPECT_FALSE(p1.equals(other));
    const auto copy = p1.clone();
    EXPECT_TRUE(copy->equals(p1));
    p1.setPort(7);
    EXPECT_EQ(p1.getPort(), 7);
}

TEST(SnmpDatagram, OwnsItsBytesAndAddress) {
    tvr_DgramPkt d;
    EXPECT_EQ(d.getLength(), 0);
    EXPECT_EQ(d.getData(), nullptr);
    const BYTE bytes[] = {1, 2, 3, 4};
    d.setData(bytes, 4);
    const auto address = loopback(99);
    d.setAddress(address.get());
    EXPECT_NE(d.getAddress(), address.get());  // a clone

    // Both copies are taken before d is resized, so the later checks on them show that they share
    // no bytes with d.
    tvr_DgramPkt copy(d);
    tvr_DgramPkt assigned;
    assigned = d;
    d.setLength(2);  // shorter: the bytes stay
    EXPECT_EQ(d.getData()[1], 2);
    // Growing does not carry the old contents over: the byte at index 1 was 2 and reads 0
    // afterwards. Set the length first and fill the data after it.
    d.setLength(10);  // longer: a new block
    EXPECT_EQ(d.getLength(), 10);
    EXPECT_EQ(d.getData()[1], 0);
    EXPECT_EQ(copy.getLength(), 4);
    EXPECT_EQ(assigned.getData()[3], 4);
    EXPECT_TRUE(assigned.getAddress()->equals(*address));

    // Hands the block to the caller and leaves the packet with null data and length 0.
    // removeAddress below does the same for the address.
    auto data = copy.removeData();
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(copy.getData(), nullptr);
    EXPECT_EQ(copy.getLength(), 0);
    EXPECT_NE(copy.removeAddress(), nullptr);
    EXPECT_EQ(copy.getAddress(), nullptr);
    // A negative length is taken as 0.
    d.setLength(-5);
    EXPECT_EQ(d.getLength(), 0);
}

TEST(SnmpUdp, TimeOutsWaitsAndSizes) {
    UDPProvider receiver;
    UDPProvider sender;
    ASSERT_GT(receiver.getLocalPort(), 0);
    // A time-out is reported as null, not as an exception.
    EXPECT_EQ(receiver.read(200), nullptr);  // nothing came

    // 0 waits without limit.
    std::thread late([&] {
        // The delay lets the main thread get into its unlimited read before the datagram is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sendBytes(sender, receiver.getLocalPort(), {9, 8, 7});
    });
    const auto got = receiver.read();
    // Joined before the first ASSERT, because a failing ASSERT returns from the test and
    // destroying a joinable std::thread ends the process.
    late.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->getLength(), 3);
    EXPECT_EQ(got->getData()[2], 7);
    const auto* from = dynamic_cast<const tvr_InetAddress*>(got->getAddress());
    ASSERT_NE(from, nullptr);
    // The source address of a received datagram carries the sender's port, which is what a reply
    // needs.
    EXPECT_EQ(from->getPort(), sender.getLocalPort());
    EXPECT_EQ(dotted(*from), "127.0.0.1");

    // Too long and empty datagrams are refused; the next one is read whole.
    sendBytes(sender, receiver.getLocalPort(), std::vector<BYTE>(1401, 0x55));
    // The limit is 1400 bytes: 1401 raises here, while 1400 is read whole below. The refused
    // datagram is used up, so it does not block the next read.
    EXPECT_RAISES_WITH_LINE(SNMPCLIENT_E_SOCKET, SNMPCLIENT_LOG_CODE,
                            "Exception: UDPProvider::read - unable to recvfrom socket\n", receiver.read(2000));
    // UDP can carry a datagram without data. It raises, which keeps it apart from the null of a
    // time-out.
    sendBytes(sender, receiver.getLocalPort(), {});
    EXPECT_RAISES(SNMPCLIENT_E_SOCKET, receiver.read(2000));
    sendBytes(sender, receiver.getLocalPort(), std::vector<BYTE>(1400, 0x66));
    const auto whole = receiver.read(2000);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getLength(), 1400);
    EXPECT_EQ(whole->getData()[1399], 0x66);
}

TEST(SnmpUdp, DefaultDestinationSelfAndWrappedSockets) {
    UDPProvider receiver;
    UDPProvider sender;
    // This destination is used for a datagram without an address of its own, such as noAddress
    // below.
    sender.setDestAddr(*loopback(receiver.getLocalPort()));
    const BYTE bytes[] = {1, 2};
    tvr_DgramPkt noAddress;
    noAddress.setData(bytes, 2);
    EXPECT_EQ(sender.write(noAddress), 2);
    ASSERT_NE(receiver.read(2000), nullptr);

    auto own = std::make_unique<BYTE[]>(3);
    own[0] = 42;
    // The buffer's ownership passes to the provider, which sends it to its own port, so the same
    // object can read it back.
    EXPECT_EQ(receiver.sendToSelf(std::move(own), 3), 3);
    const auto self = receiver.read(2000);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->getData()[0], 42);

    // A wrapped socket stays open; a moved provider keeps the socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    {
        UDPProvider wrapped = UDPProvider::wrap(fd);
        // The move leaves the source with socket -1, and the descriptor now belongs to moved
        // alone, still marked as wrapped.
        UDPProvider moved(std::move(wrapped));
        EXPECT_EQ(moved.getSocket(), fd);
        EXPECT_EQ(wrapped.getSocket(), -1);
    }
    // Both providers are destroyed by now. getsockopt succeeds only on an open descriptor, so it
    // shows that neither closed fd, and the test has to close it itself.
    int type = 0;
    socklen_t size = sizeof type;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size), 0);
    ::close(fd);

    UDPProvider closed;
    closed.close();
    // After close, write and read both raise; read does not return null as it would for a
    // time-out.
    EXPECT_RAISES(SNMPCLIENT_E_SOCKET, closed.write(noAddress));
    EXPECT_RAISES(SNMPCLIENT_E_SOCKET, closed.read(10));
}

}  // namespace
}  // namespace tvr::snmp::test
