// SnmpHub as a process, spoken to by the system's own manager library: an
// enciphered GET under the packet key comes back enciphered, a clear one in
// clear.
#include "hub_fixture.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/testing/peer_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using namespace snmphub_test;

int freePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t n = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n);
    close(fd);
    return ntohs(at.sin_port);
}

std::unique_ptr<tvr_SnmpMsg> getRequest(const char16_t* oid) {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_GET);
    auto msg = std::make_unique<tvr_SnmpMsg>(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(u"rovame"));
    auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid));
    b->bindNull();
    msg->addVarBind(std::move(b));
    return msg;
}

// One datagram to the agent and its raw answer (empty when none came).
std::vector<std::uint8_t> exchange(int port, const BYTE* bytes, int length) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd, bytes, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::vector<std::uint8_t> answer;
    if (poll(&p, 1, 3000) > 0) {
        answer.resize(2000);
        const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(fd);
    return answer;
}

class HubProcess : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        port = freePort();
        setValue(kSystem, u"ListenAddress", REG_SZ, wideText("127.0.0.1"));
        setValue(kSystem, u"ListenPort", REG_DWORD, dword(static_cast<DWORD>(port)));
        const std::string key = "pk5ab";
        setValue(kSecurity, u"ENCRYPTIONKEY", REG_BINARY,
                 snmpmstr::StorageCipher({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}));
        const char* bin = std::getenv("TVR_INSTALL_DIR");
        hub = std::make_unique<tvr::plat::testing::PeerProcess>(std::string(bin ? bin : ".") + "/bin/SnmpHub",
                                                                 std::vector<std::string>{},
                                                                 std::vector<std::string>{"TVR_DEVICE_ROOT=" + root.path().string()});
        ASSERT_TRUE(hub->started());
        const auto probe = getRequest(u"1.3.6.1.2.1.1.3.0");
        int n = 0;
        auto bytes = tvr_SnmpBER::encode(*probe, &n);
        for (int i = 0; i < 100; ++i) {
            if (!exchange(port, bytes.get(), n).empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "SnmpHub does not answer";
    }
    void TearDown() override {
        if (hub) hub->kill();
        tvr_SnmpTarget::setEncryptionKey(nullptr, 0);
        HubTest::TearDown();
    }

    int port = 0;
    std::unique_ptr<tvr::plat::testing::PeerProcess> hub;
};

TEST_F(HubProcess, EncipheredRequestsAreAnsweredEnciphered) {
    const std::string key = "pk5ab";
    tvr_SnmpTarget::setEncryptionKey(reinterpret_cast<const BYTE*>(key.data()), static_cast<int>(key.size()));
    tvr_SnmpTarget target(u"127.0.0.1", 0, port);
    target.setInitialTimeout(500);
    target.setRetryCount(2);
    target.setGetEncryption(true);
    UDPProvider socket;
    const auto msg = getRequest(u"1.3.6.1.2.1.1.1.0");
    tvr_SnmpMsg* answer = target.sendAndWait(*msg, socket.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(target.getErrorStatus(), 0);
    const auto value = answer->getPDU()->getVarBind(1)->getVar()->toString();
    EXPECT_EQ(std::u16string(value.get()), u"Travenor Vexo Terminal");

    // On the wire: the request and its answer both enciphered.
    target.encode(*msg, 4711);
    ASSERT_NE(target.getEncodedRequest()[0], 0x30);
    auto raw = exchange(port, target.getEncodedRequest(), target.getEncodedLength());
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(raw[0], 0x30);
    tvr_buffer k;
    k.write(reinterpret_cast<const BYTE*>(key.data()), 0, 5);
    tvr_CompressEncrypt::transformInPlace(raw.data(), static_cast<int>(raw.size()), k, 1);
    EXPECT_EQ(raw[0], 0x30);

    // A clear request is answered in clear.
    int n = 0;
    auto clear = tvr_SnmpBER::encode(*msg, &n);
    raw = exchange(port, clear.get(), n);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw[0], 0x30);
}

TEST_F(HubProcess, EncipheredUnderAnotherKeyIsDropped) {
    const std::string key = "wrong";
    tvr_SnmpTarget::setEncryptionKey(reinterpret_cast<const BYTE*>(key.data()), static_cast<int>(key.size()));
    tvr_SnmpTarget target(u"127.0.0.1", 0, port);
    target.setGetEncryption(true);
    target.encode(*getRequest(u"1.3.6.1.2.1.1.1.0"), 9);
    EXPECT_TRUE(exchange(port, target.getEncodedRequest(), target.getEncodedLength()).empty());
}

}  // namespace
