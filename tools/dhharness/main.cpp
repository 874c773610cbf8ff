// dhharness: plays the label broker for one device handler. It creates the
// handler by ProgID, initialises it as the broker would, enables it, runs a
// reader thread that prints every packet (after the shared packet checks)
// and sends the requests given on the command line.
//
//   dhharness --progid PROGID [--port N] [--type N] [--comm NAME]
//             [--device NAME] [--buffer BYTES] [--timeout MS] [COMMAND...]
//
// Commands, run in order on the main thread while the reader reads:
//   kwal-read HEX      KWAL setup read: 00 40 and the {group, function} pairs
//   kwal-write HEX     KWAL setup write: 00 41 and whole records
//   write TYPE [HEX]   any DhWriteRequest type with its data bytes
//   enable 0|1         SetAttribute(TVR_DHATTR_DEVICE_ENABLE)
//   query-enable       QueryAttribute(TVR_DHATTR_DEVICE_ENABLE)
//   packets N          wait until N packets in all have come (--timeout bounds it)
//   sleep MS
// Then the device is disabled, the reader ends and the handler is released.
//
// Exit status: 0 done, 1 a failure or a packet that breaks the checks,
// 64 usage.
#include "AdcDataPacket.h"
#include "IADCDevice.h"
#include "hex_bytes.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/guid.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using devicelib::readLe32;
using devicelib::writeLe32;
using namespace devicelib::packet;

constexpr const char* kUsage =
    "usage: dhharness --progid PROGID [--port N] [--type N] [--comm NAME] [--device NAME]\n"
    "                 [--buffer BYTES] [--timeout MS] [COMMAND...]\n"
    "commands: kwal-read HEX | kwal-write HEX | write TYPE [HEX] | enable 0|1 | query-enable |\n"
    "          packets N | sleep MS\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// Parses the whole text with strtoul in base 0, so "16", "0x10" and "020" all give 16. Empty text,
// trailing characters and values above max return false. out is written only on success, so a
// refused number leaves the caller's default as it was.
bool number(const char* text, unsigned long& out, unsigned long max = 0xFFFFFFFFul) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != 0 || v > max) return false;
    out = v;
    return true;
}

