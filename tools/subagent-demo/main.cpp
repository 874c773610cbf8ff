// subagent-demo: a small AgentX sub-agent on SubAgentTables, for the tests
// and benchmarks that need a real session in a process of its own.
//
//   subagent-demo --name NAME --subtree OID [--timeout MS] [--network-order]
//                 [--range] [--log FILE] [--query-status N] [--set-status N]
//                 [--rows N] [--context NAME]
//
// Under OID it serves the scalar OID.1.0 (INTEGER 42, read-only), the
// writable scalar OID.2.0 (INTEGER, starts at 1), a table OID.3.1.C.R of two
// columns and three rows with integer indexes (column 1 INTEGER R, column 2
// OCTET STRING "row R"; --rows N gives N rows) and a table OID.4.1.C.I with
// text indexes (I = length and characters of "a" and "bc"; column 1 the
// text, column 2 its length). With --range only the integer table is
// registered, as one range registration of its two columns. --query-status
// and --set-status make TestSet and CommitSet of the writable scalar answer
// that status. --context registers everything in the AgentX context NAME.
// Every set phase is logged to FILE as "TestSet", "CommitSet",
// "UndoSet" or "CleanupSet" with the OID and value.
//
// It prints "started S" and "registered S" with the statuses; SIGUSR1
// sends the trap OID.0.1 with the binding OID.1.0 and prints "trap S";
// SIGTERM or SIGINT ends it (its session sends Close). Exit status 0, 1
// when the start or registration failed, 2 for bad arguments.
#include "CSubAgent.h"
#include "CSubAgentAccess.h"

#include "tvr_SnmpContext.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpSubAgent.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopping{false};
std::atomic<int> trapsAsked{0};
void onStop(int) { stopping = true; }
void onTrap(int) { ++trapsAsked; }

std::string text(const tvr_SnmpOID& oid) {
    const auto wide = oid.toString();
    return tvr::str::toUtf8(wide.get());
}

// The cells' handler entries: what each column or scalar is.
enum class Kind { Constant, Writable, RowIndex, RowName, TextIndex, TextLength };
struct Entry {
    Kind kind;
};

struct Options {
    bool range = false;
    long rows = 3;
    tvr_SnmpStatus queryStatus = 0;
    tvr_SnmpStatus setStatus = 0;
    std::FILE* log = nullptr;
    std::string context;
};

class DemoAccess final : public CSubAgentAccess {
public:
    DemoAccess(const tvr_SnmpOID& base, const tvr_SnmpOID& registered, const Options& options)
        : CSubAgentAccess(registered), base_(base), options_(options) {}

    void InitMibTree(const char16_t*) override {
        std::vector<ULONG> rows;
        for (long r = 1; r <= options_.rows; ++r) rows.push_back(static_cast<ULONG>(r));
        void* columns[] = {&rowIndex_, &rowName_};
        if (options_.range) {
            // Relative to OID.3.1: column.row.
            BuildMibTreeTable(static_cast<int>(rows.size()), 2, rows.data(), columns, u"0.0", nullptr, 2);
            return;
        }
        m_cells.add(tvr_SnmpOID(u"1.0"), &constant_);
        m_cells.add(tvr_SnmpOID(u"2.0"), &writable_);
        BuildMibTreeTable(static_cast<int>(rows.size()), 2, rows.data(), columns, u"3.1.0.0", nullptr, 2);
        const char16_t* names[] = {u"1.97", u"2.98.99"};
        void* textColumns[] = {&textIndex_, &textLength_};
        BuildMibTreeTableNonInteger(2, 2, names, textColumns, u"4.1.0", nullptr, &textOffset_);
    }

    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& cellOid, ULONG id, tvr_SnmpCleanupType type) override {
        const Entry& entry = *static_cast<const Entry*>(cell.handler);
        auto* value = dynamic_cast<tvr_SnmpInt32*>(vb.getVar());
        const tvr_SnmpOID& name = *vb.getOID();
        if (op == SNMP_OP_QUERY) note("TestSet", name, value);
        if (op == SNMP_OP_SET) note("CommitSet", name, value);
        if (op == SNMP_OP_CLEANUP) note(type == CLEANUP_UNDO ? "UndoSet" : "CleanupSet", name, value);
        switch (entry.kind) {
        case Kind::Constant: return op == SNMP_OP_GET ? answer(vb, 42) : fail(vb, op == SNMP_OP_CLEANUP ? 0 : 17);
        case Kind::Writable: return writable(op, vb, value, type);
        case Kind::RowIndex: return GetIntegerIndex(op, msg, vb, cellOid, id, type);
        case Kind::RowName: {
            const std::string row = "row " + std::to_string(cellOid.getIDAt(cellOid.countSubIDs()));
            return op == SNMP_OP_GET ? TemporaryOidHandler(op, vb, row.c_str()) : fail(vb, op == SNMP_OP_CLEANUP ? 0 : 17);
        }
        case Kind::TextIndex:
        case Kind::TextLength: {
            if (op != SNMP_OP_GET) return fail(vb, op == SNMP_OP_CLEANUP ? 0 : 17);
            // The index: the length, then the characters.
            const auto index = GetNonIntegerIndex(textOffset_, vb);
            tvr_SnmpOID ids(index.get());
            std::string chars;
            for (int k = 2; k <= ids.countSubIDs(); ++k) chars.push_back(static_cast<char>(ids.getIDAt(k)));
            if (entry.kind == Kind::TextLength) return answer(vb, static_cast<LONG>(chars.size()));
            return TemporaryOidHandler(op, vb, chars.c_str());
        }
        }
        return fail(vb, 5);
    }

