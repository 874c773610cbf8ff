// The settings across processes: a second process reads what this one
// wrote at once and the other way round; the REGEDIT4 export after a
// scripted set; the adapter tables as a fresh process sees them; the
// scrambler key setting; the shared adapter object under eight threads.
#include "CAdapterReg.h"
#include "CCustomReg.h"
#include "CPredefinedReg.h"
#include "CWvLanRegistry.h"

#include "netreg_fixture.h"

#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/raised.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

using namespace netreg_test;
using tvr::plat::testing::raised;

namespace {

constexpr LPCWSTR kEthernet = u"PCI\\RTL81391";

// Compares whole lines, trailing blanks included, not parts of lines.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Binary mode keeps the line ends as they are. A file that cannot be opened gives an empty string,
// so a missing golden file shows up as a failed comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Unlike the adapter tests' fixture, this one creates no registry keys in SetUp: a test imports
// the defaults or creates what it needs.
class SharedSettings : public NetRegFixture {
protected:
    void SetUp() override { tvr::sim::writeDeviceDescription(tvr::sim::defaultDeviceDescription()); }
    // Like run, but returns the output unsplit, for comparisons in which the line ends count. The
    // parameter hides the helper of the same name, hence the qualified call.
    static std::string output(const std::string& program, const std::vector<std::string>& args) {
        tvr::plat::testing::PeerProcess peer(NetRegFixture::program(program).string(), args);
        const std::string out = peer.readAll(60000);
        EXPECT_EQ(peer.wait(), 0) << program;
        return out;
    }
};

TEST_F(SharedSettings, AnotherProcessReadsWhatOneWroteAtOnce) {
    // Supplies the values expected below that this test never sets, such as the TFTP timeout of
    // 2000 and the name MR42.
    importDefaults();
    CCustomReg custom;
    const _DOVR_CFG_GROUP dovr{ip(10, 20, 30, 40), 6001, 250, 4000, 3, 30, 15, 1};
    ASSERT_TRUE(custom.SetValue(&dovr));
    _TCPIP_ADDR_CFG_GROUP tcp{0, ip(10, 20, 30, 41), ip(255, 255, 255, 0), ip(10, 20, 30, 1), ip(10, 20, 30, 2), 0, 0,
                              0};
    ASSERT_TRUE(CPredefinedReg::SetValue(kEthernet, &tcp));
    const auto shown = run("netregtool", {"show"});
    // The DNS2 line ends in a blank: a secondary that is not set is shown with an empty text, and
    // contains matches that blank too.
    for (const char* line : {"DOVR CfgServerAddr 10.20.30.40", "DOVR CfgServerPort 6001", "DOVR CfgLoopback 1",
                             "TFTP Timeout 2000", "Advanced EnableCfgSA 1", "IDENT Name MR42",
                             "TcpIp PCI\\RTL81391 EnableDHCP 0", "TcpIp PCI\\RTL81391 IpAddress 10.20.30.41",
                             "TcpIp PCI\\RTL81391 DNS1 10.20.30.2", "TcpIp PCI\\RTL81391 DNS2 ",
                             "TcpIp PCI\\PRISM1 EnableDHCP 1"})
        EXPECT_TRUE(contains(shown, line)) << line;

    run("netregtool", {"set", "DOVR", "CfgServerPort", "5555"});
    // The group name is accepted in lower case.
    run("netregtool", {"set", "dovr", "CfgServerAddr", "127.0.0.1"});
    // Adds a second entry to the shared DNS list; the primary written by this process must
    // survive, as checked below.
    run("netregtool", {"set", "TcpIp", "PCI\\RTL81391", "DNS2", "10.20.30.3"});
    run("netregtool", {"set", "Advanced", "EnableDovr", "0"});
    _DOVR_CFG_GROUP d{};
    // The same object that wrote the group earlier must now return the tool's port 5555 and not
    // its own 6001, so it may not answer from a remembered copy.
    ASSERT_TRUE(custom.GetValue(&d));
    EXPECT_EQ(d.CfgServerPort, 5555u);
    EXPECT_EQ(d.CfgServerAddr, ip(127, 0, 0, 1));
    ASSERT_TRUE(CPredefinedReg::GetValue(kEthernet, &tcp));
    EXPECT_EQ(tcp.DNSPrimary, ip(10, 20, 30, 2));
    EXPECT_EQ(tcp.DNSSecondary, ip(10, 20, 30, 3));
    // Starts at 1, so the expected 0 has to come from the read.
    DWORD dovrOn = 1;
    ASSERT_TRUE(custom.GetValue(u"Advanced", CPT_ENABLE_DOVR, &dovrOn));
    EXPECT_EQ(dovrOn, 0u);

    // Bad arguments change nothing and end with 64.
    run("netregtool", {"set", "DOVR", "CfgServerPort", "port"}, 64);
    // The last part is above 255. The other calls fail on a port that is no number, a value name
    // that belongs to DOVR and not to TFTP, an unknown adapter and an unknown command.
    run("netregtool", {"set", "DOVR", "CfgServerAddr", "10.0.0.300"}, 64);
    run("netregtool", {"set", "TFTP", "CfgServerPort", "1"}, 64);
    run("netregtool", {"set", "TcpIp", "PCI\\ENET1", "IpAddress", "10.0.0.1"}, 64);
    run("netregtool", {"bogus"}, 64);
    ASSERT_TRUE(custom.GetValue(&d));
    EXPECT_EQ(d.CfgServerPort, 5555u);
    // A failed call is 1: the group key is gone.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTftp.c_str());
    // The arguments are good this time, which is why the code is 1 and not 64: the failure comes
    // from the registry call.
    run("netregtool", {"set", "TFTP", "Timeout", "10"}, 1);
    // The failed set must not bring the deleted key back.
    EXPECT_FALSE(keyExists(kTftp));
}

// The exports after a scripted set are held against golden REGEDIT4 files.
TEST_F(SharedSettings, TheExportAfterAScriptedSetMatchesItsGoldenFiles) {
    // The exports cover whole branches, defaults included, so the golden files depend on this
    // import as well as on the script.
    importDefaults();
    // Each step is a process of its own, so the registry alone carries the state from one to the
    // next.
    const std::vector<std::vector<std::string>> script = {
        {"set", "DOVR", "CfgServerAddr", "10.20.30.40"},
        {"set", "DOVR", "CfgMaxRetries", "9"},
        {"set", "TFTP", "Timeout", "3000"},
        {"set", "Advanced", "EnableCfgMgr", "1"},
        {"set", "TcpIp", "PCI\\RTL81391", "EnableDHCP", "0"},
        {"set", "TcpIp", "PCI\\RTL81391", "IpAddress", "10.20.30.41"},
        {"set", "TcpIp", "PCI\\RTL81391", "Subnetmask", "255.255.255.0"},
        {"set", "TcpIp", "PCI\\RTL81391", "DefaultGateWay", "10.20.30.1"},
        {"set", "TcpIp", "PCI\\RTL81391", "DNS1", "10.20.30.2"},
        {"set", "TcpIp", "PCI\\RTL81391", "DNS2", "10.20.30.3"},
        {"set", "TcpIp", "PCI\\RTL81391", "WINS1", "10.20.30.4"},
        {"set", "TcpIp", "PCI\\RTL81391", "TcpWindowSize", "32768"},
        {"set", "TcpIp", "PCI\\PRISM1", "TcpDelAckTicks", "2"},
        {"set", "IDENT", "Name", "Dock-7"},
    };
    for (const auto& step : script) run("netregtool", step);
    // A tuning read refreshes the host-name option beside netcfglet's "61".
    put(kEthernetTcpIp + u"\\DhcpSendOptions", u"61", REG_BINARY, {61, 3, 'c', 'i', 'd'});
    DWORD window = 0;
    // Must come after the script's IDENT Name step, so that the option is built from "Dock-7", and
    // before the export of HKLM\\Comm, which includes it.
    ASSERT_TRUE(CPredefinedReg::GetTcpWindowSize(kEthernet, &window));
    EXPECT_EQ(window, 32768u);
    const std::filesystem::path golden = NETREG_GOLDEN_DIR;
    for (const auto& [key, file] : {std::pair{"HKLM\\Software\\Travenor\\Network", "network.reg"},
                                    std::pair{"HKLM\\Comm", "comm.reg"}}) {
        // Taken unsplit, so that the line ends are held against the golden files too.
        const std::string exported = output("regtool", {"export", key});
        // NETREG_WRITE_GOLDEN=1 writes the files anew, to be read and committed.
        if (std::getenv("NETREG_WRITE_GOLDEN") != nullptr) std::ofstream(golden / file, std::ios::binary) << exported;
        // When the files have just been rewritten this compares them with themselves and passes;
        // the stream above is a temporary, closed before the file is read back.
        EXPECT_EQ(exported, readFile(golden / file)) << file;
    }
}

TEST_F(SharedSettings, AdapterTablesAsAFreshProcessSeesThem) {
    using Description = std::map<std::string, std::string>;
    // A device description and the complete output expected for it. The lines are compared as a
    // whole, so their order and number count.
    struct Case {
        const char* what;
        Description description;
        std::vector<std::string> lines;
    };
    Description forty;
    // Number 17 is the single supported adapter and is given in lower case, yet it must be listed
    // as PCI\\RTL81391. It becomes adapter 1 of the table but keeps 17 as its index.
    for (int i = 1; i <= 40; ++i) forty["Adapter" + std::to_string(i)] = i == 17 ? "pci\\rtl81391" : "PCI\\ENET" + std::to_string(i);
    // The expected tables list a radio when it is the first adapter enumerated and leave it out
    // when it comes second. So the ICB case drops the PRISM1 behind it, and "the radio second"
    // reports no radio at all. The default device enumerates its radio first, although the index
    // is 2.
    const Case cases[] = {
        {"the default device", tvr::sim::defaultDeviceDescription(),
         {"adapters 2 radio yes", "adapter 1 index 2 type 4 key PCI\\PRISM1 description ActionTech",
          "adapter 2 index 1 type 1 key PCI\\RTL81391 description RTL8139", "prism key PCI\\PRISM1 miniport PRISM",
          "type 1 count 1 1:PCI\\RTL81391", "type 3 count 0", "type 4 count 1 1:PCI\\PRISM1", "maxrate PCI\\PRISM1 54",
          "maxrate PCI\\RTL81391 -1"}},
        {"Ethernet only", {{"Adapter1", "PCI\\RTL81391"}},
         {"adapters 1 radio no", "adapter 1 index 1 type 1 key PCI\\RTL81391 description RTL8139", "prism none",
          "type 1 count 1 1:PCI\\RTL81391", "type 3 count 0", "type 4 count 0", "maxrate PCI\\RTL81391 -1"}},
        {"the ICB radio first", {{"Adapter1", "PCI\\PRISMICB1"}, {"Adapter1Index", "5"}, {"Adapter2", "PCI\\PRISM1"}},
         {"adapters 1 radio yes", "adapter 1 index 5 type 4 key PCI\\PRISMICB1 description ActionTech",
          "prism key PCI\\PRISMICB1 miniport PRISMICB", "type 1 count 0", "type 3 count 0",
          "type 4 count 1 1:PCI\\PRISMICB1", "maxrate PCI\\PRISMICB1 0"}},
        {"the radio second", {{"Adapter1", "PCI\\RTL81391"}, {"Adapter2", "PCI\\PRISM1"}},
         {"adapters 1 radio no", "adapter 1 index 1 type 1 key PCI\\RTL81391 description RTL8139", "prism none",
          "type 1 count 1 1:PCI\\RTL81391", "type 3 count 0", "type 4 count 0", "maxrate PCI\\RTL81391 -1"}},
        {"no adapters", {{"SerialNumber", "X"}},
         {"adapters 0 radio no", "prism none", "type 1 count 0", "type 3 count 0", "type 4 count 0"}},
        {"forty, one of them supported", forty,
         {"adapters 1 radio no", "adapter 1 index 17 type 1 key PCI\\RTL81391 description RTL8139", "prism none",
          "type 1 count 1 1:PCI\\RTL81391", "type 3 count 0", "type 4 count 0", "maxrate PCI\\RTL81391 -1"}},
    };
    // The source of the "maxrate PCI\\PRISM1 54" line. PRISMICB1 gets no such value and shows 0,
    // while the Ethernet adapter shows -1.
    putDword(u"Comm\\PCI\\PRISM1\\Status", u"Radio_Max_Rate", 54);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the tool starts, so each case is read by a process that has no earlier
        // table.
        ASSERT_TRUE(tvr::sim::writeDeviceDescription(c.description));
        EXPECT_EQ(run("netregtool", {"adapters"}), c.lines);
    }
    // A table the platform cannot enumerate fails the call.
    ASSERT_TRUE(tvr::sim::writeDeviceDescription({{"Adapter1", "PCI\\RTL81391"}, {"Adapter1Index", "0"}}));
    run("netregtool", {"adapters"}, 1);
    // Puts a good description back, so the second failure can come from the injected fault alone.
    ASSERT_TRUE(tvr::sim::writeDeviceDescription(tvr::sim::defaultDeviceDescription()));
    // Set in this process but meant for the tool started next, which has to end with 1 although
    // the description is good.
    tvr::sim::setFault("GetInterfaceInfo", ERROR_GEN_FAILURE);
    run("netregtool", {"adapters"}, 1);
}

