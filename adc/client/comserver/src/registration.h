// Registration of the class table in HKEY_CLASSES_ROOT.
#pragma once

#include "tvr/platform/types.h"

namespace tvrcom {

// Every row in order; a failing row does not stop the next. S_OK when all
// rows succeeded, else SELFREG_E_CLASS.
HRESULT registerClasses();
// Every row's class key and both ProgID keys, with all below them; the
// same result rule. A key that is already gone is no failure.
HRESULT unregisterClasses();

}  // namespace tvrcom
