#include "agent_settings.h"

#include "local_snmp_session.h"

#include "SnmpTypes.h"
#include "tvr_SnmpSettings.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/server_connection.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace tvr::router {

namespace {

// The agent keeps communities of at most 128 bytes.
constexpr DWORD kMaxCommunity = 128;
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
    const OpenKey security(HKEY_LOCAL_MACHINE, kSecurityKey, KEY_QUERY_VALUE);
    BYTE stored[2 * kMaxCommunity + 2] = {};
    DWORD size = sizeof stored;
    DWORD type = 0;
    LONG r = security.error;
    if (r == ERROR_SUCCESS) r = RegQueryValueExW(security.key, valueName, nullptr, &type, stored, &size);
    if (r == ERROR_FILE_NOT_FOUND) {
        out.bytes = defaultCommunity();
        return out;
    }
    if (r != ERROR_SUCCESS || size < 1 || stored[0] != size - 1 || stored[0] > kMaxCommunity) {
        out.bytes = defaultCommunity();
        out.malformed = true;
        out.error = r;
        out.size = size;
        return out;
    }
    out.bytes.assign(stored + 1, stored + size);
    DecipherStored(out.bytes);
    return out;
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
    valid_ = watch_ != nullptr;
}

}  // namespace tvr::router
