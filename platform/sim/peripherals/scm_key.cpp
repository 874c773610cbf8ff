// The scan-manager driver's registry key.
#include "tvr/sim/scm.h"

#include "tvr/platform/registry.h"

#include <string>
#include <utility>

namespace tvr::sim::scm {

bool writeDriverKey() {
    HKEY key = nullptr;
    // An existing key is opened rather than refused, so calling this again rewrites the same
    // values.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Travenor\\SCM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != 0)
        return false;
    // Both pairs decay to plain pointers, which lets names and texts of different lengths share
    // one list.
    for (auto [name, text] : {std::pair{u"Dll", u"tvrscm.dll"}, std::pair{u"Prefix", u"SCM"}}) {
        const std::u16string v(text);
        // The size is in bytes and includes the terminator: "SCM" takes (3 + 1) * 2 = 8.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * 2));
    }
    const DWORD one = 1;
    RegSetValueExW(key, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    return true;
}

}  // namespace tvr::sim::scm
