// subagent-demo: a small AgentX sub-agent on SubAgentCore, for the tests
// and benchmarks that need a real session in a process of its own.
//
//   subagent-demo --name NAME --subtree OID [--timeout MS] [--network-order]
//                 [--range] [--log FILE] [--query-status N] [--set-status N]
//
// Under OID it serves the scalar OID.1.0 (INTEGER 42, read-only), the
// writable scalar OID.2.0 (INTEGER, starts at 1) and a table OID.3.1.C.R
// of two columns and three rows (column 1 INTEGER R, column 2 OCTET STRING
// "row R"). With --range only the table is registered, as one range
// registration of its two columns. --query-status and --set-status make
// TestSet and CommitSet of the writable scalar answer that status. Every
// set phase is logged to FILE as "TestSet", "CommitSet", "UndoSet" or
// "CleanupSet" with the OID and value.
//
// It prints "started S" and "registered S" with the statuses; SIGUSR1
// sends the trap OID.0.1 with the binding OID.1.0 and prints "trap S";
// SIGTERM or SIGINT ends it (its session sends Close). Exit status 0, 1
// when the start or registration failed, 2 for bad arguments.
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpSubAgent.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopping{false};
std::atomic<int> trapsAsked{0};
void onStop(int) { stopping = true; }
void onTrap(int) { ++trapsAsked; }

struct Less {
    bool operator()(const tvr_SnmpOID& a, const tvr_SnmpOID& b) const { return tvr_SnmpOID::compare(&a, &b) < 0; }
};

std::string text(const tvr_SnmpOID& oid) {
    const auto wide = oid.toString();
    return tvr::str::toUtf8(wide.get());
}

struct Value {
    bool isString = false;
    LONG number = 0;
    std::string octets;
};

class DemoAccess : public tvr_SnmpAccess {
public:
    DemoAccess(const tvr_SnmpOID& base, const tvr_SnmpOID& registered, std::FILE* log)
        : tvr_SnmpAccess(registered), writable_(base, tvr_SnmpOID(u"2.0")), log_(log) {
        objects_[tvr_SnmpOID(base, tvr_SnmpOID(u"1.0"))] = Value{false, 42, {}};
        objects_[writable_] = Value{false, 1, {}};
        for (int row = 1; row <= 3; ++row) {
            const std::u16string r = tvr::str::fromUtf8(std::to_string(row));
            objects_[tvr_SnmpOID(base, tvr_SnmpOID((u"3.1.1." + r).c_str()))] = Value{false, row, {}};
            objects_[tvr_SnmpOID(base, tvr_SnmpOID((u"3.1.2." + r).c_str()))] = Value{true, 0, "row " + std::to_string(row)};
        }
    }

    tvr_SnmpStatus queryStatus = 0;
    tvr_SnmpStatus setStatus = 0;

    tvr_SnmpStatus get(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        const tvr_SnmpOID full = fullOid(instance);
        auto it = objects_.find(full);
        if (it == objects_.end() || !inScope(full)) return fail(vb, objectExists(full) ? 129 : 128);
        bind(vb, it->second);
        return 0;
    }

    tvr_SnmpStatus getNext(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        const tvr_SnmpOID full = fullOid(instance);
        for (auto it = objects_.upper_bound(full); it != objects_.end(); ++it) {
            if (!inScope(it->first)) continue;
            vb.setOID(std::make_unique<tvr_SnmpOID>(it->first));
            bind(vb, it->second);
            return 0;
        }
        return fail(vb, 130);
    }

    tvr_SnmpStatus query(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        const tvr_SnmpOID full = fullOid(instance);
        auto* value = dynamic_cast<tvr_SnmpInt32*>(vb.getVar());
        note("TestSet", full, value);
        if (full != writable_) return fail(vb, objects_.count(full) != 0 ? 17 : 11);
        if (value == nullptr || value->getType() != SNMP_TYPE_INTEGER) return fail(vb, 7);
        if (queryStatus != 0) return fail(vb, queryStatus);
        vb.setValid();
        return 0;
    }

    tvr_SnmpStatus set(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        const tvr_SnmpOID full = fullOid(instance);
        auto* value = dynamic_cast<tvr_SnmpInt32*>(vb.getVar());
        note("CommitSet", full, value);
        if (setStatus != 0) return fail(vb, setStatus);
        if (full != writable_ || value == nullptr) return fail(vb, 14);
        previous_ = objects_[writable_].number;
        objects_[writable_].number = value->getValue();
        vb.setValid();
        return 0;
    }

