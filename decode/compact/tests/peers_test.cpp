// The same symbols through the main decoder (qdxdecode --widths) and
// zbarimg (zint's PNG): the texts agree where the decoders' rules do, and
// a table says where they differ and why.
#include "symbol_sweep.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A peer missing is a skip on a desk and a failure in CI.
#define REQUIRE_PEER(present, what)                            \
    do {                                                       \
        if (!(present)) {                                      \
            if (std::getenv("CI")) FAIL() << what << " missing"; \
            GTEST_SKIP() << what << " missing";                \
        }                                                      \
    } while (0)

class PeerTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        dir_ = fs::temp_directory_path() / ("zel-peer-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The main decoder's text of a line (its AIM identifier cut off);
    // the line is written twice, as a repeated scan. Settings are KWAL
    // triples (group, item, value) written before the scans; a refused
    // one gives "setup refused".
    std::string mainDecoder(const std::vector<std::uint16_t>& line, const std::vector<std::uint8_t>& settings = {}) {
        const fs::path file = dir_ / "line.widths";
        std::ofstream out(file);
        for (int scan = 0; scan < 2; ++scan) {
            for (std::size_t i = 0; i < line.size(); ++i) out << (i ? " " : "") << line[i];
            out << "\n";
        }
        out.close();
        std::string command = QDXDECODE_PATH;
        for (std::size_t i = 0; i + 2 < settings.size(); i += 3) {
            char hex[7];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X", settings[i], settings[i + 1], settings[i + 2]);
            command += std::string(" --kwal-write ") + hex;
        }
        std::istringstream printed(RunCommand(command + " --widths " + file.string()));
        for (std::string row; std::getline(printed, row);) {
            if (row.starts_with("SetupWrite ") && !row.starts_with("SetupWrite 0 ")) return "setup refused";
            const auto tab = row.find('\t');
            if (tab != std::string::npos) return row.substr(tab + 1);
        }
        return "";
    }

    // What zbarimg reads from zint's PNG of data.
    std::string zbar(int symbology, const std::string& data) {
        const fs::path png = dir_ / "symbol.png";
        const fs::path input = dir_ / "data.txt";
        std::ofstream(input, std::ios::binary) << data;
        const std::string zint = "zint -b " + std::to_string(symbology) + " --scale=3 -o " + png.string() +
                                 " -i " + input.string() + " >/dev/null";
        if (std::system((zint + " 2>&1").c_str()) != 0) return "zint failed";
        return RunCommand("zbarimg -q --raw " + png.string());
    }

    fs::path dir_;
};

struct Symbol {
    int symbology;
    std::string data;
    std::string compact;  // the compact decoder's text, defaults with Code 128, Codabar and Code 93 on
    std::string main;     // qdxdecode's text
    std::string zbar;     // zbarimg's text, "" when it is not asked
    const char* differs;  // why the texts differ, or nullptr
};

const Symbol kSymbols[] = {
    {BARCODE_CODE39, "ABC-123", "ABC-123", "ABC-123", "ABC-123", nullptr},
    {BARCODE_CODE39, "CODE 39 $/+%", "CODE 39 $/+%", "CODE 39 $/+%", "CODE 39 $/+%", nullptr},
    {BARCODE_EXCODE39, "abc", "abc", "+A+B+C", "+A+B+C",
     "full ASCII is on in the compact decoder's defaults, off in the others'"},
    {BARCODE_CODE128, "Hello 128", "Hello 128", "Hello 128", "Hello 128", nullptr},
    {BARCODE_CODE128, "123456789012", "123456789012", "123456789012", "123456789012", nullptr},
    {BARCODE_GS1_128, "[01]12345678901231", "0112345678901231", "0112345678901231", "", nullptr},
    {BARCODE_EANX, "5901234123457", "5901234123457", "5901234123457", "5901234123457", nullptr},
    {BARCODE_EANX, "9638507", "96385074", "96385074", "96385074", nullptr},
    {BARCODE_UPCA, "03600029145", "0036000291452", "0036000291452", "0036000291452", nullptr},
    // zbarimg expands UPC-E, as the compact decoder does with 0x4B 0x5B 1.
    {BARCODE_UPCE, "0123456", "01234565", "01234565", "0012345000065", nullptr},
    // The main decoder's factory settings read none of these three.
    {BARCODE_C25INTER, "1234567890", "1234567890", "", "1234567890", "off in the main decoder's settings"},
    {BARCODE_CODABAR, "A40156B", "A40156B", "", "A40156B", "off in the main decoder's settings"},
    {BARCODE_CODE93, "CODE93 TEST", "CODE93 TEST", "", "CODE93 TEST", "off in the main decoder's settings"},
    {BARCODE_EANX, "5901234123457+12", "590123412345712", "5901234123457", "",
     "add-ons are read by default in the compact decoder only"},
    {BARCODE_EANX, "5901234123457+12345", "590123412345712345", "5901234123457", "",
     "add-ons are read by default in the compact decoder only"},
};

TEST_F(PeerTest, MainDecoderReadsTheSameLines) {
    REQUIRE_PEER(fs::exists(QDXDECODE_PATH), "qdxdecode");
    for (const Symbol& s : kSymbols) {
        ZelLoadDefaults();
        Configure({0x43, 0x40, 1, 0x40, 0x40, 1, 0x41, 0x40, 1});
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.inkSpread = 0.1;
            o.jitter = 0.05;
            const auto line = scanline::MakeLine(Runs(s.symbology, s.data), o);
            EXPECT_EQ(DecodeLine(line).text, s.compact) << s.data;
            EXPECT_EQ(mainDecoder(line), s.main) << s.data << (s.differs ? s.differs : "");
            if (!s.differs) {
                EXPECT_EQ(s.compact, s.main);
            }
        }
    }
    // ISBT pairs: both read the two labels of one line, each by its rules.
    ZelLoadDefaults();
    Configure({0x43, 0x40, 1, 0x43, 0x41, 1, 0x43, 0x5A, 2});
    const auto pair = scanline::MakePairLine(Runs(BARCODE_CODE128, "=W1234567"), Runs(BARCODE_CODE128, "=%5100"), 10, {});
    EXPECT_EQ(DecodeLine(pair).text, "=W1234567=%5100");
    EXPECT_FALSE(mainDecoder(pair).empty());
}

