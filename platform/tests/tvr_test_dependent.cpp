// A module that links the loader tests' module, as a server links the
// event log: loading it maps the other one along.
#include "tvr/platform/module.h"

TVR_EXPORT int TvrTestAdd(int a, int b);

TVR_EXPORT int TvrTestDependentAdd(int a, int b) { return TvrTestAdd(a, b); }
