// The manager target against scripted UDP peers on the loopback address:
// retries with doubled waits, answers that are dropped, malformed, from
// elsewhere, with other ids, oversize or enciphered, and the target still
// usable for the next exchange after each. Time-outs are small real waits;
// nothing asserts a duration.
#include "target_support.h"

#include "tvr_CompressEncrypt.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <chrono>
#include <optional>
#include <string>

namespace tvr::snmp::test {
namespace {

class SnmpTarget : public ::testing::Test {
protected:
    void SetUp() override { passTraceLines(); }
    // A target of the peer with small waits (the cases that time out), or
    // waits a loaded machine's peer thread always answers within.
    static constexpr int kAnswerWaitMs = 2000;
    std::unique_ptr<tvr_SnmpTarget> targetOf(const ScriptedPeer& peer, int retries = 3, int waitMs = 30) {
        auto t = std::make_unique<tvr_SnmpTarget>(u"127.0.0.1", 0, peer.port());
        t->setInitialTimeout(waitMs);
        t->setRetryCount(retries);
        return t;
    }
    UDPProvider client_;
};

const std::vector<const char16_t*> kUpTime = {u"1.3.6.1.2.1.1.3.0"};

TEST_F(SnmpTarget, DefaultsAndConstruction) {
    tvr_SnmpTarget t(u"127.0.0.1");
    EXPECT_EQ(t.getPort(), SNMP_DEFAULT_PORT);
    EXPECT_EQ(t.getVersion(), 0);
    EXPECT_EQ(t.getInitialTimeout(), 1000);
    EXPECT_EQ(t.getRetryCount(), 3);
    EXPECT_EQ(t.getErrorStatus(), ERR_OK);
    EXPECT_FALSE(t.isGetEncrypted());
    EXPECT_FALSE(t.isSetEncrypted());
    EXPECT_FALSE(t.isResponsePending());
    EXPECT_EQ(text(t.toString().toString()), "Target:: Host = 127.0.0.1");
    EXPECT_RAISES(SNMPCLIENT_E_VERSION, tvr_SnmpTarget(u"127.0.0.1", 1));
    EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, tvr_SnmpTarget(u"no-such-host.invalid"));
    EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, tvr_SnmpTarget(u"1.2.3.256"));

