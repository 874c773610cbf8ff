// hdiread: reads decoded labels from a scanner stream device ("IMD1:") as
// a person uses the scanner, from any process of the device root: the
// device is activated when no one has yet, optionally enabled and set to
// a trigger and scanner mode, and every HdiLabelRecord read is printed.
//
//   hdiread DEVICE [--enable [PORT,TYPE]] [--trigger-mode N] [--scanner-mode N]
//                  [--kwal-write HEX]... [--kwal-read HEX]...
//                  [--image OUT.pgm [--sub 0|1|2]] [--stats]
//                  [--count N] [--timeout MS]
//
// A label prints as
//   label symbology 23 kind 1 "TEXT" decode-ms 12 engine 0 frame 5 scan-ms 80
// with UTF-16 text (kind 2) converted and other bytes outside printable
// ASCII, and the backslash, written as \xHH. --enable sends
// TVR_HDI_SET_ENABLE with a ScmPortInfo of that port (trigger source) and
// device type (engine mode); both 0 without them. --count N ends after N labels,
// --timeout MS after that long (the read is ended by closing the device).
#include "HdiLabelRecord.h"
#include "TvrHdi.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "usage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvr::hdi;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFailed = 1, kUsage = 2;

constexpr const char* kUsageText =
    "usage: hdiread DEVICE [--enable [PORT,TYPE]] [--trigger-mode N] [--scanner-mode N]\n"
    "               [--kwal-write HEX]... [--kwal-read HEX]...\n"
    "               [--image OUT.pgm [--sub 0|1|2]] [--stats] [--count N] [--timeout MS]\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Reads pairs of hex digits without separators, so "424001" gives 42 40 01. Empty text and an odd
