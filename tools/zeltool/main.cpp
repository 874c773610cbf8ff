// zeltool: decodes scan lines with ZelDecode, loaded by name as the laser
// driver loads it, and reads and changes its settings.
//
//   zeltool [--set HEX | --get HEX | --getall]... [--widths FILE [--scale N]]
//
// --set passes KWAL records to ZelSetConfig and prints "ZelSetConfig
// <status>"; --get passes two-byte requests to ZelGetConfig and prints
// "ZelGetConfig <status> <reply hex>"; --getall prints every item the
// library answers, one record a line in the form --set takes. They run in
// order, then the widths file is decoded: one scan per text line, widths
// in the decoder's time units as written (rounded, at least 1; --scale
// multiplies them). Each label prints "<decoder>\t<identifier>\t<text>",
// the identifier "-" when the settings put none in front.
#include "hex_bytes.h"
#include "widths_file.h"
#include "zel/zel_decode.h"

#include "tvr/platform/module.h"
#include "usage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Runs a list of setting calls against a decoder library loaded at run time, then decodes a file
// of scan lines with the settings those calls left behind. The command line is read in full before
// the library is loaded, so a bad argument changes no setting. The loaded library is handed by
// reference to every step, and its settings are the state they share: an earlier change shows in
// later queries and in the decoding. To split a label into identifier and text, the decoding asks
// the library for its current settings again.
struct Library {
    HMODULE module = nullptr;
    ZelInitializeFn initialize = nullptr;
    ZelDecodeBufferFn decode = nullptr;
    ZelSetConfigFn setConfig = nullptr;
    ZelGetConfigFn getConfig = nullptr;

    // Also runs after a load that failed halfway, so load need not clean up. The function pointers
    // end with the module, and a copy of this object would release the same module twice; pass it
    // by reference.
    ~Library() {
        if (module) FreeLibrary(module);
    }
    bool load(std::string& error) {
        module = LoadLibraryW(u"ZelDecode.dll");
        if (!module) {
            error = "cannot load ZelDecode.dll";
            return false;
        }
        initialize = reinterpret_cast<ZelInitializeFn>(GetProcAddressW(module, u"ZelInitialize"));
        decode = reinterpret_cast<ZelDecodeBufferFn>(GetProcAddressW(module, u"ZelDecodeBuffer"));
        setConfig = reinterpret_cast<ZelSetConfigFn>(GetProcAddressW(module, u"ZelSetConfig"));
        getConfig = reinterpret_cast<ZelGetConfigFn>(GetProcAddressW(module, u"ZelGetConfig"));
        // All four exports are required before any is called, so the rest of the program can use
        // the pointers without a null check.
        if (!initialize || !decode || !setConfig || !getConfig) {
            error = "ZelDecode.dll lacks an export";
            return false;
        }
        // Runs once, before any settings call or decoding.
        initialize();
        return true;
    }
    // One item's answer value, or -1.
    int item(std::uint8_t group, std::uint8_t function) const {
        const std::uint8_t request[] = {group, function};
        std::uint8_t reply[16];
        std::uint32_t bytes = 0;
        if (getConfig(request, 2, reply, sizeof reply, &bytes) != 1 || bytes < 3) return -1;
        // The value is the third byte of the reply, but for function 0xC0 it is the fourth, which
        // needs a longer reply. A reply of 42 45 01 gives 1; one to 0xC0 that has only three bytes
        // gives -1.
        return function == 0xC0 ? (bytes >= 4 ? reply[3] : -1) : reply[2];
    }
};

// Two upper-case digits a byte without separators, so 0A FF becomes "0AFF".
std::string hex(const std::uint8_t* data, std::size_t n) {
    std::string out;
    char h[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02X", data[i]);
        out += h;
    }
    return out;
}

