// qdxdecode: decodes scan lines with QDXDecodeCE, loaded by name as the
// stream drivers load it.
//
//   qdxdecode [--key PATH] [--kwal-write HEX | --kwal-read HEX | --kwal-status HEX]...
//             [--widths FILE | --raw FILE | --row IMAGE ROW | --matrix dm|qr|maxi FILE | IMAGE... [--debug-png OUT] |
//              --sigcap RES,H,W,RATIO,X,Y,REF IMAGE OUT.pgm]
//             [--json] [--continuous]
//
// Each IMAGE is a trigger pull of its own; with --continuous the images are
// the successive frames of one.
//
// --debug-png OUT (with one IMAGE) also writes OUT, a PNG of the frame with
// the region found, every line sampled and the label's corners drawn on it.
// --sigcap decodes IMAGE, then cuts the area placed beside the label
// (SngCapture: resolution, box height and width in modules, label height
// in modules, offsets in modules, reference point 0..4) and writes it to
// OUT.pgm; it prints "sigcap STATUS COLUMNS ROWS".
// IMAGE... decodes PGM (P5, 8-bit), PNG or JPEG files as grey frames, one
// call each: a line per label; with several files each line starts with
// the file name and a tab, and a file without a label prints "no label".
// A picture larger than the decoder's frame (1280 x 1024) is reduced by the
// smallest whole factor that fits (area average), noted on standard error.
// --raw takes raw linear-imager samples (0 to 1023), one scan per text line;
// --row takes row ROW (0 = top) of a PGM or PNG image as one raw scan.
// --matrix dm FILE decodes one Data Matrix symbol given as text (rows of 0
// and 1 with 1 dark, `dmtxwrite -p` art or `zint --dump` hex rows): its
// finder and dividers are stripped and the mapping matrix decoded.
// --matrix qr FILE decodes one QR Code symbol without quiet zone given as
// rows of 0 and 1, `qrencode -t ASCII -m 0` art or `zint --dump` hex rows;
// its format and version information are read from the modules.
// --matrix maxi FILE decodes one Maxicode symbol given as `zint --dump`
// prints it (33 rows of 30 modules, hexadecimal or 0/1).
//
// With --key the settings are kept in the registry under HKLM\PATH (the
// stream drivers pass "<driver key>\ID1Config"); without it the decoder
// runs on the factory settings of this run. KWAL commands run in order
// before the scan lines are decoded; each prints the export, its status
// and the reply in hex.
#include "debug_png.h"
#include "module_matrix_text.h"
#include "raw_file.h"
#include "hex_bytes.h"
#include "widths_file.h"

#include "qdx/byte_order.h"
#include "qdx/decode_trace.h"
#include "qdx/decoder_interface.h"

