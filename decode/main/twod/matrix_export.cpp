/*
 * Forwards its arguments unchanged to the namespaced function under an unmangled C name, visible
 * for lookup from outside the library.
 */
#include "twod/matrix_entry.h"

// The export of the tools: `qdxdecode --matrix`.
extern "C" __attribute__((visibility("default"))) std::uint32_t DecodeModuleMatrix(
    std::uint32_t symbology, const std::uint8_t* modules, std::uint32_t rows, std::uint32_t columns,
    std::uint8_t* result, std::uint32_t resultBytes) {
    return qdx::DecodeModuleMatrix(symbology, modules, rows, columns, result, resultBytes);
}
