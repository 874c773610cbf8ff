// Second process of the setup-store tests: loads QDXDecodeCE by name as
// the stream drivers do, initialises it with a key and runs KWAL exports.
//
//   qdx_setup_peer <key> [write|read|status|control HEX]...
//
// Prints "init <result> <versionMatched>", then per command
// "<status> <reply hex>".
#include "qdx/decoder_interface.h"

#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads two hex digits per byte and appends to out, so "4140" adds 0x41 and 0x40. An odd number of
// digits is refused before anything is added; an empty string succeeds with no bytes.
bool parseHex(const char* text, std::vector<std::uint8_t>& out) {
    const std::size_t n = std::strlen(text);
    if (n % 2 != 0) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        unsigned v = 0;
        if (std::sscanf(text + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Each way of failing has its own exit code, which the parent test can tell apart: 2 no key
    // given, 3 library not loaded, 4 an export missing, 5 a bad command.
    HMODULE lib = LoadLibraryW(u"QDXDecodeCE.dll");
    if (lib == nullptr) return 3;
    auto init = reinterpret_cast<InitializeFn>(GetProcAddress(lib, "Initialize"));
    auto setupWrite = reinterpret_cast<KwalExportFn>(GetProcAddress(lib, "SetupWrite"));
    auto setupRead = reinterpret_cast<KwalExportFn>(GetProcAddress(lib, "SetupRead"));
    auto statusRead = reinterpret_cast<KwalExportFn>(GetProcAddress(lib, "StatusRead"));
    auto control = reinterpret_cast<KwalExportFn>(GetProcAddress(lib, "ControlCommand"));
    if (!init || !setupWrite || !setupRead || !statusRead || !control) return 4;

    const std::u16string key = tvr::str::fromUtf8(argv[1]);
    // Preset to a value other than 0 and 1, so the "init" line shows 255 if Initialize leaves it
    // unwritten.
    std::uint8_t matched = 0xFF;
    const std::int32_t r = init(key.c_str(), &matched);
    std::printf("init %d %u\n", r, matched);

    // Arguments are taken in pairs, a command and its hex. The replies of earlier pairs are
    // already printed when a later pair ends the program with 5.
    for (int i = 2; i + 1 < argc; i += 2) {
        KwalExportFn fn = std::strcmp(argv[i], "write") == 0     ? setupWrite
                          : std::strcmp(argv[i], "read") == 0    ? setupRead
                          : std::strcmp(argv[i], "status") == 0  ? statusRead
                          : std::strcmp(argv[i], "control") == 0 ? control
                                                                 : nullptr;
        std::vector<std::uint8_t> in;
        if (fn == nullptr || !parseHex(argv[i + 1], in)) return 5;
        std::uint8_t reply[512];
        // Starts at 0, so a call that reports no reply length prints only its status and a space.
        std::uint32_t bytes = 0;
        const std::uint32_t status = fn(in.data(), static_cast<std::uint32_t>(in.size()), reply, sizeof reply, &bytes);
        std::printf("%u ", status);
        for (std::uint32_t b = 0; b < bytes; ++b) std::printf("%02X", reply[b]);
        std::printf("\n");
    }
    std::fflush(stdout);
    FreeLibrary(lib);
    return 0;
}
