// adcread: an application that opens a reader with TVRDeviceOpen and
// prints one line per label it reads:
//   AIM-identifier SYMBOLOGY (id) YYYY-MM-DD HH:MM:SS.mmm data
// with the label's bytes outside printable ASCII (and the backslash)
// written as \xHH, and an identifier the data begins with left to its
// own column.
//   adcread [DEVICE] [--count N] [--timeout MS] [--flags N]
// DEVICE defaults to "any", flags to 2 (read-ahead), count to 1 (0 reads
// until a read fails), the time-out of each read to 20000 ms.
#include "K7PKWALPH.h"
#include "TVRAdcDevMgmt.h"

#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A read that ends without a label: the broker's list came back empty, or
// no answer came within the time-out.
constexpr HRESULT kNoLabel = static_cast<HRESULT>(0xC1040046);
constexpr HRESULT kReadTimeout = static_cast<HRESULT>(0xC1600004);
constexpr HRESULT kBrokerEnded = static_cast<HRESULT>(0xC1600152);

const char* symbologyName(DWORD id) {
    static const char* const names[] = {
        "NONE",       "CODE39",     "CODE93",    "CODE49",     "I2OF5",      "CODABAR",  "UPC",
        "CODE128",    "CODE16K",    "PLESSEY",   "CODE11",     "MSI",        "PDF417",   "D2OF5",
        "TELEPEN",    "MATRIX2OF5", "CODABLOCK", "ANKERCODE",  "MAXICODE",   "OTHERBC",  "SYSTEM_EX",
        "NON_BARCODE", "DUPLICATE", "DATAMATRIX", "QRCODE",    "RSS",        "AZTEC",    "UCC",
    };
    if (id < sizeof(names) / sizeof(names[0])) return names[id];
    return id == 32 ? "UNKNOWN" : "OTHER";
}

std::string printable(const BYTE* data, DWORD length) {
    std::string out;
    for (DWORD i = 0; i < length; ++i) {
        const BYTE c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string timeStamp(const std::uint8_t* stamp) {
    auto field = [&](int i) { return static_cast<unsigned>(stamp[2 * i] | stamp[2 * i + 1] << 8); };
    // SYSTEMTIME: year, month, day of week, day, hour, minute, second, ms.
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", field(0), field(1), field(3), field(4),
                  field(5), field(6), field(7));
    return text;
}

constexpr const char* kUsage = "usage: adcread [DEVICE] [--count N] [--timeout MS] [--flags N]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

bool number(const char* text, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return *text != 0 && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device = "any";
    unsigned long count = 1, timeout = 20000, flags = 2;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long* target = arg == "--count" ? &count : arg == "--timeout" ? &timeout : arg == "--flags" ? &flags
                                                                                                              : nullptr;
        if (target != nullptr) {
            if (i + 1 >= argc || !number(argv[++i], *target) || *target > 0xFFFFFFFFul) return usage();
        } else if (!named && !arg.empty() && arg[0] != '-') {
            device = arg;
            named = true;
        } else if (tvr::tools::isHelpOption(arg)) {
            return tvr::tools::printHelp(kUsage);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return tvr::tools::unknownOption(kUsage, arg);
        } else {
            return usage();
        }
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::u16string name = tvr::str::fromUtf8(device);
    IBarCodeReaderControl* reader = nullptr;
    const HRESULT opened = TVRDeviceOpen(name.c_str(), IID_IBarCodeReaderControl, static_cast<DWORD>(flags),
                                         reinterpret_cast<void**>(&reader));
    if (FAILED(opened) || reader == nullptr) {
        std::fprintf(stderr, "adcread: cannot open %s: 0x%08X\n", device.c_str(), static_cast<unsigned>(opened));
        CoUninitialize();
        return 1;
    }
    std::fprintf(stderr, "adcread: %s opened\n", device.c_str());
    int status = 0;
    for (unsigned long n = 0; count == 0 || n < count; ++n) {
        static BYTE buffer[65536];
        DWORD bytes = 0;
        tagTVRBarCodeDetails details{};
        details.wStructSize = sizeof(details);
        const HRESULT hr = reader->Read(buffer, sizeof(buffer), &bytes, &details, static_cast<DWORD>(timeout));
        if (FAILED(hr)) {
            if (hr == kNoLabel || hr == kReadTimeout)
                std::fprintf(stderr, "adcread: no label within %lu ms\n", timeout);
            else if (hr == kBrokerEnded)
                std::fprintf(stderr, "adcread: the label broker has ended (0x%08X): start it again and reopen\n",
                             static_cast<unsigned>(hr));
            else
                std::fprintf(stderr, "adcread: read failed: 0x%08X\n", static_cast<unsigned>(hr));
            status = 1;
            break;
        }
        const DWORD idBytes = details.dwSymbologyIdBytes < 16 ? details.dwSymbologyIdBytes : 16;
        // The identifier has its own column; where the handler also keeps it
        // in front of the data, the data is shown after it.
        DWORD skip = 0;
        if (idBytes > 0 && bytes >= idBytes && std::memcmp(buffer, details.rgbSymbologyId, idBytes) == 0) skip = idBytes;
        std::printf("%s %s (%u) %s %s\n", idBytes > 0 ? printable(details.rgbSymbologyId, idBytes).c_str() : "-",
                    symbologyName(details.eSymbology), static_cast<unsigned>(details.eSymbology),
                    timeStamp(details.stTimeStamp).c_str(), printable(buffer + skip, bytes - skip).c_str());
        std::fflush(stdout);
    }
    IUnknown* object = reader;
    TVRDeviceClose(&object);
    CoUninitialize();
    return status;
}
