// tvrregsvr: registers or unregisters an in-process server by calling its
// DllRegisterServer or DllUnregisterServer, and prints the status.
#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: tvrregsvr [/u] MODULE\n"
    "  MODULE  the server by its device name (TVRComServer.dll, \\Windows\\X.dll)\n"
    "  /u      unregister instead of register\n"
    "Exit status: 0 when the call succeeded, 1 when it failed, 2 when the module\n"
    "or its export is missing, 64 for a bad command line. The device root is\n"
    "TVR_DEVICE_ROOT.\n";

// The whole argument must match: for the name "u", "/u" and "-u" pass, while "/U" and "/user" do
// not. An empty argument fails on its first character, before arg + 1 is read.
bool isSwitch(const char* arg, const char* name) {
    return (arg[0] == '/' || arg[0] == '-') && std::strcmp(arg + 1, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (isSwitch(argv[i], "u")) {
            unregister = true;
        } else if (isSwitch(argv[i], "h") || isSwitch(argv[i], "?") || std::strcmp(argv[i], "--help") == 0) {
            return tvr::tools::printHelp(kUsage);
        } else if (argv[i][0] == '-') {
            // Only a leading '-' makes an unknown option. An unmatched argument that starts with
            // '/' goes on to the next branch and can be the module name.
            return tvr::tools::unknownOption(kUsage, argv[i]);
        } else if (name == nullptr && argv[i][0] != '\0') {
            name = argv[i];
        } else {
            // A second module name or an empty argument ends here.
            std::fputs(kUsage, stderr);
            return 64;
        }
    }
    if (name == nullptr) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE module = LoadLibraryW(tvr::str::fromUtf8(name).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "tvrregsvr: cannot load %s (error %u)\n", name, static_cast<unsigned>(GetLastError()));
        return 2;
    }
    auto call = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entry));
    if (call == nullptr) {
        std::fprintf(stderr, "tvrregsvr: %s has no %s\n", name, entry);
        // The module is loaded by now, so this early return has to release it as the normal path
        // does.
        FreeLibrary(module);
        return 2;
    }
    const HRESULT hr = call();
    // The status is a plain number, so the module can go before it is printed; call must not be
    // used after this.
    FreeLibrary(module);
    std::printf("%s in %s %s: 0x%08X\n", entry, name, SUCCEEDED(hr) ? "succeeded" : "failed",
                static_cast<unsigned>(hr));
    // SUCCEEDED tests the sign, so S_FALSE (1) also gives exit status 0.
    return SUCCEEDED(hr) ? 0 : 1;
}
