// The other side of the message box process test: a process with no window
// of its own asks a question from a worker thread, as a sub-agent's request
// thread does, and prints the answer ("answer N", N 0 with "error E" when
// the box could not be shown).
//   msgbox_peer CAPTION TEXT TYPE
#include "tvr/platform/errors.h"
#include "tvr/platform/msgbox.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    const std::u16string caption = tvr::str::fromUtf8(argv[1]), text = tvr::str::fromUtf8(argv[2]);
    const auto type = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    int answer = 0;
    DWORD error = 0;
    std::printf("asking\n");
    std::fflush(stdout);
    std::thread worker([&] {
        answer = MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
        if (answer == 0) error = GetLastError();
    });
    worker.join();
    if (answer == 0) std::printf("answer 0 error %u\n", error);
    else std::printf("answer %d\n", answer);
    return 0;
}
