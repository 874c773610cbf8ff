// The handles TVRSCAN_Open gave out and that are not closed yet.
#pragma once

#include "TVRSCAN.h"

namespace tvrscan {

void addHandle(TVRSCAN_HANDLE handle);
void removeHandle(TVRSCAN_HANDLE handle);
bool liveHandle(TVRSCAN_HANDLE handle);

}  // namespace tvrscan
