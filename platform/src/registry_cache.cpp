#include "registry_cache.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace tvr::plat::regcache {
namespace {

// Bounds: the cache is emptied when a new answer would pass either, and an
// answer larger than kMaxAnswerBytes is never kept.
constexpr std::size_t kMaxEntries = 2048;
constexpr std::size_t kMaxBytes = 1 << 20;
constexpr std::size_t kMaxAnswerBytes = 16 * 1024;

struct Entry {
    std::uint64_t generation = 0;
    DWORD status = 0;
    std::vector<std::uint8_t> payload;
};

struct Cache {
    std::mutex mutex;
    std::atomic<bool> enabled{true};
    std::atomic<std::uint64_t> hits{0};
    std::atomic<std::uint64_t> misses{0};
    // The connection and device root the mapping and entries belong to.
    std::uint64_t connection = 0;
    std::uint32_t rootGeneration = 0;
    std::uint64_t* word = nullptr;  // mapped read-only; null: no cache
    std::unordered_map<std::string, Entry> entries;
    std::size_t bytes = 0;

    void clear() {
        entries.clear();
        bytes = 0;
    }
    void unmap() {
        if (word != nullptr) ::munmap(word, regwire::kGenerationFileBytes);
        word = nullptr;
    }
    std::uint64_t generation() const {
        return std::atomic_ref<std::uint64_t>(*word).load(std::memory_order_acquire);
    }
};

Cache& cache() {
    // Never destroyed: reads from static destructors of other modules stay safe.
    static Cache* c = [] {
        auto* made = new Cache;
        ::pthread_atfork([] { cache().mutex.lock(); }, [] { cache().mutex.unlock(); },
                         [] {
                             Cache& m = cache();
                             m.mutex.unlock();
                             // The child makes a connection of its own.
                             m.connection = 0;
                             m.clear();
                         });
        return made;
    }();
    return *c;
}

// Maps the generation file of the current root, when it is this user's.
std::uint64_t* mapGeneration() {
    const auto file = deviceRoot() / regwire::kStoreDirName / regwire::kGenerationFileName;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size < static_cast<off_t>(regwire::kGenerationFileBytes))
        return nullptr;
    void* p = ::mmap(nullptr, regwire::kGenerationFileBytes, PROT_READ, MAP_SHARED, fd.get(), 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(p);
}

bool cacheable(DWORD status) {
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED;
}

}  // namespace

bool lookup(std::uint16_t op, std::span<const std::uint8_t> request, DWORD& status,
            std::vector<std::uint8_t>& payload, Ticket& ticket) {
    ticket = Ticket{};
    Cache& c = cache();
    if (!c.enabled.load(std::memory_order_relaxed)) return false;
    // A lost connection may mean a server gone, and with it whatever
    // changed the store meanwhile (a hive put in place while none ran).
    const std::uint64_t connection = ServerConnection::instance().liveGeneration();
    if (connection == 0) return false;
    const std::uint32_t rootGeneration = deviceRootGeneration();
    std::lock_guard lock(c.mutex);
    if (c.connection != connection || c.rootGeneration != rootGeneration) {
        c.clear();
        c.unmap();
        c.word = mapGeneration();
        c.connection = connection;
        c.rootGeneration = rootGeneration;
    }
    if (c.word == nullptr) return false;
    const std::uint64_t generation = c.generation();
    std::string key(1 + request.size(), '\0');
    key[0] = static_cast<char>(op);
    std::copy(request.begin(), request.end(), key.begin() + 1);
    if (const auto it = c.entries.find(key); it != c.entries.end() && it->second.generation == generation) {
        status = it->second.status;
        payload = it->second.payload;
        c.hits.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    c.misses.fetch_add(1, std::memory_order_relaxed);
    ticket = Ticket{true, generation, connection, std::move(key)};
    return false;
}

void remember(Ticket& ticket, DWORD status, const wire::Message& reply) {
    if (!ticket.usable || !cacheable(status) || !reply.fds.empty() || reply.payload.size() > kMaxAnswerBytes)
        return;
    // Answered by the same server the generation was read from.
    if (ServerConnection::instance().liveGeneration() != ticket.connection) return;
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.connection != ticket.connection || c.word == nullptr || c.generation() != ticket.generation) return;
    const std::size_t size = ticket.key.size() + reply.payload.size();
    if (c.entries.size() >= kMaxEntries || c.bytes + size > kMaxBytes) c.clear();
    auto [it, added] = c.entries.try_emplace(std::move(ticket.key));
    if (!added) c.bytes -= it->first.size() + it->second.payload.size();
    it->second = Entry{ticket.generation, status, reply.payload};
    c.bytes += size;
}

}  // namespace tvr::plat::regcache

namespace tvr::plat {

void setRegistryReadCache(bool enabled) {
    regcache::Cache& c = regcache::cache();
    c.enabled.store(enabled, std::memory_order_relaxed);
    std::lock_guard lock(c.mutex);
    c.clear();
}

RegistryReadCacheStats registryReadCacheStats() {
    const regcache::Cache& c = regcache::cache();
    return {c.hits.load(std::memory_order_relaxed), c.misses.load(std::memory_order_relaxed)};
}

}  // namespace tvr::plat
