// A stand-in for a program the reader commands start: it writes its
// arguments, one a line, to <device root>/argv-<its file name>.txt and
// ends. Tests copy it into the device under the name they expect.
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    const char* root = std::getenv("TVR_DEVICE_ROOT");
    if (root == nullptr) return 2;
    const std::filesystem::path target =
        std::filesystem::path(root) / ("argv-" + std::filesystem::path(argv[0]).filename().string() + ".txt");
    const std::filesystem::path partial = target.string() + ".part";
    {
        std::ofstream out(partial);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        if (!out) return 1;
    }
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    return ec ? 1 : 0;
}
