// The other process of the clipboard tests:
//   clip_peer set TEXT     puts TEXT (UTF-8) on the clipboard; prints "set"
//   clip_peer get          prints "text TEXT", or "none ERROR"
//   clip_peer hold EVENT   opens the clipboard, prints "held", waits for the
//                          named event, closes it and prints "closed"
// A failed call prints "failed CALL ERROR" and exits 2.
#include "tvr/platform/clipboard.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failed(const char* call) {
    std::printf("failed %s %u\n", call, static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    return 2;
}

std::u16string wide(const char* s) {
    std::u16string out;
    for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string command = argv[1];
    if (command == "set" && argc == 3) {
        const std::u16string text = wide(argv[2]);
        HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
        auto* p = static_cast<char16_t*>(GlobalLock(m));
        if (p == nullptr) return failed("GlobalLock");
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        GlobalUnlock(m);
        if (!OpenClipboard(nullptr)) return failed("OpenClipboard");
        if (!EmptyClipboard()) return failed("EmptyClipboard");
        if (SetClipboardData(CF_UNICODETEXT, m) == nullptr) return failed("SetClipboardData");
        if (!CloseClipboard()) return failed("CloseClipboard");
        std::printf("set\n");
        return 0;
    }
    if (command == "get") {
        if (!OpenClipboard(nullptr)) return failed("OpenClipboard");
        HANDLE m = GetClipboardData(CF_UNICODETEXT);
        if (m == nullptr) {
            std::printf("none %u\n", static_cast<unsigned>(GetLastError()));
        } else {
            const auto* p = static_cast<const char16_t*>(GlobalLock(m));
            std::string text;
            for (std::size_t i = 0; i < GlobalSize(m) / 2 && p[i] != 0; ++i) text.push_back(static_cast<char>(p[i]));
            GlobalUnlock(m);
            std::printf("text %s\n", text.c_str());
        }
        CloseClipboard();
        return 0;
    }
    if (command == "hold" && argc == 3) {
        const std::u16string name = wide(argv[2]);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (event == nullptr) return failed("CreateEventW");
        if (!OpenClipboard(nullptr)) return failed("OpenClipboard");
        std::printf("held\n");
        std::fflush(stdout);
        WaitForSingleObject(event, INFINITE);
        if (!CloseClipboard()) return failed("CloseClipboard");
        std::printf("closed\n");
        CloseHandle(event);
        return 0;
    }
    return 64;
}
