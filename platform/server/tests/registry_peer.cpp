// A second process for the registry tests.
//   registry_peer write-all KEY        sets one value of every type under HKLM\KEY
//   registry_peer read-all KEY         checks them; exit 0 when all match
//   registry_peer hammer KEY COUNT     sets v0..v<COUNT-1>, writing each index to
//                                      stdout (u32) once its write was acknowledged
//   registry_peer watch KEY MS         prints "ready", exit 0 when HKLM\KEY changes
//                                      within MS milliseconds
//   registry_peer set KEY NAME NUMBER  sets the DWORD HKLM\KEY\NAME (creating KEY)
//   registry_peer delete KEY           deletes HKLM\KEY with everything below it
#include "registry_test_support.h"

#include "tvr/platform/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvr::plat;
using namespace tvr::plat::test;

namespace {

std::u16string wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string command = argv[1];
    const std::u16string keyPath = wide(argv[2]);
    if (command == "delete" && argc == 3)
        return RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()) == ERROR_SUCCESS ? 0 : 15;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, keyPath.c_str());
    if (key == nullptr) return 10;

    if (command == "write-all") {
        for (const auto& v : valuesOfEveryType())
            if (setValue(key, v) != ERROR_SUCCESS) return 11;
        return 0;
    }
    if (command == "read-all") {
        for (const auto& v : valuesOfEveryType()) {
            DWORD type = 0;
            Bytes data;
            if (readValue(key, v.name, &type, data) != ERROR_SUCCESS) return 2;
            if (type != v.type || data != v.data) return 3;
        }
        return 0;
    }
    if (command == "hammer" && argc == 4) {
        const long count = std::strtol(argv[3], nullptr, 10);
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
            const std::u16string name = u"v" + wide(std::to_string(i).c_str());
            const Bytes data = dword(i * 7 + 1);
            if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, data.data(), 4) != ERROR_SUCCESS) return 12;
            if (::write(1, &i, sizeof i) != sizeof i) return 13;
        }
        return 0;
    }
    if (command == "set" && argc == 5) {
        const Bytes data = dword(static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
        return setValue(key, {wide(argv[3]).c_str(), REG_DWORD, data}) == ERROR_SUCCESS ? 0 : 16;
    }
    if (command == "watch" && argc == 4) {
        auto watch = RegistryWatch::create(key, true, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME);
        if (!watch) return 14;
        std::printf("ready\n");
        std::fflush(stdout);
        return watch->wait(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10))) ? 0 : 1;
    }
    return 64;
}
