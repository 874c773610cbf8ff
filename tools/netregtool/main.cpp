// netregtool: shows and sets the network settings through TVRNetReg, and
// lists the adapters as CAdapterReg sees them.
#include "CAdapterReg.h"
#include "CCustomReg.h"
#include "CNetUtility.h"
#include "CPredefinedReg.h"
#include "CWvLanRegistry.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tvr;

namespace {

// Turns one command line into reads or writes of network settings and the outcome into an exit
// status. The listing commands walk fixed tables and the enumerated adapters, print what they can
// and carry on after a failed value, which leaves the status at 1. The set commands check the name
// and the value first, answer bad input with 64 before a setting is touched, and then make a
// single call. A false result and a structured exception end in the same kind of report on stderr.
// The adapter object is fetched once per command and released before the command returns.
constexpr const char* kUsage =
    "usage: netregtool COMMAND ...\n"
    "  show                              the DOVR, TFTP and Advanced groups, the device name,\n"
    "                                    each adapter's TcpIp values and its WEP key lengths\n"
    "  set DOVR|TFTP|Advanced NAME VALUE one value of a group (CfgServerAddr dotted, else a number)\n"
    "  set TcpIp ADAPTER NAME VALUE      EnableDHCP, IpAddress, Subnetmask, DefaultGateWay, DNS1, DNS2,\n"
    "                                    WINS1, WINS2 (dotted) or TcpWindowSize, TcpInitialRTT,\n"
    "                                    TcpDelAckTicks (numbers)\n"
    "  set IDENT Name VALUE              the device name\n"
    "  adapters                          the supported adapters, the radio's names and rates\n"
    "Exit status: 0 done, 1 a failed call (its code printed), 64 bad arguments.\n"
    "The device root is TVR_DEVICE_ROOT. WEP keys are shown by their lengths only.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// A null pointer becomes an empty string, so the result can go straight into printf or a
// concatenation.
std::string text(LPCWSTR s) { return str::toUtf8(s != nullptr ? s : u""); }

// Returns 1, so a caller can store the result as its status or return it directly. Code 0 marks a
// call that returned false without raising, when there is no code to show.
int failed(const std::string& what, DWORD code) {
    std::fprintf(stderr, "netregtool: %s failed: 0x%08X\n", what.c_str(), static_cast<unsigned>(code));
    return 1;
}

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, and "010" gives 8. An
// empty argument needs its own test because strtoull stops at once on the terminator and would
// pass it as 0. On failure value keeps what it held.
bool number(const char* arg, DWORD& value) {
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(arg, &end, 0);
    if (*arg == '\0' || *arg == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) return false;
    value = static_cast<DWORD>(v);
    return true;
}

// Runs a call that may raise; false with the code printed when it does.
template <typename Body>
bool attempt(const std::string& what, Body&& body, int& status) {
    // Success leaves status alone, so one status can be passed through a row of calls and still
    // hold an earlier failure.
    try {
        if (body()) return true;
        status = failed(what, 0);
    } catch (const plat::StructuredException& e) {
        status = failed(what, e.code());
    }
    return false;
}

// Works by enumerator order: values up to CPT_CFG_LOOPBACK are DOVR, the next ones up to
// CPT_TFTP_RESEND_LIMIT are TFTP, and the rest fall into Advanced. A new type must take a value on
// the right side of these two bounds.
const char* customGroupOf(CustomParmType type) {
    if (type <= CPT_CFG_LOOPBACK) return "DOVR";
    if (type <= CPT_TFTP_RESEND_LIMIT) return "TFTP";
    return "Advanced";
}

// Drives both directions: show prints in this order and setCustom searches it, so a type left out
// here can be neither shown nor set.
constexpr CustomParmType kCustomTypes[] = {
    CPT_CFG_SERVER_ADDR,   CPT_CFG_SERVER_PORT, CPT_CFG_ACK_TO_LBOUND, CPT_CFG_ACK_TO_UBOUND, CPT_CFG_MAX_RETRIES,
    CPT_CFG_WD_REC_TIMER,  CPT_CFG_WD_SEND_TIMER, CPT_CFG_LOOPBACK,    CPT_TFTP_TIMEOUT,      CPT_TFTP_RESEND_LIMIT,
    CPT_ENABLE_CFG_MGR,    CPT_ENABLE_CFG_SA,   CPT_ENABLE_SLP_UA,     CPT_ENABLE_DOVR,       CPT_ENABLE_QUORVIX_SA,
};

struct TcpName {
    const char* word;
    TcpAddrParmType type;
};
// The words are printed by show and compared exactly by setTcpIp. TAPT_ENABLE_DHCP is the one
// entry handled as a DWORD; the others are handled as address text, and both users of the table
// branch on that.
constexpr TcpName kTcpNames[] = {
    {"EnableDHCP", TAPT_ENABLE_DHCP},         {"IpAddress", TAPT_IP_ADDRESS}, {"Subnetmask", TAPT_SUBNET_MASK},
    {"DefaultGateWay", TAPT_DEFAULT_GATEWAY}, {"DNS1", TAPT_DNS_PRIMARY},      {"DNS2", TAPT_DNS_SECONDARY},
    {"WINS1", TAPT_WINS_PRIMARY},             {"WINS2", TAPT_WINS_SECONDARY},
};

// Each value is read on its own, so one that fails does not hide those after it. status is written
// only on a failure and otherwise keeps what the caller passed in.
void showAdapterValues(LPCWSTR key, int& status) {
    const std::string k = text(key);
    for (const auto& n : kTcpNames) {
        WCHAR value[NETREG_ADDR_CHARS] = {};
        DWORD dword = 0;
        // GetSetValue takes an untyped pointer, so the buffer has to match the type: a DWORD for
        // EnableDHCP, a character array for the addresses.
        void* data = n.type == TAPT_ENABLE_DHCP ? static_cast<void*>(&dword) : static_cast<void*>(value);
        try {
            if (!CPredefinedReg::GetSetValue(REGOP_GET, n.type, key, data)) {
                status = failed("TcpIp " + k + " " + n.word, 0);
                continue;
            }
        } catch (const plat::StructuredException& e) {
            // A value the adapter does not have yet is not a failure of the tool.
            if (e.code() != CREG_E_QUERY) status = failed("TcpIp " + k + " " + n.word, e.code());
            else std::printf("TcpIp %s %s not set\n", k.c_str(), n.word);
            continue;
        }
        if (n.type == TAPT_ENABLE_DHCP)
            std::printf("TcpIp %s %s %u\n", k.c_str(), n.word, static_cast<unsigned>(dword));
        else
            std::printf("TcpIp %s %s %s\n", k.c_str(), n.word, text(value).c_str());
    }
    // A false result is printed as "not set" and does not change the exit status, in line with the
    // addresses above.
    _TCPIP_WEXT_CFG_GROUP tuning{};
    if (CPredefinedReg::GetValue(key, &tuning))
        std::printf("TcpIp %s TcpWindowSize %u TcpInitialRTT %u TcpDelAckTicks %u\n", k.c_str(),
                    static_cast<unsigned>(tuning.TcpWindowSize), static_cast<unsigned>(tuning.TcpInitialRTT),
                    static_cast<unsigned>(tuning.TcpDelAckTicks));
    else
        std::printf("TcpIp %s tuning not set\n", k.c_str());
    // Only the lengths: key bytes are never shown.
    _WAVELAN_CFG_GROUP radio{};
    CWvLanRegistry wavelan;
    // When no WEP configuration is returned the line is simply left out, and the status stays as
    // it was.
    if (wavelan.GetWEPConfigs(key, &radio))
        std::printf("WEP %s key lengths %u %u %u %u\n", k.c_str(), radio.WepKey[0].length, radio.WepKey[1].length,
                    radio.WepKey[2].length, radio.WepKey[3].length);
    std::memset(&radio, 0, sizeof radio);
}

int showCommand() {
    int status = 0;
    CCustomReg custom;
    // The registry name of each value comes from FindValueName, so the words shown here are the
    // ones setCustom accepts.
    for (CustomParmType type : kCustomTypes) {
        LPCWSTR name = nullptr;
        CCustomReg::FindValueName(type, &name);
        const std::u16string group = str::fromUtf8(customGroupOf(type));
        WCHAR value[NETREG_ADDR_CHARS] = {};
        DWORD dword = 0;
        // The server address is read as text and the other types as a number; the same test picks
        // the printf below, and the two must stay in step.
        void* out = type == CPT_CFG_SERVER_ADDR ? static_cast<void*>(value) : static_cast<void*>(&dword);
        if (!attempt(std::string(customGroupOf(type)) + " " + text(name),
                     [&] { return custom.GetValue(group.c_str(), type, out); }, status))
            continue;
        if (type == CPT_CFG_SERVER_ADDR)
            std::printf("%s %s %s\n", customGroupOf(type), text(name).c_str(), text(value).c_str());
        else
            std::printf("%s %s %u\n", customGroupOf(type), text(name).c_str(), static_cast<unsigned>(dword));
    }
    _IDENTIFICATION_CFG_GROUP ident{};
    if (CPredefinedReg::GetValue(&ident))
        std::printf("IDENT Name %s\n", text(ident.Name).c_str());
    else
        status = failed("IDENT Name", 0);
    // The enumeration comes last, so the groups and the device name are already printed if it
    // fails.
    CAdapterReg* adapters = nullptr;
    // The lambda stores the pointer in adapters as well as testing it, so a null result and an
    // exception both end the command here, before anything needs releasing.
    if (!attempt("adapter enumeration", [&] { return (adapters = GetCAdapterRegPtr()) != nullptr; }, status))
        return status;
    // keys is used only until DeleteCAdapterRegPtr, so the loop has to finish before that call.
    const ADAPTER_REG_KEY* keys = adapters->GetAdapterRegKeys();
    for (DWORD i = 0; i < adapters->GetAdapterCount(); ++i) showAdapterValues(keys[i], status);
    DeleteCAdapterRegPtr();
    return status;
}

// After the enumeration has succeeded nothing below changes status, so an absent radio is just
// printed and the command still ends with 0.
int adaptersCommand() {
    int status = 0;
    CAdapterReg* adapters = nullptr;
    if (!attempt("adapter enumeration", [&] { return (adapters = GetCAdapterRegPtr()) != nullptr; }, status))
        return status;
    const DWORD count = adapters->GetAdapterCount();
    std::printf("adapters %u radio %s\n", static_cast<unsigned>(count), adapters->IsRadioActive() ? "yes" : "no");
    // The index, type, key and description lists run in parallel: position i describes the same
    // adapter in each. The printed adapter number counts from 1, so the entry at i = 0 appears as
    // adapter 1.
    for (DWORD i = 0; i < count; ++i)
        std::printf("adapter %u index %u type %d key %s description %s\n", static_cast<unsigned>(i + 1),
                    static_cast<unsigned>(adapters->GetAdapterIndexes()[i]), static_cast<int>(adapters->GetAdapterTypes()[i]),
                    text(adapters->GetAdapterRegKeys()[i]).c_str(), text(adapters->GetAdapterDescriptions()[i]).c_str());
    const std::string prismKey = text(CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad());
    if (prismKey.empty())
        std::printf("prism none\n");
    else
        std::printf("prism key %s miniport %s\n", prismKey.c_str(),
                    text(CAdapterNameStringsIntersilBGRadios::GetMiniportNameIntBGRad()).c_str());
    // Asks for the adapters again by type. n bounds the reads from both vectors, which are
    // declared inside the loop so that each type starts with empty ones.
    for (AdapterType type : {ADAPTER_TYPE_ETHERNET, ADAPTER_TYPE_QUORVIX, ADAPTER_TYPE_PRISM_BG}) {
        DWORD n = 0;
        std::vector<DWORD> numbers;
        std::vector<std::u16string> names;
        adapters->QueryThisAdapterInfo(type, &n, &numbers, &names);
        std::string line = "type " + std::to_string(type) + " count " + std::to_string(n);
        for (DWORD j = 0; j < n; ++j) line += " " + std::to_string(numbers[j]) + ":" + text(names[j].c_str());
        std::printf("%s\n", line.c_str());
    }
    for (DWORD i = 0; i < count; ++i)
        std::printf("maxrate %s %ld\n", text(adapters->GetAdapterRegKeys()[i]).c_str(),
                    CAdapterReg::GetWaveLanRadioMaxRate(adapters->GetAdapterRegKeys()[i]));
    DeleteCAdapterRegPtr();
    return status;
}

// Finds the type whose registry name and group both match, checks the value by that type, and
// writes it once. An unknown name, or a known name under the wrong group, runs off the end of the
// table and gets the usage text.
int setCustom(const std::string& group, const char* name, const char* value) {
    for (CustomParmType type : kCustomTypes) {
        LPCWSTR valueName = nullptr;
        CCustomReg::FindValueName(type, &valueName);
        // Both comparisons ignore case, so "set dovr ..." finds the DOVR group; setTcpIp compares
        // its value names exactly.
        if (!str::equalsIgnoreCase(str::fromUtf8(name), valueName) || !str::equalsIgnoreCase(str::fromUtf8(group), str::fromUtf8(customGroupOf(type))))
            continue;
        CCustomReg custom;
        // Passes on the group in the table's spelling and not as typed, so "dovr" is written under
        // "DOVR".
        const std::u16string groupName = str::fromUtf8(customGroupOf(type));
        WCHAR address[NETREG_SERVER_ADDR_BYTES / 2] = {};
        DWORD dword = 0;
        const void* data = &dword;
        if (type == CPT_CFG_SERVER_ADDR) {
            const std::u16string v = str::fromUtf8(value);
            // The text is parsed only to check it; what gets stored is the text itself, copied
            // into the zeroed array.
            if (!CBaseReg::ParseIPAddr(v.c_str(), nullptr)) return usage();
            std::char_traits<char16_t>::copy(address, v.data(), v.size());
            data = address;
        } else if (!number(value, dword)) {
            return usage();
        }
        int status = 0;
        // The result of attempt can be ignored, because status already holds 1 after a failure and
        // 0 otherwise.
        attempt(group + " " + name, [&] { return custom.SetValue(groupName.c_str(), type, data); }, status);
        return status;
    }
    return usage();
}

int setTcpIp(const char* adapter, const char* name, const char* value) {
    const std::u16string key = str::fromUtf8(adapter);
    // The adapter is checked before the name and the value, so a mistyped adapter gets its own
    // message instead of the usage text, with the same exit status of 64.
    if (!CPredefinedReg::IsValidAdapterName(key.c_str())) {
        std::fprintf(stderr, "netregtool: \"%s\" is not an adapter of the device's TCP/IP settings\n", adapter);
        return 64;
    }
    int status = 0;
    DWORD dword = 0;
    using Setter = bool (*)(LPCWSTR, DWORD);
    // These three have a setter each and are not in kTcpNames, so they are tried first. Their
    // common signature lets one loop serve them all.
    const struct {
        const char* word;
        Setter set;
    } tuning[] = {{"TcpWindowSize", CPredefinedReg::SetTcpWindowSize},
                  {"TcpInitialRTT", CPredefinedReg::SetTcpInitialRTT},
                  {"TcpDelAckTicks", CPredefinedReg::SetTcpDelAckTicks}};
    for (const auto& t : tuning) {
        if (std::strcmp(t.word, name) != 0) continue;
        if (!number(value, dword)) return usage();
        attempt(std::string("TcpIp ") + adapter + " " + name, [&] { return t.set(key.c_str(), dword); }, status);
        return status;
    }
    for (const auto& n : kTcpNames) {
        if (std::strcmp(n.word, name) != 0) continue;
        WCHAR address[NETREG_ADDR_CHARS] = {};
        void* data = address;
        // A number goes through dword and an address through the character array; data must point
        // at whichever one n.type calls for.
        if (n.type == TAPT_ENABLE_DHCP) {
            if (!number(value, dword)) return usage();
            data = &dword;
        } else {
            const std::u16string v = str::fromUtf8(value);
            // An empty VALUE skips the parser and is passed on as an empty address, while
            // setCustom sends its server address through the parser in every case.
            if (!v.empty() && !CBaseReg::ParseIPAddr(v.c_str(), nullptr)) return usage();
            std::char_traits<char16_t>::copy(address, v.data(), v.size());
        }
        attempt(std::string("TcpIp ") + adapter + " " + name,
                [&] { return CPredefinedReg::GetSetValue(REGOP_SET, n.type, key.c_str(), data); }, status);
        return status;
    }
    return usage();
}

int setIdent(const char* value) {
    const std::u16string name = str::fromUtf8(value);
    // The length counts UTF-16 units after conversion, not the bytes typed. A name of exactly
    // NETREG_IDENT_CHARS units is refused, which leaves at least one zero from the initialised
    // struct as the terminator.
    if (name.size() >= NETREG_IDENT_CHARS) return usage();
    _IDENTIFICATION_CFG_GROUP ident{};
    std::char_traits<char16_t>::copy(ident.Name, name.data(), name.size());
    return CPredefinedReg::SetValue(&ident) ? 0 : failed("IDENT Name", 0);
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more means the first argument was already answered and is the exit status;
    // a negative one means carry on.
    if (const int answered = tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "show" && argc == 2) return showCommand();
    if (command == "adapters" && argc == 2) return adaptersCommand();
    if (command == "set" && argc >= 5) {
        const std::string group = argv[2];
        // argc counts the program name, so "set TcpIp ADAPTER NAME VALUE" is 6 while the other
        // groups make 5. Group words ignore case here, but "Name" must match exactly.
        if (str::equalsIgnoreCase(str::fromUtf8(group), u"TcpIp") && argc == 6) return setTcpIp(argv[3], argv[4], argv[5]);
        if (str::equalsIgnoreCase(str::fromUtf8(group), u"IDENT") && argc == 5 && std::strcmp(argv[3], "Name") == 0)
            return setIdent(argv[4]);
        // A TcpIp line that is one word short, or an IDENT line with another name, also lands
        // here; setCustom knows neither group and answers with the usage text.
        if (argc == 5) return setCustom(group, argv[3], argv[4]);
    }
    return usage();
}
