// The element objects of the manager library: one small object per BER
// element of an SNMPv1 packet, each able to read itself from a packet and
// to write itself into a tvr_buffer, over the shared BER layer. Internal to
// SnmpClient. The six header classes (SEQUENCE and the five PDU tags) hold
// no contents: the length a codec computes is stored with setLength.
//
// Two decoding constructors: (packet, offset) reads the element whose tag
// octet stands at `offset` and raises SNMPCLIENT_E_ILLEGAL_PACKET when it
// does not fit the packet or its contents are not a value of its class;
// (reader, status) reads the reader's next element and answers a status
// instead, without allocating: the codec's own path, one object on the
// stack per element. Writing an element longer than 65535 octets raises
// SNMPCLIENT_E_ILLEGAL_PACKET too.
#pragma once

#include "tvr/snmpengine/ber.h"

#include "tvr_String.h"
#include "tvr_buffer.h"

#include "tvr/platform/types.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class BerObject {
public:
    virtual ~BerObject() = default;

    // Header and contents, appended to the buffer.
    void encode(tvr_buffer& buffer) const;
    // Header and contents written at `out`, which has room for them; the
    // end of what was written.
    BYTE* encode(BYTE* out) const {
        out = writeHeader(out, tag_, getContentLength());
        return writeContents(out);
    }
    virtual tvr_String toString() const = 0;
    // Octets of the contents.
    virtual int getContentLength() const { return length_; }

    int getLength() const { return length_; }
    void setLength(int length) { length_ = length; }
    BYTE getTag() const { return tag_; }

    // The tag octet and the length in its shortest form; above 65535
    // raises SNMPCLIENT_E_ILLEGAL_PACKET.
    static void writeHeader(tvr_buffer& buffer, BYTE tag, int length);
    static BYTE* writeHeader(BYTE* out, BYTE tag, int length) {
        if (length < 0 || length > 65535) refuseLength();
        *out++ = tag;
        if (length >= 256) {
            *out++ = 0x82;
            *out++ = static_cast<BYTE>(length >> 8);
        } else if (length >= 128) {
            *out++ = 0x81;
        }
        *out++ = static_cast<BYTE>(length);
        return out;
    }
    // 1 below 128, 2 up to 255, else 3.
    static int lengthOfLength(int length) { return length < 128 ? 1 : (length < 256 ? 2 : 3); }

protected:
    BerObject(BYTE tag, int length) : length_(length), tag_(tag) {}
    // Reads the element at `offset`, which must have the object's tag; its
    // contents.
    std::span<const std::uint8_t> read(std::span<const std::uint8_t> packet, std::size_t offset);
    // Reads the reader's next element, which must have the object's tag and
    // be primitive; its contents, empty when `status` is not Ok. Always
    // inline: the decoder reads every element through it.
    [[gnu::always_inline]] std::span<const std::uint8_t> read(tvr::ber::Reader& reader, tvr::ber::Status& status) {
        tvr::ber::Element e;
        status = reader.expect(tag_, e);
        if (status == tvr::ber::Status::Ok && e.constructed()) status = tvr::ber::Status::WrongForm;
        if (status != tvr::ber::Status::Ok) return {};
        length_ = static_cast<int>(e.contents.size());
        return e.contents;
    }
    // Raises for a status of the (reader, status) constructor.
    static void raiseFor(tvr::ber::Status status);
    [[noreturn]] static void refuseLength();
    // The contents written at `out`; the end of them. The headers write
    // none (their contents are the elements that follow).
    virtual BYTE* writeContents(BYTE* out) const { return out; }
    virtual bool writesContents() const { return true; }

private:
    int length_;
    BYTE tag_;
};

