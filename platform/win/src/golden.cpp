// Golden comparison of pictures and contact sheets (tvr/platform/testing/golden.h).
#include "tvr/platform/testing/golden.h"

#include "tvr/win/png.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvr::testing {
namespace {

// The file name without folder and extension, so goldens/list.png gives list. Goldens compared
// into one output folder need different stems, or their pictures overwrite each other.
std::string stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Runs a program with its arguments (no shell), output to /dev/null;
// its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        // Returns only on failure. _exit then leaves without running the parent's exit handlers or
        // flushing its copied buffers, and the caller sees status 127.
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR tries again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool updating() {
    const char* v = std::getenv("TVR_UPDATE_GOLDENS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

// The actual picture is written before anything is compared, so it is there to look at whenever a
// later step fails.
GoldenResult compareWithGolden(const tvr::win::Pixels& actual, const std::string& golden, const std::string& outputDir) {
    GoldenResult result;
    std::error_code ec;
    std::filesystem::create_directories(outputDir, ec);
    const std::string name = stem(golden);
    result.actualPath = (std::filesystem::path(outputDir) / (name + ".actual.png")).string();
    std::string error;
    if (!tvr::win::writePng(result.actualPath, actual, &error)) {
        result.message = error;
        return result;
    }
    // When updating, the golden is replaced without being read, and a successful write counts as a
    // match.
    if (updating()) {
        result.same = tvr::win::writePng(golden, actual, &error);
        result.message = result.same ? "golden " + golden + " rewritten" : error;
        return result;
    }
    const auto expected = tvr::win::readPng(golden, &error);
    if (!expected) {
        result.message = error + " (TVR_UPDATE_GOLDENS=1 writes it from " + result.actualPath + ")";
        return result;
    }
    // Equal sizes are what keep the loop below inside both pictures.
    if (expected->width != actual.width || expected->height != actual.height) {
        result.message = golden + " is " + std::to_string(expected->width) + " x " + std::to_string(expected->height) +
                         ", the picture " + std::to_string(actual.width) + " x " + std::to_string(actual.height) +
                         "; actual: " + result.actualPath;
        return result;
    }
    long differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            // Rows of the actual picture are stride bytes apart, those of the golden are packed.
            // With width 10 and stride 32, pixel 2,1 starts at byte 32 + 6 = 38 here and at (10 +
            // 2) * 3 = 36 there.
            const std::uint8_t* a = actual.bits + static_cast<std::ptrdiff_t>(y) * actual.stride + x * 3;
            const std::uint8_t* e = expected->rgb.data() + (static_cast<std::size_t>(y) * expected->width + x) * 3;
            if (std::memcmp(a, e, 3) != 0) {
                // The scan goes row by row, so the position kept is the leftmost difference in the
                // topmost differing row.
                if (differing++ == 0) firstX = x, firstY = y;
            }
        }
    if (differing == 0) {
        result.same = true;
        return result;
    }
    // The verdict is already settled by the pixels; the external program only draws the
    // difference, and its failure changes just the message.
    const std::string diff = (std::filesystem::path(outputDir) / (name + ".diff.png")).string();
    // compare exits 1 when the pictures differ, which they do here.
    const int status = run({"compare", golden, result.actualPath, diff});
    result.message = std::to_string(differing) + " pixels differ from " + golden + " (first at " + std::to_string(firstX) +
                     "," + std::to_string(firstY) + "); actual: " + result.actualPath +
                     (status == 0 || status == 1 ? "; difference: " + diff : "; ImageMagick compare did not run");
    return result;
}

bool writeContactSheet(const std::vector<std::string>& pictures, const std::string& sheet, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(sheet).parent_path(), ec);
    std::vector<std::string> argv{"montage", "-font", "DejaVu-Sans", "-label", "%t", "-geometry", "+4+4", "-background", "#c0c0c0"};
    // The pictures keep the caller's order, and the sheet must come last because montage takes its
    // final argument as the output.
    argv.insert(argv.end(), pictures.begin(), pictures.end());
    argv.push_back(sheet);
    const int status = run(argv);
    if (status != 0) {
        if (error != nullptr) *error = "montage failed (" + std::to_string(status) + ") writing " + sheet;
        return false;
    }
    return true;
}

}  // namespace tvr::testing
