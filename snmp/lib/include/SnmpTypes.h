// Everything SnmpTypes exports: the value classes, bindings, PDUs, contexts
// and messages.
#pragma once

#include "tvr_LinkList.h"
#include "tvr_SnmpContext.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpMsg.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"
#include "tvr_SnmpVar.h"
#include "tvr_SnmpVarBind.h"
