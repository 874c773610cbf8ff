/*
 * Turns SNMPv1 values into BER elements and back, and renders them as text. Writing runs from
 * encode through getContentLength, which fixes the length octets, to writeContents, so for every
 * kind that writes contents the two must agree octet for octet or the header misstates what
 * follows it. Reading from a packet goes through read, which checks the tag and stores the length,
 * and the contents of a value then go to a tvr::ber decoder, whose failure ends in rejectPacket.
 * Header elements stop after read, since their contents are further elements.
 */
#include "ber_object.h"

#include "codec_failure.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/snmpengine/ber.h"

#include <algorithm>
#include <string>

using tvr::ber::Status;

namespace {

constexpr int kMaxLength = tvr_SnmpBER::kMaxElementLength;

tvr_String wide(const std::string& ascii) { return tvr_String(static_cast<int>(ascii.size()), ascii.c_str()); }

}  // namespace

// Defined out of line so that the inline writeHeader in the header can refuse a length without
// including codec_failure.h.
void BerObject::refuseLength() { tvr::snmp::rejectPacket("encode", u"Message too long\n"); }

void BerObject::writeHeader(tvr_buffer& buffer, BYTE tag, int length) {
    // Four octets are the longest header: tag, 0x82 and two length octets.
    BYTE header[4];
    const BYTE* end = writeHeader(header, tag, length);
    buffer.write(header, 0, static_cast<int>(end - header));
}

void BerObject::encode(tvr_buffer& buffer) const {
    const int length = getContentLength();
    // Checked before the buffer grows, so a refused length leaves it as it was.
    if (length < 0 || length > kMaxLength) refuseLength();
    const int at = buffer.getLength();
    // A header element counts only its own octets here, though its length octets announce the
    // stored length of the elements still to be appended.
    const int size = 1 + lengthOfLength(length) + (writesContents() ? length : 0);
    buffer.setLength(at + size);
    // The pointer is taken after setLength, because growing a buffer may move its storage.
    const BYTE* end = encode(buffer.toByteArray() + at);
    buffer.setLength(static_cast<int>(end - buffer.toByteArray()));
}

std::span<const std::uint8_t> BerObject::read(std::span<const std::uint8_t> packet, std::size_t offset) {
    // Must come first: subspan is undefined for an offset past the end.
    if (offset >= packet.size()) raiseFor(Status::Truncated);
    tvr::ber::Reader r(packet.subspan(offset), offset);
    tvr::ber::Element e;
    // A wrong tag is reported like a truncated element, as an illegal length. Constructed elements
    // are let through, unlike in the reader overload, because BerHeader reads its element here.
    if (r.expect(tag_, e) != Status::Ok) raiseFor(Status::Truncated);
    length_ = static_cast<int>(e.contents.size());
    return e.contents;
}

// Returns only for Ok, so a caller can pass a decoder's status straight in. The value cases depend
// on rejectPacket not returning; otherwise they would run into the default.
void BerObject::raiseFor(Status status) {
    switch (status) {
    case Status::Ok: return;
    case Status::BadInteger:
    case Status::BadNull:
    case Status::BadObjectId:
    case Status::BadIpAddress: tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
    default: tvr::snmp::rejectPacket("decodeToBER", u"Illegal packet length\n");
    }
}

