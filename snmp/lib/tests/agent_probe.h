// Whether an SNMP agent on the loopback address answers: a GET of
// sysUpTime.0 tried a number of times with short time-outs. Used by tests
// and benchmarks that start an agent as a process of its own.
#pragma once

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_SnmpTarget.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tvr::snmp::test {

inline bool agentAnswers(int port, const char16_t* community, int tries, int timeoutMs) {
    for (int i = 0; i < tries; ++i) {
        tvr_SnmpTarget target(u"127.0.0.1", 0, port);
        target.setInitialTimeout(timeoutMs);
        target.setRetryCount(0);
        UDPProvider socket;
        auto pdu = std::make_unique<tvr_SnmpRRPDU>();
        pdu->setType(SNMP_PDU_GET);
        tvr_SnmpMsg msg(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(community));
        auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2.1.1.3.0"));
        b->bindNull();
        msg.addVarBind(std::move(b));
        if (target.sendAndWait(msg, socket.getSocket()) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace tvr::snmp::test
