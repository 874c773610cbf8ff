// TVRADCServices behind SnmpHub: the Unit and KWAL sub-agents both answer
// after the start steps, a second instance leaves at once, failing steps are
// logged and the host goes on, the reader-configuration scripts reach the
// router, SnmpHub and the KWAL sub-agent, and SIGTERM ends the host with no
// sub-agent registered and no named object left.
#include "hub_fixture.h"

#include "tvr_IPC.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace kwal::test {
namespace {

class ServicesHost : public ThroughSnmpHub {
protected:
    void SetUp() override {
        ThroughSnmpHub::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const EvtLogFilterPair pass[] = {{0x160, 15}, {0x15F, 15}, {0x166, 15}, {0x15E, 15}, {0x14B, 15}, {0x102, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 6, 12, nullptr, 0), EVTLOG_S_FILTER);
    }
    void TearDown() override {
        ThroughSnmpHub::TearDown();
        if (!staged_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(staged_, ec);
        }
    }
    std::unique_ptr<tvr::plat::testing::PeerProcess> startServices(std::vector<std::string> env = {}) {
        auto p = std::make_unique<tvr::plat::testing::PeerProcess>(program("TVRADCServices"),
                                                                   std::vector<std::string>{}, std::move(env));
        EXPECT_TRUE(p->started());
        return p;
    }
    // The log's texts and events from the cursor on, events as
    // "event 0xCODE param1", all kept in seen_.
    void readRecords() {
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD s = TVRGetEvent(&r, &cursor_);
            if (s == EVTLOG_I_NO_RECORD) break;
            if (s != EVTLOG_S_OK) continue;
            if (r.type == EVTLOG_RECORD_TEXT) {
                seen_.emplace_back(reinterpret_cast<const char*>(r.payload + 12));
            } else if (r.type == EVTLOG_RECORD_EVENT) {
                DWORD code = 0, param = 0;
                std::memcpy(&code, r.payload + 8, 4);
                std::memcpy(&param, r.payload + 12, 4);
                char text[48];
                std::snprintf(text, sizeof text, "event 0x%08X %u", static_cast<unsigned>(code),
                              static_cast<unsigned>(param));
                seen_.emplace_back(text);
            }
        }
    }
    bool waitSeen(const std::string& wanted, int ms = 5000) {
        for (int waited = 0;; waited += 20) {
            readRecords();
            for (const std::string& t : seen_)
                if (t.find(wanted) != std::string::npos) return true;
            if (waited >= ms) return false;
            Sleep(20);
        }
    }
    // Index of the first kept record holding `wanted`, or -1.
    int indexOf(const std::string& wanted) {
        waitSeen(wanted, 0);
        for (std::size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i].find(wanted) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    // An install of the build's programs and libraries whose platform
    // library is `pal` (a module of the build); its directory as the
    // environment entry that points a program at it.
    std::string stagedInstall(const std::string& pal) {
        namespace fs = std::filesystem;
        char name[] = "/tmp/adcservices-install-XXXXXX";
        if (::mkdtemp(name) == nullptr) return {};
        staged_ = name;
        const fs::path real = tvr::plat::installDir();
        fs::create_directory_symlink(real / "rom", staged_ / "rom");
        for (const char* sub : {"bin", "lib"}) {
            fs::create_directory(staged_ / sub);
            for (const auto& entry : fs::directory_iterator(real / sub))
                fs::create_symlink(entry.path(), staged_ / sub / entry.path().filename());
        }
        fs::remove(staged_ / "lib" / "TVRKVZPAL.so");
        fs::create_symlink(real / "lib" / (pal + ".so"), staged_ / "lib" / "TVRKVZPAL.so");
        return "TVR_INSTALL_DIR=" + staged_.string();
    }
    // A script file in the device's file system.
    static void writeScript(const char16_t* devicePath, const std::string& text) {
        const auto host = tvr::plat::toHostPath(devicePath);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }
    static void searchPatterns(const std::u16string& pattern) {
        std::u16string multi = pattern + std::u16string(2, u'\0');
        setValue(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRConfigCommands", u"SRSearchStrings", REG_MULTI_SZ,
                 multi.data(), static_cast<DWORD>(multi.size() * 2));
    }
    std::string value(const std::string& oid) {
        const ToolRun r = snmp("snmpget", {"-Oqv", oid});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    std::filesystem::path staged_;
};

TEST_F(ServicesHost, StartsTheUnitAndKwalSubAgentsAndEndsInOrder) {
    twoPorts();
    startHub();
    host_ = startServices();
    ASSERT_TRUE(waitLogged("[144] ADCServices - Start Virtual Wedge SubAgent", 90000));
    // The start steps in their order, none failing.
    const int entry = indexOf("[83] ADCServices - ENTRY");
    const int unit = indexOf("[124] ADCServices - Start UnitSubagent");
    const int kwal = indexOf("[134] ADCServices - Start KWAL SubAgent");
    const int vw = indexOf("[144] ADCServices - Start Virtual Wedge SubAgent");
    EXPECT_GE(entry, 0);
    EXPECT_LT(entry, indexOf("[114] ADCServices - Start Virtual Wedge"));
    EXPECT_LT(indexOf("[114] ADCServices - Start Virtual Wedge"), unit);
    EXPECT_LT(unit, kwal);
    EXPECT_LT(kwal, vw);
    EXPECT_EQ(indexOf("Init error"), -1);
    EXPECT_GE(indexOf("[114] ADCServices - Start Virtual Wedge"), 0);

    ToolRun r = snmp("snmpget", {B + ".1.3.0", B + ".3.1.1.1.3"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = INTEGER: 3"), std::string::npos) << r.out;

    // The Virtual Wedge sub-agent: defaults, a set, its undo, the text form.
    const std::string V = B + ".2.1.1";
    // Its start follows the log line; wait until it is registered.
    for (int tries = 0; tries < 100 && snmp("snmpget", {V + ".6.1"}).out.find("INTEGER") == std::string::npos; ++tries)
        Sleep(100);
    r = snmp("snmpget", {V + ".6.1", V + ".2.1", V + ".2.2"});
    EXPECT_NE(r.out.find("." + V + ".6.1 = INTEGER: 1252"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + V + ".2.1 = INTEGER: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + V + ".2.2 = No Such"), std::string::npos) << r.out;
    r = snmp("snmpset", {V + ".2.1", "i", "0"}, "gulbest");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(snmp("snmpget", {V + ".2.1"}).out.find("INTEGER: 0"), std::string::npos);
    // Both wedge ports closed: their read threads ended.
    EXPECT_TRUE(waitLogged("VW Read thread exit", 10000));
    // The second binding fails while it is set (33 characters): the first is undone.
    r = snmp("snmpset", {V + ".2.1", "i", "1", V + ".3.1", "s", std::string(33, 'x')}, "gulbest");
    EXPECT_NE(r.code, 0) << r.out;
    r = snmp("snmpget", {V + ".2.1", V + ".3.1"});
    EXPECT_NE(r.out.find("." + V + ".2.1 = INTEGER: 0"), std::string::npos) << r.out;
    r = snmp("snmpset", {V + ".3.1", "s", "\\r"}, "gulbest");
    ASSERT_EQ(r.code, 0) << r.out;
    r = snmp("snmpget", {"-Ox", V + ".3.1"});
    EXPECT_NE(r.out.find("5C 72"), std::string::npos) << r.out;
    // The index is not writable (the tool's error text goes to stderr).
    r = snmp("snmpset", {V + ".1.1", "i", "2"}, "gulbest");
    EXPECT_NE(r.code, 0) << r.out;
    // The walk of 15.3 passes through all three sub-agents in strict order.
    r = snmp("snmpwalk", {B});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto oids = oidsOf(r.out);
    for (std::size_t i = 1; i < oids.size(); ++i) ASSERT_LT(oids[i - 1], oids[i]) << "line " << i;
    EXPECT_NE(r.out.find("." + V + ".6.1 = INTEGER: 1252"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos);

    // A second instance writes its warning and exit record and returns 0;
    // the first one goes on serving.
    {
        auto second = startServices();
        EXPECT_EQ(second->wait(30000), 0);
        EXPECT_TRUE(waitLogged("Exit because TVRADCServices is already running.", 5000));
        EXPECT_FALSE(host_->poll());
    }

    ::kill(host_->pid(), SIGTERM);
    EXPECT_EQ(host_->wait(60000), 0);
    host_.reset();
    EXPECT_TRUE(waitLogged("[179] ADCServices - EXIT", 5000));
    r = snmp("snmpget", {B + ".1.3.0", B + ".3.1.1.1.3"});
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = No Such"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = No Such"), std::string::npos) << r.out;
    // Neither the host's mutexes nor its sessions' mailboxes are left.
    for (const char16_t* name : {u"ADCServicesIsRunning", u"TVR_KBWEDGE_MUTEX"}) {
        HANDLE left = OpenMutexW(SYNCHRONIZE, FALSE, name);
        EXPECT_EQ(left, nullptr) << tvr::str::toUtf8(name);
        if (left != nullptr) CloseHandle(left);
    }
    for (const char* name : {"UnitSubAgent", "KWALSubAgent", "VirtualWedgeSubAgent"}) {
        tvr_LocalMailbox mailbox(name);
        EXPECT_NE(mailbox.open(), tvr_IPC::SUCCESS) << name;
    }
}

// Without configured reader ports the KWAL start fails with its own code;
// the Virtual Wedge steps follow and the host stays up.
TEST_F(ServicesHost, AFailingKwalStartIsLoggedAndTheHostGoesOn) {
    startBroker();
    startHub();
    host_ = startServices();
    ASSERT_TRUE(waitLogged("[139] ADCServices - KWAL Subagent Init error: 0xC1570000", 90000));
    EXPECT_TRUE(waitLogged("[144] ADCServices - Start Virtual Wedge SubAgent", 10000));
    EXPECT_LT(indexOf("[139] ADCServices"), indexOf("[144] ADCServices"));
    Sleep(500);
    EXPECT_FALSE(host_->poll());
    const ToolRun r = snmp("snmpget", {B + ".1.3.0"});
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
}

// The Unit start raises 0xC14B0039 from its platform library while it
// builds its groups: the host logs line 129 with that code, and the KWAL and
// Virtual Wedge sub-agents start after it and answer. What the Unit
// sub-agent had registered before the failure stays; the group that failed
// does not answer.
TEST_F(ServicesHost, AUnitStartThatRaisesIsLoggedAndTheNextStepsRun) {
    twoPorts();
    startHub();
    const std::string install = stagedInstall("host_raising_pal");
    ASSERT_FALSE(install.empty());
    host_ = startServices({install});
    ASSERT_TRUE(waitSeen("[144] ADCServices - Start Virtual Wedge SubAgent", 90000));
    const int unitError = indexOf("[129] ADCServices - Unit Subagent Init error: 0xC14B0039");
    EXPECT_GE(unitError, 0);
    EXPECT_LT(unitError, indexOf("[134] ADCServices - Start KWAL SubAgent"));
    EXPECT_EQ(indexOf("[139] ADCServices"), -1);
    EXPECT_EQ(indexOf("[149] ADCServices"), -1);
    const std::string V = B + ".2.1.1";
    for (int tries = 0; tries < 100 && value(V + ".6.1") != "1252"; ++tries) Sleep(100);
    EXPECT_EQ(value(V + ".6.1"), "1252");
    EXPECT_EQ(value(B + ".3.1.1.1.3"), "3");
    // The display group (15.13) raised; the keypad group before it is registered.
    EXPECT_NE(value("1.3.6.1.4.1.32473.15.13.1.0").find("No Such"), std::string::npos);
    EXPECT_EQ(value("1.3.6.1.4.1.32473.15.12.1.0").find("No Such"), std::string::npos);
    EXPECT_FALSE(host_->poll());
}

// Every step fails: no broker (the wedge logs its own failure and starts no
// port) and a master agent that never answers (no sub-agent session can
// start). The scripts still run
// and the host stays up until it is ended.
TEST_F(ServicesHost, WithEveryStepFailingTheScriptsRunAndTheHostStaysUp) {
    // A master mailbox that takes the sub-agents' records and never answers.
    tvr_LocalMailbox master(AGENTX_MASTER, tvr_SnmpSubAgent::MAX_MESSAGE_SIZE, 16);
    ASSERT_EQ(master.create(), tvr_IPC::SUCCESS);
    host_ = startServices();
    ASSERT_TRUE(waitSeen("event 0x415E0001", 90000));
    const int wedge = indexOf("VW Initialize error 0x");
    const int unit = indexOf("[129] ADCServices - Unit Subagent Init error: 0xC1480001");
    const int kwal = indexOf("[139] ADCServices - KWAL Subagent Init error: 0xC1480001");
    const int vw = indexOf("[149] ADCServices - Virtual Wedge Subagent Init error: 0xC1480001");
    EXPECT_GE(wedge, 0);
    EXPECT_LT(wedge, unit);
    EXPECT_LT(unit, kwal);
    EXPECT_LT(kwal, vw);
    EXPECT_LT(vw, indexOf("event 0x415E0000"));
    EXPECT_LT(indexOf("event 0x415E0000"), indexOf("event 0x415E0001"));
    Sleep(500);
    EXPECT_FALSE(host_->poll());
    ::kill(host_->pid(), SIGTERM);
    EXPECT_EQ(host_->wait(60000), 0);
    host_.reset();
    EXPECT_TRUE(waitSeen("[179] ADCServices - EXIT", 5000));
}

// A script the host applies once its sub-agents are up: its reader command
// "$+CA0" (Interleaved 2 of 5 off) goes through the interpreter, the
// settings router and SnmpHub to the host's own KWAL sub-agent and on to
// the imager's decoder; its setting block (elements in the order TYPE,
// VALUE, OID) sets the system contact through the router and SnmpHub.
TEST_F(ServicesHost, AScriptReachesTheKwalSubAgentAndSnmpHubThroughTheRouter) {
    onboard(3);
    startHub();
    HMODULE router = LoadLibraryW(u"SettingsBroker.dll");
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(tvr::com::test::callExport(router, "DllRegisterServer"), S_OK);
    writeScript(u"\\Scripts\\reader.rc",
                "Reader set-up\r\n<TVROIDC><TYPE>Octet String</TYPE><VALUE>Scanner desk, room 4</VALUE>"
                "<OID>1.3.6.1.2.1.1.4.0</OID></TVROIDC>\r\n<TVRRC>$+CA0</TVRRC>\r\n");
    searchPatterns(u"\\Scripts\\*.rc");
    // The decoder's store holds the code on, so that the script's change shows.
    {
        tvr::plat::testing::PeerProcess q(program("qdxdecode"), {"--key", kOnboardKey, "--kwal-write", "444001"});
        q.readAll(30000);
        ASSERT_EQ(q.wait(), 0);
    }
    ASSERT_NE(decoderRead("4440").find("444001"), std::string::npos);
    host_ = startServices();
    ASSERT_TRUE(waitSeen("event 0x415E0001", 90000));
    EXPECT_GE(indexOf("event 0x015E0000"), 0);  // the file was opened
    // The command block first, then the setting block, neither failing.
    EXPECT_LT(indexOf("event 0x415E0002 5"), indexOf("event 0x415E0003"));
    EXPECT_EQ(indexOf("event 0x815E0002"), -1);
    EXPECT_EQ(indexOf("[139] ADCServices"), -1);
    EXPECT_NE(decoderRead("4440").find("444000"), std::string::npos);
    EXPECT_EQ(value(B + ".3.1.1.23.3").rfind("\"0", 0), 0u);
    EXPECT_EQ(value("1.3.6.1.2.1.1.4.0"), "\"Scanner desk, room 4\"");
    FreeLibrary(router);
}

}  // namespace
}  // namespace kwal::test
