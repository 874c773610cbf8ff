// tools/compare-readers on photo-like frames (--camera) and on the Maxicode
// corpus: the tables of read rate and misreads per symbology for our
// decoder, ZXingReader and zbarimg go into the test report; rates are
// measured here, not asserted; misreads of ours are (none). Bounded
// (TVR_LONG_TESTS unset or "bounded"): 4 frames a symbology (8 Maxicode
// frames); otherwise 64 (108 Maxicode frames, every rotation three times).
// tools/tests/maxicode_corpus_baseline.txt holds a 72-frame Maxicode table.
#include "tvr/platform/testing/outside_peers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>
#include <iostream>
#include <string>

namespace {

int FramesASymbology() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v && *v && std::string(v) != "bounded" ? 64 : 4;
}

// compare-readers with the arguments: its exit status and its tables.
int RunCompareReaders(const std::string& args, std::string& out) {
    const std::string cmd = "python3 " + std::string(COMPARE_READERS_PATH) + " " + args + " --jobs 3 --qdxdecode " +
                            QDXDECODE_PATH + " 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our rows of the per-symbology table end in the misread count: 0 each.
void ExpectNoMisreadOfOurs(const std::string& out) {
    const std::size_t from = out.find("Per symbology");
    ASSERT_NE(from, std::string::npos) << out;
    std::istringstream rows(out.substr(from, out.find("Per module size") - from));
    int ours = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.find(" qdxdecode ") == std::string::npos) continue;
        ++ours;
        std::istringstream words(line);
        std::string word, last;
        while (words >> word) last = word;
        EXPECT_EQ(last, "0") << "misreads: " << line;
    }
    EXPECT_GT(ours, 0) << out;
}

TEST(CompareReaders, CameraFramesTableBesideZxingAndZbar) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    std::string out;
    ASSERT_EQ(RunCompareReaders("--camera --frames " + std::to_string(FramesASymbology()), out), 0) << out;
    std::cout << out;
    ::testing::Test::RecordProperty("camera_table", out);
    for (const char* name : {"Code 128", "Code 39", "EAN-13", "Interleaved 2 of 5", "Codabar", "Code 93", "RSS-14",
                             "RSS Expanded"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
    ExpectNoMisreadOfOurs(out);
}

// QR Code frames (zint masks; qrencode versions 1 to 14 and levels; turned,
// in perspective, blurred, noisy, faint): our read rate beside
// ZXingReader's and zbarimg's, with QR switched on by a KWAL write. The
// 128-frame table is kept in tools/tests/qr_frames_baseline.txt.
TEST(CompareReaders, QrFramesTableBesideZxingAndZbar) {
    TVR_REQUIRE_PROGRAMS("zint", "qrencode", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    std::string out;
    ASSERT_EQ(RunCompareReaders("--symbologies qr,qrencode --qr-frames " + std::to_string(FramesASymbology()), out), 0)
        << out;
    std::cout << out;
    ::testing::Test::RecordProperty("qr_table", out);
    for (const char* name : {"QR Code", "QR Code (qrencode)"}) EXPECT_NE(out.find(name), std::string::npos) << name;
    ExpectNoMisreadOfOurs(out);
}

// Data Matrix frames (zint and dmtxwrite symbols, turned): our read rate
// per symbology against the baseline kept beside this test; a fall of more
// than 3 points, or more misreads, fails. Bounded: 4 frames a symbology;
// otherwise 32. dmtxread and ZXingReader are measured beside ours.
std::map<std::string, std::pair<int, int>> OurRates(const std::string& csv, int sample, bool baseline) {
    std::map<std::string, std::pair<int, int>> rates;  // symbology: read of frames, misreads
    std::ifstream in(csv);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
        if (baseline) {
            // sample,symbology,frames,read,misreads
            if (f.size() == 5 && f[0] == std::to_string(sample)) rates[f[1]] = {std::stoi(f[3]) * 1000 / std::stoi(f[2]), std::stoi(f[4])};
        } else if (f.size() == 6 && f[0] == "symbology" && f[2] == "qdxdecode") {
            // group,value,reader,frames,read,misreads
            rates[f[1]] = {std::stoi(f[4]) * 1000 / std::stoi(f[3]), std::stoi(f[5])};
        } else if (f.size() == 6 && f[0] == "corners" && f[1] == "make-frame" && f[2] == "qdxdecode" && f[3] != "0") {
            // corners,beside,reader,frames read,within 2 px,0
            rates["corners"] = {std::stoi(f[4]) * 1000 / std::stoi(f[3]), 0};
        }
    }
    return rates;
}

// A table file of this process's own: test runs of other builds may share
// the temporary folder at the same time.
std::string ScratchCsv(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(::getpid()) + ".csv";
}

TEST(CompareReaders, DataMatrixReadRateHoldsItsBaseline) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "dmtxwrite", "dmtxread");
    const int sample = FramesASymbology() == 4 ? 4 : 32;
    const std::string csv = ScratchCsv("datamatrix_rates");
    std::string out;
    ASSERT_EQ(RunCompareReaders("--rotation --symbologies datamatrix,dmtx --sample " + std::to_string(sample) +
                                    " --out " + csv,
                                out),
              0)
        << out;
    std::cout << out;
    ::testing::Test::RecordProperty("datamatrix_table", out);
    const auto measured = OurRates(csv, sample, false);
    const auto kept = OurRates(DATAMATRIX_BASELINE_PATH, sample, true);
    ASSERT_EQ(kept.size(), 2u) << "no baseline for " << sample << " frames a symbology";
    for (const auto& [symbology, base] : kept) {
        const auto m = measured.find(symbology);
        ASSERT_NE(m, measured.end()) << symbology;
        // Rates in tenths of a percent.
        EXPECT_GE(m->second.first, base.first - 30) << symbology << ": read rate fell from the baseline";
        EXPECT_LE(m->second.second, base.second) << symbology << ": more misreads than the baseline";
    }
    std::remove(csv.c_str());
}

