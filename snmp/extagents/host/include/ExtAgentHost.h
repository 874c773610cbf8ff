// The extension-agent host: one AgentX sub-agent ("ExtAgentHost") that
// serves every extension-agent library the registry names. Each view of a
// library is one ExtViewAccess registered with the sub-agent and entered in
// the sysORTable of the MIB-II globals library; the libraries' traps go to
// the master as notifications. Diagnostics go to the debug output.
#pragma once

#include "ExtAgent.h"
#include "ExtViewAccess.h"

#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/types.h"

#include <map>
#include <memory>
#include <vector>

// The list of libraries, values of this key under HKEY_LOCAL_MACHINE: each
// value's string data names an agent key (below HKEY_LOCAL_MACHINE) whose
// "Pathname" is the library's file.
inline constexpr char16_t EXTENSION_AGENTS_KEY[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
inline constexpr char16_t EXTENSION_AGENT_PATHNAME[] = u"Pathname";
// Value names are read up to 256 characters, data up to 262 bytes.
inline constexpr DWORD EXTENSION_AGENT_NAME_CHARS = 256;
inline constexpr DWORD EXTENSION_AGENT_DATA_BYTES = 262;

inline constexpr DWORD EXTAGENTHOST_TIMEOUT_MS = 2000;
inline constexpr char16_t EXTAGENTHOST_NAME[] = u"ExtAgentHost";
inline constexpr char16_t EXTAGENTHOST_DESCR[] = u"Viridarov Subagent Adapter";
// Further views one library may announce through SnmpExtensionInitEx; a
// library that answers TRUE for ever would otherwise never let the host
// start serving.
inline constexpr int EXTAGENTHOST_MAX_VIEWS_PER_LIBRARY = 256;

// Up to `tries` attempts 1 s apart (on the platform clock) to find an
// adapter with an address other than 0.0.0.0 in the IP helper's adapter
// list: 1 found, 0 not (also at once when the list cannot be read, and
// when `stop`, an event that may be null, is set during the wait).
int WaitForIPAddress(int tries, HANDLE stop = nullptr);

// The notification OID of a library's trap, as an SNMPv1 trap maps onto an
// SNMPv2 notification (RFC 3584): enterprise.0.specific for the generic id
// 6 (enterprise-specific); the standard trap 1.3.6.1.6.3.1.1.5.(generic+1)
// for 0-5, with snmpTrapEnterprise.0 = enterprise appended to `bindings`;
// null for any other generic id. The master's SNMPv1 form of the
// notification then carries the library's enterprise, generic and specific
// ids again.
std::unique_ptr<tvr_SnmpOID> ExtNotificationOid(const AsnObjectIdentifier& enterprise, LONG generic, LONG specific,
                                                tvr_SnmpVarBindList& bindings);

class ExtAgentHost {
public:
    ExtAgentHost();
    ~ExtAgentHost();
    ExtAgentHost(const ExtAgentHost&) = delete;
    ExtAgentHost& operator=(const ExtAgentHost&) = delete;

    // The whole run: start, serve until the request thread ends or `stop`
    // (an event, may be null) is set, shut down. Exit code 0.
    int run(HANDLE stop);

private:
    bool readLibraryList();
    void loadLibraries();
    void loadLibrary(ExtAgent& agent);
    void registerView(const AsnObjectIdentifier& view, ExtAgent& agent);
    void serve(HANDLE stop);
    void forwardExtensionTraps(ExtAgent& agent);
    void shutdown();

    DWORD startTick_ = 0;
    std::vector<std::unique_ptr<ExtAgent>> agents_;
    std::map<HANDLE, ExtAgent*> trapMap_;
    std::vector<std::unique_ptr<ExtViewAccess>> handlers_;
    std::unique_ptr<tvr_SnmpSubAgent> subAgent_;
};
