// A client process of the tests: creates ConfigProperty through the
// registry and the module loader, reads one property and reports.
//   tvr_comserver_client progid|clsid ID KEY NAME
#include "TVRComServer.h"

#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstring>

// Takes one ConfigProperty object through its whole life and prints each step as name=value text
// on standard output. The first two arguments give the class, which is created and asked for one
// property; then the object is released and the runtime is told to drop unused modules. The exit
// code is 64 for a wrong argument count, 1 for a failed lookup or creation, and 0 otherwise, even
// when GetProperty fails.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: tvr_comserver_client progid|clsid ID KEY NAME\n", stderr);
        return 64;
    }
    const std::u16string id = tvr::str::fromUtf8(argv[2]);
    CLSID clsid{};
    const HRESULT found = std::strcmp(argv[1], "clsid") == 0 ? CLSIDFromString(id.c_str(), &clsid)
                                                             : CLSIDFromProgID(id.c_str(), &clsid);
    if (FAILED(found)) {
        std::printf("lookup=0x%08X\n", static_cast<unsigned>(found));
        return 1;
    }
    IConfigProperty* property = nullptr;
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IConfigProperty,
                                             reinterpret_cast<void**>(&property));
    std::printf("create=0x%08X\n", static_cast<unsigned>(created));
    if (FAILED(created)) return 1;
    char16_t path[260] = {};
    GetModuleFileNameW(GetModuleHandleW(u"TVRComServer.dll"), path, 260);
    std::printf("module=%s\n", tvr::str::toUtf8(path).c_str());
    LPWSTR value = nullptr;
    const HRESULT got = property->GetProperty(tvr::str::fromUtf8(argv[3]).c_str(), tvr::str::fromUtf8(argv[4]).c_str(),
                                              &value);
    // A failed call and an empty text can both print an empty value; only the status tells them
    // apart.
    std::printf("get=0x%08X value=%s\n", static_cast<unsigned>(got),
                value != nullptr ? tvr::str::toUtf8(value).c_str() : "");
    CoTaskMemFree(value);
    // The release must come before CoFreeUnusedLibraries, because a live object keeps the module
    // loaded.
    property->Release();
    CoFreeUnusedLibraries();
    std::printf("unloaded=%d\n", GetModuleHandleW(u"TVRComServer.dll") == nullptr ? 1 : 0);
    return 0;
}
