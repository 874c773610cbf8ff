// A caller of the settings router in a process of its own: creates
// "AtlApply.ApplyMan" by ProgID in the device root it inherits and runs the
// calls its arguments name, printing one line per call:
// "<status as 8 hex digits> <value or <null>>".
//   applyman_peer set PATH TYPE VALUE | get PATH TYPE | get-null-type PATH
//                 | setenc PATH TYPE VALUE | getenc PATH TYPE ...
#include "IApplyMan.h"

#include "tvr/platform/com.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    CLSID clsid{};
    if (CLSIDFromProgID(u"AtlApply.ApplyMan", &clsid) != S_OK) {
        std::puts("no class");
        return 2;
    }
    IApplyMan* router = nullptr;
    if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplyMan, reinterpret_cast<void**>(&router)) !=
        S_OK) {
        std::puts("no object");
        return 2;
    }
    auto arg = [&](int i) { return SysAllocString(tvr::str::fromUtf8(i < argc ? argv[i] : "").c_str()); };
    for (int i = 1; i < argc;) {
        const std::string op = argv[i];
        HRESULT r = E_FAIL;
        BSTR value = nullptr;
        if (op == "set" || op == "setenc") {
            BSTR p = arg(i + 1), t = arg(i + 2), v = arg(i + 3);
            r = op == "set" ? router->SnmpSet(p, t, v) : router->SnmpSetEncrypted(p, t, v);
            SysFreeString(p), SysFreeString(t), SysFreeString(v);
            i += 4;
        } else if (op == "get" || op == "getenc") {
            BSTR p = arg(i + 1), t = arg(i + 2);
            r = op == "get" ? router->SnmpGet(p, t, &value) : router->SnmpGetEncrypted(p, t, &value);
            SysFreeString(p), SysFreeString(t);
            i += 3;
        } else if (op == "get-null-type") {
            BSTR p = arg(i + 1);
            r = router->SnmpGet(p, nullptr, &value);
            SysFreeString(p);
            i += 2;
        } else {
            std::printf("bad op %s\n", op.c_str());
            return 2;
        }
        std::printf("%08X %s\n", static_cast<unsigned>(r), value != nullptr ? tvr::str::toUtf8(value).c_str() : "<null>");
        std::fflush(stdout);
        SysFreeString(value);
    }
    router->Release();
    return 0;
}