// Code 11, MSI and Plessey: off in both decoders' defaults and read by
// neither zbarimg nor its PNG, so each row turns its symbology on with the
// same KWAL triples in both decoders and compares their texts.
struct CheckedSymbol {
    int symbology;
    std::string data;
    int option2;                        // zint's check-digit option
    std::vector<std::uint8_t> settings;  // KWAL triples, written to both decoders
    std::string text;                   // the compact decoder's text
    const char* differs = nullptr;      // why qdxdecode gives no label, or nullptr when it gives text
};

// Some Plessey symbols holding a "B" that the main decoder does not read on
// these lines (with or without ink spread and jitter) while the compact
// decoder does: an open disagreement between the two, kept visible here.
constexpr const char* kMainMissesPlesseyB = "the main decoder reads no label of this Plessey symbol";

// zint's Code 11 option 2: 0 two check characters, 1 one; MSI's: 1 one
// modulo 10 digit, 2 two. Code 11 keeps its check characters in both.
const CheckedSymbol kCheckedSymbols[] = {
    {BARCODE_CODE11, "123-45", 1, {0x4A, 0x40, 1}, "123-455"},
    {BARCODE_CODE11, "0123456789-", 1, {0x4A, 0x40, 1}, "0123456789-0"},
    {BARCODE_CODE11, "123-45", 0, {0x4A, 0x40, 1, 0x4A, 0x4C, 2}, "123-4552"},
    // Check digits sent: both decoders' MSI defaults differ there, so
    // each row sets it.
    {BARCODE_MSI_PLESSEY, "1234567", 1, {0x46, 0x40, 1, 0x46, 0x54, 0}, "1234567"},
    {BARCODE_MSI_PLESSEY, "80523", 1, {0x46, 0x40, 1, 0x46, 0x54, 0}, "80523"},
    {BARCODE_MSI_PLESSEY, "1234567", 2, {0x46, 0x40, 1, 0x46, 0x4C, 2, 0x46, 0x54, 0}, "1234567"},
    {BARCODE_MSI_PLESSEY, "1234567", 1, {0x46, 0x40, 1, 0x46, 0x54, 1}, "12345674"},
    {BARCODE_MSI_PLESSEY, "1234567", 2, {0x46, 0x40, 1, 0x46, 0x4C, 2, 0x46, 0x54, 1}, "123456741"},
    {BARCODE_PLESSEY, "12A34C", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "12A34C"},
    {BARCODE_PLESSEY, "99999999", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "99999999"},
    {BARCODE_PLESSEY, "0", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "0"},
    {BARCODE_PLESSEY, "0", 0, {0x47, 0x40, 1, 0x47, 0x54, 1}, "000"},
    {BARCODE_PLESSEY, "BA", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "BA", kMainMissesPlesseyB},
    {BARCODE_PLESSEY, "12345ABC", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "12345ABC", kMainMissesPlesseyB},
    {BARCODE_PLESSEY, "12345ABC", 0, {0x47, 0x40, 1, 0x47, 0x54, 1}, "12345ABCE7", kMainMissesPlesseyB},
    {BARCODE_PLESSEY, "FEDCBA9876543210", 0, {0x47, 0x40, 1, 0x47, 0x54, 0}, "FEDCBA9876543210",
     kMainMissesPlesseyB},
};

TEST_F(PeerTest, MainDecoderReadsTheSameCheckedSymbols) {
    REQUIRE_PEER(fs::exists(QDXDECODE_PATH), "qdxdecode");
    for (const CheckedSymbol& s : kCheckedSymbols) {
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(s.settings.data(), static_cast<std::uint32_t>(s.settings.size())), 1) << s.data;
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.quietZone = 30;  // MSI's and Plessey's start searches want more than the default
            o.inkSpread = 0.1;
            o.jitter = 0.05;
            const auto line = scanline::MakeLine(Runs(s.symbology, s.data, s.option2), o);
            EXPECT_EQ(DecodeLine(line).text, s.text) << s.data << (reversed ? " reversed" : "");
            EXPECT_EQ(mainDecoder(line, s.settings), s.differs ? "" : s.text)
                << s.data << (reversed ? " reversed " : " ") << (s.differs ? s.differs : "");
        }
    }
}

TEST_F(PeerTest, ZbarimgReadsTheSameSymbols) {
    REQUIRE_PEER(std::system("command -v zint >/dev/null 2>&1 && command -v zbarimg >/dev/null 2>&1") == 0,
                 "zint or zbarimg");
    for (const Symbol& s : kSymbols) {
        if (s.zbar.empty()) continue;
        EXPECT_EQ(zbar(s.symbology, s.data), s.zbar) << s.data;
        // The compact decoder with zbarimg's rules: no full ASCII, UPC-E
        // expanded.
        ZelLoadDefaults();
        Configure({0x43, 0x40, 1, 0x40, 0x40, 1, 0x41, 0x40, 1, 0x42, 0x5A, 0, 0x4B, 0x5B, 1});
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(s.symbology, s.data), {})).text, s.zbar) << s.data;
    }
}

}  // namespace
}  // namespace zel::testing