    // equals: the address bytes and the very same contexts.
    tvr_SnmpTarget other(u"127.0.0.1", 0, 1161);
    EXPECT_TRUE(t.equals(other));
    t.setGetContext(std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    EXPECT_FALSE(t.equals(other));
    const tvr_SnmpTarget copy(t);
    EXPECT_FALSE(copy.equals(t));  // its own copy of the context
    EXPECT_TRUE(t.equals(t));
    const auto cloned = t.clone();
    EXPECT_EQ(cloned->getPort(), SNMP_DEFAULT_PORT);
    ASSERT_NE(cloned->getGetContext(), nullptr);
    t.timedOut();
    EXPECT_EQ(t.getErrorStatus(), ERR_REQUEST_TIMEOUT);
    t.sendErrorOccurred();
    EXPECT_EQ(t.getErrorStatus(), ERR_SEND_ERROR);
    t.resetErrorStatus();
    EXPECT_EQ(t.getErrorStatus(), ERR_OK);
}

// Which requests leave enciphered: by tag and the two flags, or forced.
TEST_F(SnmpTarget, EncipheredByTagAndFlags) {
    struct Case {
        BYTE tag;
        bool getEnc, setEnc, force;
        bool enciphered;
    };
    const Case cases[] = {
        {SNMP_PDU_GET, false, false, false, false},     {SNMP_PDU_GET, true, false, false, true},
        {SNMP_PDU_GETNEXT, true, false, false, true},   {SNMP_PDU_SET, true, false, false, false},
        {SNMP_PDU_SET, false, true, false, true},       {SNMP_PDU_GET, false, true, false, false},
        {SNMP_PDU_RESPONSE, true, true, false, false},  {SNMP_PDU_RESPONSE, false, false, true, true},
    };
    tvr_SnmpTarget t(u"127.0.0.1");
    for (const Case& c : cases) {
        t.setGetEncryption(c.getEnc);
        t.setSetEncryption(c.setEnc);
        const auto msg = request(c.tag, kUpTime);
        t.encode(*msg, 77, nullptr, c.force);
        ASSERT_GT(t.getEncodedLength(), 0);
        EXPECT_EQ(t.getEncodedRequest()[0] != 0x30, c.enciphered) << int(c.tag) << c.getEnc << c.setEnc << c.force;
        // Either way the target's decoder reads it back with the id.
        const auto back = tvr_SnmpTarget::decode(t.getEncodedRequest(), t.getEncodedLength());
        EXPECT_EQ(static_cast<const tvr_SnmpRRPDU*>(back->getPDU())->getRRID(), 77u);
        EXPECT_EQ(t.getPktNumber(), 77);
    }
    // The caller's message keeps its own id.
    const auto msg = request(SNMP_PDU_GET, kUpTime);
    t.encode(*msg, 5);
    EXPECT_EQ(static_cast<const tvr_SnmpRRPDU*>(msg->getPDU())->getRRID(), 0u);
}

TEST_F(SnmpTarget, RetriesWithTheSameIdUntilTheThirdIsAnswered) {
    ScriptedPeer peer([](ScriptedPeer& p, const tvr_DgramPkt& d, int n) {
        if (n >= 3) p.reply(d, answerTo(*tvr_SnmpTarget::decode(d.getData(), d.getLength())));
    });
    auto t = targetOf(peer);
    const auto msg = request(SNMP_PDU_GET, kUpTime);
    tvr_SnmpMsg* answer = t->sendAndWait(*msg, client_.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(t->getErrorStatus(), ERR_OK);
    EXPECT_EQ(answer->getPDU()->getVarBindCount(), 1);
    const LONG first = t->getPktNumber();
    EXPECT_EQ(peer.ids(), (std::vector<long>{first, first, first}));
    // The next exchange takes the next id.
    ASSERT_NE(t->sendAndWait(*msg, client_.getSocket()), nullptr);
    EXPECT_EQ(t->getPktNumber(), first + 1);
    EXPECT_FALSE(t->isResponsePending());
}

TEST_F(SnmpTarget, NoAnswerIsSentRetriesPlusOneTimesAndTimesOut) {
    ScriptedPeer peer([](ScriptedPeer&, const tvr_DgramPkt&, int) {});
    auto t = targetOf(peer);
    EXPECT_EQ(t->sendAndWait(*request(SNMP_PDU_GET, kUpTime), client_.getSocket()), nullptr);
    EXPECT_EQ(t->getErrorStatus(), ERR_REQUEST_TIMEOUT);
    EXPECT_EQ(peer.count(), 4);
    t->setRetryCount(0);
    EXPECT_EQ(t->sendAndWait(*request(SNMP_PDU_GET, kUpTime), client_.getSocket()), nullptr);
    EXPECT_EQ(peer.count(), 5);
}

// The waits are counted on the device clock: on a root running on virtual
// time, the first 8000 ms and the two doubled waits after it end when that
// clock passes them, not after 56 s of real time.
class SnmpTargetOnDeviceClock : public SnmpTarget {
protected:
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(SnmpTargetOnDeviceClock, WaitsEndWhenTheVirtualClockPassesThem) {
    ScriptedPeer peer([](ScriptedPeer&, const tvr_DgramPkt&, int) {});
    tvr_SnmpTarget t(u"127.0.0.1", 0, peer.port());
    t.setInitialTimeout(8000);
    t.setRetryCount(2);
    std::optional<tvr::plat::DeviceTestClock> clock;
    clock.emplace();
    const auto msg = request(SNMP_PDU_GET, kUpTime);
    std::atomic<bool> done{false};
    tvr_SnmpMsg* answer = nullptr;
    std::thread caller([&] {
        answer = t.sendAndWait(*msg, client_.getSocket());
        done = true;
    });
    std::uint64_t advanced = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        advanced += clock->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done.load());
    clock.reset();  // back on host time a wait still pending ends by itself
    caller.join();
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(t.getErrorStatus(), ERR_REQUEST_TIMEOUT);
    // The sends took no host time: the peer's thread may still be reading them.
    const auto read = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.count() < 3 && std::chrono::steady_clock::now() < read)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(peer.count(), 3);
    // Only the virtual clock could have ended the waits this soon.
    EXPECT_GE(advanced, 8000u + 16000u + 32000u);
}

// Answers the target must pass over; after each kind the next exchange
// with a well-behaved peer works.
TEST_F(SnmpTarget, AnswersThatAreNotTheAnswer) {
    enum Kind { Malformed, OtherId, OtherPort, EncipheredGarbage, Good };
    std::atomic<int> kind{Malformed};
    UDPProvider elsewhere;
    ScriptedPeer peer([&](ScriptedPeer& p, const tvr_DgramPkt& d, int) {
        const auto asked = tvr_SnmpTarget::decode(d.getData(), d.getLength());
        switch (kind.load()) {
        case Malformed:
            // Garbage first, then the answer: the wait goes on and takes it.
            p.reply(d, {0x30, 0x03, 0x02, 0x01});
            p.reply(d, answerTo(*asked));
            return;
        case OtherId: p.reply(d, answerTo(*asked, 12345)); return;
        case OtherPort: p.reply(d, answerTo(*asked), &elsewhere); return;
        case EncipheredGarbage: p.reply(d, {0x11, 0x22, 0x33, 0x44, 0x55}); return;
        default: p.reply(d, answerTo(*asked)); return;
        }
    });
    auto t = targetOf(peer, 1);
    const auto msg = request(SNMP_PDU_GET, kUpTime);
    tvr::plat::DebugCapture debug;
    EXPECT_NE(t->sendAndWait(*msg, client_.getSocket()), nullptr);
    EXPECT_NE(debug.text().find(u"Decode error\n\r"), std::u16string::npos);
    for (int k : {OtherId, OtherPort, EncipheredGarbage}) {
        kind = k;
        EXPECT_EQ(t->sendAndWait(*msg, client_.getSocket()), nullptr) << k;
        EXPECT_EQ(t->getErrorStatus(), ERR_REQUEST_TIMEOUT) << k;
        kind = Good;
        EXPECT_NE(t->sendAndWait(*msg, client_.getSocket()), nullptr) << k;
        EXPECT_EQ(t->getErrorStatus(), ERR_OK) << k;
    }
}

TEST_F(SnmpTarget, AnOversizeAnswerRaisesAndLeavesTheTargetUsable) {
    std::atomic<bool> oversize{true};
    ScriptedPeer peer([&](ScriptedPeer& p, const tvr_DgramPkt& d, int) {
        if (oversize) p.reply(d, std::vector<std::uint8_t>(1401, 0x30));
        else p.reply(d, answerTo(*tvr_SnmpTarget::decode(d.getData(), d.getLength())));
    });
    auto t = targetOf(peer, 3, kAnswerWaitMs);
    const auto msg = request(SNMP_PDU_GET, kUpTime);
    EXPECT_RAISES(SNMPCLIENT_E_SOCKET, t->sendAndWait(*msg, client_.getSocket()));
    EXPECT_FALSE(t->isResponsePending());
    oversize = false;
    EXPECT_NE(t->sendAndWait(*msg, client_.getSocket()), nullptr);
}

TEST_F(SnmpTarget, ASecondExchangeWhilePendingIsRefused) {
    ScriptedPeer peer([](ScriptedPeer&, const tvr_DgramPkt&, int) {});
    auto t = targetOf(peer);
    t->setResponsePending(true);
    EXPECT_RAISES_WITH_LINE(SNMPCLIENT_E_RESPONSE_PENDING, SNMPCLIENT_LOG_CODE,
                            "Exception: tvr_SnmpTarget::sendAndWait - Response Pending Exception\n",
                            t->sendAndWait(*request(SNMP_PDU_GET, kUpTime), client_.getSocket()));
    EXPECT_EQ(peer.count(), 0);
    t->setResponsePending(false);
    // A message the codec refuses raises, and the target is not left pending.
    tvr_SnmpMsg empty;
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, t->sendAndWait(empty, client_.getSocket()));
    EXPECT_FALSE(t->isResponsePending());
}

