// Loads an extension-agent library by name as the host does and answers
// requests from the command line, one binding per request:
//   extagent_probe LIBRARY get|getnext|set OID...
// prints "<name answered> <status> <index> <value>" for each OID, and
// "init FALSE" when the library refuses its initialisation.
#include "binding_helpers.h"

#include "tvr/platform/module.h"
#include "tvr/platform/snmp_extension.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    HMODULE module = LoadLibraryW(tvr::str::fromUtf8(argv[1]).c_str());
    if (module == nullptr) {
        std::printf("load failed\n");
        return 1;
    }
    auto init = reinterpret_cast<SnmpExtensionInitFn>(GetProcAddress(module, "SnmpExtensionInit"));
    auto query = reinterpret_cast<SnmpExtensionQueryFn>(GetProcAddress(module, "SnmpExtensionQuery"));
    auto close = reinterpret_cast<SnmpExtensionCloseFn>(GetProcAddress(module, "SnmpExtensionClose"));
    if (init == nullptr || query == nullptr || close == nullptr) return 1;
    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    if (init(0, &trap, &view) != TRUE) {
        std::printf("init FALSE\n");
        return 0;
    }
    const std::string verb = argv[2];
    const BYTE type = verb == "get" ? SNMP_EXTENSION_GET : verb == "getnext" ? SNMP_EXTENSION_GETNEXT : SNMP_EXTENSION_SET_COMMIT;
    for (int i = 3; i < argc; ++i) {
        extagent_test::Bindings b{argv[i]};
        LONG status = -1, index = 0;
        if (query(type, &b.list, &status, &index) != TRUE) std::printf("query FALSE\n");
        std::printf("%s %d %d %s\n", b.name(0).c_str(), static_cast<int>(status), static_cast<int>(index),
                    extagent_test::valueText(b[0].value).c_str());
    }
    close();
    // The library stays loaded to the end: the platform libraries it brought
    // in keep their process-wide state (the simulated peripherals) until
    // then, which the leak checker could not see once they were unloaded.
    return 0;
}
