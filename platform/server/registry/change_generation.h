// The server's half of the store's change generation (see
// regwire::kGenerationFileName): a counter in a small shared file that
// every client maps read-only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tvr::plat::server::registry {

class ChangeGeneration {
public:
    ChangeGeneration() = default;
    ~ChangeGeneration();
    ChangeGeneration(const ChangeGeneration&) = delete;
    ChangeGeneration& operator=(const ChangeGeneration&) = delete;

    // Maps the file (creating it, mode 0600) and moves on from the value it
    // holds. A file that cannot be kept is removed, so that no client
    // trusts a counter that nobody moves; clients then ask the server for
    // every read. False in that case (logged).
    bool open(const std::filesystem::path& file);

    // Moves the counter on by one (a release store: whoever reads the new
    // value also sees the change made before it).
    void bump();

private:
    void close();

    std::uint64_t* word_ = nullptr;
};

}  // namespace tvr::plat::server::registry
