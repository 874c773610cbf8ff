/*
 * Keeps a 64-bit counter in a small file mapped shared, so processes that map the same file see it
 * move. open validates and maps the file, then advances the count once; bump advances it
 * afterwards. If open fails, word_ stays null and bump does nothing.
 */
#include "change_generation.h"

#include "log.h"

#include "tvr/platform/registry_wire.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tvr::plat::server::registry {

static_assert(regwire::kGenerationFileBytes == sizeof(std::uint64_t));
static_assert(std::endian::native == std::endian::little);
// A lock-based fallback would keep its lock in this process's memory, useless to others mapping
// the word.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

ChangeGeneration::~ChangeGeneration() { close(); }

void ChangeGeneration::close() {
    if (word_ != nullptr) ::munmap(word_, regwire::kGenerationFileBytes);
    // Null makes a repeated close, or a bump after it, do nothing.
    word_ = nullptr;
}

bool ChangeGeneration::open(const std::filesystem::path& file) {
    close();
    const char* problem = nullptr;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st{};
    if (!fd) {
        problem = "cannot open";
    } else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = "not a file of this user";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
        problem = "cannot make private";
    } else if (st.st_size < static_cast<off_t>(regwire::kGenerationFileBytes) &&
               ::ftruncate(fd.get(), static_cast<off_t>(regwire::kGenerationFileBytes)) != 0) {
        problem = "cannot size";
    } else {
        // The mapping outlives fd, which closes on return. An existing full-size file keeps its
        // count, so 41 becomes 42 below rather than restarting.
        void* p = ::mmap(nullptr, regwire::kGenerationFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (p == MAP_FAILED)
            problem = "cannot map";
        else
            word_ = static_cast<std::uint64_t*>(p);
    }
    if (problem != nullptr) {
        logLine("registry: change generation %s: %s %s; clients read without a cache", file.c_str(), problem,
                std::strerror(errno));
        // A file left behind would show a count that this server never advances.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            logLine("registry: cannot remove %s: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    // Whatever answers clients hold came from an earlier server: none
    // stands for this one, whose store was loaded anew.
    bump();
    return true;
}

void ChangeGeneration::bump() {
    if (word_ == nullptr) return;
    std::atomic_ref<std::uint64_t> word(*word_);
    // Load and store are separate steps, so this relies on one writer at a time.
    word.store(word.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace tvr::plat::server::registry