// number of digits are refused. After a failure out may hold the pairs read so far, so callers
// must not use it then.
bool parseHex(const std::string& s, Bytes& out) {
    if (s.empty() || s.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = s.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol alone would accept a sign or leading blank, as in "+1", so each pair is also
        // checked against the set of hex digits.
        if (*end != '\0' || pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. Trailing characters
// and values above max are refused, and out is written only on success, so a default set by the
// caller survives a bad argument.
bool parseNumber(const std::string& s, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Two digits per byte with nothing between them, which is the form parseHex reads back.
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The double quote is escaped as well as the backslash, because printRecord puts the text between
// quotes. Taking each character as unsigned char keeps bytes from 0x80 up at two digits: E9
// becomes \xE9.
std::string escaped(const std::string& text) {
    std::string s;
    char b[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            s += static_cast<char>(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        }
    }
    return s;
}

std::string labelText(const HdiLabel& l) {
    if (l.kind == kKindWide) {
        std::u16string w;
        for (std::size_t i = 0; i + 1 < l.data.size(); i += 2)
            w.push_back(static_cast<char16_t>(l.data[i] | l.data[i + 1] << 8));
        std::string out;
        for (char16_t c : w) {
            if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'"') {
                out += static_cast<char>(c);
            } else {
                char b[12];
                std::snprintf(b, sizeof b, c < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
                out += b;
            }
        }
        return out;
    }
    return escaped(std::string(l.data.begin(), l.data.end()));
}

// Prints one line per record: a label, a "kwal" reply when isLabel is false, or a dump of at most
// the first 32 bytes when the record cannot be parsed.
void printRecord(const std::uint8_t* p, std::size_t n) {
    const auto l = ReadHdiLabelRecord({p, n});
    if (!l) {
        std::printf("record of %zu bytes not readable: %s\n", n, hex(p, std::min<std::size_t>(n, 32)).c_str());
        return;
    }
    if (!l->isLabel) {
        std::printf("kwal %s\n", hex(l->data.data(), l->data.size()).c_str());
    } else {
        std::printf("label symbology %u kind %u \"%s\" decode-ms %u engine %u frame %u scan-ms %u\n", l->symbology,
                    l->kind, labelText(*l).c_str(), l->trailer.decodeMs, l->trailer.engine, l->trailer.frame,
                    l->trailer.scanMs);
    }
    // Output to a pipe is normally buffered, so the flush lets a program reading it see each
    // record as it arrives.
    std::fflush(stdout);
}

// Tries a plain open first and activates the driver only when that fails. For "IMD1:" the first
// three characters give the key Drivers\Travenor\IMD, after which the open is tried once more. A
// name shorter than four characters or without the final colon is not activated. The caller owns
// the returned handle.
HANDLE openDevice(const std::string& name) {
    const std::u16string dev = tvr::str::fromUtf8(name);
    HANDLE h = CreateFileW(dev.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    // Not active yet: the driver key of its prefix.
    if (name.size() < 4 || name.back() != ':') return INVALID_HANDLE_VALUE;
    const std::u16string key = u"Drivers\\Travenor\\" + tvr::str::fromUtf8(name.substr(0, 3));
    // ERROR_ALREADY_EXISTS counts as success, since the device may have been activated by another
    // process after the first open failed.
    if (!ActivateDevice(key.c_str(), 0) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "hdiread: cannot activate %s (error %u)\n", name.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(dev.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// An empty vector is passed as a null pointer with size 0, so callers use one to say that there is
// no input or no output. The size of out is the capacity offered to the driver; out is not shrunk
// afterwards, and got tells how much was returned.
bool io(HANDLE h, DWORD code, const Bytes& in, Bytes& out, DWORD* got) {
    return DeviceIoControl(h, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                           static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                           static_cast<DWORD>(out.size()), got, nullptr) != FALSE;
}

// Fetches one image and writes it as a binary PGM. The file is opened only after the returned
// header has been checked, so a failed request leaves an existing file as it was.
int writeImage(HANDLE h, const std::string& path, unsigned sub) {
    Bytes in{static_cast<std::uint8_t>(sub)};
    // Room for the header and 640 x 480 = 307200 pixel bytes. The header size and pixel capacity
    // are filled in before the call, because the same buffer carries them to the driver.
    Bytes out(image_spec::kPixels + 640 * 480);
    PutU32(out.data() + image_spec::kHeaderSize, image_spec::kHeaderValue);
    PutU32(out.data() + image_spec::kCapacity, 640 * 480);
    DWORD got = 0;
    if (!io(h, TVR_HDI_GET_IMAGE, in, out, &got)) {
        std::fprintf(stderr, "hdiread: TVR_HDI_GET_IMAGE failed (error %u)\n", static_cast<unsigned>(GetLastError()));
        return kFailed;
    }
    // The call can succeed and return nothing, which is reported as a missing image, before any
    // header field is read.
    if (got == 0) {
        std::fprintf(stderr, "hdiread: no image within the time-out\n");
        return kFailed;
    }
    const std::uint32_t w = GetU32(out.data() + image_spec::kWidth), ht = GetU32(out.data() + image_spec::kHeight);
    const std::uint32_t n = GetU32(out.data() + image_spec::kPixelBytes);
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. The second test
    // keeps the write below inside out.
    if (static_cast<std::uint64_t>(w) * ht != n || n > out.size() - image_spec::kPixels) {
        std::fprintf(stderr, "hdiread: image header does not match its pixels\n");
        return kFailed;
    }
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w << ' ' << ht << "\n255\n";
    f.write(reinterpret_cast<const char*>(out.data() + image_spec::kPixels), n);
    // Stream errors persist, so this one test also covers a file that could not be opened.
    if (!f) {
        std::fprintf(stderr, "hdiread: cannot write %s\n", path.c_str());
        return kFailed;
    }
    std::printf("image %u %u returned %u\n", w, ht, static_cast<unsigned>(got));
    return 0;
}

// cmd is taken by value so it can be padded to at least one byte; io would pass an empty vector as
// no input at all.
bool stats(HANDLE h, Bytes cmd, Bytes& out, DWORD* got) {
    cmd.resize(std::max<std::size_t>(cmd.size(), 1));
    return io(h, TVR_HDI_STATS_CONTROL, cmd, out, got);
}

// Byte 0 is the subcommand, the value goes at offset 8 and the count at offset 12. Each is written
// only if size has room for it: a 12-byte command carries the value alone, a 16-byte one both, and
// a 1-byte one neither. The bytes between stay 0.
Bytes statsCommand(std::uint8_t sub, std::size_t size, std::uint32_t value = 0, std::uint32_t count = 0) {
    Bytes b(size, 0);
    b[0] = sub;
    if (size >= 12) PutU32(b.data() + 8, value);
    if (size >= 16) PutU32(b.data() + 12, count);
    return b;
}

// Starts the recorder, waits for its event, stops waiting after timeoutMs, then fetches and prints
// what was recorded. The records are printed even when the event did not fire, but only a fired
// event gives exit status 0.
int readStats(HANDLE h, DWORD timeoutMs) {
    Bytes none;
    DWORD got = 0;
    // The event exists before the first command goes out, so a signal set soon after the start is
    // not missed. It is auto-reset and begins unsignalled.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"IDAStatsEvent");
    // The four commands run in this order, and || stops at the first one that fails.
    if (!stats(h, statsCommand(0, 1), none, &got) || !stats(h, statsCommand(12, 12, 0xFFFFFFFF), none, &got) ||
        !stats(h, statsCommand(6, 1), none, &got) || !stats(h, statsCommand(2, 1), none, &got)) {
        std::fprintf(stderr, "hdiread: the recorder cannot be started\n");
        if (ev) CloseHandle(ev);
        return kFailed;
    }
    std::printf("stats recording\n");
    std::fflush(stdout);
    // Without an event handle there is no wait at all, and the result counts as not fired.
    const bool fired = ev && WaitForSingleObject(ev, timeoutMs) == WAIT_OBJECT_0;
    if (ev) CloseHandle(ev);
    stats(h, statsCommand(3, 1), none, &got);
    Bytes word(4);
    // Command 7 returns a four-byte count of the recorded bytes, which sizes the buffer for
    // command 5.
    if (!stats(h, statsCommand(7, 1), word, &got)) return kFailed;
    const std::uint32_t used = GetU32(word.data());
    Bytes data(used);
    if (used > 0 && !stats(h, statsCommand(5, 16, 0, used), data, &got)) return kFailed;
    std::printf("stats %s, %u bytes\n", fired ? "event fired" : "no good read", used);
    // Each record is a 10-byte head (type at 0, time at 2, length at 6) followed by length bytes.
    // With length 6 the next record starts 16 bytes further on.
    for (std::uint32_t at = 0; at + 10 <= used;) {
        const std::uint16_t type = GetU16(data.data() + at);
        const std::uint32_t time = GetU32(data.data() + at + 2), length = GetU32(data.data() + at + 6);
        // at + 10 <= used holds here, so the subtraction cannot wrap, whereas adding a huge length
        // to at could. A record that claims more than is left ends the listing.
        if (length > used - at - 10) break;
        // At most 24 payload bytes are shown, while length still prints in full.
        std::printf("stats record type %u time %u length %u %s\n", type, time, length,
                    hex(data.data() + at + 10, std::min<std::uint32_t>(length, 24)).c_str());
        at += 10 + length;
    }
    return fired ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // The device name comes first: "hdiread --help" is no device called "--help".
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    if (argc < 2) return usage();
    const std::string device = argv[1];
    bool enable = false, wantStats = false;
    unsigned long enablePort = 0, enableType = 0;
    // -1 stands for "not given", because 0 is a mode that can be asked for.
    long triggerMode = -1, scannerMode = -1;
    // Reads and writes share one list, with true marking a write, so they are sent in the order of
    // the command line.
    std::vector<std::pair<bool, Bytes>> kwal;
    std::string imagePath;
    unsigned long sub = 0, count = 0, timeoutMs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        unsigned long n = 0;
        if (a == "--enable") {
            enable = true;
            // An optional PORT,TYPE follows.
            if (value) {
                // The next argument belongs to --enable only if it contains a comma. "--enable
                // 0,1" sets port 0 and type 1, while in "--enable --stats" the second word is left
                // for the next pass.
                const std::string v = argv[i + 1];
                const auto comma = v.find(',');
                if (comma != std::string::npos) {
                    if (!parseNumber(v.substr(0, comma), 0xFFFFFFFF, &enablePort) ||
                        !parseNumber(v.substr(comma + 1), 0xFFFFFFFF, &enableType))
                        return usage();
                    ++i;
                }
            }
        } else if (a == "--stats") {
            wantStats = true;
        } else if ((a == "--trigger-mode" || a == "--scanner-mode") && value && parseNumber(argv[i + 1], 255, &n)) {
            (a == "--trigger-mode" ? triggerMode : scannerMode) = static_cast<long>(n);
            ++i;
        } else if ((a == "--kwal-write" || a == "--kwal-read") && value) {
            Bytes b;
            if (!parseHex(argv[++i], b)) return usage();
            kwal.emplace_back(a == "--kwal-write", b);
        } else if (a == "--image" && value) {
            imagePath = argv[++i];
        } else if (a == "--sub" && value && parseNumber(argv[i + 1], 2, &sub)) {
            ++i;
        } else if (a == "--count" && value && parseNumber(argv[i + 1], 1000000, &count)) {
            ++i;
        } else if (a == "--timeout" && value && parseNumber(argv[i + 1], 86400000, &timeoutMs)) {
            ++i;
        } else if (tvr::tools::isHelpOption(a)) {
            return tvr::tools::printHelp(kUsageText);
        } else {
            // An option whose value is absent or out of range matches none of the branches above
            // and ends here too.
            return usage();
        }
    }
    HANDLE h = openDevice(device);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hdiread: cannot open %s (error %u)\n", device.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return kFailed;
    }
    Bytes none;
    DWORD got = 0;
    if (enable) {
        // Fields of the port information that are not set below are sent as 0. The four result
        // bytes are printed as the driver's answer.
        Bytes info(scm_port_info::kSize, 0), result(4);
        PutU32(info.data() + scm_port_info::kEnable, 1);
        PutU32(info.data() + scm_port_info::kPort, static_cast<std::uint32_t>(enablePort));
        PutU32(info.data() + scm_port_info::kDeviceType, static_cast<std::uint32_t>(enableType));
        if (!io(h, TVR_HDI_SET_ENABLE, info, result, &got)) {
            std::fprintf(stderr, "hdiread: enable failed (error %u)\n", static_cast<unsigned>(GetLastError()));
            return kFailed;
        }
        std::printf("enable 0x%X\n", GetU32(result.data()));
    }
    // The mode travels as the input size.
    if (triggerMode >= 0 && !io(h, TVR_HDI_SET_TRIGGER_MODE, Bytes(static_cast<std::size_t>(triggerMode)), none, &got)) {
        std::fprintf(stderr, "hdiread: trigger mode %ld refused\n", triggerMode);
        return kFailed;
    }
    // Mode 0 makes an empty vector, which io sends as a null input of size 0. Unlike the trigger
    // mode, a refusal here does not end the run.
    if (scannerMode >= 0) io(h, TVR_HDI_SET_SCANNER_MODE, Bytes(static_cast<std::size_t>(scannerMode)), none, &got);
    int status = 0;
    for (const auto& [write, bytes] : kwal) {
        // Only a read expects data back, so a write passes no output buffer.
        Bytes reply(write ? 0 : 512);
        const bool ok = io(h, write ? TVR_HDI_SET_CONFIG : TVR_HDI_GET_CONFIG, bytes, reply, &got);
        std::printf("%s %s %s\n", write ? "SetConfig" : "GetConfig", ok ? "ok" : "failed",
                    write ? "" : hex(reply.data(), std::min<std::size_t>(got, reply.size())).c_str());
        // A failed command does not stop the later ones; it only makes the final status 1.
        if (!ok) status = kFailed;
    }
    std::fflush(stdout);
    if (!imagePath.empty()) {
        // --image ends the run here, so --stats and label reading do not follow it. An earlier
        // KWAL failure still shows in the exit status when the image itself succeeds.
        const int r = writeImage(h, imagePath, static_cast<unsigned>(sub));
        CloseHandle(h);
        return r != 0 ? r : status;
    }
    if (wantStats) {
        // Without --timeout the wait for the event lasts 10 seconds.
        const int r = readStats(h, timeoutMs ? static_cast<DWORD>(timeoutMs) : 10000);
        CloseHandle(h);
        return r;
    }
    // Labels until the count or the time-out; the time-out closes the
    // device, which ends the read blocked on it.
    std::atomic<bool> done{false};
    std::thread watchdog;
    if (timeoutMs > 0) {
        watchdog = std::thread([&] {
            // The unsigned tick difference stays correct when the counter wraps: from 0xFFFFFFF0
            // to 0x10 is 32 ms. The 20 ms sleep bounds how long the join below waits once done is
            // set.
            const DWORD start = GetTickCount();
            while (!done && GetTickCount() - start < timeoutMs) Sleep(20);
            if (!done) {
                done = true;
                CloseHandle(h);
            }
        });
    }
    Bytes buffer(kPoolBufferBytes);
    unsigned long labels = 0;
    // A count of 0 means no limit.
    while (!done && (count == 0 || labels < count)) {
        DWORD n = 0;
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            if (GetLastError() == 122) {  // a record larger than the buffer: grow it
                // The read is repeated with twice the room, and the failed attempt does not count
                // as a label.
                buffer.resize(buffer.size() * 2);
                continue;
            }
            break;
        }
        // A read of zero bytes is not a record and must not use up the count.
        if (n == 0) continue;
        printRecord(buffer.data(), n);
        ++labels;
    }
    // The exchange tells the watchdog loop to stop and returns the earlier value, which decides
    // whether h is closed here. The join must come before the return, since destroying a joinable
    // std::thread ends the program.
    const bool timedOut = done.exchange(true);
    if (watchdog.joinable()) watchdog.join();
    if (!timedOut) CloseHandle(h);
    // Ending early is a failure only when a count was asked for; with --timeout alone, running out
    // of time is the normal end.
    if (count > 0 && labels < count) return kFailed;
    return status;
}
