// evtlog: reads the device's event log as a person would, or writes a record.
//
//   evtlog [--follow] [--count N] [--facility F]... [--severity S]...
//   evtlog write event CODE P1 P2
//   evtlog write text CODE TEXT
//   evtlog write binary CODE HEXBYTES [TAG]
//   evtlog write message TEXT
#include "record_text.h"

#include "TVREventLog.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "usage.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using tvr::evtlog::tool::Selection;

// A signal handler may portably do little more than set a flag of this type. The read loop tests
// it on every pass, so the program ends through its normal clean-up.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

constexpr const char* kUsageText =
    "usage: evtlog [--follow] [--count N] [--facility F]... [--severity success|info|warning|error]...\n"
    "       evtlog write event CODE P1 P2\n"
    "       evtlog write text CODE TEXT\n"
    "       evtlog write binary CODE HEXBYTES [TAG]\n"
    "       evtlog write message TEXT\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

// Accepts decimal, 0x hex and leading-zero octal up to 0xFFFFFFFF. Text without digits, such as
// "zz", fails because end stays on its first character. The minus sign is refused explicitly,
// since strtoull accepts it and wraps the value round to a positive one.
std::optional<DWORD> number(const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || *s == '-') return std::nullopt;
    return static_cast<DWORD>(v);
}

std::optional<std::vector<BYTE>> hexBytes(const std::string& s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<BYTE> out;
    for (std::size_t k = 0; k < s.size(); k += 2) {
        // Putting "0x" before each pair makes number() read it as hex and refuse signs or blanks
        // inside it. "AB01FF" gives AB, 01 and FF, and an empty string gives an empty vector,
        // which is not an error.
        const auto v = number(("0x" + s.substr(k, 2)).c_str());
        if (!v) return std::nullopt;
        out.push_back(static_cast<BYTE>(*v));
    }
    return out;
}

int write(int argc, char** argv) {
    const std::string kind = argc > 2 ? argv[2] : "";
    if (kind == "message" && argc == 4) {
        const std::u16string text = tvr::str::fromUtf8(argv[3]);
        // The user's text is passed as an argument and not as the format, so a percent sign in it
        // is logged as it stands.
        TVRLogMsg(u"%ls", text.c_str());
        return 0;
    }
    const auto code = argc > 3 ? number(argv[3]) : std::nullopt;
    if (!code) return usage();
    if (kind == "event" && argc == 6) {
        const auto p1 = number(argv[4]), p2 = number(argv[5]);
        if (!p1 || !p2) return usage();
        TVRLogEvent(*code, *p1, *p2);
        return 0;
    }
    if (kind == "text" && argc == 5) {
        TVRLogString(*code, "%s", argv[4]);
        return 0;
    }
    if (kind == "binary" && (argc == 5 || argc == 6)) {
        const auto bytes = hexBytes(argv[4]);
        // The item count handed to TVRLogBinary is a WORD and each item is one byte, so more than
        // 65535 bytes could not be expressed.
        if (!bytes || bytes->size() > 0xFFFF) return usage();
        const LONG r = TVRLogBinary(*code, static_cast<WORD>(bytes->size()), 1, bytes->data(), argc == 6 ? argv[5] : nullptr);
        return r == 0 ? 0 : 1;
    }
    return usage();
}

}  // namespace

// A refused device root holds no log: say so, and fail.
bool rootRefused() { return tvr::plat::reportRefusedRoot("evtlog"); }

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "write") == 0) return rootRefused() ? 1 : write(argc, argv);

    bool follow = false;
    std::optional<DWORD> count;
    Selection selection;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // An option whose value is missing or invalid matches none of the value branches and falls
        // through to usage(), while a name that is not known at all is reported as such.
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        if (arg == "--follow" || arg == "-f") {
            follow = true;
        } else if (arg == "--count" && number(value)) {
            count = number(value);
            ++k;
        } else if (arg == "--facility" && number(value) && *number(value) <= 0xFFF) {
            selection.facilities.insert(*number(value));
            ++k;
        } else if (arg == "--severity" && value != nullptr && tvr::evtlog::tool::parseSeverity(value)) {
            selection.severities.insert(*tvr::evtlog::tool::parseSeverity(value));
            ++k;
        } else if (tvr::tools::isHelpOption(arg)) {
            return tvr::tools::printHelp(kUsageText);
        } else if (arg != "--count" && arg != "--facility" && arg != "--severity") {
            return tvr::tools::unknownOption(kUsageText, arg);
        } else {
            return usage();
        }
    }

    if (rootRefused()) return 1;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    HANDLE hook = follow ? TVRHookEvents() : nullptr;
    LONG cursor = -1;
    DWORD shown = 0;
    // Only records that pass the selection are counted, so "--count 3" with a filter reads on
    // until three matching ones were shown. A count of 0 ends before the first read.
    while (g_stop == 0 && !(count && shown >= *count)) {
        // The event is reset before the read, not after it. A record appended once the read has
        // found nothing sets the event again, and the wait below returns at once; with the
        // opposite order that wake-up could be lost.
        if (hook != nullptr) ResetEvent(hook);
        EvtLogReadRecord record{};
        const DWORD status = TVRGetEvent(&record, &cursor);
        if (status == EVTLOG_S_OK) {
            if (selection.accepts(record)) {
                std::printf("%s\n", tvr::evtlog::tool::describe(record).c_str());
                ++shown;
            }
            continue;
        }
        if (status == EVTLOG_W_OVERRUN) {
            std::printf("-- records lost --\n");
            continue;
        }
        if (status == EVTLOG_E_BUFFER_TOO_SMALL) {
            // A record too large for any writer of ours: skip it.
            std::printf("-- record of %u bytes skipped --\n", static_cast<unsigned>(record.type));
            // For this status the type field carries the record's size in bytes. The cursor moves
            // in units of 8 bytes: one unit, plus the size rounded up. A record of 100 bytes takes
            // 13 units, so the cursor advances by 14.
            cursor += static_cast<LONG>(1 + (record.type + 7) / 8);
            continue;
        }
        // Reached when there is nothing more to read for now. Flushing here lets a program on the
        // other end of a pipe see the records before this one goes to sleep.
        std::fflush(stdout);
        if (!follow) break;
        // Woken by the next append, or every quarter second to see a signal.
        if (hook != nullptr) WaitForSingleObject(hook, 250);
    }
    std::fflush(stdout);
    if (hook != nullptr) TVRUnhookEvents();
    return 0;
}
