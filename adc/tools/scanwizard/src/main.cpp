// TVRScanWizard as a program: the command line is its arguments joined by
// blanks.
#include "TVRScanWizard.h"

#include "tvr/platform/com.h"
#include "tvr/platform/strings.h"

int main(int argc, char** argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += u' ';
        line += tvr::str::fromUtf8(argv[i]);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    scanwizard::run(line);
    CoUninitialize();
    return 0;
}
