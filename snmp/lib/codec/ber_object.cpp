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

void BerObject::writeHeader(tvr_buffer& buffer, BYTE tag, int length) {
    if (length < 0 || length > kMaxLength) tvr::snmp::rejectPacket("encode", u"Message too long\n");
    buffer.write(tag);
    if (length >= 256) {
        buffer.write(0x82);
        buffer.write(static_cast<BYTE>(length >> 8));
    } else if (length >= 128) {
        buffer.write(0x81);
    }
    buffer.write(static_cast<BYTE>(length));
}

void BerObject::encode(tvr_buffer& buffer) const {
    writeHeader(buffer, tag_, getContentLength());
    writeContents(buffer);
}

std::span<const std::uint8_t> BerObject::read(std::span<const std::uint8_t> packet, std::size_t offset) {
    if (offset >= packet.size()) raiseFor(Status::Truncated);
    tvr::ber::Reader r(packet.subspan(offset), offset);
    tvr::ber::Element e;
    if (r.expect(tag_, e) != Status::Ok) raiseFor(Status::Truncated);
    length_ = static_cast<int>(e.contents.size());
    return e.contents;
}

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

int BerInt::getContentLength() const {
    const LONG v = value_;
    if (v >= 0) return v < 128 ? 1 : v < 32768 ? 2 : v <= 8388607 ? 3 : 4;
    return v >= -128 ? 1 : v >= -32768 ? 2 : v >= -8388608 ? 3 : 4;
}

namespace {
// The low n octets of a value, most significant first (above 32 bits a
// signed value repeats its sign, an unsigned one is 0).
void writeLowOctets(tvr_buffer& buffer, std::int64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) buffer.write(static_cast<BYTE>(value >> (8 * i)));
}
}  // namespace

void BerInt::writeContents(tvr_buffer& buffer) const { writeLowOctets(buffer, value_, getContentLength()); }

tvr_String BerInt::toString() const { return wide(std::to_string(value_)); }

// The unsigned kinds.
BerUnsignedInt::BerUnsignedInt(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag)
    : BerObject(tag, 0), value_(0) {
    if (tvr::ber::decodeUnsigned32(read(packet, offset), value_) != Status::Ok)
        tvr::snmp::rejectPacket("decodeToBER", u"Error Not a valid Snmp Type\n");
}

int BerUnsignedInt::getContentLength() const {
    const ULONG v = value_;
    return v < 128 ? 1 : v < 32768 ? 2 : v < 8388608 ? 3 : v < 2147483648u ? 4 : 5;
}

void BerUnsignedInt::writeContents(tvr_buffer& buffer) const { writeLowOctets(buffer, value_, getContentLength()); }

tvr_String BerUnsignedInt::toString() const { return wide(std::to_string(value_)); }

tvr_String BerTimeTicks::toString() const {
    return wide(std::to_string(getDays()) + ":" + std::to_string(getHours()) + ":" + std::to_string(getMinutes()) +
                ":" + std::to_string(getSeconds()) + ":" + std::to_string(getHundredths()));
}

// OCTET STRING.
BerOctetString::BerOctetString(int length, const BYTE* bytes) : BerObject(4, 0) {
    if (bytes != nullptr && length > 0) bytes_.assign(bytes, bytes + length);
    view_ = bytes_;
    setLength(static_cast<int>(bytes_.size()));
}

BerOctetString::BerOctetString(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(4, 0) {
    const auto contents = read(packet, offset);
    bytes_.assign(contents.begin(), contents.end());
    view_ = bytes_;
}

void BerOctetString::writeContents(tvr_buffer& buffer) const {
    buffer.write(view_.data(), 0, static_cast<int>(view_.size()));
}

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
int arcOctets(std::uint64_t v) { return v < 128 ? 1 : v < 16384 ? 2 : v < 2097152 ? 3 : v <= 268435455 ? 4 : 5; }
}  // namespace

// OBJECT IDENTIFIER.
BerOid::BerOid(const ULONG* ids, int count) : BerObject(6, 0), built_(true) {
    if (ids != nullptr && count > 0) {
        tooLong_ = static_cast<std::size_t>(count) > ids_.size();
        count_ = std::min(static_cast<std::size_t>(count), ids_.size());
        std::copy_n(ids, count_, ids_.begin());
    }
    contentLength_ = contentLengthOf(getIds());
    setLength(count > 0 ? count : 0);
}

BerOid::BerOid(std::span<const std::uint8_t> packet, std::size_t offset) : BerObject(6, 0) {
    const auto contents = read(packet, offset);
    raiseFor(tvr::ber::decodeObjectId(contents, ids_, count_));
    contentLength_ = static_cast<int>(contents.size());
}

tvr_String BerOid::getText() const {
    std::string text;
    for (std::size_t i = 0; i < count_; ++i) {
        if (i != 0 && !built_) text += '.';
        text += std::to_string(ids_[i]);
        if (built_) text += '.';
    }
    return wide(text);
}


int BerOid::contentLengthOf(std::span<const ULONG> ids) {
    if (ids.size() < 2) return ids.empty() ? 0 : arcOctets(40ull * ids[0]);
    int n = arcOctets(40ull * ids[0] + ids[1]);
    for (std::size_t i = 2; i < ids.size(); ++i) n += arcOctets(ids[i]);
    return n;
}

bool BerOid::encodable() const {
    return !tooLong_ && count_ >= 2 && ids_[0] <= 2 && (ids_[0] == 2 || ids_[1] < 40);
}

namespace {
// One sub-id in base 128, most significant group first.
void writeArc(tvr_buffer& buffer, std::uint64_t v) {
    if (v < 128) {
        buffer.write(static_cast<BYTE>(v));
        return;
    }
    for (int shift = 7 * (arcOctets(v) - 1); shift > 0; shift -= 7)
        buffer.write(static_cast<BYTE>(0x80 | ((v >> shift) & 0x7F)));
    buffer.write(static_cast<BYTE>(v & 0x7F));
}
}  // namespace

void BerOid::writeContents(tvr_buffer& buffer) const {
    if (!encodable()) tvr::snmp::rejectPacket("encode", u"Invalid OID\n");
    writeArc(buffer, 40ull * ids_[0] + ids_[1]);
    for (std::size_t i = 2; i < count_; ++i) writeArc(buffer, ids_[i]);
}

// IpAddress.
BerIpAddress::BerIpAddress(const tvr_String& dotted) : BerObject(64, 4) {
    try {
        const tvr_SnmpIP ip(dotted.toString());
        for (int i = 0; i < 4; ++i) address_[static_cast<std::size_t>(i)] = ip.byteAt(i);
    } catch (const tvr::plat::StructuredException&) {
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

void BerIpAddress::writeContents(tvr_buffer& buffer) const { buffer.write(address_.data(), 0, 4); }

// Headers.
BerHeader::BerHeader(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag) : BerObject(tag, 0) {
    (void)read(packet, offset);
}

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
