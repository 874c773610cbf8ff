// devhost_peer: a second process for the device-host tests. Opens the
// device named on the command line, reports "open <error>", then blocks in
// one ReadFile and reports "read <ok> <error> <bytes>".
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::u16string name = tvr::str::fromUtf8(argv[1]);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::printf("open %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
    std::fflush(stdout);
    if (h == INVALID_HANDLE_VALUE) return 1;
    char buf[256];
    DWORD got = 0;
    const BOOL ok = ReadFile(h, buf, sizeof buf, &got, nullptr);
    std::printf("read %d %u %s\n", ok, GetLastError(), std::string(buf, got).c_str());
    std::fflush(stdout);
    CloseHandle(h);
    return 0;
}
