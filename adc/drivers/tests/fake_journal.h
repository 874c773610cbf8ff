// The call journal of the drivers' recording test libraries: a line per
// call, taken (and cleared) by the test through an export of the library.
// It keeps at most a MiB, so a long run stops recording rather than grow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace tvr::drv::test {

class CallJournal {
public:
    void Note(const std::string& line) {
        std::lock_guard l(lock_);
        if (text_.size() + line.size() + 1 > kLimit) return;
        text_ += line;
        text_ += '\n';
    }
    // Copies the lines (cut to size, NUL-terminated) and clears them;
    // returns the bytes copied.
    std::uint32_t Take(char* out, std::uint32_t size) {
        std::lock_guard l(lock_);
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text_.size(), size ? size - 1 : 0));
        if (out && size) {
            std::memcpy(out, text_.data(), n);
            out[n] = 0;
        }
        text_.clear();
        return n;
    }

private:
    static constexpr std::size_t kLimit = 1 << 20;
    std::mutex lock_;
    std::string text_;
};

// Bytes as upper-case hex without separators.
inline std::string JournalHex(const std::uint8_t* bytes, std::uint32_t length) {
    std::string s;
    char b[4];
    for (std::uint32_t i = 0; bytes && i < length; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        s += b;
    }
    return s;
}

}  // namespace tvr::drv::test