#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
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
    KwalExportFn setupRead = nullptr;
    KwalExportFn statusRead = nullptr;
    DecodeModuleMatrixFn decodeMatrix = nullptr;
    SetDecodeTraceFn setTrace = nullptr;
    GetDecodeTraceFn getTrace = nullptr;
    SngCaptureFn sngCapture = nullptr;

    ~Decoder() {
        if (module) FreeLibrary(module);
    }
    bool load(const std::u16string& key, std::string& error) {
        module = LoadLibraryW(u"QDXDecodeCE.dll");
        if (!module) {
            error = "cannot load QDXDecodeCE.dll";
            return false;
        }
        initialize = reinterpret_cast<InitializeFn>(GetProcAddress(module, "Initialize"));
        decode = reinterpret_cast<DecodeBufferFn>(GetProcAddress(module, "DecodeBuffer"));
        setupWrite = reinterpret_cast<KwalExportFn>(GetProcAddress(module, "SetupWrite"));
        setupRead = reinterpret_cast<KwalExportFn>(GetProcAddress(module, "SetupRead"));
        statusRead = reinterpret_cast<KwalExportFn>(GetProcAddress(module, "StatusRead"));
        decodeMatrix = reinterpret_cast<DecodeModuleMatrixFn>(GetProcAddress(module, "DecodeModuleMatrix"));
        setTrace = reinterpret_cast<SetDecodeTraceFn>(GetProcAddress(module, "SetDecodeTrace"));
        getTrace = reinterpret_cast<GetDecodeTraceFn>(GetProcAddress(module, "GetDecodeTrace"));
        sngCapture = reinterpret_cast<SngCaptureFn>(GetProcAddress(module, "SngCapture"));
        if (!initialize || !decode || !setupWrite || !setupRead || !statusRead || !decodeMatrix || !setTrace ||
            !getTrace || !sngCapture) {
            error = "QDXDecodeCE.dll lacks an export";
            return false;
        }
        std::uint8_t versionMatched = 0;
        const std::int32_t r = initialize(key.empty() ? nullptr : key.c_str(), &versionMatched);
        if (r != 0) {
            error = "Initialize failed with " + std::to_string(r);
            return false;
        }
        return true;
    }
    // Labels carry their AIM symbology identifier in front while they are
    // decoded here; a message-format mode kept in the registry is put back
    // afterwards.
    bool useAimPrefix(std::string& error) {
        const std::uint8_t query[] = {0x60, 0x40};
        std::uint8_t reply[16];
        std::uint32_t replyBytes = 0;
        if (setupRead(query, sizeof query, reply, sizeof reply, &replyBytes) != 0 || replyBytes != 3) {
            error = "the decoder does not answer its message format";
            return false;
        }
        keptMsgFmt = reply[2];
        return setMsgFmt(2, error);
    }
    bool restoreMsgFmt(std::string& error) { return keptMsgFmt == 2 || setMsgFmt(keptMsgFmt, error); }
    bool setMsgFmt(std::uint8_t mode, std::string& error) {
        const std::uint8_t command[] = {0x60, 0x40, mode};
        std::uint8_t reply[16];
        std::uint32_t replyBytes = 0;
        if (setupWrite(command, sizeof command, reply, sizeof reply, &replyBytes) != 0 || replyBytes != 1 ||
            reply[0] != 0) {
            error = "the decoder refused the message-format setting";
            return false;
        }
        return true;
    }
    std::uint8_t keptMsgFmt = 2;

};

std::string printable(const std::uint8_t* data, std::size_t n) {
    return qdxdecode::EscapeText({reinterpret_cast<const char*>(data), n});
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

// Modules across the label of the last frame decoded (Data Matrix: the
// symbol size), as the decoder's trace reports it; printed with --json
// for frames whose decoder reported one.
std::uint32_t gLabelModules = 0;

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
              << ",\"data\":" << jsonString(data + aim, length - aim) << ",\"scale\":" << line.scale;
    if (gLabelModules != 0) std::cout << ",\"modules\":" << gLabelModules;
    std::cout << "}\n";
}

// The result of one whole frame or matrix: its label, or "no label".
void printWholeResult(const std::uint8_t* result, bool json) {
    if (readLe32(result + qdx::result::kLabelCount) != 1) {
        std::cout << "no label\n";
        return;
    }
    qdxdecode::ScanLine line;
    line.lineNumber = 1;
    printLabel(line, result, json);
}

constexpr const char* kUsage =
    "usage: qdxdecode [--key PATH] [--kwal-write HEX | --kwal-read HEX | --kwal-status HEX]...\n"
    "                 [--widths FILE | --raw FILE | --row IMAGE ROW | --matrix dm|qr|maxi FILE |\n"
    "                  IMAGE... [--debug-png OUT] | --sigcap RES,H,W,RATIO,X,Y,REF IMAGE OUT.pgm]\n"
    "                 [--json] [--continuous]\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

struct KwalCall {
    const char* name;  // the export
    std::vector<std::uint8_t> bytes;
};

// Runs one KWAL call, prints "<export> <status> <reply hex>" and returns
// the status. The reply buffer is the size the stream drivers pass.
std::uint32_t runKwal(const Decoder& decoder, const KwalCall& call) {
    const std::string_view name = call.name;
    const KwalExportFn fn = name == "SetupWrite" ? decoder.setupWrite
                            : name == "SetupRead" ? decoder.setupRead
                                                  : decoder.statusRead;
    std::uint8_t reply[512];
    std::uint32_t replyBytes = 0;
    const std::uint32_t status =
        fn(call.bytes.data(), static_cast<std::uint32_t>(call.bytes.size()), reply, sizeof reply, &replyBytes);
    std::cout << call.name << ' ' << status << ' ';
    char hex[4];
    for (std::uint32_t i = 0; i < replyBytes && i < sizeof reply; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", reply[i]);
        std::cout << hex;
    }
    std::cout << '\n';
    return status;
}