private:
    tvr_SnmpStatus writable(int op, tvr_SnmpVarBind& vb, const tvr_SnmpInt32* value, tvr_SnmpCleanupType type) {
        switch (op) {
        case SNMP_OP_GET: return answer(vb, current_);
        case SNMP_OP_QUERY:
            if (value == nullptr || value->getType() != SNMP_TYPE_INTEGER) return fail(vb, 7);
            if (options_.queryStatus != 0) return fail(vb, options_.queryStatus);
            vb.setValid();
            return 0;
        case SNMP_OP_SET:
            if (options_.setStatus != 0) return fail(vb, options_.setStatus);
            if (value == nullptr) return fail(vb, 14);
            previous_ = current_;
            current_ = value->getValue();
            vb.setValid();
            return 0;
        case SNMP_OP_CLEANUP:
            if (type == CLEANUP_UNDO && options_.setStatus == 0) current_ = previous_;
            vb.setValid();
            return 0;
        default: return fail(vb, 5);
        }
    }
    static tvr_SnmpStatus answer(tvr_SnmpVarBind& vb, LONG v) {
        vb.bindInt32(v);
        vb.setValid();
        return 0;
    }
    static tvr_SnmpStatus fail(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
        if (status == 0) {
            vb.setValid();
            return 0;
        }
        vb.setErrorStat(status);
        return status;
    }
    void note(const char* phase, const tvr_SnmpOID& oid, const tvr_SnmpInt32* value) {
        if (options_.log == nullptr) return;
        std::fprintf(options_.log, "%s %s %ld\n", phase, text(oid).c_str(),
                     value != nullptr ? static_cast<long>(value->getValue()) : 0L);
        std::fflush(options_.log);
    }

    tvr_SnmpOID base_;
    Options options_;
    Entry constant_{Kind::Constant}, writable_{Kind::Writable}, rowIndex_{Kind::RowIndex}, rowName_{Kind::RowName},
        textIndex_{Kind::TextIndex}, textLength_{Kind::TextLength};
    int textOffset_ = 0;
    LONG current_ = 1;
    LONG previous_ = 1;
};

class DemoAgent final : public CSubAgent {
public:
    DemoAgent(DWORD timeoutMs, const tvr_SnmpOID& base, const Options& options)
        : CSubAgent(timeoutMs), base_(base), options_(options) {}

