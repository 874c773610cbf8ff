// A fresh device for each case with the power and backlight settings the
// platform library needs, the six groups built as the sub-agent builds them
// (without a master), and requests of one or more bindings run against them.
#pragma once

#include "CUnitSubAgentAccess.h"
#include "UnitGroups.h"

#include "LoadKVZPAL.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/power.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace unit_test {

inline constexpr char16_t kSerialKey[] = u"\\Software\\Travenor\\WQS\\SerialPort\\2";

// One binding of a request: a full OID below 1.3.6.1.4.1.32473 and a value.
struct Binding {
    std::u16string oid;
    std::unique_ptr<tvr_SnmpVar> value;
};

inline std::unique_ptr<tvr_SnmpVar> integer(LONG v) { return std::make_unique<tvr_SnmpInt32>(v); }
inline std::unique_ptr<tvr_SnmpVar> octets(const std::string& s) {
    return std::make_unique<tvr_SnmpOctStr>(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()));
}

class UnitTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The group whose root covers the OID (relative to 1.3.6.1.4.1.32473).
    CUnitSubAgentAccess& groupOf(const std::u16string& oid);

    // Runs the operation on a request of these bindings (the first is the
    // one asked about) and returns the status; the request stays in `last`.
    tvr_SnmpStatus run(int op, std::vector<Binding> bindings, tvr_SnmpCleanupType type = CLEANUP_COMMITTED);
    tvr_SnmpStatus get(const std::u16string& oid) { return run(SNMP_OP_GET, one(oid, nullptr)); }
    tvr_SnmpStatus set(const std::u16string& oid, std::unique_ptr<tvr_SnmpVar> value) {
        return run(SNMP_OP_SET, one(oid, std::move(value)));
    }
    tvr_SnmpStatus cleanup(const std::u16string& oid, tvr_SnmpCleanupType type) {
        return run(SNMP_OP_CLEANUP, one(oid, nullptr), type);
    }
    static std::vector<Binding> one(const std::u16string& oid, std::unique_ptr<tvr_SnmpVar> value) {
        std::vector<Binding> list;
        list.push_back({oid, std::move(value)});
        return list;
    }

    tvr_SnmpVarBind& answer(int position = 1) { return *last->getPDU()->getVarBind(position); }
    LONG number(int position = 1);
    std::string text(int position = 1);
    bool isNull(int position = 1);

    // Registry under HKLM.
    static void writeDword(const char16_t* key, const char16_t* name, DWORD value, DWORD type = REG_DWORD);
    static void writeBytes(const char16_t* key, const char16_t* name, const std::string& bytes);
    static bool readDword(const char16_t* key, const char16_t* name, DWORD& value);
    static std::string readBytes(const char16_t* key, const char16_t* name);

    template <class... Args>
    static HRESULT pal(const char16_t* name, Args... args) {
        HRESULT (*fn)(Args...) = nullptr;
        if (LoadKVZPAL(name, &fn) != 0) return -1;
        return fn(args...);
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    // The keyboard driver listens for keypad-type changes.
    std::unique_ptr<tvr::sim::DriverEvent> keyboard_;
    std::vector<std::unique_ptr<CUnitSubAgentAccess>> groups_;
    std::unique_ptr<tvr_SnmpMsg> last;
};

}  // namespace unit_test
