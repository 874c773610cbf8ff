// Command packets: layout, check value (against a Python oracle written
// apart), splitting at the maximum size, the separator before one-byte
// commands, and both character conversions over every byte.
#include "K7PCmdSet.h"

#include "k7p_fixture.h"
#include "tool_run.h"
#include "tvr/sim/k7p_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace k7p::test {
namespace {

using Bytes = std::vector<BYTE>;

class CmdSet : public K7PFixture {};

// One 3-byte command becomes ten bytes: start, command, the end command 46 41 02, FNC3, check and
// stop. A limit of 22 keeps it in one packet, and a delay of 0 avoids waiting.
TEST_F(CmdSet, TheWorkedExampleHasCheck3F) {
    PacketRecorder link;
    CK7PCmdSet set(link, 22, 0);
    const BYTE command[] = {0x45, 0x49, 0x00};
    EXPECT_EQ(set.AddAndProcess({command, 3}), 1u);
    set.Send();
    ASSERT_EQ(link.packets.size(), 1u);
    EXPECT_EQ(link.packets[0], (Bytes{0x68, 0x45, 0x49, 0x00, 0x46, 0x41, 0x02, 0x60, 0x3F, 0x6A}));
    EXPECT_EQ(set.byteCount(), 0u);
    // An empty buffer writes nothing.
    set.Send();
    EXPECT_EQ(link.packets.size(), 1u);
}

// Runs each list of commands through AddAndProcess and compares the packets recorded. Limits this
// small make the splitting visible.
TEST_F(CmdSet, PacketsSplitAtTheMaximumSizeAndSeparateOneByteCommands) {
    struct Case {
        const char* name;
        DWORD maxBytes;
        std::vector<Bytes> commands;
        std::vector<Bytes> packetBodies;  // between Start B and FNC3
    };
    // Expected bodies include the end command 46 41 02, which the limit does not count. In the
    // third case 4 buffered bytes plus 1 make 5, which is not above the limit, so the command
    // stays and its separator comes on top. In the fourth, 4 plus 1 is above 4, so the last
    // command opens a new packet and needs no separator.
    const Case cases[] = {
        {"five 4-byte commands fill 22 bytes, the sixth starts the next",
         22,
         {{0x45, 0x59, 0x04, 0x21}, {0x45, 0x59, 0x0D, 0x22}, {0x45, 0x59, 0x01, 0x23}, {0x45, 0x59, 0x0B, 0x24},
          {0x45, 0x59, 0x02, 0x25}, {0x45, 0x59, 0x0E, 0x26}},
         {{0x45, 0x59, 0x04, 0x21, 0x45, 0x59, 0x0D, 0x22, 0x45, 0x59, 0x01, 0x23, 0x45, 0x59, 0x0B, 0x24, 0x45, 0x59,
           0x02, 0x25, 0x46, 0x41, 0x02},
          {0x45, 0x59, 0x0E, 0x26, 0x46, 0x41, 0x02}}},
        {"one-byte commands after the first get 0x40",
         64,
         {{0x51}, {0x52}, {0x45, 0x4A, 0x01}, {0x53}},
         {{0x51, 0x40, 0x52, 0x45, 0x4A, 0x01, 0x40, 0x53, 0x46, 0x41, 0x02}}},
        {"with room, a one-byte command after a longer one gets 0x40",
         5,
         {{0x45, 0x4A, 0x01}, {0x51}},
         {{0x45, 0x4A, 0x01, 0x40, 0x51, 0x46, 0x41, 0x02}}},
        {"a one-byte command after a full packet has no 0x40",
         4,
         {{0x45, 0x4A, 0x01}, {0x51, 0x52, 0x53}, {0x54}},
         {{0x45, 0x4A, 0x01, 0x46, 0x41, 0x02}, {0x51, 0x52, 0x53, 0x46, 0x41, 0x02}, {0x54, 0x46, 0x41, 0x02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketRecorder link;
        CK7PCmdSet set(link, c.maxBytes, 0);
        for (const Bytes& command : c.commands) EXPECT_EQ(set.AddAndProcess({command.data(), DWORD(command.size())}), 1u);
        set.Send();
        ASSERT_EQ(link.packets.size(), c.packetBodies.size());
        for (std::size_t i = 0; i < c.packetBodies.size(); ++i) {
            const Bytes& p = link.packets[i];
            ASSERT_GE(p.size(), 4u);
            EXPECT_EQ(p.front(), kStartB);
            EXPECT_EQ(p.back(), kStop);
            EXPECT_EQ(p[p.size() - 3], kFnc3);
            // Skips the start byte in front and the three closing bytes behind.
            EXPECT_EQ(Bytes(p.begin() + 1, p.end() - 3), c.packetBodies[i]) << "packet " << i;
            // The check value is computed over everything before itself, so the check and stop
            // bytes are left out of the count.
            EXPECT_EQ(p[p.size() - 2], CheckValue(p.data(), p.size() - 2));
        }
    }
}

// Uses Add with the largest possible limit, so that the size of the buffer is the only thing that
// can refuse a command and nothing is sent in between.
TEST_F(CmdSet, ACommandThatCannotFitIsDroppedAndTheBufferStaysWhole) {
    PacketRecorder link;
    CK7PCmdSet set(link, 0xFFFFFFFF, 0);
    const Bytes big(1000, 0x21);
    // The start byte and 1000 command bytes make 1001, which is still under 1020.
    EXPECT_EQ(set.Add({big.data(), DWORD(big.size())}), 1u);
    EXPECT_EQ(set.Add({big.data(), 30}), 0u);  // 1001 + 30 is past 1020
    // The dropped command must not be counted, and the bytes already in the buffer must stay as
    // they were.
    EXPECT_EQ(set.commandCount(), 1u);
    EXPECT_EQ(set.byteCount(), 1001u);
    set.Send();
    ASSERT_EQ(link.packets.size(), 1u);
    // The buffered bytes, then three for the end command and three for FNC3, check and stop.
    EXPECT_EQ(link.packets[0].size(), 1001u + 3 + 3);
}

// Random packets through the buffer; their check characters from the Python
// oracle, and the simulated scanner's parser reads the same commands back.
TEST_F(CmdSet, CheckValuesAgreeWithAnIndependentOracle) {
    // A fixed seed gives the same packets on every run, so a failure can be repeated.
    std::mt19937 random(45);
    PacketRecorder link;
    std::vector<std::vector<Bytes>> sent;
    for (int packet = 0; packet < 300; ++packet) {
        // Twelve commands of at most five bytes stay far below the limit, so each round yields
        // exactly one packet.
        CK7PCmdSet set(link, 1024, 0);
        std::vector<Bytes> commands;
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            // Command bytes lie between 0x41 and 0x5F and parameters below 0x40, so a parameter
            // cannot be taken for the start of a command or for the 0x40 separator.
            Bytes c = {BYTE(0x41 + random() % 0x1F), BYTE(0x41 + random() % 0x1F)};
            const int params = int(random() % 4);
            for (int k = 0; k < params; ++k) c.push_back(BYTE(random() % 0x40));
            // About one command in five is cut to a single byte, to bring the separator into play.
            if (random() % 5 == 0) c = {BYTE(0x41 + random() % 0x1F)};
            commands.push_back(c);
            set.Add({c.data(), DWORD(c.size())});
        }
        set.Send();
        sent.push_back(commands);
    }
    const std::string input = std::string(::testing::TempDir()) + "k7p-packets.txt";
    {
        std::ofstream out(input);
        for (const Bytes& p : link.packets) {
            // Writes one packet per line in hexadecimal without its last two bytes, since the
            // check value is what the script has to work out.
            for (std::size_t i = 0; i + 2 < p.size(); ++i) out << std::hex << int(p[i]) << ' ';
            out << '\n';
        }
    }
    const ToolRun r = RunCommand(std::string("python3 ") + K7P_TESTS_DIR + "/code128_check.py < " + input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream answers(r.out);
    // Answers are read in the order the packets were written, one hexadecimal value for each.
    for (std::size_t i = 0; i < link.packets.size(); ++i) {
        std::string check;
        ASSERT_TRUE(answers >> check) << "packet " << i;
        const Bytes& p = link.packets[i];
        EXPECT_EQ(std::stoi(check, nullptr, 16), int(p[p.size() - 2])) << "packet " << i;
        std::vector<tvr::sim::K7PCommand> parsed;
        ASSERT_TRUE(tvr::sim::parseK7PPacket(p.data(), p.size(), parsed)) << "packet " << i;
        // The lists in sent leave out the end command that Send adds, so the parser is expected to
        // leave it out as well.
        EXPECT_EQ(parsed, sent[i]) << "packet " << i;
    }
}

// The rows of the conversion table, each a range and what its bytes become.
struct Row {
    // Both ends of the range are included.
    int first, last;
    std::function<Bytes(int)> symbols;  // empty: the conversion fails
};

// Runs one conversion and returns its bytes. The count starts at 99, so a function that forgot to
// set it could not pass for one with an empty result.
Bytes convertWith(DWORD (*fn)(BYTE, BYTE*, DWORD*), int c, DWORD* status) {
    BYTE out[4] = {};
    DWORD n = 99;
    *status = fn(BYTE(c), out, &n);
    return Bytes(out, out + n);
}

// The shared rows cover 1 to 127 without a gap. Byte 0 and the bytes from 128 up are checked per
// variant, because the two functions differ there in result or in status.
TEST_F(CmdSet, BothCharacterConversionsOverEveryByte) {
    const std::vector<Row> shared = {
        {1, 31, [](int c) { return Bytes{0x3E, BYTE(c)}; }},
        {32, 46, [](int c) { return Bytes{BYTE(c - 32)}; }},
        {47, 47, [](int) { return Bytes{0x0F, 0x0F}; }},
        {48, 63, [](int c) { return Bytes{BYTE(c - 32)}; }},
        {64, 64, [](int) { return Bytes{0x20, 0x20}; }},
        {65, 93, [](int c) { return Bytes{BYTE(c - 32)}; }},
        {94, 94, [](int) { return Bytes{0x3E, 0x3E}; }},
        {95, 95, [](int c) { return Bytes{BYTE(c - 32)}; }},
        {96, 96, [](int) { return Bytes{0x04, 0x01, 0x20}; }},
        {97, 127, [](int c) { return Bytes{0x20, BYTE(c - 64)}; }},
    };
    // What differs between the two functions: the status and bytes for 0, and the status for 128
    // and above.
    struct Variant {
        const char* name;
        DWORD (*fn)(BYTE, BYTE*, DWORD*);
        DWORD zeroStatus;
        Bytes zero;
        DWORD highStatus;
    };
    const Variant variants[] = {
        {"request engine", ConvertCharacter, kStatusBadCharacter, {}, kStatusBadCharacter},
        {"library", LibraryConvertCharacter, 0, {0x3E, 0x00}, kStatusLibraryBadCharacter},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        DWORD status = 0;
        EXPECT_EQ(convertWith(v.fn, 0, &status), v.zero);
        EXPECT_EQ(status, v.zeroStatus);
        for (const Row& row : shared)
            for (int c = row.first; c <= row.last; ++c) {
                EXPECT_EQ(convertWith(v.fn, c, &status), row.symbols(c)) << "byte " << c;
                EXPECT_EQ(status, 0u) << "byte " << c;
            }
        for (int c = 128; c < 256; ++c) {
            // A refused byte must give no output as well as the right status.
            EXPECT_TRUE(convertWith(v.fn, c, &status).empty()) << "byte " << c;
            EXPECT_EQ(status, v.highStatus) << "byte " << c;
        }
    }
    DWORD status = 0;
    // Two values worked by hand: 'a' is 97, and 97 - 64 is 33, or 0x21; carriage return is below
    // 32 and keeps its value behind 0x3E.
    EXPECT_EQ(convertWith(ConvertCharacter, 'a', &status), (Bytes{0x20, 0x21}));
    EXPECT_EQ(convertWith(ConvertCharacter, 0x0D, &status), (Bytes{0x3E, 0x0D}));
}

}  // namespace
}  // namespace k7p::test
