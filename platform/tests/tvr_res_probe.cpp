// A program without resources of its own that links a module with some:
// prints what the main program's handle finds ("<result> <last error>").
#include "tvr/platform/errors.h"
#include "tvr/platform/resources.h"

#include <cstdio>

TVR_EXPORT int TvrResModuleAnswer();

int main() {
    char16_t buffer[32];
    SetLastError(0);
    const int result = LoadStringW(nullptr, 1, buffer, 32);
    std::printf("%d %u %d\n", result, static_cast<unsigned>(GetLastError()), TvrResModuleAnswer());
    return 0;
}
