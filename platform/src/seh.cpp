// Structured exceptions.
#include "tvr/platform/seh.h"

#include <cstdio>

namespace tvr::plat {

// A null params makes the count 0 whatever the caller passed, and larger counts are capped, so
// count_ tells how many entries were copied.
StructuredException::StructuredException(DWORD code, DWORD flags, DWORD count, const std::uintptr_t* params)
    : code_(code),
      flags_(flags),
      count_(params == nullptr ? 0 : (count < EXCEPTION_MAXIMUM_PARAMETERS ? count : EXCEPTION_MAXIMUM_PARAMETERS)) {
    for (DWORD i = 0; i < count_; ++i) params_[i] = params[i];
    // Formatted here so that what() only returns a buffer and can keep its noexcept promise.
    std::snprintf(text_, sizeof text_, "structured exception 0x%08X", static_cast<unsigned>(code_));
}

const char* StructuredException::what() const noexcept { return text_; }

}  // namespace tvr::plat

void RaiseException(DWORD code, DWORD flags, DWORD count, const std::uintptr_t* params) {
    throw tvr::plat::StructuredException(code, flags, count, params);
}
