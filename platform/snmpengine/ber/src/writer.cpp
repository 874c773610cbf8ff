/*
 * Builds the encoding in one growing buffer. A primitive element is written with its length known,
 * while begin leaves only a tag and end inserts the length octets once the contents stand behind
 * it. Begin and end calls must pair up, innermost first. Most failures do not stop the appending,
 * so callers check status() or complete() before using the bytes.
 */
#include "tvr/snmpengine/ber.h"

namespace tvr::ber {

namespace {

void appendLength(std::vector<std::uint8_t>& out, std::size_t n) {
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    // lengthOfLength counts the leading 0x80-form octet too, hence the minus one. 300 needs two
    // octets and becomes 82 01 2C.
    const std::size_t octets = lengthOfLength(n) - 1;
    out.push_back(static_cast<std::uint8_t>(0x80 | octets));
    for (std::size_t i = octets; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Minimal two's complement octets of a signed value, most significant first.
std::size_t signedOctets(std::int64_t v, std::uint8_t (&buf)[9]) {
    // Starts from the full 8 octets of the value; the ninth place in the buffer is there for
    // writeUnsigned64.
    std::size_t n = 8;
    while (n > 1) {
        const auto top = static_cast<std::uint8_t>(v >> (8 * (n - 1)));
        const auto nextBit = static_cast<std::uint8_t>(v >> (8 * (n - 2))) & 0x80;
        // A leading octet goes only if the next one still shows the same sign. 128 stops at 00 80,
        // since 80 alone would read as -128.
        if ((top == 0x00 && nextBit == 0) || (top == 0xFF && nextBit != 0)) --n;
        else break;
    }
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    return n;
}

void appendArc(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t groups[10];
    std::size_t n = 0;
    // Collects 7-bit groups lowest first, then emits them in reverse with the top bit on all but
    // the last. 32473 gives 59, 7D, 01 and is written 81 FD 59. The do loop makes zero one octet,
    // and ten groups are enough for 64 bits.
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n != 0 ? 0x80 : 0)));
}

}  // namespace

void Writer::header(std::uint8_t tag, std::size_t length) {
    if (length > maxLength_) fail(Status::LengthTooLong);
    out_.push_back(tag);
    appendLength(out_, length);
}

void Writer::begin(std::uint8_t tag) {
    open_.push_back(out_.size());
    out_.push_back(tag);
}

void Writer::end() {
    if (open_.empty()) {
        fail(Status::WrongForm);
        return;
    }
    const std::size_t at = open_.back();
    open_.pop_back();
    // Everything after the tag octet, including inner elements already closed.
    const std::size_t length = out_.size() - at - 1;
    if (length > maxLength_) fail(Status::LengthTooLong);
    std::vector<std::uint8_t> lengthOctets;
    appendLength(lengthOctets, length);
    // Moves the contents up to make room. Offsets still in open_ belong to outer elements, whose
    // tags stand before this one, so they stay valid.
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(at + 1), lengthOctets.begin(), lengthOctets.end());
}

void Writer::writeInt32(std::int32_t value, std::uint8_t tag) {
    std::uint8_t buf[9];
    const std::size_t n = signedOctets(value, buf);
    header(tag, n);
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::writeUnsigned32(std::uint8_t tag, std::uint32_t value) { writeUnsigned64(tag, value); }

void Writer::writeUnsigned64(std::uint8_t tag, std::uint64_t value) {
    std::uint8_t buf[9];
    std::size_t n;
    // With bit 63 set the value would turn negative in signedOctets.
    if (value >> 63) {
        // Nine octets: a leading zero keeps the top bit clear.
        buf[0] = 0;
        for (std::size_t i = 0; i < 8; ++i) buf[1 + i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
        n = 9;
    } else {
        n = signedOctets(static_cast<std::int64_t>(value), buf);
    }
    header(tag, n);
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::writeOctets(std::span<const std::uint8_t> octets, std::uint8_t tag) {
    header(tag, octets.size());
    out_.insert(out_.end(), octets.begin(), octets.end());
}

void Writer::writeNull(std::uint8_t tag) { header(tag, 0); }

void Writer::writeObjectId(std::span<const std::uint32_t> arcs, std::uint8_t tag) {
    // The size test comes first so that arcs[0] and arcs[1] exist. 1.40 must be refused because 40
    // * 1 + 40 = 80 reads back as 2.0.
    if (arcs.size() < 2 || arcs.size() > kMaxOidArcs || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) {
        fail(Status::BadObjectId);
        return;
    }
    std::vector<std::uint8_t> contents;
    contents.reserve(arcs.size() * 2);
    // Computed in 64 bits: under 2 the second arc may be up to 4294967295, and adding 80 passes 32
    // bits.
    appendArc(contents, 40ull * arcs[0] + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendArc(contents, arcs[i]);
    writeOctets(contents, tag);
}

void Writer::writeIpAddress(const std::array<std::uint8_t, 4>& address, std::uint8_t tag) {
    writeOctets(address, tag);
}

}  // namespace tvr::ber
