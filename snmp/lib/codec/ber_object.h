// The element objects of the manager library: one small object per BER
// element of an SNMPv1 packet, each able to read itself from a packet and
// to write itself into a tvr_buffer, over the shared BER layer. Internal to
// SnmpClient. The six header classes (SEQUENCE and the five PDU tags) hold
// no contents: the length a codec computes is stored with setLength.
//
// A decoding constructor reads the element whose tag octet stands at
// `offset`; an element that does not fit the packet, or whose contents are
// not a value of its class, raises SNMPCLIENT_E_ILLEGAL_PACKET. Writing an
// element longer than 65535 octets raises it too.
#pragma once

#include "tvr_String.h"
#include "tvr_buffer.h"

#include "tvr/platform/types.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class BerObject {
public:
    virtual ~BerObject();

    // Header and contents, appended to the buffer.
    virtual void encode(tvr_buffer& buffer) const;
    virtual tvr_String toString() const = 0;
    // Octets of the contents.
    virtual int getContentLength() const { return length_; }

    int getLength() const { return length_; }
    void setLength(int length) { length_ = length; }
    BYTE getTag() const { return tag_; }

    // The tag octet and the length in its shortest form.
    static void writeHeader(tvr_buffer& buffer, BYTE tag, int length);
    // 1 below 128, 2 up to 255, else 3.
    static int lengthOfLength(int length) { return length < 128 ? 1 : (length < 256 ? 2 : 3); }

protected:
    BerObject(BYTE tag, int length) : length_(length), tag_(tag) {}
    // Reads the element at `offset`, which must have `tag`; its contents.
    std::span<const std::uint8_t> read(std::span<const std::uint8_t> packet, std::size_t offset);
    virtual void writeContents(tvr_buffer&) const {}

private:
    int length_;
    BYTE tag_;
};

class BerInt : public BerObject {
public:
    explicit BerInt(LONG value) : BerObject(2, 0), value_(value) {}
    BerInt(std::span<const std::uint8_t> packet, std::size_t offset);
    LONG getValue() const { return value_; }
    int getContentLength() const override;
    tvr_String toString() const override;

protected:
    void writeContents(tvr_buffer& buffer) const override;

private:
    LONG value_;
};

class BerUnsignedInt : public BerObject {
public:
    BerUnsignedInt(ULONG value, BYTE tag) : BerObject(tag, 0), value_(value) {}
    BerUnsignedInt(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag);
    ULONG getValue() const { return value_; }
    int getContentLength() const override;
    // Unsigned: 4294967295 reads as itself.
    tvr_String toString() const override;

protected:
    void writeContents(tvr_buffer& buffer) const override;

private:
    ULONG value_;
};

class BerCounter : public BerUnsignedInt {
public:
    explicit BerCounter(ULONG value) : BerUnsignedInt(value, 65) {}
    BerCounter(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 65) {}
};

class BerGauge : public BerUnsignedInt {
public:
    explicit BerGauge(ULONG value) : BerUnsignedInt(value, 66) {}
    BerGauge(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 66) {}
};

// Hundredths of a second, also split into days, hours, minutes, seconds
// and hundredths.
class BerTimeTicks : public BerUnsignedInt {
public:
    explicit BerTimeTicks(ULONG value) : BerUnsignedInt(value, 67) { split(); }
    BerTimeTicks(std::span<const std::uint8_t> packet, std::size_t offset) : BerUnsignedInt(packet, offset, 67) {
        split();
    }
    int getDays() const { return days_; }
    int getHours() const { return hours_; }
    int getMinutes() const { return minutes_; }
    int getSeconds() const { return seconds_; }
    int getHundredths() const { return hundredths_; }
    // days:hours:minutes:seconds:hundredths.
    tvr_String toString() const override;

private:
    void split();
    int days_ = 0, hours_ = 0, minutes_ = 0, seconds_ = 0, hundredths_ = 0;
};

class BerOctetString : public BerObject {
public:
    BerOctetString(int length, const BYTE* bytes);
    BerOctetString(std::span<const std::uint8_t> packet, std::size_t offset);
    const BYTE* getBytes() const { return bytes_.data(); }
    // The octets read as Windows-1252 text.
    tvr_String toString() const override;

protected:
    void writeContents(tvr_buffer& buffer) const override;

private:
    std::vector<BYTE> bytes_;
};

class BerNull : public BerObject {
public:
    BerNull() : BerObject(5, 0) {}
    BerNull(std::span<const std::uint8_t> packet, std::size_t offset);
    tvr_String toString() const override { return tvr_String(u"Null"); }
};

class BerOid : public BerObject {
public:
    // At least two sub-ids are needed to write it.
    BerOid(const ULONG* ids, int count);
    BerOid(std::span<const std::uint8_t> packet, std::size_t offset);
    const std::vector<ULONG>& getIds() const { return ids_; }
    tvr_String getText() const { return text_; }
    int getContentLength() const override;
    // The dotted text; built from sub-ids, a "." after each.
    tvr_String toString() const override { return text_; }

protected:
    void writeContents(tvr_buffer& buffer) const override;

private:
    std::vector<ULONG> ids_;
    tvr_String text_;
};

// Four address octets, carried as they are (no name resolution, so that
// 255.255.255.255 is an address like any other).
class BerIpAddress : public BerObject {
public:
    // A dotted text of four parts 0..255; another text raises
    // SNMPCLIENT_E_ADDRESS.
    explicit BerIpAddress(const tvr_String& dotted);
    BerIpAddress(std::span<const std::uint8_t> packet, std::size_t offset);
    const std::array<BYTE, 4>& getAddress() const { return address_; }
    tvr_String getText() const;
    int getContentLength() const override { return 4; }
    tvr_String toString() const override { return getText(); }

protected:
    void writeContents(tvr_buffer& buffer) const override;

private:
    std::array<BYTE, 4> address_{};
};

// SEQUENCE and the PDU headers: the header only; toString is the prefix of
// the tag and the stored length ("Seq-200").
class BerHeader : public BerObject {
public:
    tvr_String toString() const override;

protected:
    explicit BerHeader(BYTE tag) : BerObject(tag, 0) {}
    BerHeader(std::span<const std::uint8_t> packet, std::size_t offset, BYTE tag);
};

template <BYTE Tag>
class BerHeaderOf : public BerHeader {
public:
    BerHeaderOf() : BerHeader(Tag) {}
    BerHeaderOf(std::span<const std::uint8_t> packet, std::size_t offset) : BerHeader(packet, offset, Tag) {}
};

using BerSequence = BerHeaderOf<0x30>;
using BerGetPdu = BerHeaderOf<0xA0>;
using BerGetNextPdu = BerHeaderOf<0xA1>;
using BerResponsePdu = BerHeaderOf<0xA2>;
using BerSetPdu = BerHeaderOf<0xA3>;
using BerTrapPdu = BerHeaderOf<0xA4>;
