// Shared by the manager-target tests: a scripted UDP peer on a free port of
// the loopback address that hands every datagram to the test's script on a
// thread of its own, and helpers that build requests and answers.
#pragma once

#include "snmp_test_support.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_SnmpTarget.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tvr::snmp::test {

// A Get (or another tag) of NULL bindings of the given OIDs, community `c`.
inline std::unique_ptr<tvr_SnmpMsg> request(BYTE tag, const std::vector<const char16_t*>& oids,
                                            const char16_t* community = u"public") {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(tag);
    auto msg = std::make_unique<tvr_SnmpMsg>(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(community));
    for (const char16_t* oid : oids) {
        auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid));
        b->bindNull();
        msg->addVarBind(std::move(b));
    }
    return msg;
}

// The answer to `asked`: a GetResponse with its request id (or `id`) and
// its bindings each bound to the integer 42.
inline std::vector<std::uint8_t> answerTo(const tvr_SnmpMsg& asked, long id = -1) {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_RESPONSE);
    const auto* rr = static_cast<const tvr_SnmpRRPDU*>(asked.getPDU());
    pdu->setRRID(id >= 0 ? static_cast<ULONG>(id) : rr->getRRID());
    tvr_SnmpMsg msg(std::move(pdu), asked.getContext()->clone());
    for (int i = 1; i <= rr->getVarBindCount(); ++i) {
        auto b = std::make_unique<tvr_SnmpVarBind>(rr->getVarBind(i)->getOID()->clone());
        b->bindInt32(42);
        msg.addVarBind(std::move(b));
    }
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(msg, &n);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + n);
}

class ScriptedPeer {
public:
    // Called on the peer's thread for each datagram, with its 1-based count.
    using Script = std::function<void(ScriptedPeer& peer, const tvr_DgramPkt& datagram, int count)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)), thread_([this] { loop(); }) {}
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return socket_.getLocalPort(); }
    int count() const { return count_; }
    // The request ids of what came, decoded through the target's decoder.
    std::vector<long> ids() {
        std::lock_guard<std::mutex> hold(m_);
        return ids_;
    }
    // Sends bytes to where the datagram came from, from the peer's port or
    // from another socket.
    void reply(const tvr_DgramPkt& to, const std::vector<std::uint8_t>& bytes, UDPProvider* from = nullptr) {
        auto copy = std::make_unique<BYTE[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        (from != nullptr ? *from : socket_)
            .write(tvr_DgramPkt(std::move(copy), static_cast<int>(bytes.size()), to.getAddress()->clone()));
    }

private:
    void loop() {
        while (!stop_) {
            auto datagram = socket_.read(20);
            if (datagram == nullptr) continue;
            const int n = ++count_;
            try {
                auto msg = tvr_SnmpTarget::decode(datagram->getData(), datagram->getLength());
                std::lock_guard<std::mutex> hold(m_);
                ids_.push_back(static_cast<long>(static_cast<const tvr_SnmpRRPDU*>(msg->getPDU())->getRRID()));
            } catch (const tvr::plat::StructuredException&) {
                std::lock_guard<std::mutex> hold(m_);
                ids_.push_back(-1);
            }
            script_(*this, *datagram, n);
        }
    }

    Script script_;
    UDPProvider socket_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::mutex m_;
    std::vector<long> ids_;
    std::thread thread_;
};

}  // namespace tvr::snmp::test