class BerInt : public BerObject {
public:
    explicit BerInt(LONG value) : BerObject(2, 0), value_(value) {}
    BerInt(std::span<const std::uint8_t> packet, std::size_t offset);
    BerInt(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerObject(2, 0), value_(0) {
        const auto c = read(reader, status);
        if (status == tvr::ber::Status::Ok) status = tvr::ber::decodeInt32(c, value_);
    }
    LONG getValue() const { return value_; }
    int getContentLength() const override;
    tvr_String toString() const override;

protected:
    BYTE* writeContents(BYTE* out) const override;

private:
    LONG value_;
};

class BerUnsignedInt : public BerObject {
public:
    BerUnsignedInt(ULONG value, BYTE tag) : BerObject(tag, 0), value_(value) {}
    BerUnsignedInt(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag);
    BerUnsignedInt(tvr::ber::Reader& reader, tvr::ber::Status& status, BYTE tag) : BerObject(tag, 0), value_(0) {
        const auto c = read(reader, status);
        if (status == tvr::ber::Status::Ok) status = tvr::ber::decodeUnsigned32(c, value_);
    }
    ULONG getValue() const { return value_; }
    int getContentLength() const override;
    // Unsigned: 4294967295 reads as itself.
    tvr_String toString() const override;

protected:
    BYTE* writeContents(BYTE* out) const override;

private:
    ULONG value_;
};

class BerCounter : public BerUnsignedInt {
public:
    explicit BerCounter(ULONG value) : BerUnsignedInt(value, 65) {}
    BerCounter(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 65) {}
    BerCounter(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerUnsignedInt(reader, status, 65) {}
};

class BerGauge : public BerUnsignedInt {
public:
    explicit BerGauge(ULONG value) : BerUnsignedInt(value, 66) {}
    BerGauge(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 66) {}
    BerGauge(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerUnsignedInt(reader, status, 66) {}
};

// Hundredths of a second, also split into days, hours, minutes, seconds
// and hundredths (worked out when asked for).
class BerTimeTicks : public BerUnsignedInt {
public:
    explicit BerTimeTicks(ULONG value) : BerUnsignedInt(value, 67) {}
    BerTimeTicks(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 67) {}
    BerTimeTicks(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerUnsignedInt(reader, status, 67) {}
    int getDays() const { return static_cast<int>(getValue() / 8640000); }
    int getHours() const { return static_cast<int>((getValue() / 360000) % 24); }
    int getMinutes() const { return static_cast<int>((getValue() / 6000) % 60); }
    int getSeconds() const { return static_cast<int>((getValue() / 100) % 60); }
    int getHundredths() const { return static_cast<int>(getValue() % 100); }
    // days:hours:minutes:seconds:hundredths.
    tvr_String toString() const override;
};

class BerOctetString : public BerObject {
public:
    BerOctetString(int length, const BYTE* bytes);
    BerOctetString(std::span<const std::uint8_t> packet, std::size_t offset);
    // Refers to the octets without a copy; they must outlive the object.
    explicit BerOctetString(std::span<const std::uint8_t> bytes) : BerObject(4, static_cast<int>(bytes.size())),
                                                                   view_(bytes) {}
    // Refers to the octets in the reader's packet, without a copy: the
    // packet must outlive the object.
    BerOctetString(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerObject(4, 0) {
        view_ = read(reader, status);
    }
    BerOctetString(const BerOctetString&) = delete;
    BerOctetString& operator=(const BerOctetString&) = delete;
    const BYTE* getBytes() const { return view_.data(); }
    std::span<const std::uint8_t> bytes() const { return view_; }
    // The octets read as Windows-1252 text.
    tvr_String toString() const override;

protected:
    BYTE* writeContents(BYTE* out) const override;

private:
    std::vector<BYTE> bytes_;
    std::span<const std::uint8_t> view_;  // bytes_, or the packet's octets
};

class BerNull : public BerObject {
public:
    BerNull() : BerObject(5, 0) {}
    BerNull(std::span<const std::uint8_t> packet, std::size_t offset);
    BerNull(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerObject(5, 0) {
        const auto c = read(reader, status);
        if (status == tvr::ber::Status::Ok) status = tvr::ber::decodeNull(c);
    }
    tvr_String toString() const override { return tvr_String(u"Null"); }
};

// The sub-ids are held in the object (at most 128, as every OID the codec
// reads or writes); the dotted text is made when asked for.
class BerOid : public BerObject {
public:
    // At least two sub-ids are needed to write it.
    BerOid(const ULONG* ids, int count);
    // Refers to the sub-ids without a copy; they must outlive the object.
    // A contentLength of 0 or more is taken as the octets the sub-ids
    // take (worked out by an earlier element over the same sub-ids).
    explicit BerOid(std::span<const ULONG> ids, int contentLength = -1);
    BerOid(std::span<const std::uint8_t> packet, std::size_t offset);
    BerOid(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerObject(6, 0) {
        const auto c = read(reader, status);
        if (status == tvr::ber::Status::Ok) status = tvr::ber::decodeObjectId(c, ids_, count_);
        contentLength_ = static_cast<int>(c.size());
    }
    // The same, the sub-ids written into `room` when they surely fit it (an
    // OID has at most one per contents octet, plus one), else into the
    // object; inRoom() tells which.
    BerOid(tvr::ber::Reader& reader, tvr::ber::Status& status, std::span<ULONG> room) : BerObject(6, 0) {
        const auto c = read(reader, status);
        contentLength_ = static_cast<int>(c.size());
        if (status != tvr::ber::Status::Ok) return;
        if (c.size() < room.size()) {
            status = tvr::ber::decodeObjectId(c, room, count_);
            view_ = room.data();
        } else {
            status = tvr::ber::decodeObjectId(c, ids_, count_);
        }
    }
    BerOid(const BerOid&) = delete;
    BerOid& operator=(const BerOid&) = delete;
    bool inRoom() const { return view_ != nullptr && !built_; }
    // At least two sub-ids, at most 128, the first two writable as one.
    bool encodable() const {
        const auto ids = getIds();
        return !tooLong_ && ids.size() >= 2 && ids[0] <= 2 && (ids[0] == 2 || ids[1] < 40);
    }
    std::span<const ULONG> getIds() const {
        return std::span<const ULONG>(view_ != nullptr ? view_ : ids_.data(), count_);
    }
    tvr_String getText() const;
    int getContentLength() const override { return contentLength_; }
    // The dotted text; built from sub-ids, a "." after each.
    tvr_String toString() const override { return getText(); }

protected:
    BYTE* writeContents(BYTE* out) const override;

private:
    static int contentLengthOf(std::span<const ULONG> ids);

    std::array<ULONG, tvr::ber::kMaxOidArcs> ids_;
    const ULONG* view_ = nullptr;  // the caller's sub-ids, when not copied
    std::size_t count_ = 0;
    int contentLength_ = 0;
    bool built_ = false;     // from sub-ids rather than from a packet
    bool tooLong_ = false;   // built from more sub-ids than an OID may have
};

// Four address octets, carried as they are (no name resolution, so that
// 255.255.255.255 is an address like any other).
class BerIpAddress : public BerObject {
public:
    // A dotted text of four parts 0..255; another text raises
    // SNMPCLIENT_E_ADDRESS.
    explicit BerIpAddress(const tvr_String& dotted);
    explicit BerIpAddress(const std::array<BYTE, 4>& address) : BerObject(64, 4), address_(address) {}
    BerIpAddress(std::span<const std::uint8_t> packet, std::size_t offset);
    BerIpAddress(tvr::ber::Reader& reader, tvr::ber::Status& status) : BerObject(64, 4) {
        const auto c = read(reader, status);
        if (status == tvr::ber::Status::Ok) status = tvr::ber::decodeIpAddress(c, address_);
    }
    const std::array<BYTE, 4>& getAddress() const { return address_; }
    tvr_String getText() const;
    int getContentLength() const override { return 4; }
    tvr_String toString() const override { return getText(); }

protected:
    BYTE* writeContents(BYTE* out) const override;

private:
    std::array<BYTE, 4> address_{};
};

// SEQUENCE and the PDU headers: the header only; toString is the prefix of
// the tag and the stored length ("Seq-200").
class BerHeader : public BerObject {
public:
    tvr_String toString() const override;

protected:
    bool writesContents() const override { return false; }
    explicit BerHeader(BYTE tag) : BerObject(tag, 0) {}
    BerHeader(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag);
};

template <BYTE Tag>
class BerHeaderOf : public BerHeader {
public:
    BerHeaderOf() : BerHeader(Tag) {}
    BerHeaderOf(std::span<const std::uint8_t> packet, std::size_t offset) : BerHeader(packet, offset, Tag) {}
    // Reads the reader's next element, constructed with this tag; `contents`
    // then reads its children.
    BerHeaderOf(tvr::ber::Reader& reader, tvr::ber::Reader& contents, tvr::ber::Status& status) : BerHeader(Tag) {
        status = reader.enter(Tag, contents);
        if (status == tvr::ber::Status::Ok) setLength(static_cast<int>(contents.remaining()));
    }
};

using BerSequence = BerHeaderOf<0x30>;
using BerGetPdu = BerHeaderOf<0xA0>;
using BerGetNextPdu = BerHeaderOf<0xA1>;
using BerResponsePdu = BerHeaderOf<0xA2>;
using BerSetPdu = BerHeaderOf<0xA3>;
using BerTrapPdu = BerHeaderOf<0xA4>;