TEST_F(SharedSettings, TheScramblerKeySettingChangesTheStoredTextAndBothDirectionsFollowIt) {
    const std::u16string parms = u"Comm\\PCI\\PRISM1\\Parms";
    const std::u16string network = u"Software\\Travenor\\Network";
    createKey(parms);
    // Returns empty bytes when the value is missing: the EXPECT records the failure, and the
    // optional is not dereferenced.
    auto storedText = [&] {
        const auto s = stored(parms, u"Encryption");
        EXPECT_TRUE(s && s->type == REG_SZ);
        return s ? s->data : Bytes{};
    };
    run("netreg_wep_peer", {"set", "PCI\\PRISM1"});
    // The text stored while no setting exists, kept as the baseline for the comparisons below.
    const Bytes builtIn = storedText();
    // Reading happens in a second process, so the match rests on the stored text and not on
    // anything the writer remembered.
    EXPECT_EQ(run("netreg_wep_peer", {"get", "PCI\\PRISM1"}),
              std::vector<std::string>{"read lengths 5 13 1 14 match"});

    // Settings that are not a 12-character text are ignored (and logged).
    for (const auto& [type, data] : std::vector<std::pair<DWORD, Bytes>>{
             {REG_SZ, wideBytes(u"ElevenChars")}, {REG_SZ, wideBytes(u"ThirteenChars")}, {REG_DWORD, dwordBytes(12)},
             {REG_BINARY, wideBytes(u"TwelveChars!")}}) {
        // The rejected settings lie close to the accepted one: 11 characters, 13 characters, a
        // number, and a 12-character text stored with the wrong type.
        put(network, u"WEPScramblerKey", type, data);
        run("netreg_wep_peer", {"set", "PCI\\PRISM1"});
        // Writing again must give the same bytes as the baseline, which also shows that the stored
        // text does not vary from one write to the next.
        EXPECT_EQ(storedText(), builtIn);
    }

    put(network, u"WEPScramblerKey", REG_SZ, wideBytes(u"Dock7Secret!"));
    run("netreg_wep_peer", {"set", "PCI\\PRISM1"});
    const Bytes own = storedText();
    EXPECT_NE(own, builtIn);
    // Another key text changes the content but not the length of what is stored.
    EXPECT_EQ(own.size(), builtIn.size());
    // The same record under the set key, computed here.
    std::u16string text;
    // Joins the stored byte pairs, low byte first, back into characters: 41 00 becomes u'A'.
    for (std::size_t i = 0; i + 1 < own.size(); i += 2) text.push_back(char16_t(own[i] | own[i + 1] << 8));
    // Cuts off the terminator that came with the stored value, leaving the length that the decoder
    // works on.
    text.resize(NETREG_WEP_TEXT_CHARS);
    BYTE record[NETREG_WEP_RECORD_BYTES];
    // Decoding with the key text passed in directly shows that the peer really used the setting.
    // ASSERT, because record is uninitialised until the decode has filled it.
    ASSERT_EQ(CWvLanRegistry::WEPDecode(u"Dock7Secret!", record, sizeof record, text.c_str()), NETREG_WEP_RECORD_BYTES);
    // Checks just the front of the record; the keys themselves are compared by the peer's get
    // below.
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0x77, 0x68, 0x57, 0x48}));
    EXPECT_EQ(run("netreg_wep_peer", {"get", "PCI\\PRISM1"}),
              std::vector<std::string>{"read lengths 5 13 1 14 match"});
    // Keys stored under one key text are refused under another.
    remove(network, u"WEPScramblerKey");
    EXPECT_EQ(run("netreg_wep_peer", {"get", "PCI\\PRISM1"}),
              std::vector<std::string>{"refused lengths 0 0 0 0 differ"});
}

