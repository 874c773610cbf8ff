// Structured exceptions: one C++ exception type carrying a 32-bit status
// code, flags and up to 15 parameters. Libraries raise; entry points, COM
// methods and thread procedures catch it, log it and return the status.
#pragma once

#include "tvr/platform/types.h"

#include <array>
#include <exception>

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 1;

namespace tvr::plat {

class StructuredException : public std::exception {
public:
    StructuredException(DWORD code, DWORD flags, DWORD count, const std::uintptr_t* params);

    DWORD code() const noexcept { return code_; }
    DWORD flags() const noexcept { return flags_; }
    DWORD parameterCount() const noexcept { return count_; }
    std::uintptr_t parameter(DWORD index) const noexcept { return index < count_ ? params_[index] : 0; }
    const char* what() const noexcept override;

private:
    DWORD code_;
    DWORD flags_;
    DWORD count_;
    std::array<std::uintptr_t, EXCEPTION_MAXIMUM_PARAMETERS> params_{};
    char text_[48]{};
};

// Runs body; a StructuredException it raises goes to filter (which typically
// logs it) and its code is returned. Other exceptions propagate. Returns 0
// when body returns normally.
template <typename Body, typename Filter>
DWORD callGuarded(Body&& body, Filter&& filter) {
    try {
        body();
        return 0;
    } catch (const StructuredException& e) {
        filter(e);
        return e.code();
    }
}

}  // namespace tvr::plat

// Throws tvr::plat::StructuredException. More than 15 parameters are cut to 15.
[[noreturn]] void RaiseException(DWORD code, DWORD flags, DWORD count, const std::uintptr_t* params);
