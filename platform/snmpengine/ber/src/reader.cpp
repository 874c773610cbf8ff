/*
 * Turns raw elements into typed values and gives each Status a trace text. The typed read methods
 * go through one template, which takes the next element with expect and passes its contents to a
 * decoder. It works on a copy of the reader, so a failed call can be followed by another attempt
 * at the same element.
 */
#include "tvr/snmpengine/ber.h"

namespace tvr::ber {

const char* statusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Truncated: return "truncated element";
    case Status::MultiOctetTag: return "multi-octet tag";
    case Status::IndefiniteLength: return "indefinite length";
    case Status::LengthTooLong: return "length too long";
    case Status::LengthPastEnd: return "length past the end";
    case Status::WrongTag: return "unexpected tag";
    case Status::WrongForm: return "unexpected primitive or constructed form";
    case Status::BadInteger: return "bad integer";
    case Status::BadNull: return "bad null";
    case Status::BadObjectId: return "bad object identifier";
    case Status::BadIpAddress: return "bad IpAddress";
    }
    // The switch has no default, so this is reached only by a value outside the enumerators.
    return "unknown";
}

namespace {
// Reads the next element with `tag` and hands its contents to `decode`;
// the reader moves only when both succeed.
template <typename Decode>
Status readPrimitive(Reader& reader, std::uint8_t tag, Decode&& decode) {
    Reader probe = reader;
    Element e;
    if (const Status s = probe.expect(tag, e); s != Status::Ok) return s;
    // expect compares the whole tag octet, so this fires only when the caller's own tag has bit
    // 0x20 set, such as 0x30.
    if (e.constructed()) return Status::WrongForm;
    if (const Status s = decode(e.contents); s != Status::Ok) return s;
    reader = probe;
    return Status::Ok;
}
}  // namespace

Status Reader::readInt32(std::int32_t& value, std::uint8_t tag) {
    return readPrimitive(*this, tag, [&](auto c) { return decodeInt32(c, value); });
}
Status Reader::readUnsigned32(std::uint8_t tag, std::uint32_t& value) {
    return readPrimitive(*this, tag, [&](auto c) { return decodeUnsigned32(c, value); });
}
Status Reader::readOctets(std::span<const std::uint8_t>& octets, std::uint8_t tag) {
    return readPrimitive(*this, tag, [&](auto c) {
        // A view into the reader's input, not a copy: the input must outlive it.
        octets = c;
        return Status::Ok;
    });
}
Status Reader::readNull(std::uint8_t tag) {
    return readPrimitive(*this, tag, [&](auto c) { return decodeNull(c); });
}
// On failure `arcs` keeps its old contents, because the decoder assigns it only after a full
// decode.
Status Reader::readObjectId(std::vector<std::uint32_t>& arcs, std::uint8_t tag) {
    return readPrimitive(*this, tag, [&](auto c) { return decodeObjectId(c, arcs); });
}

Status Reader::readIpAddress(std::array<std::uint8_t, 4>& address, std::uint8_t tag) {
    return readPrimitive(*this, tag, [&](auto c) { return decodeIpAddress(c, address); });
}

}  // namespace tvr::ber