    void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr, DWORD timeout) override {
        tvr_SnmpOID registered = base_;
        if (options_.range) registered = tvr_SnmpOID(base_, tvr_SnmpOID(u"3.1.1"));
        auto access = std::make_unique<DemoAccess>(base_, registered, options_);
        if (options_.range) {
            access->setColumnOffset(registered.countSubIDs());
            access->setLastColumn(2);
        }
        if (!options_.context.empty()) {
            const tvr_SnmpCommunityContext context(reinterpret_cast<const BYTE*>(options_.context.data()),
                                                   static_cast<int>(options_.context.size()));
            access->setContext(&context);
        }
        m_access.push_back(std::move(access));
        CSubAgent::Initialize(mib, name, descr, timeout);
    }

    // The notification OID.0.1 with OID.1.0 = 42.
    void Trap(const char16_t* text) override {
        CSubAgent::Trap(text);
        tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
        auto* vb = new tvr_SnmpVarBind(std::make_unique<tvr_SnmpOID>(base_, tvr_SnmpOID(u"1.0")));
        vb->bindInt32(42);
        list->append(vb);
        const int sent = m_session.sendTrap(std::move(list), std::make_unique<tvr_SnmpOID>(base_, tvr_SnmpOID(u"0.1")));
        std::printf("trap %d\n", sent);
        std::fflush(stdout);
    }

private:
    tvr_SnmpOID base_;
    Options options_;
};

constexpr const char* kUsageText =
    "usage: subagent-demo --name NAME --subtree OID [--timeout MS] [--network-order] [--range]\n"
    "                     [--log FILE] [--query-status N] [--set-status N] [--rows N] [--context NAME]\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, subtree, logPath;
    DWORD timeoutMs = 2000;
    bool network = false;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (tvr::tools::isHelpOption(arg)) return tvr::tools::printHelp(kUsageText);
        if (arg == "--network-order") network = true;
        else if (arg == "--range") options.range = true;
        else if ((arg == "--name" || arg == "--subtree" || arg == "--log" || arg == "--timeout" || arg == "--query-status" ||
                  arg == "--set-status" || arg == "--rows" || arg == "--context") &&
                 (v = value()) != nullptr) {
            if (arg == "--name") name = v;
            else if (arg == "--subtree") subtree = v;
            else if (arg == "--log") logPath = v;
            else if (arg == "--timeout") timeoutMs = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
            else if (arg == "--query-status") options.queryStatus = std::strtol(v, nullptr, 10);
            else if (arg == "--rows") options.rows = std::strtol(v, nullptr, 10);
            else if (arg == "--context") options.context = v;
            else options.setStatus = std::strtol(v, nullptr, 10);
        } else if (v == nullptr && arg != "--name" && arg != "--subtree" && arg != "--log" && arg != "--timeout" &&
                   arg != "--query-status" && arg != "--set-status" && arg != "--rows" && arg != "--context") {
            return tvr::tools::unknownOption(kUsageText, arg);
        } else return usage();
    }
    if (name.empty() || subtree.empty() || options.rows < 1 || options.rows > 100000) return usage();
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::signal(SIGUSR1, onTrap);

    if (!logPath.empty()) options.log = std::fopen(logPath.c_str(), "a");
    int result = 0;
    try {
        const tvr_SnmpOID base(tvr::str::fromUtf8(subtree).c_str());
        DemoAgent agent(timeoutMs, base, options);
        if (network) agent.session().setByteOrder(0x10);
        int started = 0;
        int registered = 0;
        try {
            agent.Initialize(nullptr, tvr::str::fromUtf8(name).c_str(), u"subagent-demo", 5);
        } catch (const tvr::plat::StructuredException& e) {
            if (e.code() == 0xC1480001) started = static_cast<int>(e.parameter(0));
            else if (e.code() == 0xC1480002) registered = static_cast<int>(e.parameter(0));
            else throw;
        }
        std::printf("started %d\n", started);
        std::fflush(stdout);
        if (started != 0) return 1;
        std::printf("registered %d\n", registered);
        std::fflush(stdout);
        if (registered != 0) result = 1;
        while (!stopping && result == 0) {
            if (trapsAsked > 0) {
                --trapsAsked;
                agent.Trap(nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const tvr::plat::StructuredException& e) {
        std::fprintf(stderr, "subagent-demo: raised 0x%08X\n", e.code());
        result = 1;
    }
    if (options.log != nullptr) std::fclose(options.log);
    return result;
}
