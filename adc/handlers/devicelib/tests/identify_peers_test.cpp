// IdentifyLabel on what the main decoder really sends: zint makes a symbol
// of every symbology the decoder reads, qdxdecode decodes it (element
// lines, or the module matrix of a 2D symbol) with AIM identifiers, and
// the identifier in front of the label must identify as the symbology the
// device reports, with its mask bit and the three bytes consumed.
#include "CodeMark.h"

#include "scanline_bench.h"
#include "tool_run.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct PeerCase {
    const char* what;
    int zint;             // BARCODE_* number
    std::string data;
    const char* input;    // "widths", or the --matrix kind
    const char* enable;   // a KWAL write that enables the symbology, or ""
    const char* aim;      // what the decoder puts in front
    tagBarCodeSymbologyId symbology;
};

// The decoder's line "AIM<tab>label" for one case; empty when nothing was read.
std::string decode(const PeerCase& c, std::string* error) {
    std::string file;
    std::string content;
    if (std::string(c.input) == "widths") {
        std::string why;
        auto runs = scanline::ZintModuleRuns(c.zint, c.data, 0, &why);
        if (!runs) {
            *error = "zint: " + why;
            return "";
        }
        // Some rows end in the space after the last character: the symbol
        // ends with its last bar.
        if (runs->size() % 2 == 0) runs->pop_back();
        // Widths in modules, as qdxdecode's example lines are written.
        scanline::LineOptions options;
        options.moduleWidth = 1;
        const auto line = scanline::MakeLine(*runs, options);
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) text += (i ? " " : "") + std::to_string(line[i]);
        content = text + "\n" + text + "\n";  // a repeated scan
    } else {
        const ToolRun dump = RunCommand("zint -b " + std::to_string(c.zint) + " --dump -d '" + c.data + "' 2>/dev/null");
        if (dump.exitCode != 0) {
            *error = "zint --dump failed";
            return "";
        }
        content = dump.out;
    }
    TempFile input(content);
    std::string args = std::string(c.enable).empty() ? "" : std::string("--kwal-write ") + c.enable + " ";
    args += std::string(c.input) == "widths" ? "--widths " + input.path()
                                             : std::string("--matrix ") + c.input + " " + input.path();
    const ToolRun run = RunTool(args);
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = run.out.find('\n', at);
        const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find('\t') != std::string::npos) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    *error = "qdxdecode: " + run.out;
    return "";
}

TEST(IdentifyLabelPeers, AimIdentifiersOfTheDecoderIdentifyTheirSymbology) {
    TVR_REQUIRE_PROGRAMS("zint");
    tvr::plat::testing::ScopedDeviceRoot root;
    const PeerCase cases[] = {
        {"Code 39", BARCODE_CODE39, "CODE39", "widths", "", "]A0", BARCODE_SYMBOLOGY_CODE39},
        {"Code 128", BARCODE_CODE128, "Code128", "widths", "", "]C0", BARCODE_SYMBOLOGY_CODE128},
        {"GS1-128", BARCODE_GS1_128, "[01]09501101530003", "widths", "", "]C1", BARCODE_SYMBOLOGY_CODE128},
        {"EAN-13", BARCODE_EANX, "501234567890", "widths", "", "]E0", BARCODE_SYMBOLOGY_UPC},
        {"UPC-A", BARCODE_UPCA, "01234567890", "widths", "", "]E0", BARCODE_SYMBOLOGY_UPC},
        {"Codabar", BARCODE_CODABAR, "A1234B", "widths", "404001", "]F0", BARCODE_SYMBOLOGY_CODABAR},
        {"Code 11", BARCODE_CODE11, "12345", "widths", "4A4001", "]H0", BARCODE_SYMBOLOGY_CODE11},
        {"Telepen", BARCODE_TELEPEN, "TELEPEN", "widths", "494001", "]B0", BARCODE_SYMBOLOGY_TELEPEN},
        {"Code 93", BARCODE_CODE93, "CODE93", "widths", "414001", "]G0", BARCODE_SYMBOLOGY_CODE93},
        {"Interleaved 2 of 5", BARCODE_C25INTER, "12345670", "widths", "444001", "]I0", BARCODE_SYMBOLOGY_I2OF5},
        {"EAN-8", BARCODE_EANX, "5012345", "widths", "", "]E4", BARCODE_SYMBOLOGY_UPC},
        // The decoder's factory UPC-E drops the number system and check
        // digit, and its Plessey without check: both go out as "]X0", which
        // identifies as another bar code.
        {"UPC-E", BARCODE_UPCE, "0123456", "widths", "", "]X0", BARCODE_SYMBOLOGY_OTHERBC},
        {"MSI", BARCODE_MSI_PLESSEY, "123455", "widths", "464001", "]M0", BARCODE_SYMBOLOGY_MSI},
        {"Plessey", BARCODE_PLESSEY, "12345", "widths", "474001", "]X0", BARCODE_SYMBOLOGY_OTHERBC},
        {"Standard 2 of 5", BARCODE_C25IND, "123456", "widths", "484001", "]S0", BARCODE_SYMBOLOGY_D2OF5},
        {"Data Matrix", BARCODE_DATAMATRIX, "DATAMATRIX", "dm", "", "]d1", BARCODE_SYMBOLOGY_DATAMATRIX},
        {"QR Code", BARCODE_QRCODE, "QRCODE", "qr", "554001", "]Q1", BARCODE_SYMBOLOGY_QRCODE},
    };
    CCodeMark table;
    table.SetTransmitMode(2);
    for (const SymbologyRow& r : kSymbologyTable) {
        const BYTE item[3] = {r.group, r.enableFunction, 1};
        table.SetSymbologyEnable(item, 3);
    }
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::string line = decode(c, &error);
        if (line.empty()) {
            ADD_FAILURE() << error;
            continue;
        }
        const std::size_t tab = line.find('\t');
        EXPECT_EQ(line.substr(0, tab), c.aim);
        // The label as the decoder hands it on: identifier, then data.
        const std::string label = line.substr(0, tab) + line.substr(tab + 1);
        LabelIdentity id;
        table.IdentifyLabel(reinterpret_cast<const BYTE*>(label.data()), DWORD(label.size()), 0, false, id);
        EXPECT_EQ(id.symbology, c.symbology);
        EXPECT_EQ(id.mask, 1u << (c.symbology - 1));
        EXPECT_EQ(id.consumed, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.mark), id.markLength), c.aim);
    }
}

}  // namespace
