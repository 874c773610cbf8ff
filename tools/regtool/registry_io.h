// regtool's traffic with the device registry: export a key tree as
// REGEDIT4 text, apply parsed operations, read and write single values.
#pragma once

#include "regedit4.h"

#include <string>
#include <vector>

namespace tvr::regtool {

// Appends the REGEDIT4 text of key and every key below it. The root keys
// themselves appear only when they hold values. Returns a registry error;
// *lossyNames (may be null) counts key and value names that Windows-1252
// cannot hold.
LONG exportTree(const KeyName& key, std::string& out, std::size_t* lossyNames = nullptr);

// Applies ops in order. Deleting what is not there is not an error.
// On failure *failed is the operation that failed.
LONG applyOps(const std::vector<RegOp>& ops, const RegOp** failed);

LONG readValue(const KeyName& key, const std::u16string& name, ExportValue& out);

// A short text for a registry error code.
std::string errorText(LONG error);

}  // namespace tvr::regtool