// Decodes each file as one grey frame: each its own trigger pull, or with
// `continuous` all the frames of one. Returns 1 when a file could not be
// read or the decoder refused it; lastLabel tells whether the last frame
// decoded gave a label.
int decodeFrames(const Decoder& decoder, const std::vector<std::string>& files, bool json, bool continuous,
                 bool& lastLabel, std::vector<std::uint8_t>* lastResult = nullptr) {
    int status = 0;
    std::vector<std::uint8_t> result(kResultBytes);
    const bool named = files.size() > 1;
    for (const std::string& file : files) {
        qdxdecode::GreyImage image;
        std::string error;
        if (!qdxdecode::ReadGreyImage(file, image, error)) {
            std::cerr << "qdxdecode: " << qdxdecode::EscapeText(file) << ": " << error << "\n";
            status = 1;
            continue;
        }
        // The decoder keeps its frame limits; a larger picture is reduced
        // to fit, and the tool says so.
        const long width = image.width, height = image.height;
        if (const int factor = qdxdecode::ReduceToFrame(image, qdx::kMaxFrameWidth, qdx::kMaxFrameHeight); factor > 1) {
            std::cerr << "qdxdecode: " << qdxdecode::EscapeText(file) << ": " << width << " x " << height
                      << " pixels reduced by " << factor << " to " << image.width << " x " << image.height << "\n";
        }
        RawDesc in{};
        in.pRawData = image.pixels.data();
        in.nWidth = static_cast<std::uint16_t>(image.width);
        in.nHeight = static_cast<std::uint16_t>(image.height);
        in.rawBufferFormat = qdx::kFormatGreyImage;
        const std::uint8_t restart = !continuous || &file == &files.front() ? 1 : 0;
        const std::uint32_t r = decoder.decode(&in, result.data(), kResultBytes, nullptr, &restart, nullptr);
        if (json) {
            auto trace = std::make_unique<QdxDecodeTrace>();
            gLabelModules = decoder.getTrace(trace.get(), sizeof(QdxDecodeTrace)) == 0 ? trace->labelModuleCount : 0;
        }
        if ((r & 0xFFFF) != 0) {
            std::cerr << "qdxdecode: " << qdxdecode::EscapeText(file) << ": decoder result " << (r & 0xFFFF)
                      << (r == qdx::kDecodeBadInput ? " (frame size not taken)" : "") << "\n";
            status = 1;
            continue;
        }
        if (named) std::cout << qdxdecode::EscapeText(file) << '	';
        lastLabel = readLe32(result.data() + qdx::result::kLabelCount) == 1;
        printWholeResult(result.data(), json);
        if (lastResult) *lastResult = result;
    }
    return status;
}

// RES,H,W,RATIO,X,Y,REF: unsigned sizes, signed offsets, each in the range
// of its SigCapParams field.
bool parseSigCap(std::string_view text, SigCapParams& p) {
    long v[7];
    for (int k = 0; k < 7; ++k) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v[k]);
        if (ec != std::errc{} || end != part.data() + part.size()) return false;
        if ((comma == std::string_view::npos) != (k == 6)) return false;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    const long lo[7] = {0, 0, 0, 0, -32768, -32768, 0};
    const long hi[7] = {255, 65535, 65535, 0x7FFFFFFFL, 32767, 32767, 255};
    for (int k = 0; k < 7; ++k)
        if (v[k] < lo[k] || v[k] > hi[k]) return false;
    p = SigCapParams{};
    p.Resolution = static_cast<std::uint8_t>(v[0]);
    p.SCHeight = static_cast<std::uint16_t>(v[1]);
    p.SCWidth = static_cast<std::uint16_t>(v[2]);
    p.Ratio = static_cast<std::uint32_t>(v[3]);
    p.XOffset = static_cast<std::int16_t>(v[4]);
    p.YOffset = static_cast<std::int16_t>(v[5]);
    p.RefPosition = static_cast<std::uint8_t>(v[6]);
    return true;
}