TEST_F(SharedSettings, AnEnumerationFaultReachesTheCallerOfTheSharedObject) {
    tvr::sim::setFault("GetInterfaceInfo", ERROR_GEN_FAILURE);
    // The error is raised out of the getter itself, and its first parameter carries the platform's
    // error code along.
    const auto e = raised([] { GetCAdapterRegPtr(); });
    EXPECT_EQ(e.code(), NETREG_E_ENUM_ADAPTERS);
    EXPECT_EQ(e.parameter(0), ERROR_GEN_FAILURE);
    tvr::sim::clearFault("GetInterfaceInfo");
    // The enumeration's trace: each adapter's type, its index and type, the count.
    const EvtLogFilterPair pairs[1] = {{0x1F5, 0xF}};
    // The 0x1F5 of the pair comes back below as bits 16 to 27 of the event numbers that are kept.
    TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 0, nullptr, 0);
    LONG cursor = -1;
    // Reads until no record is left, so the cursor stands behind what the failed attempt logged,
    // and the loop below sees new records alone.
    for (EvtLogReadRecord r{}; TVRGetEvent(&r, &cursor) != EVTLOG_I_NO_RECORD;) {
    }
    // The failed call must have left no object behind: this one enumerates again, as the recorded
    // events prove.
    CAdapterReg* adapters = GetCAdapterRegPtr();
    ASSERT_NE(adapters, nullptr);
    std::vector<std::array<DWORD, 3>> events;
    for (EvtLogReadRecord r{}; TVRGetEvent(&r, &cursor) == EVTLOG_S_OK;) {
        if (r.type != EVTLOG_RECORD_EVENT) continue;
        std::array<DWORD, 3> e{};
        // Three DWORDs are taken from offset 8 of the payload: the event number and its two
        // parameters. They are copied because the payload is plain bytes with no promise of
        // alignment.
        std::memcpy(e.data(), r.payload + 8, sizeof e);
        // The mask ignores the top four bits and the low sixteen, so 0x81F50003 would pass as
        // 0x01F50000.
        if ((e[0] & 0x0FFF0000) == 0x01F50000) events.push_back(e);
    }
    // The radio, type 4 with index 2, is met before the Ethernet adapter. A parameter that an
    // event does not use is expected to be 0.
    EXPECT_EQ(events, (std::vector<std::array<DWORD, 3>>{{NETREG_T_ADAPTER_TYPE, 4, 0},
                                                         {NETREG_T_ADAPTER_INDEX, 2, 4},
                                                         {NETREG_T_ADAPTER_TYPE, 1, 0},
                                                         {NETREG_T_ADAPTER_INDEX, 1, 1},
                                                         {NETREG_T_ADAPTER_COUNT, 2, 0}}));
    EXPECT_EQ(adapters->GetAdapterCount(), 2u);
    EXPECT_TRUE(adapters->IsRadioActive());
    DWORD n = 0;
    std::vector<DWORD> numbers;
    std::vector<std::u16string> keys;
    adapters->QueryThisAdapterInfo(ADAPTER_TYPE_PRISM_BG, &n, &numbers, &keys);
    EXPECT_EQ(n, 1u);
    // The number is the place in the table, 1, not the interface index, which is 2 for this
    // adapter.
    EXPECT_EQ(numbers, std::vector<DWORD>{1});
    EXPECT_EQ(keys, std::vector<std::u16string>{u"PCI\\PRISM1"});
    WCHAR name[NETREG_ADAPTER_KEY_CHARS];
    // 2 is a type without a name: both lookups answer false.
    EXPECT_FALSE(CAdapterReg::AdapterTypeToName(static_cast<AdapterType>(2), name));
    EXPECT_FALSE(CAdapterReg::AdapterTypeToMiniportName(static_cast<AdapterType>(2), name));
    EXPECT_TRUE(CAdapterReg::AdapterTypeToMiniportName(ADAPTER_TYPE_PRISM_BG, name));
    EXPECT_EQ(std::u16string(name), u"PRISM");
    EXPECT_TRUE(CAdapterReg::AdapterTypeToName(ADAPTER_TYPE_QUORVIX, name));
    EXPECT_EQ(std::u16string(name), u"Quorvix1");
    // Gives back the reference taken by the successful get, so the object does not live on into a
    // later test of the same process.
    DeleteCAdapterRegPtr();
}

