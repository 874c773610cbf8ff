// What the init manager's tests and their member library share.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::initmgr::test {

// HKLM\<key>\<member id> scripts a member.
inline constexpr char16_t kTestMemberKey[] = u"Software\\TvrTest\\InitMember";
// Logged by a member at every step it receives: code + member id, with
// the step and the identifier received.
inline constexpr DWORD kTestMemberStepCode = 0x41F7F000;

}  // namespace tvr::initmgr::test