// --sigcap: the frame is decoded, then the area beside its label is cut
// from the same frame and written as a PGM. 0 with a picture, 1 otherwise.
int captureSignature(const Decoder& decoder, const std::string& frame, const SigCapParams& params,
                     const std::string& out, bool json) {
    bool label = false;
    std::vector<std::uint8_t> result;
    if (decodeFrames(decoder, {frame}, json, false, label, &result) != 0) return 1;
    qdxdecode::GreyImage image;
    std::string error;
    if (!qdxdecode::ReadGreyImage(frame, image, error)) {
        std::cerr << "qdxdecode: " << qdxdecode::EscapeText(frame) << ": " << error << "\n";
        return 1;
    }
    RawDesc in{};
    in.pRawData = image.pixels.data();
    in.nWidth = static_cast<std::uint16_t>(image.width);
    in.nHeight = static_cast<std::uint16_t>(image.height);
    in.rawBufferFormat = qdx::kFormatGreyImage;
    // Room for the largest picture whose grid coordinates fit 16 bits is
    // more than a person wants to look at; 16 MB holds any sensible box.
    std::vector<std::uint8_t> pixels(16u << 20);
    SigCapImage picture{qdx::kSigCapGrey, static_cast<std::uint32_t>(pixels.size()), pixels.data(), 0, 0};
    const std::uint32_t status = decoder.sngCapture(&in, result.data() + qdx::result::kLabel, &picture, &params);
    std::cout << "sigcap " << status << ' ' << picture.columns << ' ' << picture.rows << '\n';
    if (status != qdx::kSigCapDone) return 1;
    std::ofstream f(out, std::ios::binary);
    f << "P5\n" << picture.columns << ' ' << picture.rows << "\n255\n";
    f.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(std::size_t{picture.columns} * picture.rows));
    if (!f.flush()) {
        std::cerr << "qdxdecode: cannot write " << qdxdecode::EscapeText(out) << "\n";
        return 1;
    }
    return 0;
}

// Decodes the symbol of a --matrix file. Returns 1 when it could not be
// read or the decoder refused it.
int decodeMatrixFile(const Decoder& decoder, const std::string& path, std::string_view kind, bool json) {
    const bool qr = kind == "qr", maxi = kind == "maxi";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "qdxdecode: cannot open " << path << "\n";
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qdx::testbench::ModuleGrid symbol, mapping;
    std::string error;
    if (maxi ? !qdx::testbench::ParseMaxicodeText(text, mapping, error)
        : qr ? !qdx::testbench::ParseQrSymbolText(text, mapping, error)
             : (!qdx::testbench::ParseSymbolText(text, symbol, error) ||
                !qdx::testbench::DtmMappingMatrix(symbol, mapping, error))) {
        std::cerr << "qdxdecode: " << path << ": " << error << "\n";
        return 1;
    }
    std::vector<std::uint8_t> result(kResultBytes);
    const std::uint32_t r =
        decoder.decodeMatrix(maxi ? qdx::kSymMaxicode : qr ? qdx::kSymQrCode : qdx::kSymDataMatrix, mapping.dark.data(), static_cast<std::uint32_t>(mapping.rows),
                             static_cast<std::uint32_t>(mapping.columns), result.data(), kResultBytes);
    if (r != qdx::kDecodeDone) {
        std::cerr << "qdxdecode: " << path << ": decoder result " << r
                  << (r == qdx::kDecodeBadInput ? " (matrix larger than 180 x 180)" : "") << "\n";
        return 1;
    }
    printWholeResult(result.data(), json);
    return 0;
}

// A label outlined by the decoder has corners; a line label that could not
// be outlined keeps them at 0.
bool hasCorners(const std::vector<std::uint8_t>& result) {
    if (result.size() < 48) return false;
    for (int k = 0; k < 16; ++k)
        if (result[qdx::result::kLabel + qdx::label::kGeometry + static_cast<std::size_t>(k)] != 0) return true;
    return false;
}