// INTEGER.
BerInt::BerInt(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(2, 0), value_(0) {
    if (tvr::ber::decodeInt32(read(packet, offset), value_) != Status::Ok)
        tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
}

// Shortest two's complement form, whose top bit must still show the sign: 127 takes one octet, 128
// takes two (00 80), -128 takes one (80) and -129 two (FF 7F).
int BerInt::getContentLength() const {
    const LONG v = value_;
    if (v >= 0) return v < 128 ? 1 : v < 32768 ? 2 : v <= 8388607 ? 3 : 4;
    return v >= -128 ? 1 : v >= -32768 ? 2 : v >= -8388608 ? 3 : 4;
}

namespace {
// The low n octets of a value, most significant first (above 32 bits a
// signed value repeats its sign, an unsigned one is 0).
BYTE* writeLowOctets(BYTE* out, std::int64_t value, int n) {
    // The 64-bit value keeps the shift by 32 defined when n is 5: 4294967295 comes out as 00 FF FF
    // FF FF.
    for (int i = n - 1; i >= 0; --i) *out++ = static_cast<BYTE>(value >> (8 * i));
    return out;
}
}  // namespace

BYTE* BerInt::writeContents(BYTE* out) const { return writeLowOctets(out, value_, getContentLength()); }

tvr_String BerInt::toString() const { return wide(std::to_string(value_)); }

// The unsigned kinds.
BerUnsignedInt::BerUnsignedInt(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag)
    : BerObject(tag, 0), value_(0) {
    if (tvr::ber::decodeUnsigned32(read(packet, offset), value_) != Status::Ok)
        tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
}

// A value whose top bit would be set gets a leading zero octet so that it does not read as
// negative. Hence 128 takes two octets and 2147483648 takes five.
int BerUnsignedInt::getContentLength() const {
    const ULONG v = value_;
    return v < 128 ? 1 : v < 32768 ? 2 : v < 8388608 ? 3 : v < 2147483648u ? 4 : 5;
}

BYTE* BerUnsignedInt::writeContents(BYTE* out) const { return writeLowOctets(out, value_, getContentLength()); }

tvr_String BerUnsignedInt::toString() const { return wide(std::to_string(value_)); }

// Parts are not zero-padded: 9006101 gives "1:1:1:1:1".
tvr_String BerTimeTicks::toString() const {
    return wide(std::to_string(getDays()) + ":" + std::to_string(getHours()) + ":" + std::to_string(getMinutes()) +
                ":" + std::to_string(getSeconds()) + ":" + std::to_string(getHundredths()));
}

// OCTET STRING.
BerOctetString::BerOctetString(int length, const BYTE* bytes) : BerObject(4, 0) {
    if (bytes != nullptr && length > 0) bytes_.assign(bytes, bytes + length);
    // Set only after the assign, which allocates the storage the view points to. Null bytes or a
    // length of zero or less leave an empty string.
    view_ = bytes_;
    setLength(static_cast<int>(bytes_.size()));
}

BerOctetString::BerOctetString(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(4, 0) {
    const auto contents = read(packet, offset);
    // Copied, so this object may outlive the packet, unlike one made from a reader.
    bytes_.assign(contents.begin(), contents.end());
    view_ = bytes_;
}

BYTE* BerOctetString::writeContents(BYTE* out) const { return std::copy(view_.begin(), view_.end(), out); }

tvr_String BerOctetString::toString() const {
    const std::u16string text =
        tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(view_.data()), view_.size()));
    return tvr_String(static_cast<int>(text.size()), text.data());
}

// NULL.
BerNull::BerNull(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(5, 0) {
    if (tvr::ber::decodeNull(read(packet, offset)) != Status::Ok)
        tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
}

namespace {
// Base-128 groups of a sub-id (the first two arcs together reach 2^32 + 79,
// still five groups).
int arcOctets(std::uint64_t v) {
    // Each comparison that holds adds one group: 127 takes one octet, 128 two.
    return 1 + (v >= (1u << 7)) + (v >= (1u << 14)) + (v >= (1u << 21)) + (v >= (1u << 28));
}
}  // namespace

// OBJECT IDENTIFIER.
BerOid::BerOid(const ULONG* ids, int count) : BerObject(6, 0), built_(true) {
    if (ids != nullptr && count > 0) {
        // Sub-ids beyond the array are dropped, but tooLong_ makes encodable() false, so the
        // shortened OID is never written.
        tooLong_ = static_cast<std::size_t>(count) > ids_.size();
        count_ = std::min(static_cast<std::size_t>(count), ids_.size());
        std::copy_n(ids, count_, ids_.begin());
    }
    contentLength_ = contentLengthOf(getIds());
    // For an OID built from sub-ids getLength() is their count, not octets; the octets come from
    // getContentLength(). One read from a packet has octets in both.
    setLength(count > 0 ? count : 0);
}

BerOid::BerOid(std::span<const ULONG> ids, int contentLength)
    : BerObject(6, 0), view_(ids.data()), count_(ids.size()), built_(true) {
    tooLong_ = count_ > ids_.size();
    // A given length is not checked against the sub-ids, so it must come from the same ones.
    contentLength_ = contentLength >= 0 ? contentLength : contentLengthOf(ids);
    setLength(static_cast<int>(count_));
}

BerOid::BerOid(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(6, 0) {
    const auto contents = read(packet, offset);
    raiseFor(tvr::ber::decodeObjectId(contents, ids_, count_));
    contentLength_ = static_cast<int>(contents.size());
}

// Sub-ids 1, 3, 6 give "1.3.6." when built and "1.3.6" when read from a packet.
tvr_String BerOid::getText() const {
    const auto ids = getIds();
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0 && !built_) text += '.';
        text += std::to_string(ids[i]);
        if (built_) text += '.';
    }
    return wide(text);
}


