// The module's class table: six rows in fixed order.
#pragma once

#include "com_object_base.h"

#include <array>

namespace tvrcom {

struct ClassTableEntry {
    const CLSID* clsid;
    // Allocates and constructs one object (creation reference held) with
    // the outer unknown given; a null object means it could not be
    // allocated.
    HRESULT (*create)(IUnknown* outer, ComObjectBase** object);
    const char16_t* name;  // default value of the class key
    const char16_t* progId;
    const char16_t* versionIndependentProgId;
};

extern const std::array<ClassTableEntry, 6> kClassTable;

}  // namespace tvrcom