// Bytes as text: printable ASCII as it is, the rest and the backslash as \xHH.
std::string escaped(const BYTE* p, DWORD n) {
    std::string s;
    char hex[8];
    for (DWORD i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
            s += char(p[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            s += hex;
        }
    }
    return s;
}

std::string hexText(const BYTE* p, DWORD n) {
    std::string s;
    char hex[4];
    for (DWORD i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        s += hex;
    }
    return s;
}

// Two threads work on one Harness: the main thread issues the commands while the reader thread
// stays in readLoop(). packets_ and readerDone_ are guarded by countLock_, output goes through
// printLock_, and sequence_ and failed_ are atomic. The device pointer is borrowed, so the owner
// must join the reader before releasing it.
class Harness {
public:
    Harness(IADCDevice* device, DWORD bufferSize) : device_(device), bufferSize_(bufferSize) {}

    // Hands out the low 16 bits of a running counter and skips 0. After 65535 the counter reaches
    // 65536, whose low word is 0, so the loop draws again and returns 1.
    WORD sequence() {
        WORD s = 0;
        while (s == 0) s = static_cast<WORD>(sequence_.fetch_add(1) + 1);
        return s;
    }

    // Both threads print, so the lock keeps each call's text in one piece. The flush makes a line
    // visible at once even when stdout is a pipe or a file.
    template <typename... Args>
    void print(const char* format, Args... args) {
        std::lock_guard guard(printLock_);
        std::printf(format, args...);
        std::fflush(stdout);
    }

    // The broker's reader thread: Read until a failure other than a buffer
    // that is too small, which grows the buffer to the size asked for.
    void readLoop() {
        std::vector<BYTE> buffer(bufferSize_);
        for (;;) {
            WORD seq = 0;
            DWORD client = 0, dataClass = 0, returned = 0;
            const HRESULT hr = device_->Read(&seq, &client, &dataClass, buffer.data(), DWORD(buffer.size()), &returned);
            // This status is a request to retry: returned then holds the size needed, not a count
            // of bytes delivered. With the default buffer of 1024 and a packet of 3000 bytes, the
            // buffer is resized to 3000 and Read is called again.
            if (hr == devicelib::kStatusBufferTooSmall) {
                print("read: buffer of %u bytes too small, %u needed\n", unsigned(buffer.size()), unsigned(returned));
                // A size that is no larger than the present buffer would make the loop retry for
                // ever, and one above 16 MiB is taken as nonsense. Either ends the reader and
                // marks the run as failed.
                if (returned <= buffer.size() || returned > (1u << 24)) {
                    failed_ = true;
                    break;
                }
                buffer.resize(returned);
                continue;
            }
            // Any other status ends the loop without marking a failure, because this is also how
            // the reader stops once main has disabled the device.
            if (hr != S_OK) {
                print("read ended 0x%08X\n", unsigned(hr));
                break;
            }
            report(buffer, returned);
        }
        // Set under countLock_ and announced to every waiter, so that a "packets N" command
        // returns as soon as the reader has ended and does not sit out its whole timeout.
        std::lock_guard guard(countLock_);
        readerDone_ = true;
        countChanged_.notify_all();
    }

    // Waits until count packets have been counted, the reader has ended or the time is up. The
    // predicate also holds when the reader ended early, so the count is tested again to tell that
    // case from success. A count already reached returns at once, and 0 always succeeds.
    bool waitForPackets(unsigned long count, DWORD timeoutMs) {
        std::unique_lock lock(countLock_);
        return countChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return packets_ >= count || readerDone_; }) &&
               packets_ >= count;
    }

    void write(DWORD type, const std::vector<BYTE>& data) {
        // The request is a header with the type at offset 0 and the data length at offset 4, both
        // little-endian, followed by the data bytes. With no data the length is 0 and only the
        // header is sent.
        std::vector<BYTE> request(devicelib::kDhRequestHeader + data.size());
        writeLe32(request.data(), type);
        writeLe32(request.data() + 4, DWORD(data.size()));
        std::copy(data.begin(), data.end(), request.begin() + devicelib::kDhRequestHeader);
        // As the broker pre-fills it: an acknowledge of status 0.
        BYTE response[devicelib::kDhResponseHeader + devicelib::kDhResponseMaxData] = {};
        writeLe32(response, devicelib::kDhResponseAck);
        writeLe32(response + 4, 4);
        DWORD returned = 0;
        const HRESULT hr = device_->Write(sequence(), 0, request.data(), DWORD(request.size()), response,
                                          DWORD(sizeof response), &returned);
        // The response is decoded only when the returned count covers at least its header and fits
        // the buffer. Otherwise just the count is printed, and the run is marked as failed only if
        // the handler claimed S_OK with such a count.
        if (returned < devicelib::kDhResponseHeader || returned > sizeof response) {
            print("write %u: 0x%08X, %u bytes returned\n", unsigned(type), unsigned(hr), unsigned(returned));
            if (hr == S_OK) failed_ = true;
            return;
        }
        // The data shown is sized by the returned count, while "length=" prints the response's own
        // field, so a handler whose two figures disagree can be seen in the output.
        const DWORD length = returned - DWORD(devicelib::kDhResponseHeader);
        print("write %u: 0x%08X response type=%u length=%u status=0x%08X data=%s\n", unsigned(type), unsigned(hr),
              unsigned(readLe32(response)), unsigned(readLe32(response + 4)), unsigned(readLe32(response + 8)),
              hexText(response + devicelib::kDhResponseHeader, length).c_str());
    }

    // Passes the value as four little-endian bytes and hands the result back. main relies on it to
    // decide whether the reader and the commands may start at all.
    HRESULT enable(DWORD on) {
        BYTE value[4];
        writeLe32(value, on);
        const HRESULT hr = device_->SetAttribute(sequence(), TVR_DHATTR_DEVICE_ENABLE, value);
        print("enable %u: 0x%08X\n", unsigned(on), unsigned(hr));
        return hr;
    }

    // value starts as zeros, so the line printed after a failed query does not show stray stack
    // bytes. The status and byte count beside it tell whether the 0 is a real answer.
    void queryEnable() {
        BYTE value[4] = {};
        DWORD returned = 0;
        const HRESULT hr = device_->QueryAttribute(sequence(), TVR_DHATTR_DEVICE_ENABLE, value, 4, &returned);
        print("query-enable: 0x%08X bytes=%u value=%u\n", unsigned(hr), unsigned(returned), unsigned(readLe32(value)));
    }

    bool failed() const { return failed_; }

