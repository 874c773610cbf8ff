// The master agent's settings (system description, security, traps) with
// their registry layout under HKLM\SOFTWARE\Travenor\SNMP, and the access
// check the engine calls once per decoded request.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/snmpengine/engine.h"

class tvr_buffer;

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace snmpmstr {

// Event-log code of the configuration's trace lines.
inline constexpr DWORD SNMPHUB_CONFIG_LOG = 0x01950000;

// Field capacities (bytes, without the terminating zero).
inline constexpr std::size_t kSystemTextMax = 255;
inline constexpr std::size_t kCommunityMax = 128;
inline constexpr std::size_t kPacketKeyMax = 20;

struct SystemInfo {
    std::string descr = "Travenor Vexo Terminal";
    std::string objectId = "1.3.6.1.4.1.32473.1.1.1";
    std::string contact = "Add an administrator here";
    std::string name;
    std::string location = "Add a location if applicable";
    bool trace = false;
};

// Addresses and masks in network byte order, as inet_addr gives them.
struct IpEntry {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t status = 1;
};

// A community that could not be decoded is absent: it accepts nothing.
struct Community {
    std::string text;
    bool valid = true;
};

struct SecurityStructure {
    std::vector<IpEntry> sources;
    std::uint32_t readEncryption = 2;
    std::uint32_t writeEncryption = 2;
    std::string packetKey;
    Community readCommunity;
    Community writeCommunity;
};

struct TrapEntry {
    std::uint32_t address = 0;
    std::uint32_t port = 162;
    std::string community;
    std::uint32_t status = 1;
};

struct TrapSettings {
    std::uint32_t authenticationTrapStatus = 1;
    std::uint32_t trapThreshold = 10;
    std::vector<TrapEntry> destinations;
};

// The process's settings. SETs change them under the engine's exclusive
// request lock; the trap table is also walked by the AgentX thread, so it
// has a lock of its own.
struct Settings {
    SystemInfo system;
    SecurityStructure security;
    TrapSettings traps;
    mutable std::shared_mutex trapTableLock;
    // Where the agent listens (SYSTEM\ListenAddress, SYSTEM\ListenPort).
    std::string listenAddress = "0.0.0.0";
    std::uint32_t listenPort = 161;
};

Settings& settings();
// Back to the defaults (tests).
void ResetSettings();

// The key of the payload cipher for whole packets, as its bytes.
const std::vector<std::uint8_t>& PacketKey();
// The same key in the form the payload cipher takes.
const tvr_buffer& PacketKeyBuffer();
void SetPacketKey(std::string_view text);

void CreateSnmpKeys();
// 3 when the SYSTEM key cannot be opened (the defaults stay), else 0.
int LoadSystemInfo();
// 0, or kStoreUnusable (logged, said on stderr, nothing written) when the
// stored secrets cannot be read: the device's storage key is missing or
// damaged, or it could not be made or the values moved under it.
inline constexpr int kStoreUnusable = 4;
int LoadSecurityStructure();
void LoadTrapDest();
void WriteSystemInfo();
void WriteSecurityStructure();
void WriteTrapDest();

// The registry form of a community: a length byte, then the community
// enciphered under the storage key (the device's own once the security
// settings were loaded); nullopt when it cannot be decoded.
std::vector<std::uint8_t> EncodeStoredCommunity(std::string_view community);
std::optional<std::string> DecodeStoredCommunity(std::span<const std::uint8_t> stored);
// Text enciphered (or deciphered) under the storage key.
std::vector<std::uint8_t> StorageCipher(std::span<const std::uint8_t> bytes);

// Dotted-decimal text of an address in network order, and back (nullopt
// for anything but four decimal octets).
std::string AddressText(std::uint32_t address);
std::optional<std::uint32_t> ParseAddress(std::string_view text);

// What the access check knows of the request being decoded: its real
// source (network order) and whether it arrived enciphered.
struct RequestOrigin {
    std::uint32_t source = 0;
    bool enciphered = false;
};
RequestOrigin& CurrentRequest();
// 127.0.0.0/8: Linux drops such sources arriving from outside while
// route_localnet is off.
bool IsLoopback(std::uint32_t source);
// The write community is still the built-in one: SETs only from loopback.
bool WriteCommunityIsDefault();
// An operator has set a packet key of their own (not empty, not the
// cipher's built-in key): only then does an enciphered request carry more
// privilege than a clear one.
bool OwnPacketKey();

int CheckEncryptionRule(tvr::snmpengine::PduType type);
int IsSourceAllowed(std::uint32_t source);
// 0 accepted, 1 dropped without a count, 2 bad community name, 3 bad
// community use; the authenticationFailure trap is sent before 2 or 3.
int ValidateCommunity(tvr::snmpengine::PduType type, std::span<const std::uint8_t> community,
                      const RequestOrigin& origin);
tvr::snmpengine::Access AccessOf(int result);

// The AgentX contexts a community suffix may name (none until sub-agents
// register contexts); the authenticationFailure trap sender.
void SetContextLookup(std::function<bool(std::string_view)> lookup);
void SetAuthFailureSender(std::function<void()> send);

}  // namespace snmpmstr
