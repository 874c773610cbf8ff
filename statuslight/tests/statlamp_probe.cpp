// Drives StatLamp from a process of its own, as an application does: loads
// the library by name and runs the calls given as arguments, printing one
// line per call ("null" for a null text).
//   statlamp_probe add|remove|order|states|value XML ... get-order|get-rules|get-states|info|free-null
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/types.h"

#include <cstdio>
#include <cstring>
#include <string>

// Walks the arguments from left to right: a setter word and await take the next argument as their
// operand, the other words stand alone. Functions are looked up by their exported names, so only
// the library's binary interface is used. The exit code is 0 after all arguments, 2 without the
// library and 3 when an awaited event does not come; calls after that point are not run.
int main(int argc, char** argv) {
    HMODULE lib = LoadLibraryW(u"StatLamp.dll");
    if (lib == nullptr) {
        std::printf("no library\n");
        return 2;
    }
    using SetFn = DWORD (*)(const char16_t*);
    using GetFn = char16_t* (*)();
    auto freeText = reinterpret_cast<DWORD (*)(char16_t*)>(GetProcAddress(lib, "freeSLString"));
    const struct {
        const char* word;
        const char* name;
    } setters[] = {{"add", "addRule"}, {"remove", "removeRule"}, {"order", "setOrderedRuleList"},
                   {"states", "setStateList"}, {"value", "setRuleValue"}};
    const struct {
        const char* word;
        const char* name;
    } getters[] = {{"get-order", "getOrderedRuleList"}, {"get-rules", "getAllAvailableRules"},
                   {"get-states", "getStateList"}, {"info", "getLibraryInfo"}};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        bool done = false;
        for (const auto& s : setters) {
            // A setter without its XML is not called and ends up as "unknown".
            if (word != s.word || i + 1 >= argc) continue;
            auto fn = reinterpret_cast<SetFn>(GetProcAddress(lib, s.name));
            // Steps past the XML so that the outer loop does not read it as a word.
            const std::u16string xml = tvr::str::fromUtf8(argv[++i]);
            std::printf("%u\n", static_cast<unsigned>(fn(xml.c_str())));
            done = true;
        }
        for (const auto& g : getters) {
            if (word != g.word) continue;
            auto fn = reinterpret_cast<GetFn>(GetProcAddress(lib, g.name));
            char16_t* text = fn();
            std::printf("%s\n", text == nullptr ? "null" : tvr::str::toUtf8(text).c_str());
            // The library allocated the text, so its own function frees it, and only after it is
            // printed. A null result is passed on as well.
            freeText(text);
            done = true;
        }
        if (word == "await" && i + 1 < argc) {
            // Holds the next call back until the test sets the named event.
            const std::u16string name = tvr::str::fromUtf8(argv[++i]);
            // Opens the event if the test has already made it, so either side may come first.
            // Manual reset keeps it signalled once set.
            HANDLE go = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
            const DWORD r = go == nullptr ? WAIT_FAILED : WaitForSingleObject(go, 30000);
            if (go != nullptr) CloseHandle(go);
            if (r != WAIT_OBJECT_0) {
                std::printf("no go\n");
                return 3;
            }
            // A successful wait prints nothing, so the output lines still match the calls.
            continue;
        }
        if (word == "free-null") {
            std::printf("%u\n", static_cast<unsigned>(freeText(nullptr)));
            done = true;
        }
        if (!done) std::printf("unknown %s\n", word.c_str());
        // Output to a pipe is buffered; flushing lets a reader see each result while the probe is
        // still running.
        std::fflush(stdout);
    }
    return 0;
}
