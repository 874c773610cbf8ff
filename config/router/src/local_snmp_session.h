// LocalSnmpSession: one SNMPv1 exchange of the settings router with the
// device's own master agent at 127.0.0.1 (port: "ListenPort" under
// SOFTWARE\Travenor\SNMP\SYSTEM, 161 when missing). Each request builds a session,
// adds its items, sends one GetRequest or SetRequest and converts the
// answer back to text. Sessions share the registry values they read and
// pass targets on to later sessions (AgentSettings); while it runs, each
// has its own target, socket, message and items.
#pragma once

#include "agent_settings.h"

#include "tvr_SnmpMsg.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/types.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvr::router {

// Status codes of the SNMP road.
inline constexpr HRESULT kSnmpFailed = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kSocketsNotStarted = static_cast<HRESULT>(0x80000004);
inline constexpr HRESULT kNoUdpSocket = static_cast<HRESULT>(0xC1540002);
inline constexpr HRESULT kBadValue = static_cast<HRESULT>(0x80004005);
// The stored secrets cannot be read: the device's storage key is missing or
// damaged (NTE_BAD_KEYSET).
inline constexpr HRESULT kStoreUnusable = static_cast<HRESULT>(0x80090016);

// Events of the session (TVRLogEvent).
inline constexpr DWORD kEventSessionCreated = 0x41540000;
inline constexpr DWORD kEventSessionDestroyed = 0x41540001;
inline constexpr DWORD kEventNoSocketLibrary = 0xC1540000;
inline constexpr DWORD kEventNoTargetMemory = 0xC1540001;
inline constexpr DWORD kEventNoSocket = 0xC1540002;
// A stored community that cannot be decoded; the default one is used.
inline constexpr DWORD kEventBadStoredCommunity = 0xC1540003;
inline constexpr DWORD kEventNoBindingMemory = 0xC1540004;
// A value text that does not fit its type; nothing is sent.
inline constexpr DWORD kEventBadValueText = 0xC1540005;
inline constexpr DWORD kEventNoAnswer = 0xC1540006;
inline constexpr DWORD kEventAnswerCount = 0xC1540007;
inline constexpr DWORD kEventAnswerError = 0xC1540008;
inline constexpr DWORD kEventConversion = 0xC1540009;
inline constexpr DWORD kEventUnknownType = 0xC154000A;
inline constexpr DWORD kEventTransport = 0xC154000B;
inline constexpr DWORD kEventItemWithoutValue = 0xC154000C;
inline constexpr DWORD kEventFirstItemWithoutValue = 0xC154000E;
inline constexpr DWORD kEventListSession = 0xC154000F;
// The stored secrets cannot be read (a text record saying why).
inline constexpr DWORD kEventStoreUnusable = 0xC1540010;

// The values under HKLM SOFTWARE\Travenor\SNMP\SECURITY that hold the
// communities: one length byte N, then N bytes enciphered under the
// device's storage key (tvr_SnmpStoredSecrets.h).
inline constexpr char16_t kSystemKey[] = u"Software\\Travenor\\SNMP\\SYSTEM";
inline constexpr char16_t kReadCommunityValue[] = u"READCOMMUNITYNAME";
inline constexpr char16_t kWriteCommunityValue[] = u"WRITECOMMUNITYNAME";

// The stored value of an object the agent does not give out, for
// SnmpGetEncrypted of 1.3.6.1.4.1.32473.10.5.1.3.0 (the write community)
// and .6.0 (the packet key); null for any other path.
const char16_t* HiddenSecretValue(std::u16string_view oid);

struct SnmpSessionItem {
    std::u16string oid;
    std::u16string type;
    std::optional<std::u16string> value;  // in for a SET, out for a GET
    bool enciphered = false;
    int binding = 0;  // 1-based position in the request
};

class LocalSnmpSession {
public:
    // The port and communities come from `agent`, which outlives the session.
    explicit LocalSnmpSession(AgentSettings& agent);
    ~LocalSnmpSession();
    LocalSnmpSession(const LocalSnmpSession&) = delete;
    LocalSnmpSession& operator=(const LocalSnmpSession&) = delete;

    // Target for 127.0.0.1 (first time-out 8000 ms, 2 retries) and a UDP
    // socket; 0 or the status.
    HRESULT Open();
    // Parses the OID and binds the value by the type name (none: NULL);
    // kBadValue for a value text that does not fit the type. Raises the
    // SNMP types' exception for an OID text that does not parse.
    HRESULT AddItem(const char16_t* oid, const char16_t* type, const char16_t* value, bool enciphered);
    // One SetRequest under the write community: 0 when the agent took it.
    HRESULT Set();
    // One GetRequest under the read community; the items' values filled.
    HRESULT Get();

    std::vector<SnmpSessionItem>& items() { return items_; }

private:
    HRESULT exchange(BYTE pduType, bool write);
    HRESULT convert(const tvr_SnmpMsg& answer);

    AgentSettings& agent_;
    AgentSettings::Values values_;  // as read by Open
    std::vector<SnmpSessionItem> items_;
    // The target and its socket, made here or taken over from an earlier
    // session; handed back when the exchange got its answer.
    std::unique_ptr<AgentChannel> channel_;
    bool answered_ = false;
    std::unique_ptr<tvr_SnmpMsg> request_;
    bool started_ = false;
};

}  // namespace tvr::router
