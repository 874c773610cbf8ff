// Debug output: the device's debugger channel. Silent by default; the
// setting TVR_DEBUG_OUTPUT=stderr (environment) sends it to standard error.
// Tests capture it with DebugCapture.
#pragma once

#include "tvr/platform/types.h"

#include <memory>
#include <string>

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

namespace tvr::plat {

// Collects everything written to the debug output of this process while it
// exists (in addition to the configured sink).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::u16string text() const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tvr::plat
