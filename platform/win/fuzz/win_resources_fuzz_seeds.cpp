// Writes the seeds of the resource fuzz target into the folder it is
// given: its own blob (the resource tests' .rc files, compiled together)
// and each of its dialog templates and string blocks on its own.
#include "tvr/platform/resources.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win_resources_fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto write = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("seed-blob", tvr::plat::resourceBlob(nullptr));
    int n = 0;
    for (const auto& e : tvr::plat::resourceEntries(nullptr))
        if (e.type.isId && (e.type.id == 5 || e.type.id == 6)) write("seed-entry-" + std::to_string(n++), e.data);
    return n > 0 ? 0 : 1;
}
