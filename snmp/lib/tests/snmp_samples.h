// Messages several SNMP tests send: the trap of snmptrap's example (-v1,
// enterprise 1.3.6.1.4.1.32473, agent 10.1.2.3, generic 6, specific 17,
// uptime 100, 1.3.6.1.4.1.32473.1 = "hello"), and packet bytes from a
// message.
#pragma once

#include "snmp_test_support.h"

#include "SnmpTypes.h"
#include "tvr_SnmpBER.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tvr::snmp::test {

// The returned message owns everything: the enterprise OID, address, ticks and binding go into the
// trap, and the trap and `community` go into the message. `community` is therefore empty for the
// caller after the call.
inline std::unique_ptr<tvr_SnmpMsg> sampleTrap(std::unique_ptr<tvr_SnmpContext> community) {
    auto trap = std::make_unique<tvr_SnmpTrapPDU>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473"));
    trap->setType(SNMP_PDU_V1TRAP);
    trap->setIpAddress(std::make_unique<tvr_SnmpIP>(u"10.1.2.3"));
    trap->setGenericTrap(6);
    trap->setSpecificTrap(17);
    trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(100u));
    auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.1"));
    // The length is passed as 5, so the zero that ends the literal is not part of the octet
    // string.
    b->bindOctStr(reinterpret_cast<const BYTE*>("hello"), 5);
    trap->addVarBind(std::move(b));
    // Moving the trap empties the local pointer, so each field and the binding must be set before
    // this line.
    return std::make_unique<tvr_SnmpMsg>(std::move(trap), std::move(community));
}

// The fields of a decoded sampleTrap.
inline void expectSampleTrap(const tvr_SnmpMsg& msg) {
    // A PDU decoded into another class gives null here. The ASSERT then leaves this function but
    // not the calling test, which goes on after the call.
    const auto* t = dynamic_cast<const tvr_SnmpTrapPDU*>(msg.getPDU());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getType(), SNMP_PDU_V1TRAP);
    EXPECT_EQ(text(t->getEnterprise()->toString()), "1.3.6.1.4.1.32473");
    EXPECT_EQ(text(t->getIpAddress()->toString()), "10.1.2.3");
    EXPECT_EQ(t->getGenericTrap(), 6);
    EXPECT_EQ(t->getSpecificTrap(), 17);
    EXPECT_EQ(t->getTimeTicks()->getValue(), 100u);
    // Guards the reads below, which need a first binding; bindings are counted from 1, not 0.
    ASSERT_EQ(t->getVarBindCount(), 1);
    EXPECT_EQ(text(t->getVarBind(1)->getOID()->toString()), "1.3.6.1.4.1.32473.1");
    EXPECT_EQ(text(t->getVarBind(1)->getVar()->toString()), "hello");
}

inline std::vector<std::uint8_t> encoded(const tvr_SnmpMsg& msg) {
    // The returned array carries no length of its own, so `encode` reports it through `n`, and the
    // copy takes exactly that many bytes.
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(msg, &n);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + n);
}

}  // namespace tvr::snmp::test
