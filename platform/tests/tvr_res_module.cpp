// A module with resources (tvr_res_module.rc) for the resource tests.
#include "tvr/platform/module.h"

TVR_EXPORT int TvrResModuleAnswer() { return 42; }