private:
    // Runs on the reader thread for each packet received. A packet that breaks the checks still
    // counts towards "packets N", but it is printed with the fault and makes the exit status 1.
    // Numbering starts at 1.
    void report(const std::vector<BYTE>& buffer, DWORD returned) {
        unsigned long n = 0;
        {
            std::lock_guard guard(countLock_);
            n = ++packets_;
        }
        if (const char* fault = devicelib::checkAdcPacket(std::span<const BYTE>(buffer.data(), returned), returned)) {
            print("packet %lu: bad: %s\n", n, fault);
            failed_ = true;
        } else {
            const BYTE* p = buffer.data();
            // The length field is capped at 8 so that a larger value in the packet cannot make the
            // print run on into the fields after the identifier.
            const DWORD idLength = std::min<DWORD>(readLe32(p + kSymbologyIdLength), 8);
            const DWORD body = readLe32(p + kBodyLength);
            const DWORD dataLength = readLe32(p + kDataLength);
            // The checks made the data offset and length consistent.
            const DWORD dataAt = readLe32(p + kDataPosition);
            const DWORD shown = dataAt + dataLength <= returned ? dataLength : 0;
            print("packet %lu: bytes=%u symbology=%u type=%u class=0x%08X id=\"%s\" data=\"%s\" body=\"%s\"\n", n,
                  unsigned(returned), unsigned(readLe32(p + kSymbology)), unsigned(readLe32(p + kDataType)),
                  unsigned(readLe32(p + kDataClass)), escaped(p + kSymbologyId, idLength).c_str(),
                  escaped(p + dataAt, shown).c_str(), escaped(p + kHeaderSize, body).c_str());
        }
        // The wake-up is sent after the packet's line is printed, so a main thread already asleep
        // in waitForPackets normally goes on only once the line is out. The lock is not held while
        // printing, so a waiter that tests the count in between may pass a little earlier.
        std::lock_guard guard(countLock_);
        countChanged_.notify_all();
    }

    IADCDevice* device_;
    DWORD bufferSize_;
    std::atomic<unsigned> sequence_{0};
    std::mutex printLock_;
    std::mutex countLock_;
    std::condition_variable countChanged_;
    unsigned long packets_ = 0;
    bool readerDone_ = false;
    std::atomic<bool> failed_{false};
};

struct Options {
    std::string progId;
    unsigned long port = 1;
    unsigned long type = 0;
    std::string comm = "COM1:";
    std::string device = "Test";
    unsigned long buffer = 1024;
    unsigned long timeout = 10000;
    int firstCommand = 0;
    bool help = false;
    std::string unknownOption;
};

bool parseOptions(int argc, char** argv, Options& o) {
    int i = 1;
    // Options come in name and value pairs, hence the step of two. The first argument without a
    // leading "--" ends them and becomes the first command, so options cannot follow commands.
    for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string name = argv[i];
        if (tvr::tools::isHelpOption(name)) {
            o.help = true;
            return true;
        }
        // The name is checked before its value is looked for, so a mistyped option is reported by
        // name even when it is the last argument. The other failures leave unknownOption empty and
        // get the plain usage text.
        if (name != "--progid" && name != "--port" && name != "--type" && name != "--comm" && name != "--device" &&
            name != "--buffer" && name != "--timeout") {
            o.unknownOption = name;
            return false;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[i + 1];
        bool ok = true;
        if (name == "--progid") o.progId = v;
        else if (name == "--port") ok = number(v, o.port, 0xFFFFFFFFul);
        else if (name == "--type") ok = number(v, o.type);
        else if (name == "--comm") o.comm = v;
        else if (name == "--device") o.device = v;
        else if (name == "--buffer") ok = number(v, o.buffer, 1u << 24) && o.buffer > 0;
        else ok = number(v, o.timeout, 0x7FFFFFFFul);
        if (!ok) return false;
    }
    // Stays at argc when no command was given, and runCommands then has nothing to do. A missing
    // or empty ProgID is refused here, as there is no default for it.
    o.firstCommand = i;
    return !o.progId.empty();
}

