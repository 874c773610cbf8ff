// Takes the scanner wizard's place in the scanner-detection tests: records
// the arguments it was started with, one a line, in scan-wizard.args of the
// device root, and ends.
#include "tvr/platform/device_root.h"

#include <fstream>

int main(int argc, char** argv) {
    const auto file = tvr::plat::deviceRoot() / "scan-wizard.args";
    const auto partial = tvr::plat::deviceRoot() / "scan-wizard.args.part";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        if (!out) return 1;
    }
    // Whole or not at all, for a test polling for it.
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    return ec ? 1 : 0;
}
