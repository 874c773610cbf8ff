// The BER reader and writer: the encodings of each type as byte tables read
// and written both ways, the length forms, and every kind of input the
// reader refuses.
#include "tvr/snmpengine/ber.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tvr::ber {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Comparing hex text rather than vectors makes a failed expectation show the octets.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t x : b) {
        if (!s.empty()) s += ' ';
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Runs `write` on a fresh writer and also checks that nothing failed and no element was left open.
// The bytes are returned as a copy, since the writer ends with the call.
Bytes written(const std::function<void(Writer&)>& write) {
    Writer w;
    write(w);
    EXPECT_TRUE(w.complete());
    return w.bytes();
}

TEST(Ber, ValuesWriteAndReadBackAsTheTableSays) {
    struct Case {
        std::function<void(Writer&)> write;
        std::function<Status(Reader&, std::string&)> read;
        Bytes bytes;
        std::string value;
    };
    // Each of these three helpers makes the writing call, the reading call and the expected text
    // from one value, so a table row needs only that value and its encoding.
    auto int32 = [](std::int32_t v) {
        return Case{[v](Writer& w) { w.writeInt32(v); },
                    [](Reader& r, std::string& out) {
                        std::int32_t x = 0;
                        const Status s = r.readInt32(x);
                        out = std::to_string(x);
                        return s;
                    },
                    {}, std::to_string(v)};
    };
    // The tag is captured by both lambdas, so the same helper serves Counter32, Gauge32 and
    // TimeTicks.
    auto unsigned32 = [](std::uint8_t tag, std::uint32_t v) {
        return Case{[tag, v](Writer& w) { w.writeUnsigned32(tag, v); },
                    [tag](Reader& r, std::string& out) {
                        std::uint32_t x = 0;
                        const Status s = r.readUnsigned32(tag, x);
                        out = std::to_string(x);
                        return s;
                    },
                    {}, std::to_string(v)};
    };
    auto oid = [](std::vector<std::uint32_t> arcs, std::string text) {
        return Case{[arcs](Writer& w) { w.writeObjectId(arcs); },
                    [](Reader& r, std::string& out) {
                        std::vector<std::uint32_t> x;
                        const Status s = r.readObjectId(x);
                        // Joins the arcs with dots to match the text given in the row.
                        for (std::size_t i = 0; i < x.size(); ++i) out += (i ? "." : "") + std::to_string(x[i]);
                        return s;
                    },
                    {}, text};
    };
    // The integer rows sit on both sides of each change in size: 127 takes one octet, 128 needs a
    // leading 00, and -129 needs FF before 7F. Unsigned values from 2147483648 up take five octets
    // for the same reason. In the OID rows the first two arcs share a group: 2.2 is 82, or 0x52,
    // and 2.999 is 1079, or 88 37.
    std::vector<std::pair<Case, Bytes>> table = {
        {int32(-1), {0x02, 0x01, 0xFF}},
        {int32(0), {0x02, 0x01, 0x00}},
        {int32(127), {0x02, 0x01, 0x7F}},
        {int32(128), {0x02, 0x02, 0x00, 0x80}},
        {int32(-128), {0x02, 0x01, 0x80}},
        {int32(-129), {0x02, 0x02, 0xFF, 0x7F}},
        {int32(2147483647), {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        {int32(-2147483647 - 1), {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
        {unsigned32(kCounter32, 4294967295u), {0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {unsigned32(kGauge32, 2147483648u), {0x42, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {unsigned32(kTimeTicks, 100), {0x43, 0x01, 0x64}},
        {unsigned32(kTimeTicks, 0), {0x43, 0x01, 0x00}},
        {oid({1, 3, 6, 1, 4, 1, 32473}, "1.3.6.1.4.1.32473"), {0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59}},
        {oid({2, 2}, "2.2"), {0x06, 0x01, 0x52}},
        {oid({2, 999, 3}, "2.999.3"), {0x06, 0x03, 0x88, 0x37, 0x03}},  // a first group of two octets
        {oid({1, 3, 16384}, "1.3.16384"), {0x06, 0x04, 0x2B, 0x81, 0x80, 0x00}},
        {oid({1, 3, 2147483648u}, "1.3.2147483648"), {0x06, 0x06, 0x2B, 0x88, 0x80, 0x80, 0x80, 0x00}},
        {oid({1, 3, 4294967295u}, "1.3.4294967295"), {0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        {oid({0, 0}, "0.0"), {0x06, 0x01, 0x00}},
    };
    // The octets of a row are the expected output of the writer and then the input of the reader.
    // The final atEnd shows that the read used up the whole element.
    for (auto& [c, bytes] : table) {
        EXPECT_EQ(hex(written(c.write)), hex(bytes)) << c.value;
        Reader r(bytes);
        std::string value;
        EXPECT_EQ(r.atEnd(), false);
        EXPECT_EQ(c.read(r, value), Status::Ok) << hex(bytes);
        EXPECT_EQ(value, c.value) << hex(bytes);
        EXPECT_TRUE(r.atEnd());
    }

    EXPECT_EQ(hex(written([](Writer& w) { w.writeNull(); })), "05 00");
    EXPECT_EQ(hex(written([](Writer& w) { w.writeIpAddress({10, 1, 2, 3}); })), "40 04 0A 01 02 03");
    EXPECT_EQ(hex(written([](Writer& w) { w.writeIpAddress({255, 255, 255, 255}); })), "40 04 FF FF FF FF");
    EXPECT_EQ(hex(written([](Writer& w) { w.writeUnsigned64(kCounter64, 0xFFFFFFFFFFFFFFFFull); })),
              "46 09 00 FF FF FF FF FF FF FF FF");
    // Reader has no 64-bit read, so the decoder is called directly on the contents, without tag
    // and length. The nine octets are the widest form it accepts.
    std::uint64_t big = 0;
    const Bytes c64 = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decodeUnsigned64(c64, big), Status::Ok);
    EXPECT_EQ(big, 0xFFFFFFFFFFFFFFFFull);
    std::array<std::uint8_t, 4> ip{};
    EXPECT_EQ(decodeIpAddress(Bytes{255, 255, 255, 255}, ip), Status::Ok);
    EXPECT_EQ(ip[3], 255);
}

TEST(Ber, LengthsUseTheShortestFormAndReadEveryForm) {
    // `length` is the size of the sequence's contents, and `header` the tag and length octets
    // expected before them.
    struct Case {
        std::size_t length;
        Bytes header;
    };
    // The lengths stand on either side of each step: 127 and 128, 255 and 256, 65535 and 65536.
    const Case cases[] = {{0, {0x30, 0x00}},           {127, {0x30, 0x7F}},
                          {128, {0x30, 0x81, 0x80}},   {200, {0x30, 0x81, 0xC8}},
                          {255, {0x30, 0x81, 0xFF}},   {256, {0x30, 0x82, 0x01, 0x00}},
                          {300, {0x30, 0x82, 0x01, 0x2C}}, {65535, {0x30, 0x82, 0xFF, 0xFF}},
                          {65536, {0x30, 0x83, 0x01, 0x00, 0x00}}};
    for (const Case& c : cases) {
        Writer w;
        w.begin(kSequence);
        // The sequence is filled by one octet string whose own header counts towards the length,
        // so that header is subtracted. For 200 it takes 3 octets, leaving 197 of data.
        w.writeOctets(Bytes(c.length - (c.length < 2 ? 0 : lengthOfLength(c.length - 2) + 1), 0xAB));
        // Even an empty octet string takes two octets, so a sequence of length 0 needs a writer of
        // its own.
        if (c.length == 0) {
            Writer empty;
            empty.begin(kSequence);
            empty.end();
            EXPECT_EQ(hex(empty.bytes()), "30 00");
            continue;
        }
        w.end();
        ASSERT_TRUE(w.complete());
        const Bytes& out = w.bytes();
        EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + static_cast<long>(c.header.size()))), hex(c.header)) << c.length;
        EXPECT_EQ(lengthOfLength(c.length), c.header.size() - 1);
        Reader r(out);
        // Reader has no default constructor, so `inner` starts on any data and enter replaces it.
        Reader inner(out);
        ASSERT_EQ(r.enter(kSequence, inner), Status::Ok) << c.length;
        EXPECT_EQ(inner.remaining(), c.length);
        EXPECT_TRUE(r.atEnd());
    }

    // Longer forms than needed are read when they fit (X.690 allows them).
    const Bytes longForms[] = {{0x04, 0x81, 0x02, 'h', 'i'},
                               {0x04, 0x82, 0x00, 0x02, 'h', 'i'},
                               {0x04, 0x84, 0x00, 0x00, 0x00, 0x02, 'h', 'i'}};
    // All three spell the length 2 with one, two or four length octets, the last being the most
    // the reader takes.
    for (const Bytes& b : longForms) {
        Reader r(b);
        std::span<const std::uint8_t> octets;
        EXPECT_EQ(r.readOctets(octets), Status::Ok) << hex(b);
        EXPECT_EQ(octets.size(), 2u);
        EXPECT_TRUE(r.atEnd());
    }

    Writer limited(65535);
    // One octet above the limit given to the constructor, which applies to the contents alone and
    // not to the header.
    limited.writeOctets(Bytes(65536, 0));
    EXPECT_EQ(limited.status(), Status::LengthTooLong);
    Writer unbalanced;
    unbalanced.end();
    EXPECT_EQ(unbalanced.status(), Status::WrongForm);
    Writer open;
    open.begin(kSequence);
    // The status is still Ok here; it is the open element that makes complete() false.
    EXPECT_FALSE(open.complete());
}

TEST(Ber, ReaderRefusesWhatDoesNotFit) {
    struct Case {
        Bytes bytes;
        Status status;
    };
    // Each row breaks one rule. In the row with length FF FF FF FF only one octet follows, and the
    // reader compares the length with what is left instead of adding it to a position.
    const Case cases[] = {
        {{}, Status::Truncated},
        {{0x02}, Status::Truncated},
        {{0x1F, 0x01, 0x00}, Status::MultiOctetTag},
        {{0x30, 0x80, 0x00, 0x00}, Status::IndefiniteLength},
        {{0x04, 0x85, 0, 0, 0, 0, 1, 0}, Status::LengthTooLong},
        {{0x04, 0x82, 0x01}, Status::Truncated},
        {{0x04, 0x03, 'a', 'b'}, Status::LengthPastEnd},
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}, Status::LengthPastEnd},
        {{0x02, 0x00}, Status::BadInteger},                                  // empty
        {{0x02, 0x05, 0x01, 0, 0, 0, 0}, Status::BadInteger},                // too long for 32 bits
        {{0x02, 0x06, 0x01, 0, 0, 0, 0, 0}, Status::BadInteger},
        {{0x02, 0x02, 0x00, 0x7F}, Status::BadInteger},                      // not minimal
        {{0x02, 0x02, 0xFF, 0x80}, Status::BadInteger},
        {{0x06, 0x00}, Status::BadObjectId},                                 // empty
        {{0x06, 0x03, 0x2B, 0x80, 0x01}, Status::BadObjectId},               // leading 0x80
        {{0x06, 0x02, 0x2B, 0x81}, Status::BadObjectId},                     // cut sub-id
        {{0x06, 0x07, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x00, 0x01}, Status::BadObjectId},  // 2^32
        {{0x05, 0x01, 0x00}, Status::BadNull},
        {{0x40, 0x03, 1, 2, 3}, Status::BadIpAddress},
        {{0x40, 0x05, 1, 2, 3, 4, 5}, Status::BadIpAddress},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        Status s = Status::Ok;
        Element e;
        // These faults lie in the tag or length, so next is enough to meet them. The remaining
        // rows have a sound header and need the typed read for their tag. The empty row is taken
        // here too, before bytes[0] is looked at.
        if (c.bytes.size() < 2 || c.status == Status::MultiOctetTag || c.status == Status::IndefiniteLength ||
            c.status == Status::LengthTooLong || c.status == Status::Truncated || c.status == Status::LengthPastEnd) {
            s = r.next(e);
        } else if (c.bytes[0] == kInteger) {
            std::int32_t v;
            s = r.readInt32(v);
        } else if (c.bytes[0] == kObjectId) {
            std::vector<std::uint32_t> arcs;
            s = r.readObjectId(arcs);
        } else if (c.bytes[0] == kNull) {
            s = r.readNull();
        } else {
            std::array<std::uint8_t, 4> ip{};
            s = r.readIpAddress(ip);
        }
        EXPECT_EQ(s, c.status) << hex(c.bytes) << ": " << statusText(s);
        EXPECT_EQ(r.remaining(), c.bytes.size()) << hex(c.bytes);  // the reader did not move
    }

    // Unsigned: negative contents and a 5th octet that is not a zero.
    std::uint32_t u = 0;
    // Contents only, without a header. 80 has its sign bit set, 01 00 00 00 00 is 2^32, and the
    // last has a proper leading zero but six octets, one more than 32 bits can need.
    EXPECT_EQ(decodeUnsigned32(Bytes{0x80}, u), Status::BadInteger);
    EXPECT_EQ(decodeUnsigned32(Bytes{0x01, 0, 0, 0, 0}, u), Status::BadInteger);
    EXPECT_EQ(decodeUnsigned32(Bytes{0x00, 0x80, 0, 0, 0, 0}, u), Status::BadInteger);

    // 128 arcs are read, 129 refused; the writer refuses what it cannot encode.
    Bytes arcs128 = {0x06, 0x7F, 0x2B};
    // 2B yields two arcs and each 01 one more, so 126 of them make 128. The contents are 127
    // octets, the longest the short length form can state.
    for (int i = 0; i < 126; ++i) arcs128.push_back(0x01);
    std::vector<std::uint32_t> got;
    EXPECT_EQ(Reader(arcs128).readObjectId(got), Status::Ok);
    EXPECT_EQ(got.size(), 128u);
    Bytes arcs129 = {0x06, 0x81, 0x80, 0x2B};
    // One more arc brings the contents to 128 octets, which is why this header has the long form
    // 81 80.
    for (int i = 0; i < 127; ++i) arcs129.push_back(0x01);
    EXPECT_EQ(Reader(arcs129).readObjectId(got), Status::BadObjectId);
    // Into a caller's array: contents + 1 entries hold any OID; an array
    // too small for the arcs, or of fewer than two entries, refuses.
    const Bytes contents = {0x2B, 0x06, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F};  // 1.3.6.1.4294967295
    // Eight contents octets plus one.
    std::array<std::uint32_t, 9> room{};
    std::size_t n = 0;
    EXPECT_EQ(decodeObjectId(contents, room, n), Status::Ok);
    EXPECT_EQ(std::vector<std::uint32_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)),
              (std::vector<std::uint32_t>{1, 3, 6, 1, 4294967295u}));
    // The OID has five arcs, so five entries are just enough, and with four the decoder stops when
    // the fifth arc arrives.
    EXPECT_EQ(decodeObjectId(contents, std::span<std::uint32_t>(room.data(), 5), n), Status::Ok);
    EXPECT_EQ(decodeObjectId(contents, std::span<std::uint32_t>(room.data(), 4), n), Status::BadObjectId);
    // A single octet already gives two arcs, 1 and 3, so one entry cannot hold even the shortest
    // OID.
    EXPECT_EQ(decodeObjectId(Bytes{0x2B}, std::span<std::uint32_t>(room.data(), 1), n), Status::BadObjectId);
    // In turn: a single arc, none, a first arc above 2, a second arc of 40 under 1, and one arc
    // more than kMaxOidArcs.
    for (const std::vector<std::uint32_t>& bad :
         {std::vector<std::uint32_t>{1}, {}, {3, 1}, {1, 40}, std::vector<std::uint32_t>(129, 1)}) {
        Writer w;
        w.writeObjectId(bad);
        EXPECT_EQ(w.status(), Status::BadObjectId);
    }

    // Tags and forms the caller expects.
    const Bytes seq = {0x30, 0x03, 0x02, 0x01, 0x05};
    Reader r(seq);
    Reader inner(seq);
    std::int32_t v = 0;
    // The element is complete but has another tag. This call and the next leave `r` in place,
    // which lets the enter with kSequence below still find the sequence.
    EXPECT_EQ(r.readInt32(v), Status::WrongTag);
    EXPECT_EQ(r.enter(0xA0, inner), Status::WrongTag);
    // The tag matches, but 0x04 lacks the constructed bit, so there is no inner level to read.
    EXPECT_EQ(Reader(Bytes{0x04, 0x00}).enter(0x04, inner), Status::WrongForm);
    ASSERT_EQ(r.enter(kSequence, inner), Status::Ok);
    EXPECT_EQ(inner.readInt32(v), Status::Ok);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(inner.atEnd());
    Element e;
    // Reading on after the last element is reported as Truncated, so loops should ask atEnd()
    // first.
    EXPECT_EQ(inner.next(e), Status::Truncated);

    // An element's contents never reach past its parent.
    const Bytes overrun = {0x30, 0x03, 0x04, 0x05, 'a', 'b', 'c', 'd', 'e'};
    // The sequence holds three octets: 04, 05 and 'a'. The string inside claims five, which the
    // whole input could supply but the parent cannot. Entering succeeds, because enter checks only
    // the sequence's own length, and the fault appears when the string is read.
    Reader outer(overrun);
    ASSERT_EQ(outer.enter(kSequence, inner), Status::Ok);
    std::span<const std::uint8_t> octets;
    EXPECT_EQ(inner.readOctets(octets), Status::LengthPastEnd);
}

}  // namespace
}  // namespace tvr::ber
