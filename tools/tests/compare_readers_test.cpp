// tools/compare-readers on photo-like frames (--camera) and on the Maxicode
// corpus: the tables of read rate and misreads per symbology for our
// decoder, ZXingReader and zbarimg go into the test report; rates are
// measured here, not asserted, misreads of ours are. Bounded
// (TVR_LONG_TESTS unset or "bounded"): 4 frames a symbology (8 Maxicode
// frames); otherwise 64 (108 Maxicode frames, every rotation three times).
// tools/tests/maxicode_corpus_baseline.txt holds a 72-frame Maxicode table.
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

TEST(CompareReaders, CameraFramesTableBesideZxingAndZbar) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    const std::string cmd = "python3 " + std::string(COMPARE_READERS_PATH) + " --camera --frames " +
                            std::to_string(FramesASymbology()) + " --jobs 3 --qdxdecode " + QDXDECODE_PATH +
                            " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::cout << out;
    ::testing::Test::RecordProperty("camera_table", out);
    for (const char* name : {"Code 128", "Code 39", "EAN-13", "Interleaved 2 of 5", "Codabar", "Code 93", "RSS-14",
                             "RSS Expanded"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
}

std::string RunScript(const std::string& cmd) {
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

TEST(CompareReaders, MaxicodeCorpusTable) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader", "zbarimg");
    const bool bounded = FramesASymbology() == 4;
    const std::string out = RunScript("python3 " + std::string(COMPARE_READERS_PATH) + " --maxicode-corpus --frames " +
                                std::to_string(bounded ? 8 : 108) + " --jobs 3 --qdxdecode " + QDXDECODE_PATH +
                                " 2>/dev/null");
    std::cout << out;
    ::testing::Test::RecordProperty("maxicode_table", out);
    ASSERT_EQ(out.find("exit status"), std::string::npos) << out;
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
