// AgentSettings: what the router's SNMP sessions read from the registry
// before each exchange (the agent's port and the two stored communities),
// kept between calls. The values are read again only after the registry
// reports a change under Software\Travenor\SNMP (or, while that key does not
// exist, anywhere under HKEY_LOCAL_MACHINE), after the platform server
// restarted, or after the device root changed; so a call on the fast path
// asks the registry nothing, and the next call after a change sees the new
// values. Without a watch (refused by the server) every call reads them.
//
// It also keeps the manager targets (each with its UDP socket) that ended
// their exchange cleanly, so that the next session towards the same port
// takes one over instead of making its own: a session still has a target
// and socket of its own while it runs, and sessions on several threads run
// side by side.
//
// One instance per process, shared by the router objects alive in it
// (Shared()); safe to use from several threads.
#pragma once

#include "tvr_SnmpStoredSecrets.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::router {

// A stored community as read: the bytes to send and, when the stored value
// was malformed, the event parameters to log with each use of it; when the
// stored secrets cannot be read at all (the device's storage key missing
// or damaged), `unusable` and why.
struct StoredCommunityValue {
    std::vector<BYTE> bytes;
    bool malformed = false;
    LONG error = 0;
    DWORD size = 0;
    bool unusable = false;
    std::string problem;
};

// The stored community of one value, read as the master agent reads it
// (tvr_SnmpStoredSecrets.h): the default write community when it is missing
// or malformed (length byte not the size less one, or more than 128
// bytes), else the deciphered bytes. Logs nothing.
StoredCommunityValue ReadStoredCommunity(const char16_t* valueName);

// A secret the agent does not give out (the write community, the packet
// key), read from the stored value: 0 and the clear text; the default write
// community when none is stored; kSnmpFailed for a malformed value;
// kStoreUnusable when the stored secrets cannot be read. Logs its failure.
HRESULT ReadStoredSecretText(const char16_t* valueName, std::string& text);

// A manager target for 127.0.0.1 at `port` with its own UDP socket.
struct AgentChannel {
    AgentChannel() = default;
    ~AgentChannel();
    AgentChannel(const AgentChannel&) = delete;
    AgentChannel& operator=(const AgentChannel&) = delete;

    int port = 0;
    std::unique_ptr<tvr_SnmpTarget> target;
    int socket = -1;
};

class AgentSettings {
public:
    struct Values {
        int port = 0;
        StoredCommunityValue readCommunity;
        StoredCommunityValue writeCommunity;
        // The key the agent's answers of stored secrets are under.
        tvr::snmp::StorageKey answerKey;
    };

    // The instance of this process, made when no router object holds one.
    static std::shared_ptr<AgentSettings> Shared();

    AgentSettings() = default;
    ~AgentSettings();
    AgentSettings(const AgentSettings&) = delete;
    AgentSettings& operator=(const AgentSettings&) = delete;

    // The values as the registry holds them now.
    Values Current();

    // An idle channel for `port`, or null (channels of other ports go).
    std::unique_ptr<AgentChannel> TakeChannel(int port);
    // Keeps a channel whose last exchange ended cleanly for a later session.
    void ReturnChannel(std::unique_ptr<AgentChannel> channel);

private:
    bool fresh();
    void watch();
    void read();

    std::mutex mutex_;
    std::unique_ptr<tvr::plat::RegistryWatch> watch_;
    bool watchesSnmpKey_ = false;
    bool valid_ = false;
    std::uint32_t rootGeneration_ = 0;
    Values values_;

    std::mutex channelMutex_;
    std::vector<std::unique_ptr<AgentChannel>> idle_;
};

}  // namespace tvr::router
