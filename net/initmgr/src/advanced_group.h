// The three enable values of the network settings' Advanced group that
// choose the init manager's members.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::initmgr {

struct MemberEnables {
    DWORD cfgMgr = 0;
    DWORD cfgSA = 0;
    DWORD dovr = 0;
};

// False when the group cannot be read (missing key or value, wrong type).
bool readMemberEnables(MemberEnables& out);

}  // namespace tvr::initmgr
