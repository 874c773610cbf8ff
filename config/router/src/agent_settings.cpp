#include "agent_settings.h"

#include "local_snmp_session.h"

#include "SnmpTypes.h"
#include "TVREventLog.h"
#include "tvr_SnmpSettings.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/server_connection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tvr::router {

namespace {

// The agent keeps communities of at most 128 bytes.
constexpr DWORD kMaxCommunity = 128;
constexpr std::size_t kMaxPacketKey = 20;
constexpr char16_t kSnmpKey[] = u"Software\\Travenor\\SNMP";
constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
// Idle channels kept: as many as sessions that commonly run at once.
constexpr std::size_t kIdleChannels = 4;

std::vector<BYTE> defaultCommunity() {
    const char* text = tvr::snmp::settings::kDefaultWriteCommunity;
    return std::vector<BYTE>(text, text + std::strlen(text));
}

struct OpenKey {
    HKEY key = nullptr;
    LONG error = ERROR_SUCCESS;
    OpenKey(HKEY root, const char16_t* path, REGSAM access) { error = RegOpenKeyExW(root, path, 0, access, &key); }
    ~OpenKey() {
        if (key != nullptr) RegCloseKey(key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
};

int readAgentPort() {
    const OpenKey system(HKEY_LOCAL_MACHINE, kSystemKey, KEY_QUERY_VALUE);
    if (system.error != ERROR_SUCCESS) return SNMP_DEFAULT_PORT;
    DWORD port = 0;
    DWORD size = sizeof port;
    DWORD type = 0;
    if (RegQueryValueExW(system.key, u"ListenPort", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof port || port == 0 || port > 65535)
        return SNMP_DEFAULT_PORT;
    return static_cast<int>(port);
}

// The server keeps the watch only while this process stays connected to it:
// a connection that is gone or hung up (the server ended) may have missed
// changes. The next request connects again, and the platform then makes the
// watch anew and signals it.
bool connectionIntact() {
    const int fd = tvr::plat::ServerConnection::instance().socketFd();
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace

StoredCommunityValue ReadStoredCommunity(const char16_t* valueName) {
    StoredCommunityValue out;
    const tvr::snmp::SecretStore store = tvr::snmp::OpenSecretStore();
    if (store.state == tvr::snmp::SecretStore::State::Unusable) {
        out.unusable = true;
        out.problem = store.problem;
        return out;
    }
    const auto stored = tvr::snmp::ReadStoredSecret(store, valueName);
    if (!stored) {
        out.bytes = defaultCommunity();
        return out;
    }
    const std::size_t size = stored->size();
    if (size < 1 || (*stored)[0] != size - 1 || (*stored)[0] > kMaxCommunity) {
        out.bytes = defaultCommunity();
        out.malformed = true;
        out.size = static_cast<DWORD>(size);
        return out;
    }
    const auto plain = tvr::snmp::StorageCipher(std::span(*stored).subspan(1), store.key);
    out.bytes.assign(plain.begin(), plain.end());
    return out;
}

HRESULT ReadStoredSecretText(const char16_t* valueName, std::string& text) {
    const bool packetKey = std::u16string_view(valueName) == tvr::snmp::kPacketKeyName;
    if (!packetKey) {
        const StoredCommunityValue community = ReadStoredCommunity(valueName);
        if (community.unusable) {
            TVRLogString(kEventStoreUnusable, "%s", community.problem.c_str());
            return kStoreUnusable;
        }
        if (community.malformed) {
            TVRLogEvent(kEventBadStoredCommunity, 0, community.size);
            return kSnmpFailed;
        }
        text.assign(community.bytes.begin(), community.bytes.end());
        return S_OK;
    }
    const tvr::snmp::SecretStore store = tvr::snmp::OpenSecretStore();
    if (store.state == tvr::snmp::SecretStore::State::Unusable) {
        TVRLogString(kEventStoreUnusable, "%s", store.problem.c_str());
        return kStoreUnusable;
    }
    text.clear();
    // As the agent reads it: the whole value deciphered, up to a zero, at
    // most 20 bytes.
    if (const auto stored = tvr::snmp::ReadStoredSecret(store, valueName)) {
        const auto plain = tvr::snmp::StorageCipher(*stored, store.key);
        text.assign(plain.begin(), std::find(plain.begin(), plain.end(), 0));
        if (text.size() > kMaxPacketKey) text.resize(kMaxPacketKey);
    }
    return S_OK;
}

std::shared_ptr<AgentSettings> AgentSettings::Shared() {
    static std::mutex mutex;
    static std::weak_ptr<AgentSettings> shared;
    std::lock_guard lock(mutex);
    std::shared_ptr<AgentSettings> settings = shared.lock();
    if (settings == nullptr) {
        settings = std::make_shared<AgentSettings>();
        shared = settings;
    }
    return settings;
}

AgentChannel::~AgentChannel() {
    if (socket >= 0) ::close(socket);
}

AgentSettings::~AgentSettings() = default;

std::unique_ptr<AgentChannel> AgentSettings::TakeChannel(int port) {
    std::lock_guard lock(channelMutex_);
    std::erase_if(idle_, [port](const std::unique_ptr<AgentChannel>& c) { return c->port != port; });
    if (idle_.empty()) return nullptr;
    std::unique_ptr<AgentChannel> channel = std::move(idle_.back());
    idle_.pop_back();
    return channel;
}

void AgentSettings::ReturnChannel(std::unique_ptr<AgentChannel> channel) {
    if (channel == nullptr || channel->target == nullptr || channel->socket < 0) return;
    std::lock_guard lock(channelMutex_);
    if (idle_.size() < kIdleChannels) idle_.push_back(std::move(channel));
}

AgentSettings::Values AgentSettings::Current() {
    std::lock_guard lock(mutex_);
    if (!fresh()) {
        watch();
        read();
    }
    return values_;
}

// True when the values read last still hold: same device root, a watch in
// place, the connection that holds it intact and no change reported since.
// Consumes a reported change.
bool AgentSettings::fresh() {
    const std::uint32_t generation = tvr::plat::deviceRootGeneration();
    if (generation != rootGeneration_) {
        // A watch made under another root watches that root's registry.
        watch_.reset();
        watchesSnmpKey_ = false;
        valid_ = false;
        rootGeneration_ = generation;
    }
    if (watch_ == nullptr) return false;
    const bool changed = watch_->reset();
    return valid_ && !changed && connectionIntact();
}

// Puts the watch in place before the values are read, so that a change
// after the read is reported to the next call.
void AgentSettings::watch() {
    if (watch_ != nullptr && watchesSnmpKey_) return;
    {
        const OpenKey snmp(HKEY_LOCAL_MACHINE, kSnmpKey, KEY_NOTIFY);
        if (snmp.error == ERROR_SUCCESS) {
            if (auto w = tvr::plat::RegistryWatch::create(snmp.key, true, kChanges)) {
                watch_ = std::move(w);
                watchesSnmpKey_ = true;
                return;
            }
        }
    }
    // The key is not there yet: any change of the machine's registry may
    // be the one that makes it.
    if (watch_ == nullptr) watch_ = tvr::plat::RegistryWatch::create(HKEY_LOCAL_MACHINE, true, kChanges);
}

void AgentSettings::read() {
    values_.port = readAgentPort();
    values_.readCommunity = ReadStoredCommunity(kReadCommunityValue);
    values_.writeCommunity = ReadStoredCommunity(kWriteCommunityValue);
    values_.answerKey = tvr::snmp::LoadStorageKey();
    valid_ = watch_ != nullptr;
}

}  // namespace tvr::router