// The --debug-png picture of one frame, from the trace of its decode.
bool writeDebugPng(const Decoder& decoder, const std::string& frame, const std::string& out, bool label,
                   const std::vector<std::uint8_t>& result) {
    qdxdecode::GreyImage image;
    std::string error;
    std::array<std::uint16_t, 8> corners{};
    for (int k = 0; k < 8 && result.size() >= 48; ++k)
        corners[static_cast<std::size_t>(k)] = readLe16(result.data() + qdx::result::kLabel + qdx::label::kGeometry + 2 * k);
    auto trace = std::make_unique<QdxDecodeTrace>();
    if (decoder.getTrace(trace.get(), sizeof(QdxDecodeTrace)) != 0) {
        std::cerr << "qdxdecode: " << out << ": the decoder gave no trace\n";
        return false;
    }
    if (!qdxdecode::ReadGreyImage(frame, image, error) ||
        !qdxdecode::WriteDebugPng(out, image.pixels.data(), image.width, image.height, *trace, label,
                                  label && hasCorners(result) ? corners.data() : nullptr, error)) {
        std::cerr << "qdxdecode: " << out << ": " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string widthsPath, rawPath, imagePath, matrixPath;
    std::string matrixKind;
    std::vector<std::string> frames;
    long imageRow = -1;
    std::u16string key;
    std::vector<KwalCall> calls;
    bool json = false;
    bool continuous = false;
    std::string debugPng;
    bool sigcap = false;
    SigCapParams sigcapParams{};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--widths" && hasValue) {
            widthsPath = argv[++i];
        } else if (arg == "--raw" && hasValue) {
            rawPath = argv[++i];
        } else if (arg == "--row" && i + 2 < argc) {
            imagePath = argv[++i];
            const std::string_view r = argv[++i];
            const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), imageRow);
            if (ec != std::errc{} || end != r.data() + r.size() || imageRow < 0) {
                std::cerr << "qdxdecode: --row takes an image and a row number from 0\n";
                return 2;
            }
        } else if (arg == "--matrix" && i + 2 < argc) {
            matrixKind = argv[++i];
            if (matrixKind != "dm" && matrixKind != "qr" && matrixKind != "maxi") {
                std::cerr << "qdxdecode: --matrix takes the symbology dm, qr or maxi and a file\n";
                return 2;
            }
            matrixPath = argv[++i];
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--continuous") {
            continuous = true;
        } else if (arg == "--sigcap" && hasValue) {
            if (!parseSigCap(argv[++i], sigcapParams)) {
                std::cerr << "qdxdecode: --sigcap takes RES,H,W,RATIO,X,Y,REF, each within its field\n";
                return 2;
            }
            sigcap = true;
        } else if (arg == "--debug-png" && hasValue) {
            debugPng = argv[++i];
        } else if (arg == "--key" && hasValue) {
            key = tvr::str::fromUtf8(argv[++i]);
            if (key.empty()) return usage();
        } else if ((arg == "--kwal-write" || arg == "--kwal-read" || arg == "--kwal-status") && hasValue) {
            KwalCall call{arg == "--kwal-write" ? "SetupWrite" : arg == "--kwal-read" ? "SetupRead" : "StatusRead", {}};
            if (!qdxdecode::ParseHexBytes(argv[++i], call.bytes)) {
                std::cerr << "qdxdecode: " << arg << " takes hexadecimal bytes, two digits each\n";
                return 2;
            }
            calls.push_back(std::move(call));
        } else if (!arg.empty() && arg[0] != '-') {
            frames.push_back(arg);
        } else if (tvr::tools::isHelpOption(arg)) {
            return tvr::tools::printHelp(kUsage);
        } else if (arg != "--widths" && arg != "--raw" && arg != "--row" && arg != "--matrix" && arg != "--sigcap" &&
                   arg != "--debug-png" && arg != "--key" && arg != "--kwal-write" && arg != "--kwal-read" &&
                   arg != "--kwal-status") {
            return tvr::tools::unknownOption(kUsage, arg);
        } else {
            return usage();
        }
    }
    const int inputs =
        !widthsPath.empty() + !rawPath.empty() + !imagePath.empty() + !frames.empty() + !matrixPath.empty();
    if (inputs > 1 || (inputs == 0 && calls.empty())) return usage();
    if (!debugPng.empty() && frames.size() != 1) return usage();
    if (continuous && frames.empty()) return usage();
    if (sigcap && (frames.size() != 2 || !debugPng.empty())) return usage();
    // Raw scans go through the same loop as width lines.
    const bool raw = !rawPath.empty() || !imagePath.empty();
    std::vector<std::uint16_t> imageSamples;
    if (!imagePath.empty()) {
        std::string error;
        if (!qdxdecode::ReadImageRow(imagePath, imageRow, imageSamples, error)) {
            std::cerr << "qdxdecode: " << qdxdecode::EscapeText(imagePath) << ": " << error << "\n";
            return 2;
        }
    }
    if (!rawPath.empty()) widthsPath = rawPath;

    std::ifstream file;
    if (!widthsPath.empty()) {
        file.open(widthsPath, std::ios::binary);
        if (!file) {
            std::cerr << "qdxdecode: cannot open " << qdxdecode::EscapeText(widthsPath) << "\n";
            return 2;
        }
    }
    Decoder decoder;
    std::string error;
    if (!decoder.load(key, error)) {
        std::cerr << "qdxdecode: " << error << "\n";
        return 2;
    }

    int status = 0;
    for (const KwalCall& call : calls) {
        if (runKwal(decoder, call) != 0) status = 1;
    }
    if (widthsPath.empty() && imagePath.empty() && frames.empty() && matrixPath.empty()) return status;
    if (!decoder.useAimPrefix(error)) {
        std::cerr << "qdxdecode: " << error << "\n";
        return 2;
    }
    if (!matrixPath.empty()) {
        if (decodeMatrixFile(decoder, matrixPath, matrixKind, json) != 0) status = 1;
        if (!decoder.restoreMsgFmt(error)) {
            std::cerr << "qdxdecode: " << error << "\n";
            return 2;
        }
        return status;
    }
    if (sigcap) {
        if (captureSignature(decoder, frames[0], sigcapParams, frames[1], json) != 0) status = 1;
        if (!decoder.restoreMsgFmt(error)) {
            std::cerr << "qdxdecode: " << error << "\n";
            return 2;
        }
        return status;
    }
    if (!frames.empty()) {
        // The one frame of --debug-png is decoded with its lines traced.
        if (!debugPng.empty()) decoder.setTrace(1);
        bool label = false;
        std::vector<std::uint8_t> result;
        if (decodeFrames(decoder, frames, json, continuous, label, &result) != 0) status = 1;
        if (!debugPng.empty()) {
            decoder.setTrace(0);
            if (status == 0 && !writeDebugPng(decoder, frames[0], debugPng, label, result)) status = 1;
        }
        if (!decoder.restoreMsgFmt(error)) {
            std::cerr << "qdxdecode: " << error << "\n";
            return 2;
        }
        return status;
    }

    int scans = 0;
    std::string text;
    std::vector<std::uint8_t> result(kResultBytes);
    const std::string inputName = qdxdecode::EscapeText(imagePath.empty() ? widthsPath : imagePath);
    const std::size_t lineLimit = raw ? qdxdecode::kMaxRawLineBytes : qdxdecode::kMaxWidthsLineBytes;
    bool imageDone = false;
    for (int lineNumber = 1;; ++lineNumber) {
        qdxdecode::ScanLine line;
        line.lineNumber = lineNumber;
        if (!imagePath.empty()) {
            if (imageDone) break;
            imageDone = true;
            line.widths = imageSamples;
        } else if (bool tooLong = false; !qdxdecode::ReadBoundedLine(file, text, lineLimit, tooLong)) {
            if (tooLong) {
                std::cerr << inputName << ":" << lineNumber << ": line longer than " << lineLimit
                          << " bytes, more than the decoder can take; stopped\n";
                status = 1;
            }
            break;
        } else if (raw ? !qdxdecode::ParseSampleLine(text, line.widths, error)
                       : !qdxdecode::ParseScanLine(text, lineNumber, line, error)) {
            std::cerr << inputName << ":" << lineNumber << ": " << error << "\n";
            status = 1;
            continue;
        }
        if (line.widths.empty()) continue;
        RawDesc in{};
        in.pRawData = line.widths.data();
        in.nWidth = static_cast<std::uint16_t>(line.widths.size());
        in.nHeight = 1;
        in.rawBufferFormat = raw ? qdx::kFormatRawLinear : qdx::kFormatElementWidths;
        // The first scan begins a new reading.
        const std::uint8_t restart = scans++ == 0 ? 1 : 0;
        const std::uint32_t r = decoder.decode(&in, result.data(), kResultBytes, nullptr, &restart, nullptr);
        if (json) {
            auto trace = std::make_unique<QdxDecodeTrace>();
            gLabelModules = decoder.getTrace(trace.get(), sizeof(QdxDecodeTrace)) == 0 ? trace->labelModuleCount : 0;
        }
        if ((r & 0xFFFF) != 0) {
            std::cerr << inputName << ":" << lineNumber << ": decoder result " << r << "\n";
            status = 1;
            continue;
        }
        if (readLe32(result.data() + qdx::result::kLabelCount) == 1) printLabel(line, result.data(), json);
    }
    if (scans == 0 && status == 0) {
        std::cerr << "qdxdecode: " << inputName << " holds no scan lines\n";
        status = 1;
    }
    if (!decoder.restoreMsgFmt(error)) {
        std::cerr << "qdxdecode: " << error << "\n";
        return 2;
    }
    return status;
}