// The first two sub-ids share one arc, 40 * first + second, worked out in 64 bits because 80 +
// 4294967295 would wrap in 32. For 1.3.6.1.4.1.311 that is 43, 6, 1, 4 and 1 in one octet each and
// 311 in two, 7 in all.
int BerOid::contentLengthOf(std::span<const ULONG> ids) {
    if (ids.size() < 2) return ids.empty() ? 0 : arcOctets(40ull * ids[0]);
    int n = arcOctets(40ull * ids[0] + ids[1]);
    for (std::size_t i = 2; i < ids.size(); ++i) n += ids[i] < 128 ? 1 : arcOctets(ids[i]);  // mostly one octet
    return n;
}

namespace {
// One sub-id in base 128, most significant group first.
BYTE* writeArc(BYTE* out, std::uint64_t v) {
    if (v < 128) {
        *out++ = static_cast<BYTE>(v);
        return out;
    }
    // All groups but the last carry the 0x80 continuation bit: 311 is 2 * 128 + 55, written 82 37.
    for (int shift = 7 * (arcOctets(v) - 1); shift > 0; shift -= 7) *out++ = static_cast<BYTE>(0x80 | ((v >> shift) & 0x7F));
    *out++ = static_cast<BYTE>(v & 0x7F);
    return out;
}
}  // namespace

BYTE* BerOid::writeContents(BYTE* out) const {
    // Also guards the reads of ids[0] and ids[1] below, since an OID with fewer than two sub-ids
    // can be constructed.
    if (!encodable()) tvr::snmp::rejectPacket("encode", u"Invalid OID\n");
    const auto ids = getIds();
    out = writeArc(out, 40ull * ids[0] + ids[1]);
    for (std::size_t i = 2; i < ids.size(); ++i) out = writeArc(out, ids[i]);
    return out;
}

// IpAddress.
BerIpAddress::BerIpAddress(const tvr_String& dotted) : BerObject(64, 4) {
    try {
        const tvr_SnmpIP ip(dotted.toString());
        for (int i = 0; i < 4; ++i) address_[static_cast<std::size_t>(i)] = ip.byteAt(i);
    } catch (const tvr::plat::StructuredException&) {
        // Whatever structured exception the parsing raised, the caller sees this one code.
        RaiseException(SNMPCLIENT_E_ADDRESS, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
}

BerIpAddress::BerIpAddress(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(64, 4) {
    if (tvr::ber::decodeIpAddress(read(packet, offset), address_) != Status::Ok)
        tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
}

tvr_String BerIpAddress::getText() const {
    return wide(std::to_string(address_[0]) + "." + std::to_string(address_[1]) + "." + std::to_string(address_[2]) +
                "." + std::to_string(address_[3]));
}

BYTE* BerIpAddress::writeContents(BYTE* out) const { return std::copy(address_.begin(), address_.end(), out); }

// Headers.
BerHeader::BerHeader(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag) : BerObject(tag, 0) {
    (void)read(packet, offset);
}

// The number is the stored length, so it is 0 until setLength or a read has filled it. A tag
// outside the six gives "?-".
tvr_String BerHeader::toString() const {
    const char* prefix = "?-";
    switch (getTag()) {
    case 0x30: prefix = "Seq-"; break;
    case 0xA0: prefix = "Get-"; break;
    case 0xA1: prefix = "GetNext-"; break;
    case 0xA2: prefix = "Response-"; break;
    case 0xA3: prefix = "Set-"; break;
    case 0xA4: prefix = "Trap-"; break;
    default: break;
    }
    return wide(prefix + std::to_string(getLength()));
}
