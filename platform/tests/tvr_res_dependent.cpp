// A module without resources that links one with them: its handle must
// not find its dependency's.
#include "tvr/platform/module.h"

TVR_EXPORT int TvrResModuleAnswer();

TVR_EXPORT int TvrResDependentAnswer() { return TvrResModuleAnswer(); }
