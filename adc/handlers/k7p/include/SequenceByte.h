// The header byte of KWAL responses from the serial handlers: the request's
// sequence number when it is below 256, else the next value of a counter
// shared by every request engine of the process (0 skipped).
#pragma once

#include "tvr/platform/types.h"

namespace k7p {

BYTE KwalSequenceByte(DWORD sequenceNumber);

}  // namespace k7p
