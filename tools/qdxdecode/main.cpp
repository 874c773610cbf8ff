// qdxdecode: decodes scan lines with QDXDecodeCE, loaded by name as the
// stream drivers load it.
//
//   qdxdecode --widths FILE [--json]
#include "widths_file.h"

#include "engine/byte_order.h"
#include "engine/decoder_interface.h"

#include "tvr/platform/module.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using qdx::readLe16;
using qdx::readLe32;

constexpr std::uint32_t kResultBytes = 4096;

struct Decoder {
    HMODULE module = nullptr;
    InitializeFn initialize = nullptr;
    DecodeBufferFn decode = nullptr;
    KwalExportFn setupWrite = nullptr;

    ~Decoder() {
        if (module) FreeLibrary(module);
    }
    bool load(std::string& error) {
        module = LoadLibraryW(u"QDXDecodeCE.dll");
        if (!module) {
            error = "cannot load QDXDecodeCE.dll";
            return false;
        }
        initialize = reinterpret_cast<InitializeFn>(GetProcAddress(module, "Initialize"));
        decode = reinterpret_cast<DecodeBufferFn>(GetProcAddress(module, "DecodeBuffer"));
        setupWrite = reinterpret_cast<KwalExportFn>(GetProcAddress(module, "SetupWrite"));
        if (!initialize || !decode || !setupWrite) {
            error = "QDXDecodeCE.dll lacks an export";
            return false;
        }
        std::uint8_t versionMatched = 0;
        if (initialize(nullptr, &versionMatched) != 0) {
            error = "Initialize failed";
            return false;
        }
        // Labels carry their AIM symbology identifier in front.
        const std::uint8_t aimPrefix[] = {0x60, 0x40, 0x02};
        std::uint8_t reply[16];
        std::uint32_t replyBytes = 0;
        if (setupWrite(aimPrefix, sizeof aimPrefix, reply, sizeof reply, &replyBytes) != 0 || replyBytes != 1 ||
            reply[0] != 0) {
            error = "the decoder refused the AIM identifier setting";
            return false;
        }
        return true;
    }
};

std::string printable(const std::uint8_t* data, std::size_t n) {
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string jsonString(const std::uint8_t* data, std::size_t n) {
    std::string out = "\"";
    char esc[8];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
    }
    return out + "\"";
}

// The AIM identifier that the decoder put in front of the label: "]",
// letter, modifier. Labels without one (programming labels) print "-".
std::size_t aimLength(const std::uint8_t* data, std::uint32_t length, std::uint32_t kind) {
    return kind != qdx::kKindProgramming && length >= 3 && data[0] == ']' ? 3 : 0;
}

void printLabel(const qdxdecode::ScanLine& line, const std::uint8_t* result, bool json) {
    const std::uint8_t* label = result + qdx::result::kLabel;
    const std::uint32_t kind = readLe32(label + qdx::label::kKind);
    const std::uint32_t length =
        std::min<std::uint32_t>(readLe32(label + qdx::label::kLength), kResultBytes - qdx::result::kLabel - qdx::label::kData);
    const std::uint8_t* data = label + qdx::label::kData;
    const std::size_t aim = aimLength(data, length, kind);
    if (!json) {
        std::cout << (aim ? std::string(reinterpret_cast<const char*>(data), aim) : std::string("-")) << '\t'
                  << printable(data + aim, length - aim) << '\n';
        return;
    }
    std::cout << "{\"line\":" << line.lineNumber << ",\"status\":" << readLe32(result + qdx::result::kStatus)
              << ",\"symbology\":" << readLe16(label + qdx::label::kSymbology) << ",\"geometry\":[";
    for (int i = 0; i < 8; ++i) std::cout << (i ? "," : "") << readLe16(label + qdx::label::kGeometry + 2 * i);
    std::cout << "],\"extent\":" << readLe32(label + qdx::label::kExtent) << ",\"kind\":" << kind
              << ",\"length\":" << length << ",\"aim\":" << jsonString(data, aim)
              << ",\"data\":" << jsonString(data + aim, length - aim) << ",\"scale\":" << line.scale << "}\n";
}

int usage() {
    std::cerr << "usage: qdxdecode --widths FILE [--json]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string widthsPath;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--widths" && i + 1 < argc) widthsPath = argv[++i];
        else if (arg == "--json") json = true;
        else return usage();
    }
    if (widthsPath.empty()) return usage();

    std::ifstream file(widthsPath, std::ios::binary);
    if (!file) {
        std::cerr << "qdxdecode: cannot open " << widthsPath << "\n";
        return 2;
    }
    Decoder decoder;
    std::string error;
    if (!decoder.load(error)) {
        std::cerr << "qdxdecode: " << error << "\n";
        return 2;
    }

    int status = 0;
    int scans = 0;
    std::string text;
    std::vector<std::uint8_t> result(kResultBytes);
    for (int lineNumber = 1; std::getline(file, text); ++lineNumber) {
        qdxdecode::ScanLine line;
        if (!qdxdecode::ParseScanLine(text, lineNumber, line, error)) {
            std::cerr << widthsPath << ":" << lineNumber << ": " << error << "\n";
            status = 1;
            continue;
        }
        if (line.widths.empty()) continue;
        RawDesc in{};
        in.pRawData = line.widths.data();
        in.nWidth = static_cast<std::uint16_t>(line.widths.size());
        in.nHeight = 1;
        in.rawBufferFormat = qdx::kFormatElementWidths;
        // The first scan begins a new reading.
        const std::uint8_t restart = scans++ == 0 ? 1 : 0;
        const std::uint32_t r = decoder.decode(&in, result.data(), kResultBytes, nullptr, &restart, nullptr);
        if ((r & 0xFFFF) != 0) {
            std::cerr << widthsPath << ":" << lineNumber << ": decoder result " << r << "\n";
            status = 1;
            continue;
        }
        if (readLe32(result.data() + qdx::result::kLabelCount) == 1) printLabel(line, result.data(), json);
    }
    if (scans == 0 && status == 0) {
        std::cerr << "qdxdecode: " << widthsPath << " holds no scan lines\n";
        status = 1;
    }
    return status;
}
