// A second process that takes image access with its own reader object:
//   k7p_imager_holder try    OpenImager, prints "open=0x%08X", exits
//   k7p_imager_holder hold   the same, then holds access until the event
//                            "K7PImagerHolderRelease" is set (at most 60 s),
//                            prints "close=0x%08X" and exits
#include "reader_object.h"

#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstring>

namespace {

HRESULT noClient(IADCLabelBroker**) { return E_FAIL; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "try") != 0 && std::strcmp(argv[1], "hold") != 0)) {
        std::fprintf(stderr, "usage: k7p_imager_holder try|hold\n");
        return 2;
    }
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"K7PImagerHolderRelease");
    auto* outer = new k7p::ReaderOuter(nullptr, noClient);
    IK7PImager* reader = nullptr;
    outer->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&reader));
    const HRESULT hr = reader->OpenImager(0);
    std::printf("open=0x%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    if (std::strcmp(argv[1], "hold") == 0) {
        WaitForSingleObject(release, 60000);
        std::printf("close=0x%08X\n", static_cast<unsigned>(reader->CloseImager()));
        std::fflush(stdout);
    }
    reader->Release();
    outer->Release();
    CloseHandle(release);
    return 0;
}