    tvr_SnmpStatus cleanup(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG,
                           tvr_SnmpCleanupType type) override {
        const tvr_SnmpOID full = fullOid(instance);
        note(type == CLEANUP_UNDO ? "UndoSet" : "CleanupSet", full, dynamic_cast<tvr_SnmpInt32*>(vb.getVar()));
        if (type == CLEANUP_UNDO && full == writable_ && setStatus == 0) objects_[writable_].number = previous_;
        vb.setValid();
        return 0;
    }

private:
    // The request's OID: the registered OID's first n sub-ids and the instance.
    tvr_SnmpOID fullOid(const tvr_SnmpOID& instance) const {
        const int n = getColumnOffset() > 0 ? getColumnOffset() - 1 : getOID().countSubIDs();
        return tvr_SnmpOID(*getOID().getBaseOID(n), instance);
    }
    // Within the registration (a range registration: any of its columns).
    bool inScope(const tvr_SnmpOID& oid) const {
        const int n = getColumnOffset() > 0 ? getColumnOffset() - 1 : getOID().countSubIDs();
        return oid.inFamily(getOID(), n);
    }
    // Whether the object (the OID without its last sub-id) has instances.
    bool objectExists(const tvr_SnmpOID& oid) const {
        if (oid.countSubIDs() < 2) return false;
        const auto object = oid.getBaseOID(oid.countSubIDs() - 1);
        auto it = objects_.upper_bound(*object);
        return it != objects_.end() && it->first.inFamily(*object);
    }
    static tvr_SnmpStatus fail(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
        vb.setErrorStat(status);
        return status;
    }
    static void bind(tvr_SnmpVarBind& vb, const Value& v) {
        if (v.isString) vb.bindOctStr(reinterpret_cast<const BYTE*>(v.octets.data()), static_cast<int>(v.octets.size()));
        else vb.bindInt32(v.number);
        vb.setValid();
    }
    void note(const char* phase, const tvr_SnmpOID& oid, const tvr_SnmpInt32* value) {
        if (log_ == nullptr) return;
        std::fprintf(log_, "%s %s %ld\n", phase, text(oid).c_str(), value != nullptr ? static_cast<long>(value->getValue()) : 0L);
        std::fflush(log_);
    }

    tvr_SnmpOID writable_;
    std::FILE* log_;
    std::map<tvr_SnmpOID, Value, Less> objects_;
    LONG previous_ = 0;
};

int usage() {
    std::fputs("usage: subagent-demo --name NAME --subtree OID [--timeout MS] [--network-order] [--range]\n"
               "                     [--log FILE] [--query-status N] [--set-status N]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, subtree, logPath;
    DWORD timeoutMs = 2000;
    bool network = false, range = false;
    long queryStatus = 0, setStatus = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--network-order") network = true;
        else if (arg == "--range") range = true;
        else if ((arg == "--name" || arg == "--subtree" || arg == "--log" || arg == "--timeout" || arg == "--query-status" ||
                  arg == "--set-status") &&
                 (v = value()) != nullptr) {
            if (arg == "--name") name = v;
            else if (arg == "--subtree") subtree = v;
            else if (arg == "--log") logPath = v;
            else if (arg == "--timeout") timeoutMs = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
            else if (arg == "--query-status") queryStatus = std::strtol(v, nullptr, 10);
            else setStatus = std::strtol(v, nullptr, 10);
        } else return usage();
    }
    if (name.empty() || subtree.empty()) return usage();
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::signal(SIGUSR1, onTrap);

    std::FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "a");
    int result = 0;
    try {
        const tvr_SnmpOID base(tvr::str::fromUtf8(subtree).c_str());
        tvr_SnmpOID registered = base;
        if (range) registered = tvr_SnmpOID(base, tvr_SnmpOID(u"3.1.1"));
        DemoAccess access(base, registered, log);
        access.queryStatus = queryStatus;
        access.setStatus = setStatus;
        if (range) {
            access.setColumnOffset(registered.countSubIDs());
            access.setLastColumn(2);
        }
        tvr_SnmpSubAgent session(timeoutMs);
        session.setName(tvr::str::fromUtf8(name).c_str());
        session.setDescr(u"subagent-demo");
        if (network) session.setByteOrder(0x10);
        const int started = session.start(5);
        std::printf("started %d\n", started);
        std::fflush(stdout);
        if (started != 0) return 1;
        const int registeredStatus = session.registerAccess(&access);
        std::printf("registered %d\n", registeredStatus);
        std::fflush(stdout);
        if (registeredStatus != 0) result = 1;
        while (!stopping && result == 0) {
            if (trapsAsked > 0) {
                --trapsAsked;
                tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
                auto* vb = new tvr_SnmpVarBind(std::make_unique<tvr_SnmpOID>(base, tvr_SnmpOID(u"1.0")));
                vb->bindInt32(42);
                list->append(vb);
                const int sent = session.sendTrap(std::move(list), std::make_unique<tvr_SnmpOID>(base, tvr_SnmpOID(u"0.1")));
                std::printf("trap %d\n", sent);
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const tvr::plat::StructuredException& e) {
        std::fprintf(stderr, "subagent-demo: raised 0x%08X\n", e.code());
        result = 1;
    }
    if (log != nullptr) std::fclose(log);
    return result;
}
