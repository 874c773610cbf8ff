// A stand-in for the device utilities' registry-file loader, for the tests
// of the boot-time registry load: given the script's path it deletes RUM,
// imports the script, flushes, reports on the debug output, sets
// "tvrregloadercomplete" and counts its runs under HKLM
// Software\Travenor\FakeRegLoader (value Runs) so tests can see it ran.
#include "regedit4.h"
#include "registry_io.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void countRun() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FakeRegLoader", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    DWORD runs = 0, type = 0, size = sizeof runs;
    RegQueryValueExW(key, u"Runs", nullptr, &type, reinterpret_cast<BYTE*>(&runs), &size);
    ++runs;
    RegSetValueExW(key, u"Runs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&runs), sizeof runs);
    RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
    countRun();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\RUM");
    if (argc >= 2) {
        std::ifstream in(tvr::plat::toHostPath(tvr::str::fromUtf8(argv[1])), std::ios::binary);
        if (in) {
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            std::vector<tvr::regtool::RegOp> ops;
            tvr::regtool::ParseError error;
            if (tvr::regtool::parseRegedit4(text, ops, error)) tvr::regtool::applyOps(ops, nullptr);
        }
    }
    RegFlushKey(HKEY_LOCAL_MACHINE);
    OutputDebugStringW(u"\r\ntvrregloader: Registry load complete\r\n");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"tvrregloadercomplete");
    if (done != nullptr) {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}