std::string printable(const std::uint8_t* data, std::size_t n, bool twoByte) {
    std::string out;
    char esc[12];
    const std::size_t step = twoByte ? 2 : 1;
    // A leftover single byte at the end of two-byte text is dropped, since reading a pair there
    // would run past n.
    for (std::size_t i = 0; i + step <= n; i += step) {
        const unsigned c = twoByte ? (data[i] << 8 | data[i + 1]) : data[i];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, twoByte ? "\\u%04X" : "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

// The group and the mode function (group 0xFF) of each decoder's identifier.
struct IdentifierItem {
    std::uint8_t group;
    std::uint8_t modeFunction;
};
// Group 0 in the result means that no identifier is known for this decoder, and the caller then
// takes the whole label as text.
IdentifierItem identifierItem(const Library& lib, std::uint32_t decoder) {
    switch (decoder) {
    case 1: return {0x42, 0x45};
    case 2: return {0x41, 0x48};
    // One decoder number covers two sets of settings here, and the library's own item 0x44/0x40
    // decides which of them applies.
    case 4: return lib.item(0x44, 0x40) == 1 ? IdentifierItem{0x44, 0x4A} : IdentifierItem{0x48, 0x4E};
    case 5: return {0x40, 0x47};
    case 6: return {0x4B, 0x50};
    case 7: return {0x43, 0x46};
    case 9: return {0x47, 0x4D};
    case 10: return {0x4A, 0x49};
    case 11: return {0x46, 0x4C};
    default: return {0, 0};
    }
}

// Bytes of the identifier in front of a label of `positions` positions.
std::size_t identifierPositions(const Library& lib, std::uint32_t decoder, std::size_t positions) {
    const IdentifierItem item = identifierItem(lib, decoder);
    if (item.group == 0) return 0;
    const int mode = lib.item(0xFF, item.modeFunction);
    std::size_t n = 0;
    if (mode == 1) n = 3;                                                  // AIM: "]", letter, modifier
    else if (mode == 2) n = static_cast<std::size_t>(std::max(0, lib.item(item.group, 0xC0)));
    // The cap keeps the identifier inside the label: a set length of 5 on a label of 4 positions
    // gives 4, so the caller's bytes - id cannot wrap below zero.
    return std::min(n, positions);
}

// Returns 2 when the file cannot be opened, 1 when a line was bad or there was no scan, and 0
// otherwise. A bad line is reported and skipped, and the lines after it are still decoded.
int decodeFile(const Library& lib, const std::string& path, unsigned scale) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "zeltool: cannot open " << path << "\n";
        return 2;
    }
    int status = 0, scans = 0;
    std::string text, error;
    std::vector<std::uint8_t> result(zel::result::kRecordBytes);
    for (int lineNumber = 1; std::getline(file, text); ++lineNumber) {
        qdxdecode::ScanLine line;
        if (!qdxdecode::ParseScanLine(text, lineNumber, line, error)) {
            std::cerr << path << ":" << lineNumber << ": " << error << "\n";
            status = 1;
            continue;
        }
        if (line.written.empty()) continue;
        std::vector<std::uint16_t> widths;
        bool fits = true;
        for (double w : line.written) {
            // The scale is applied before rounding, so fractions count: 2.6 at scale 10 gives 26,
            // not 30. A width that rounds to 0 is raised to 1.
            const double v = std::max(1.0, std::round(w * scale));
            // A width must stay below the end marker, or it would be read as the end of the scan.
            // One that is too large rejects the whole line; the cap below only keeps the cast in
            // range until then.
            fits = fits && v < zel::kEndMarker;
            widths.push_back(static_cast<std::uint16_t>(std::min(v, 65534.0)));
        }
        if (!fits) {
            std::cerr << path << ":" << lineNumber << ": a width of 65535 or more\n";
            status = 1;
            continue;
        }
        widths.push_back(zel::kEndMarker);
        // Counted before decoding, so a scan that yields no label still counts, and a file of such
        // scans is not reported as empty.
        ++scans;
        const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(widths.size(), 0xFFFF));
        if (lib.decode(widths.data(), count, 1, result.data(), 2000) != 0) continue;
        // Puts the number together from single bytes, lowest first, so the place in the record
        // needs no alignment: 0D 00 00 00 gives 13.
        auto le32 = [&](std::uint32_t at) {
            return static_cast<std::uint32_t>(result[at] | result[at + 1] << 8 | result[at + 2] << 16 | result[at + 3] << 24);
        };
        const std::uint32_t decoder = le32(zel::result::kSymbology);
        const bool twoByte = le32(zel::result::kFlag) == 2;
        // The length comes from the library, so it is limited to the room behind the record's
        // header before anything is read.
        const std::size_t bytes = std::min<std::size_t>(le32(zel::result::kLength), result.size() - zel::result::kText);
        const std::uint8_t* data = result.data() + zel::result::kText;
        const std::size_t width = twoByte ? 2 : 1;
        // Converts bytes to positions and back. For 8 bytes of two-byte text in mode 1 there are 4
        // positions, 3 belong to the identifier, so id is 6 and 2 bytes of text remain.
        const std::size_t id = identifierPositions(lib, decoder, bytes / width) * width;
        std::cout << decoder << '\t' << (id ? printable(data, id, twoByte) : "-") << '\t'
                  << printable(data + id, bytes - id, twoByte) << '\n';
    }
    // Stays quiet when a bad line has already been reported, since that message explains the
    // missing scans.
    if (scans == 0 && status == 0) {
        std::cerr << "zeltool: " << path << " holds no scan lines\n";
        status = 1;
    }
    return status;
}

