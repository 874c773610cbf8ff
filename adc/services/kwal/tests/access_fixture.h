// The primary access object over stand-in readers on ports 1 and 3 (and a
// given connection), with its MIB built, and requests made the way the
// request thread makes them: one binding per message, the set phases in
// the master's order.
#pragma once

#include "fake_reader.h"

#include "KWALSubAgent.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kwal::test {

inline const std::u16string kBase = u"1.3.6.1.4.1.32473.15.3.";

struct Answer {
    tvr_SnmpStatus status = -1;
    std::unique_ptr<tvr_SnmpVarBind> vb;
    // The value as text: the INTEGER in decimal, the OCTET STRING's bytes,
    // "" for none.
    std::string value() const {
        const tvr_SnmpVar* v = vb ? vb->getVar() : nullptr;
        if (v == nullptr) return "";
        if (v->getType() == SNMP_TYPE_INTEGER) return std::to_string(static_cast<const tvr_SnmpInt32*>(v)->getValue());
        if (v->getType() == SNMP_TYPE_OCTET_STRING) {
            const auto* s = static_cast<const tvr_SnmpOctStr*>(v);
            return std::string(reinterpret_cast<const char*>(s->data()), s->getLength());
        }
        return "(type " + std::to_string(v->getType()) + ")";
    }
};

inline std::unique_ptr<tvr_SnmpVar> octets(const std::string& s) {
    auto v = std::make_unique<tvr_SnmpOctStr>();
    v->setValue(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()));
    return v;
}
inline std::unique_ptr<tvr_SnmpVar> integer(LONG v) { return std::make_unique<tvr_SnmpInt32>(v); }

// Requests to an access object.
class Requests {
public:
    // One request of one binding: op 1 get, 3 test, 4 set, 5 cleanup.
    Answer call(int op, const std::string& oid, std::unique_ptr<tvr_SnmpVar> value = nullptr,
                tvr_SnmpCleanupType type = CLEANUP_COMMITTED, ULONG id = 7) {
        auto name = std::make_unique<tvr_SnmpOID>((kBase + tvr::str::fromUtf8(oid)).c_str());
        tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>());
        auto owned = value ? std::make_unique<tvr_SnmpVarBind>(std::move(name), std::move(value))
                           : std::make_unique<tvr_SnmpVarBind>(std::move(name));
        tvr_SnmpVarBind* vb = owned.get();
        msg.getPDU()->addVarBind(std::move(owned));
        const tvr_SnmpOID instance(*vb->getOID());
        Answer a;
        switch (op) {
        case SNMP_OP_GET: a.status = target_->get(msg, *vb, instance, id); break;
        case SNMP_OP_QUERY: a.status = target_->query(msg, *vb, instance, id); break;
        case SNMP_OP_SET: a.status = target_->set(msg, *vb, instance, id); break;
        default: a.status = target_->cleanup(msg, *vb, instance, id, type); break;
        }
        if (a.status == 0 && !vb->isValid() && op == SNMP_OP_GET) a.status = -2;
        a.vb = vb->clone();
        return a;
    }
    Answer get(const std::string& oid) { return call(SNMP_OP_GET, oid); }
    // TestSet, CommitSet and, when both passed, CleanupSet: the first
    // failing status, or 0.
    tvr_SnmpStatus set(const std::string& oid, std::unique_ptr<tvr_SnmpVar> value, ULONG id = 7) {
        auto copy = value->clone();
        const Answer test = call(SNMP_OP_QUERY, oid, std::move(copy), CLEANUP_COMMITTED, id);
        if (test.status != 0) return test.status;
        const Answer commit = call(SNMP_OP_SET, oid, std::move(value), CLEANUP_COMMITTED, id);
        if (commit.status != 0) return commit.status;
        return call(SNMP_OP_CLEANUP, oid, nullptr, CLEANUP_COMMITTED, id).status;
    }
    // TestSet and CommitSet only (the cleanup comes later from the test).
    tvr_SnmpStatus commit(const std::string& oid, std::unique_ptr<tvr_SnmpVar> value, ULONG id = 7) {
        auto copy = value->clone();
        const Answer test = call(SNMP_OP_QUERY, oid, std::move(copy), CLEANUP_COMMITTED, id);
        if (test.status != 0) return test.status;
        return call(SNMP_OP_SET, oid, std::move(value), CLEANUP_COMMITTED, id).status;
    }
    tvr_SnmpStatus undo(const std::string& oid, ULONG id = 7) {
        return call(SNMP_OP_CLEANUP, oid, nullptr, CLEANUP_UNDO, id).status;
    }

protected:
    CKWALSubAgentAccessPrimary* target_ = nullptr;
};

class AccessFixture : public ::testing::Test, public Requests {
protected:
    void SetUp() override {
        target_ = &access;
        bind(nullptr);
    }

    void bind(IADCConnection* connection) {
        access.AdoptRows({1, 3}, {&reader1, &reader3}, {&reader1, &reader3}, connection);
        access.InitMibTree(nullptr);
    }

    tvr::plat::testing::ScopedDeviceRoot root;
    FakeKwalReader reader1;
    FakeKwalReader reader3;
    CKWALSubAgentAccessPrimary access;
};

}  // namespace kwal::test
