// The N-string conversion over any text: byte 0 picks the table and the
// direction (set or query), the rest is the parameter or the N-string. An
// accepted set must query back and set again to the same N-string.
#include "kwal_conversion.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr char kLetters[] = "ABCDEGHIN";
    const tvrcom::kwal::Table* table = tvrcom::kwal::tableFor(kLetters[(data[0] & 0x7F) % 9]);
    if (table == nullptr) std::abort();
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out;
    if (data[0] & 0x80) {
        tvrcom::kwal::fromNString(*table, text, out);
        return 0;
    }
    if (tvrcom::kwal::toNString(*table, text, out) != tvrcom::kwal::Result::ok) return 0;
    std::string answer;
    std::string again;
    if (tvrcom::kwal::fromNString(*table, out, answer) != tvrcom::kwal::Result::ok ||
        tvrcom::kwal::toNString(*table, answer, again) != tvrcom::kwal::Result::ok || again != out)
        std::abort();
    return 0;
}
