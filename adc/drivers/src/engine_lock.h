// One lock per decoder library, shared by every wrapper of that library in
// the process (both drivers can run in one device host).
#pragma once

#include <mutex>

namespace tvr::drv {

std::recursive_mutex& MainDecoderLock();
std::recursive_mutex& CompactDecoderLock();
// The outside kit's, also over the HHP engine's switches and prefix table.
std::recursive_mutex& HhpKitLock();

}  // namespace tvr::drv
