// SnmpHub as a process, spoken to by the system's own manager library: an
// enciphered GET under the packet key comes back enciphered, a clear one in
// clear; a SIGTERM under load ends it cleanly.
#include "hub_fixture.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/peer_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using namespace snmphub_test;

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed again so that SnmpHub can bind the port itself.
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

// A GET for one object with the read community. The PDU, the context and the variable are moved
// into the message, which owns them from then on; the request id is left to whoever encodes it.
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
    // Every call uses a socket of its own, so a late answer to an earlier request does not arrive
    // here.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd, bytes, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::vector<std::uint8_t> answer;
    // Waits up to 3 seconds, so a caller that expects silence always spends the full time.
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
    // The port, address and packet key must be in the registry before the process starts, because
    // it reads them from the device root handed over in its environment.
    void SetUp() override {
        HubTest::SetUp();
        port = freePort();
        setValue(kSystem, u"ListenAddress", REG_SZ, wideText("127.0.0.1"));
        setValue(kSystem, u"ListenPort", REG_DWORD, dword(static_cast<DWORD>(port)));
        const std::string key = "pk5ab";
        // The packet key is stored enciphered, as the agent expects to find it, and not as plain
        // bytes.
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
        // The process needs time to open its socket, so the probe is repeated and the first answer
        // ends the wait. A try without an answer costs 3 seconds in exchange plus the 50 ms pause,
        // so 100 of them take about 5 minutes before the test fails.
        for (int i = 0; i < 100; ++i) {
            if (!exchange(port, bytes.get(), n).empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "SnmpHub does not answer";
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, so hub may still be null.
        if (hub) hub->kill();
        // The key is static in tvr_SnmpTarget, shared by all targets in this process; left set, it
        // would carry over into the next test.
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
    // The static key alone enciphers nothing: each target has to ask for it, as clear and
    // enciphered targets side by side show further down.
    target.setGetEncryption(true);
    UDPProvider socket;
    const auto msg = getRequest(u"1.3.6.1.2.1.1.1.0");
    tvr_SnmpMsg* answer = target.sendAndWait(*msg, socket.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(target.getErrorStatus(), 0);
    // Variables in a PDU are counted from 1.
    const auto value = answer->getPDU()->getVarBind(1)->getVar()->toString();
    EXPECT_EQ(std::u16string(value.get()), u"Travenor Vexo Terminal");

    // On the wire: the request and its answer both enciphered.
    target.encode(*msg, 4711);
    // A clear SNMP message begins with the SEQUENCE tag 0x30. Any other first byte therefore marks
    // an enciphered one, and the tests below tell the two apart in the same way.
    ASSERT_NE(target.getEncodedRequest()[0], 0x30);
    auto raw = exchange(port, target.getEncodedRequest(), target.getEncodedLength());
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(raw[0], 0x30);
    tvr_buffer k;
    k.write(reinterpret_cast<const BYTE*>(key.data()), 0, 5);
    // Deciphers in the buffer itself. Getting 0x30 back in front shows that the answer was made
    // under this very key and not merely scrambled.
    tvr_CompressEncrypt::transformInPlace(raw.data(), static_cast<int>(raw.size()), k, 1);
    EXPECT_EQ(raw[0], 0x30);

    // A clear request is answered in clear.
    int n = 0;
    // Encoded without the target, which would encipher it; the agent must choose the form of its
    // answer for each request, not by its stored key.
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
    // SetUp has already had an answer from the agent, so silence here means that the request was
    // dropped, not that nobody was listening.
    EXPECT_TRUE(exchange(port, target.getEncodedRequest(), target.getEncodedLength()).empty());
}

// SIGTERM while requests keep arriving: the agent ends at once and with
// status 0 (under ThreadSanitizer a race between its stop and its request
// loop on the socket would end it with the sanitizer's status instead).
TEST_F(HubProcess, ASigtermWhileRequestsArriveEndsItCleanly) {
    const auto msg = getRequest(u"1.3.6.1.2.1.1.3.0");
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(*msg, &n);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // The answers are never read and the result of sendto is ignored, since the agent may be gone
    // before the second burst is through.
    const auto burst = [&] {
        for (int i = 0; i < 200; ++i)
            sendto(fd, bytes.get(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // The first burst gives the agent a queue to work on when the signal arrives; the second keeps
    // requests coming while it stops.
    burst();
    ASSERT_EQ(::kill(hub->pid(), SIGTERM), 0);
    burst();
    EXPECT_EQ(hub->wait(20000), 0);
    close(fd);
}

// The request id of an SNMP message, or -1.
long requestIdOf(const std::vector<std::uint8_t>& m) {
    std::size_t at = 0;
    // Reads a BER length and moves past it. A first byte below 0x80 is the length itself;
    // otherwise its low seven bits say how many length bytes follow, so 82 01 00 means 256. It
    // returns false when the message ends too early.
    const auto length = [&](std::size_t& len) {
        if (at >= m.size()) return false;
        const std::uint8_t first = m[at++];
        if (first < 0x80) {
            len = first;
            return true;
        }
        len = 0;
        for (int i = 0; i < (first & 0x7F); ++i) {
            if (at >= m.size()) return false;
            len = (len << 8) | m[at++];
        }
        return true;
    };
    std::size_t len = 0;
    if (m.size() < 2 || m[at++] != 0x30 || !length(len)) return -1;
    for (int skip = 0; skip < 2; ++skip) {  // version, community
        ++at;
        if (!length(len)) return -1;
        // This may step past the end of a damaged message; the check at the start of length
        // catches that on the next call.
        at += len;
    }
    ++at;  // the PDU tag
    // The request id is the first field of the PDU, an INTEGER (0x02) of one to four bytes that
    // must lie wholly inside the message.
    if (!length(len) || at >= m.size() || m[at++] != 0x02 || !length(len) || len == 0 || len > 4 ||
        at + len > m.size())
        return -1;
    long id = 0;
    // The bytes are joined with the highest first: 12 67 gives 4711.
    for (std::size_t i = 0; i < len; ++i) id = (id << 8) | m[at + i];
    return id;
}

// Reads the agent's count of messages it could not parse, in clear even when a key is set, since
// this target does not ask for encryption.
std::string parseErrors(int port) {
    tvr_SnmpTarget target(u"127.0.0.1", 0, port);
    target.setInitialTimeout(500);
    target.setRetryCount(2);
    UDPProvider socket;
    tvr_SnmpMsg* answer = target.sendAndWait(*getRequest(u"1.3.6.1.2.1.11.6.0"), socket.getSocket());
    if (answer == nullptr) return "no answer";
    return tvr::str::toUtf8(answer->getPDU()->getVarBind(1)->getVar()->toString().get());
}

// Requests sent back to back, so that the agent takes several per receive
// call: each is answered once and in order (the enciphered one enciphered),
// while the empty and the oversize datagram among them are dropped, the
// oversize one counted.
TEST_F(HubProcess, ABurstIsAnsweredInOrderAndItsOversizeDatagramCounted) {
    // Taken before the burst, because the counter may already have moved; only the difference is
    // checked at the end.
    const std::string before = parseErrors(port);
    const std::string key = "pk5ab";
    tvr_SnmpTarget::setEncryptionKey(reinterpret_cast<const BYTE*>(key.data()), static_cast<int>(key.size()));
    tvr_SnmpTarget clear(u"127.0.0.1", 0, port);
    tvr_SnmpTarget enciphered(u"127.0.0.1", 0, port);
    enciphered.setGetEncryption(true);
    const auto msg = getRequest(u"1.3.6.1.2.1.1.5.0");

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto sendRaw = [&](const BYTE* bytes, std::size_t n) {
        sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Starts with 0x30 like a clear message, so it is not taken for an enciphered one.
    const std::vector<std::uint8_t> oversize(1500, 0x30);
    constexpr int kRequests = 40;  // more than one receive call takes
    // Every third request is enciphered, 3, 6 and so on up to 39, which makes 13 of the 40. The
    // oversize datagram follows request 4 and the empty one request 6, so both have valid requests
    // on either side.
    for (int id = 1; id <= kRequests; ++id) {
        tvr_SnmpTarget& t = id % 3 == 0 ? enciphered : clear;
        t.encode(*msg, id);
        sendRaw(t.getEncodedRequest(), static_cast<std::size_t>(t.getEncodedLength()));
        if (id == 4) sendRaw(oversize.data(), oversize.size());
        if (id == 6) sendRaw(nullptr, 0);
    }
    std::vector<long> ids;
    tvr_buffer k;
    k.write(reinterpret_cast<const BYTE*>(key.data()), 0, static_cast<int>(key.size()));
    // Ends after 40 answers or after 3 seconds of silence, so a lost answer shows up as a short
    // list and does not hang the test.
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 3000) > 0;) {
        std::vector<std::uint8_t> answer(2000);
        const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // This has to be noted before the decipher below, which overwrites the first byte.
        const bool wasEnciphered = !answer.empty() && answer[0] != 0x30;
        if (wasEnciphered) tvr_CompressEncrypt::transformInPlace(answer.data(), static_cast<int>(answer.size()), k, 1);
        const long id = requestIdOf(answer);
        EXPECT_EQ(wasEnciphered, id % 3 == 0) << id;
        ids.push_back(id);
        if (ids.size() == kRequests) break;
    }
    close(fd);
    std::vector<long> expected;
    for (int id = 1; id <= kRequests; ++id) expected.push_back(id);
    // Comparing the whole list catches a missing, a repeated and a misplaced answer alike.
    EXPECT_EQ(ids, expected);
    // Exactly one more: the oversize datagram counts as a parse error, the empty one does not.
    EXPECT_EQ(parseErrors(port), std::to_string(std::stol(before) + 1));
}

}  // namespace
