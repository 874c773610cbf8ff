// The script block parser over arbitrary file bytes (tools/fuzz-reader-scripts).
#include "ReaderConfigScripts.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy without the terminator, so that a read past the end is caught.
    std::vector<char> text(data, data + size);
    std::size_t seen = 0;
    ParseScript(
        text.data(), text.size(),
        [&](const char* t, std::size_t n) {
            if (n > 0) seen += static_cast<unsigned char>(t[0]) + static_cast<unsigned char>(t[n - 1]);
        },
        [&](const ScriptSetting& s) { seen += s.oid.value_or("").size() + s.type.value_or("").size(); });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
