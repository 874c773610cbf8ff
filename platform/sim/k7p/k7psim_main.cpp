// k7psim: a simulated serial K7P scanner holding the far end of a COM
// port's pseudo-terminal on the device root (TVR_DEVICE_ROOT).
//
//   k7psim [--com N] [--baud B] [--data 7|8] [--parity 0-4] [--stop 0|1|2]
//          [--version TEXT] [--silent | --garbage]
//
// Prints "ready COMn <tty>" once the port is published, then takes one
// command per line on standard input until "quit", end of input followed
// by SIGINT or SIGTERM, or a signal:
//   label [pre=T] [id=T] [post=T] [gap=MS] DATA   send a label (\xHH escapes)
//   raw HEX                                       send bytes
//   error frame|overrun|parity                    raise a line error
//   mode normal|silent|garbage                    how the probe is answered
//   state | counters | transcript | settings      print what the scanner saw
//   clear                                         forget the transcript
#include "tvr/platform/serial.h"
#include "tvr/sim/k7p_scanner.h"
#include "usage.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <atomic>
#include <pthread.h>
#include <unistd.h>
#include <sstream>
#include <string>

namespace {

using tvr::sim::K7PCommand;

constexpr const char* kUsageText =
    "usage: k7psim [--com N] [--baud B] [--data 7|8] [--parity 0-4] [--stop 0|1|2]\n"
    "              [--version TEXT] [--silent | --garbage]\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 64;
}

bool number(const char* text, unsigned long& out, unsigned long max) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || v > max) return false;
    out = v;
    return true;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

const char* stateName(tvr::sim::K7PState s) {
    switch (s) {
    case tvr::sim::K7PState::Probe: return "probe";
    case tvr::sim::K7PState::Slave: return "slave";
    case tvr::sim::K7PState::Online: return "online";
    }
    return "?";
}

bool run(tvr::sim::K7PScanner& scanner, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    if (verb == "label") {
        tvr::sim::K7PLabel label;
        std::string word;
        while (in >> word) {
            if (word.rfind("pre=", 0) == 0) label.preamble = unescape(word.substr(4));
            else if (word.rfind("id=", 0) == 0) label.identifier = unescape(word.substr(3));
            else if (word.rfind("post=", 0) == 0) label.postamble = unescape(word.substr(5));
            else if (word.rfind("gap=", 0) == 0) label.gap = std::chrono::milliseconds(std::atoi(word.c_str() + 4));
            else label.data = unescape(word);
        }
        std::printf("label %s\n", scanner.sendLabel(label) ? "sent" : "failed");
    } else if (verb == "raw") {
        std::string text;
        std::vector<std::uint8_t> bytes;
        while (in >> text)
            for (std::size_t i = 0; i + 1 < text.size() + 1; i += 2)
                bytes.push_back(static_cast<std::uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        std::printf("raw %s\n", scanner.sendRaw(bytes) ? "sent" : "failed");
    } else if (verb == "error") {
        std::string kind;
        in >> kind;
        const DWORD flag = kind == "overrun" ? CE_OVERRUN : kind == "parity" ? CE_RXPARITY : CE_FRAME;
        scanner.lineError(flag);
        std::printf("error 0x%X\n", unsigned(flag));
    } else if (verb == "mode") {
        std::string m;
        in >> m;
        scanner.setMode(m == "silent"    ? tvr::sim::K7PMode::Silent
                        : m == "garbage" ? tvr::sim::K7PMode::Garbage
                                         : tvr::sim::K7PMode::Normal);
        std::printf("mode %s\n", m.c_str());
    } else if (verb == "state") {
        const auto l = scanner.line();
        std::printf("state %s line %u %u %u %u\n", stateName(scanner.state()), unsigned(l.baud),
                    unsigned(l.dataBits), unsigned(l.parity), unsigned(l.stopBits));
    } else if (verb == "counters") {
        const auto c = scanner.counters();
        std::printf("counters probes=%u answered=%u acks=%u missing-acks=%u slave=%u end=%u packets=%u bad=%u "
                    "garbled=%u\n",
                    c.probes, c.probesAnswered, c.acks, c.missingAcks, c.slaveRequests, c.endMaprola, c.packets,
                    c.badPackets, c.garbledBytes);
    } else if (verb == "transcript") {
        for (const K7PCommand& c : scanner.transcript()) std::printf("command %s\n", hex(c).c_str());
        std::printf("transcript end\n");
    } else if (verb == "settings") {
        for (const auto& [key, value] : scanner.settings())
            std::printf("setting %s = %s\n", hex(key).c_str(), hex(value).c_str());
        std::printf("settings end\n");
    } else if (verb == "clear") {
        scanner.clearTranscript();
        std::printf("cleared\n");
    } else {
        std::printf("unknown command: %s\n", verb.c_str());
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long com = 1, v = 0;
    tvr::sim::K7PConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (tvr::tools::isHelpOption(a)) return tvr::tools::printHelp(kUsageText);
        if (a != "--com" && a != "--baud" && a != "--data" && a != "--parity" && a != "--stop" && a != "--version" &&
            a != "--silent" && a != "--garbage")
            return tvr::tools::unknownOption(kUsageText, a);
        if (a == "--silent") config.mode = tvr::sim::K7PMode::Silent;
        else if (a == "--garbage") config.mode = tvr::sim::K7PMode::Garbage;
        else if (next == nullptr) return usage();
        else if (a == "--com" && number(next, com, 9) && com >= 1) ++i;
        else if (a == "--baud" && number(next, v, 4000000) && v > 0) config.native.baud = DWORD(v), ++i;
        else if (a == "--data" && number(next, v, 8) && v >= 5) config.native.dataBits = BYTE(v), ++i;
        else if (a == "--parity" && number(next, v, 4)) config.native.parity = BYTE(v), ++i;
        else if (a == "--stop" && number(next, v, 2)) config.native.stopBits = BYTE(v), ++i;
        else if (a == "--version") config.version = next, ++i;
        else return usage();
    }
    // Signals are taken by sigwait once input ends.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto device = std::make_unique<tvr::sim::SerialDevice>();
    auto scanner = std::make_unique<tvr::sim::K7PScanner>(*device, config);
    device->publishAs(int(com));
    std::printf("ready COM%lu %s\n", com, device->ttyPath().c_str());
    std::fflush(stdout);

    // Input is read on its own thread so that a signal ends the program too.
    std::atomic<bool> quit{false};
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line))
            if (!run(*scanner, line)) {
                quit = true;
                kill(getpid(), SIGTERM);
                return;
            }
    });
    int sig = 0;
    sigwait(&signals, &sig);
    if (quit) input.join();
    else input.detach();  // still blocked in its read; the exit ends it
    std::fflush(stdout);
    // The scanner and the device go first: the device removes its side channel.
    scanner.reset();
    device.reset();
    std::_Exit(0);
}
