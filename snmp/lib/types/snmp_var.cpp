/*
 * Defines the value base's destructor and returns its stored type byte.
 */
#include "tvr_SnmpVar.h"

tvr_SnmpVar::~tvr_SnmpVar() = default;

BYTE tvr_SnmpVar::getType() const { return type_; }