// Runs the commands; false on a malformed one (nothing after it runs).
bool runCommands(Harness& h, int argc, char** argv, int first, DWORD timeout) {
    for (int i = first; i < argc; ++i) {
        const std::string verb = argv[i];
        // arg is null when the verb is the last argument. A verb that needs an argument then
        // matches no branch and ends in the "bad command" message.
        const char* arg = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long v = 0;
        std::vector<BYTE> data;
        if ((verb == "kwal-read" || verb == "kwal-write") && arg != nullptr) {
            // The data begins with the two bytes that select the KWAL operation, so the user types
            // only what follows them.
            data = {0x00, BYTE(verb == "kwal-read" ? devicelib::kKwalSetupRead : devicelib::kKwalSetupWrite)};
            if (!qdxdecode::ParseHexBytes(arg, data)) {
                std::fprintf(stderr, "dhharness: bad command at \"%s\"\n", argv[i]);
                return false;
            }
            h.write(devicelib::kDhRequestKwal, data);
            ++i;
        } else if (verb == "write" && arg != nullptr && number(arg, v)) {
            ++i;
            // The data is optional: when the next argument does not parse as hex, i stays put and
            // the loop takes that argument as the next command. In "write 5 query-enable" the
            // second word is therefore run as a command.
            if (i + 1 < argc && qdxdecode::ParseHexBytes(argv[i + 1], data)) ++i;
            h.write(DWORD(v), data);
        } else if (verb == "enable" && arg != nullptr && number(arg, v)) {
            h.enable(DWORD(v));
            ++i;
        } else if (verb == "query-enable") {
            h.queryEnable();
        } else if (verb == "packets" && arg != nullptr && number(arg, v)) {
            if (!h.waitForPackets(v, timeout)) h.print("packets %lu: not all came\n", v);
            ++i;
        } else if (verb == "sleep" && arg != nullptr && number(arg, v, 600000)) {
            Sleep(DWORD(v));
            ++i;
        } else {
            std::fprintf(stderr, "dhharness: bad command at \"%s\"\n", argv[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Tested ahead of the options because parseOptions looks only at arguments that start with
    // "--". A shorter spelling of the help option would otherwise be taken for a command.
    if (argc >= 2 && tvr::tools::isHelpOption(argv[1])) return tvr::tools::printHelp(kUsage);
    if (!parseOptions(argc, argv, o)) return o.unknownOption.empty() ? usage() : tvr::tools::unknownOption(kUsage, o.unknownOption);
    if (o.help) return tvr::tools::printHelp(kUsage);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(tvr::str::fromUtf8(o.progId).c_str(), &clsid);
    IADCDevice* device = nullptr;
    // The handler is created only if its ProgID was found, so the one check below reports
    // whichever of the two steps failed.
    if (hr == S_OK)
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice, reinterpret_cast<void**>(&device));
    if (hr != S_OK) {
        std::printf("create %s: 0x%08X\n", o.progId.c_str(), unsigned(hr));
        return 1;
    }
    const std::u16string comm = tvr::str::fromUtf8(o.comm);
    // The handler receives its settings as registry key paths. Port 1, the default, gives a port
    // key ending in "ADCPorts\1".
    const std::u16string deviceKey = u"Software\\Travenor\\ADCDevices\\" + tvr::str::fromUtf8(o.device);
    const std::u16string portKey = u"Software\\Travenor\\ADCPorts\\" + tvr::str::fromUtf8(std::to_string(o.port));
    hr = device->Initialize(DWORD(o.port), DWORD(o.type), comm.c_str(), deviceKey.c_str(), portKey.c_str());
    std::printf("initialize: 0x%08X\n", unsigned(hr));
    if (hr != S_OK) {
        device->Release();
        return 1;
    }
    Harness harness(device, DWORD(o.buffer));
    // The device is enabled before the reader starts. If that fails, no reader and no commands
    // run, but the disable and the release below still take place and the exit status is 1.
    bool ok = SUCCEEDED(harness.enable(1));
    std::thread reader;
    if (ok) reader = std::thread([&] { harness.readLoop(); });
    bool commandsOk = true;
    if (ok) commandsOk = runCommands(harness, argc, argv, o.firstCommand, DWORD(o.timeout));
    // Disabling must come before the join, since it is what makes a pending Read return and so
    // ends the reader. The release must come after the join, because the reader uses the device
    // until its last Read is over.
    harness.enable(0);
    if (reader.joinable()) reader.join();
    device->Release();
    CoFreeUnusedLibraries();
    // A malformed command takes precedence over the other outcomes: the status is 64 even if a bad
    // packet was seen as well.
    if (!commandsOk) return 64;
    return ok && !harness.failed() ? 0 : 1;
}
