// tools/compare-readers on photo-like frames (--camera): the tables of read
// rate and misreads per symbology for our decoder, ZXingReader and zbarimg
// go into the test report; rates are measured here, not asserted. Bounded
// (TVR_LONG_TESTS unset or "bounded"): 4 frames a symbology; otherwise 64.
#include "tvr/platform/testing/outside_peers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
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

TEST(CompareReaders, CameraFramesTableBesideZxingAndZbar) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    std::string out;
    ASSERT_EQ(RunCompareReaders("--camera --frames " + std::to_string(FramesASymbology()), out), 0) << out;
    std::cout << out;
    ::testing::Test::RecordProperty("camera_table", out);
    for (const char* name : {"Code 128", "Code 39", "EAN-13", "Interleaved 2 of 5", "Codabar", "Code 93", "RSS-14",
                             "RSS Expanded"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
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
    // Misreads: none of ours.
    std::istringstream rows(out);
    for (std::string line; std::getline(rows, line);) {
        if (line.rfind("QR Code", 0) != 0 || line.find("qdxdecode") == std::string::npos) continue;
        std::istringstream words(line);
        std::string word, last;
        while (words >> word) last = word;
        EXPECT_EQ(last, "0") << "misreads: " << line;
    }
}

}  // namespace
