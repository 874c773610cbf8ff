// A module that loads but serves no class: it has no DllGetClassObject.
#include "tvr/platform/module.h"

TVR_EXPORT int TvrNotAServer() { return 1; }
