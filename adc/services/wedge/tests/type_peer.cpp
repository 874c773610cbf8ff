// wedge-type-peer LETTER LENGTH COUNT: a wedge port of its own process types
// COUNT labels of LENGTH times LETTER into the focus window, one after the
// other, and prints "typed N" after each. For the tests of two wedges in two
// processes.
#include "VirtualWedge.h"

#include "tvr/platform/seh.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || argv[1][0] == 0) {
        std::fputs("usage: wedge-type-peer LETTER LENGTH COUNT\n", stderr);
        return 2;
    }
    const std::string label(static_cast<std::size_t>(std::atoi(argv[2])), argv[1][0]);
    const int count = std::atoi(argv[3]);
    CVirtualWedgePort port;
    port.Init(nullptr, 1);
    for (int i = 1; i <= count; ++i) {
        try {
            port.TypeLabel(reinterpret_cast<const BYTE*>(label.data()), label.size());
        } catch (const tvr::plat::StructuredException& e) {
            std::printf("raised 0x%08X\n", static_cast<unsigned>(e.code()));
            return 1;
        }
        std::printf("typed %d\n", i);
        std::fflush(stdout);
    }
    return 0;
}
