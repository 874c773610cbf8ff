// A second process for the WEP tests: stores or reads the keys of an
// adapter with the scrambler key of its own process. It never prints key
// bytes: "get" compares them with the keys "set" stores.
//   netreg_wep_peer set ADAPTER | get ADAPTER
#include "CWvLanRegistry.h"

#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

_WAVELAN_CFG_GROUP peerKeys() {
    _WAVELAN_CFG_GROUP g{};
    const BYTE lengths[] = {5, 13, 1, 14};
    for (int k = 0; k < 4; ++k) {
        g.WepKey[k].length = lengths[k];
        for (int i = 0; i < lengths[k]; ++i) g.WepKey[k].key[i] = static_cast<BYTE>(0x30 + 7 * k + i);
    }
    g.wepSetting1 = 0x1234;
    g.wepSetting2 = 0xBEEF;
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const std::u16string adapter = tvr::str::fromUtf8(argv[2]);
    CWvLanRegistry wavelan;
    const _WAVELAN_CFG_GROUP expected = peerKeys();
    if (std::strcmp(argv[1], "set") == 0) return wavelan.SetWEPConfigs(adapter.c_str(), &expected) ? 0 : 1;
    if (std::strcmp(argv[1], "get") != 0) return 64;
    _WAVELAN_CFG_GROUP g{};
    const bool ok = wavelan.GetWEPConfigs(adapter.c_str(), &g);
    bool same = g.wepSetting1 == expected.wepSetting1 && g.wepSetting2 == expected.wepSetting2;
    for (int k = 0; k < 4; ++k)
        same = same && std::memcmp(&g.WepKey[k], &expected.WepKey[k], sizeof g.WepKey[k]) == 0;
    std::printf("%s lengths %u %u %u %u %s\n", ok ? "read" : "refused", g.WepKey[0].length, g.WepKey[1].length,
                g.WepKey[2].length, g.WepKey[3].length, same ? "match" : "differ");
    return 0;
}
