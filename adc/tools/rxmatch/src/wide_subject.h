// The engine takes 32-bit characters: a UTF-16 string widened to UTF-32,
// with the UTF-16 offset of every UTF-32 position so that match registers
// come back in the caller's units.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace rxmatch {

class WideSubject {
public:
    // A lone surrogate is kept as its own (unpaired) code point.
    explicit WideSubject(std::u16string_view text);

    const wchar_t* data() const { return chars_.data(); }
    // Characters in UTF-32 (without the terminator kept behind them).
    std::size_t size() const { return chars_.size() - 1; }
    // UTF-16 offset of UTF-32 position i, 0 <= i <= size().
    long utf16Offset(std::size_t i) const { return offsets_[i]; }

private:
    std::vector<wchar_t> chars_;
    std::vector<long> offsets_;
};

}  // namespace rxmatch