// Every item the library answers, as --set records.
int getAll(const Library& lib) {
    std::vector<std::uint8_t> requests;
    for (unsigned group : {0x40u, 0x41u, 0x42u, 0x43u, 0x44u, 0x46u, 0x47u, 0x48u, 0x4Au, 0x4Bu, 0x60u, 0xFFu}) {
        // For each group this asks 64 functions, 0x40 to 0x7F, and then 0xC0, which lies outside
        // that range.
        for (unsigned function = 0x40; function <= 0x7F; ++function) {
            requests.push_back(static_cast<std::uint8_t>(group));
            requests.push_back(static_cast<std::uint8_t>(function));
        }
        requests.push_back(static_cast<std::uint8_t>(group));
        requests.push_back(0xC0);
    }
    // Each item is asked for on its own, so one that the library does not answer leaves out just
    // its own line.
    for (std::size_t i = 0; i < requests.size(); i += 2) {
        std::uint8_t reply[16];
        std::uint32_t bytes = 0;
        if (lib.getConfig(requests.data() + i, 2, reply, sizeof reply, &bytes) == 1 && bytes > 0)
            std::cout << hex(reply, bytes) << '\n';
    }
    return 0;
}

constexpr const char* kUsage = "usage: zeltool [--set HEX | --get HEX | --getall]... [--widths FILE [--scale N]]\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

// One setting action as given on the command line, kept until the library is loaded. The bytes
// stay empty for GetAll.
struct Call {
    enum Kind { Set, Get, GetAll } kind;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Call> calls;
    std::string widthsPath;
    unsigned scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Without a following word none of the value branches match, and a known option then ends
        // in the usage text instead of reading past argv.
        const bool hasValue = i + 1 < argc;
        if ((arg == "--set" || arg == "--get") && hasValue) {
            Call call{arg == "--set" ? Call::Set : Call::Get, {}};
            if (!qdxdecode::ParseHexBytes(argv[++i], call.bytes)) {
                std::cerr << "zeltool: " << arg << " takes hexadecimal bytes, two digits each\n";
                return 2;
            }
            calls.push_back(std::move(call));
        } else if (arg == "--getall") {
            calls.push_back({Call::GetAll, {}});
        } else if (arg == "--widths" && hasValue) {
            widthsPath = argv[++i];
        } else if (arg == "--scale" && hasValue) {
            const std::string_view v = argv[++i];
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), scale);
            // The end pointer must reach the end of the text, so "2x" is refused. 65534 is the
            // largest useful factor: at 65535 even a width of 1 would reach the limit that
            // decodeFile rejects.
            if (ec != std::errc{} || end != v.data() + v.size() || scale == 0 || scale > 65534) {
                std::cerr << "zeltool: --scale takes a whole number from 1 to 65534\n";
                return 2;
            }
        } else if (tvr::tools::isHelpOption(arg)) {
            return tvr::tools::printHelp(kUsage);
        } else if (arg != "--set" && arg != "--get" && arg != "--widths" && arg != "--scale") {
            return tvr::tools::unknownOption(kUsage, arg);
        } else {
            return usage();
        }
    }
    // A scale alone asks for nothing to be done, so it counts as a usage error too.
    if (calls.empty() && widthsPath.empty()) return usage();

    Library lib;
    std::string error;
    if (!lib.load(error)) {
        std::cerr << "zeltool: " << error << "\n";
        return 2;
    }
    int status = 0;
    // A call that fails sets the exit status to 1, but the calls after it and the decoding still
    // run.
    for (const Call& call : calls) {
        const auto n = static_cast<std::uint32_t>(call.bytes.size());
        if (call.kind == Call::Set) {
            const std::int32_t r = lib.setConfig(call.bytes.data(), n);
            std::cout << "ZelSetConfig " << r << '\n';
            if (r != 1) status = 1;
        } else if (call.kind == Call::Get) {
            std::vector<std::uint8_t> reply(4096);
            // Starts at 0, so if the library reports no length, the line ends after the status
            // with no reply digits.
            std::uint32_t bytes = 0;
            const std::int32_t r =
                lib.getConfig(call.bytes.data(), n, reply.data(), static_cast<std::uint32_t>(reply.size()), &bytes);
            std::cout << "ZelGetConfig " << r << ' ' << hex(reply.data(), bytes) << '\n';
            if (r != 1) status = 1;
        } else {
            getAll(lib);
        }
    }
    if (!widthsPath.empty()) {
        const int r = decodeFile(lib, widthsPath, scale);
        // A failure in the file replaces the status, so 2 wins over an earlier 1, while a clean
        // decode does not hide a settings call that failed.
        if (r != 0) status = r;
    }
    return status;
}
