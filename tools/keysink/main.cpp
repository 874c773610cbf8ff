// keysink: takes the device's keyboard focus and prints what is typed into
// it, one line per input, so that a person (or a test) can watch the
// keyboard wedge:
//
//   keysink [--count N] [--idle MS]
//
// Prints "ready" once it holds the focus, then "down VK" and "up VK" (the
// virtual key in decimal) and "posted TEXT" (the run as UTF-8; characters
// below 0x20, 0x7F and those outside Unicode as \uXXXX or \UXXXXXXXX). Ends
// after N inputs, after MS milliseconds without input, or on SIGTERM and
// SIGINT. Exit status 0, 1 when the focus cannot be taken, 2 for bad
// arguments.
#include "tvr/platform/keyboard.h"
#include "usage.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t stopping = 0;
void onStop(int) { stopping = 1; }

std::string printable(const std::u32string& run) {
    std::string out;
    char escape[16];
    for (char32_t c : run) {
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
            std::snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool number(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == 0 && value >= 0;
}

}  // namespace

constexpr const char* kUsage = "usage: keysink [--count N] [--idle MS]\n";

int main(int argc, char** argv) {
    long count = -1;
    long idle = -1;
    for (int i = 1; i < argc; i += 2) {
        if (tvr::tools::isHelpOption(argv[i])) return tvr::tools::printHelp(kUsage);
        long* target = std::strcmp(argv[i], "--count") == 0 ? &count : std::strcmp(argv[i], "--idle") == 0 ? &idle : nullptr;
        if (target == nullptr) return tvr::tools::unknownOption(kUsage, argv[i]);
        if (i + 1 >= argc || !number(argv[i + 1], *target)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    auto focus = tvr::win::FocusInput::claim();
    if (focus == nullptr) {
        std::fprintf(stderr, "keysink: cannot take the keyboard focus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    long waited = 0;
    for (long seen = 0; stopping == 0 && (count < 0 || seen < count);) {
        auto in = focus->next(100);
        if (!in) {
            waited += 100;
            if (idle >= 0 && waited >= idle) break;
            continue;
        }
        waited = 0;
        ++seen;
        switch (in->kind) {
        case tvr::win::KeyInput::Kind::KeyDown: std::printf("down %u\n", in->virtualKey); break;
        case tvr::win::KeyInput::Kind::KeyUp: std::printf("up %u\n", in->virtualKey); break;
        case tvr::win::KeyInput::Kind::Characters: std::printf("posted %s\n", printable(in->characters).c_str()); break;
        }
        std::fflush(stdout);
    }
    return 0;
}