// The Data Matrix corpus (10 x 10 to 120 x 120 by dmtxwrite and zint, 3 to 8
// pixels a module, turned 0 to 357 degrees in steps of 7, perspective up to
// 15 %, inverted, blurred, noisy, faint): the table beside dmtxread and
// ZXingReader; our read rate per encoder, and the share of the frames we
// read whose label corners lie within 2 pixels of make-frame's, against the
// baseline kept beside this test (a fall of more than 3 points, or more
// misreads, fails). Bounded: 16 frames; otherwise 208 (every turn four
// times).
TEST(CompareReaders, DataMatrixCorpusTableHoldsItsBaseline) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "dmtxwrite", "dmtxread");
    const int frames = FramesASymbology() == 4 ? 16 : 208;
    const std::string csv = ScratchCsv("datamatrix_corpus");
    std::string out;
    ASSERT_EQ(RunCompareReaders("--datamatrix-corpus --frames " + std::to_string(frames) + " --out " + csv, out), 0)
        << out;
    std::cout << out;
    ::testing::Test::RecordProperty("datamatrix_corpus_table", out);
    const auto measured = OurRates(csv, frames, false);
    const auto kept = OurRates(DATAMATRIX_CORPUS_BASELINE_PATH, frames, true);
    ASSERT_EQ(kept.size(), 3u) << "no baseline for " << frames << " frames";
    for (const auto& [symbology, base] : kept) {
        const auto m = measured.find(symbology);
        ASSERT_NE(m, measured.end()) << symbology;
        EXPECT_GE(m->second.first, base.first - 30) << symbology << ": read rate fell from the baseline";
        EXPECT_LE(m->second.second, base.second) << symbology << ": more misreads than the baseline";
    }
    std::remove(csv.c_str());
}

// The Maxicode corpus (turned, in perspective, blurred, noisy): our read
// rate beside ZXingReader's, which reads upright symbols only; no misread
// of ours.
TEST(CompareReaders, MaxicodeCorpusTable) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    const bool bounded = FramesASymbology() == 4;
    std::string out;
    ASSERT_EQ(RunCompareReaders("--maxicode-corpus --frames " + std::to_string(bounded ? 8 : 108), out), 0) << out;
    std::cout << out;
    ::testing::Test::RecordProperty("maxicode_table", out);
    // Our rows: "Maxicode   qdxdecode   frames read rate misreads".
    const std::size_t at = out.find("Maxicode   qdxdecode");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream row(out.substr(at));
    std::string name, reader, rate;
    int frames = 0, read = 0, misreads = -1;
    row >> name >> reader >> frames >> read >> rate >> misreads;
    EXPECT_EQ(misreads, 0) << out;
    EXPECT_EQ(frames, bounded ? 8 : 108);
}

}  // namespace