// An echo peer that speaks the cipher: it deciphers the request and answers
// enciphered, under the process-wide key.
TEST_F(SnmpTarget, EncipheredExchange) {
    const std::string key = "s3cr3";
    tvr_SnmpTarget::setEncryptionKey(reinterpret_cast<const BYTE*>(key.data()), static_cast<int>(key.size()));
    EXPECT_EQ(tvr_SnmpTarget::getEncryptionKeyLength(), 5);
    std::atomic<bool> camePlain{false};
    ScriptedPeer peer([&](ScriptedPeer& p, const tvr_DgramPkt& d, int) {
        if (d.getData()[0] == 0x30) camePlain = true;
        auto answer = answerTo(*tvr_SnmpTarget::decode(d.getData(), d.getLength()));
        tvr_buffer k;
        k.write(reinterpret_cast<const BYTE*>(key.data()), 0, 5);
        tvr_CompressEncrypt::transformInPlace(answer.data(), static_cast<int>(answer.size()), k, 1);
        p.reply(d, answer);
    });
    auto t = targetOf(peer, 3, kAnswerWaitMs);
    t->setGetEncryption(true);
    tvr_SnmpMsg* answer = t->sendAndWait(*request(SNMP_PDU_GETNEXT, kUpTime), client_.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_FALSE(camePlain);
    EXPECT_EQ(text(answer->getPDU()->getVarBind(1)->getVar()->toString()), "42");
    tvr_SnmpTarget::setEncryptionKey(nullptr, 0);
    EXPECT_EQ(tvr_SnmpTarget::getEncryptionKeyLength(), 0);
}

}  // namespace
}  // namespace tvr::snmp::test