TEST_F(SharedSettings, EightThreadsShareOneAdapterObjectDestroyedOnce) {
    // Must exist before the threads start, or the line for the first reference would be missed.
    tvr::plat::DebugCapture debug;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    // Without this gate a quick thread could drop the count to 0 before another had taken a
    // reference. A second object would then be made, and the checks for one address and one
    // "RefCount: 1" line would no longer hold.
    std::barrier gate(kThreads);
    // Sized in advance so that the threads need no lock: each writes its own 20 slots, thread 2 in
    // round 5 for example slot 45.
    std::vector<CAdapterReg*> seen(kThreads * kRounds);
    std::atomic<int> counted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                CAdapterReg* a = GetCAdapterRegPtr();
                seen[t * kRounds + round] = a;
                // The count is gathered in an atomic and checked after the join, when it must be 8
                // times 20, or 160.
                if (a->GetAdapterCount() == 2) counted.fetch_add(1);
            }
            // Every thread holds its references before any is dropped.
            gate.arrive_and_wait();
            // Drops as many references as this thread took, so the last of the 160 releases brings
            // the count to 0.
            for (int round = 0; round < kRounds; ++round) DeleteCAdapterRegPtr();
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counted.load(), kThreads * kRounds);
    // Compares addresses only; the object itself is gone by now.
    EXPECT_EQ(std::set<CAdapterReg*>(seen.begin(), seen.end()).size(), 1u);
    const std::u16string lines = debug.text();
    auto count = [&](std::u16string_view needle) {
        std::size_t n = 0;
        for (std::size_t at = lines.find(needle); at != std::u16string::npos; at = lines.find(needle, at + 1)) ++n;
        return n;
    };
    // One object: references rose to 160 once and fell to 0 once.
    EXPECT_EQ(count(u"GetCAdapterRegPtr() - Exit: RefCount: 1\n\r"), 1u);
    // The line end is part of the text sought: without it, a search for 1 would also match 10 to
    // 19 and 100 to 160.
    EXPECT_EQ(count(u"GetCAdapterRegPtr() - Exit: RefCount: 160\n\r"), 1u);
    EXPECT_EQ(count(u"DeleteCAdapterRegPtr() - Exit: RefCount: 0\n\r"), 1u);
    // Without a number the search counts the exit lines of all the gets. The Delete lines do not
    // match it, as their text has no "GetC".
    EXPECT_EQ(count(u"GetCAdapterRegPtr() - Exit"), 160u);
    EXPECT_EQ(count(u"DeleteCAdapterRegPtr() - Exit"), 160u);
    // A release without a reference changes nothing.
    DeleteCAdapterRegPtr();
    EXPECT_NE(debug.text().rfind(u"DeleteCAdapterRegPtr() - Exit: RefCount: 0\n\r"), std::u16string::npos);
}

}  // namespace
