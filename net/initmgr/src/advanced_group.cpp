/*
 * Fetches one settings group through CCustomReg and copies three enable values from it; a failed
 * read leaves out untouched.
 */
#include "advanced_group.h"

#include "CCustomReg.h"

namespace tvr::initmgr {

bool readMemberEnables(MemberEnables& out) {
    _NXL_CFG_GROUP group{};
    CCustomReg reg;
    if (!reg.GetValue(&group)) return false;
    out.cfgMgr = group.EnableCfgMgr;
    out.cfgSA = group.EnableCfgSA;
    out.dovr = group.EnableDovr;
    return true;
}

}  // namespace tvr::initmgr
