// The structured exception a piece of code raises, for tests of the codes
// and flags that libraries raise.
#pragma once

#include "tvr/platform/seh.h"

#include <utility>

namespace tvr::plat::testing {

// The exception `body` raises (code 0 when none).
template <typename Body>
StructuredException raised(Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const StructuredException& e) {
        return e;
    }
    return StructuredException(0, 0, 0, nullptr);
}

}  // namespace tvr::plat::testing
