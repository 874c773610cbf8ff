// The on-board label body: message format and packet writer.
#include "MsgFormat.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/strings.h"

#include <cstring>
#include <string>

namespace devicelib {

using namespace packet;

namespace {

// These value names are shared by LoadFromRegistry and SaveToRegistry; changing one leaves a
// setting already stored under the old name unread.
constexpr char16_t kSymIdXmit[] = u"SymIdXmit";
constexpr char16_t kPreAmble[] = u"PreAmble";
constexpr char16_t kPostAmble[] = u"PostAmble";

// The view borrows the record's bytes and is good only while that buffer lives. An odd last byte
// is dropped: 7 bytes give 3 characters.
std::u16string_view wideText(const BYTE* data, DWORD length) {
    // The record's bytes are char16_t little-endian, the platform's order.
    return {reinterpret_cast<const char16_t*>(data), length / 2};
}

// Sends each character at or above 0x80 through code page 1252 and back, and any change means it
// has no place there. Units are tested singly, so a surrogate pair is judged by its halves.
bool fitsCodePage(std::u16string_view text) {
    for (char16_t c : text) {
        if (c < 0x80) continue;
        if (tvr::str::fromCp1252(tvr::str::toCp1252(std::u16string_view(&c, 1))) != std::u16string_view(&c, 1))
            return false;
    }
    return true;
}

// Room for n more body bytes at offset, as the header's buffer size says.
bool fits(const AdcPacket& p, DWORD offset, std::uint64_t n) {
    // An earlier part that failed hands its sentinel on as the offset, so each later non-empty
    // part fails here too.
    if (offset == kBodyOverflow) return false;
    // The sum is done in 64 bits because offset plus n can pass 32 bits and would otherwise wrap
    // to a small number that seems to fit.
    return std::uint64_t(kHeaderSize) + offset + n <= std::uint64_t(kHeaderSize) + p.bodyCapacity();
}

// Leaves the sentinel in the packet as well as returning it, so FormatMessage can read the outcome
// from kBodyLength alone.
DWORD overflow(AdcPacket& p) {
    p.set(kBodyLength, kBodyOverflow);
    return kBodyOverflow;
}

// Enters a part just written into the header. Positions count from the start of the packet, hence
// the added header size, while the lengths count body bytes only.
void recordPart(AdcPacket& p, DWORD offset, LabelPart part, DWORD n) {
    const DWORD position = DWORD(kHeaderSize) + offset;
    switch (part) {
    case kPartPreamble: p.set(kPreambleLength, n); break;
    case kPartData:
        p.set(kDataPosition, position);
        p.set(kDataLength, n);
        // Zero means SetSymbologyID put no identifier in the body, so the combined range starts at
        // the data. This relies on the field being zero when formatting begins.
        if (p.get(kAfterPreamblePosition) == 0) {
            p.set(kAfterPreamblePosition, position);
            p.set(kIdAndDataLength, n);
        } else {
            // The identifier's length is already here: a 3-byte identifier followed by 10 bytes of
            // data gives 13.
            p.set(kIdAndDataLength, p.get(kIdAndDataLength) + n);
        }
        break;
    case kPartPostamble: p.set(kPostambleLength, n); break;
    }
    // The body ends where the latest part ends, so parts have to be written in ascending order.
    p.set(kBodyLength, offset + n);
}

// Stores the low byte first, one byte at a time, so the target may sit at an odd address after a
// body part of odd length.
void writeWide(BYTE* to, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        to[2 * i] = BYTE(text[i]);
        to[2 * i + 1] = BYTE(text[i] >> 8);
    }
}

}  // namespace

// Checks the header, the stated data length and the trailer against size before filling out, which
// stays untouched on failure. The view points into record and copies nothing.
bool parseHdiLabelRecord(const BYTE* record, DWORD size, HdiLabelView& out) {
    if (record == nullptr || size < kHdiHeaderSize) return false;
    const DWORD n = readLe32(record + 8);
    // The 64-bit sum keeps a huge stated length from wrapping round and passing the test.
    if (std::uint64_t(kHdiHeaderSize) + n + kHdiTrailerSize > size) return false;
    out = {readLe32(record + 4), record + kHdiHeaderSize, n};
    return true;
}

// Writes one part in single-byte form and returns the offset for the next part, or kBodyOverflow.
// A wide source is narrowed on the way.
DWORD CK7PBCLabelResponse::SetADCData(AdcPacket& packet, DWORD offset, bool wide, LabelPart part,
                                      const BYTE* source, DWORD length) {
    // Tested before the null check, so an empty part may have a null source. An offset of
    // kBodyOverflow also passes through unchanged.
    if (length == 0) return offset;
    // Counts output bytes, not source bytes: 20 bytes of UTF-16 take 10 in the body.
    const DWORD n = wide ? length / 2 : length;
    if (source == nullptr || !fits(packet, offset, n)) return overflow(packet);
    BYTE* at = packet.body() + offset;
    if (wide) {
        // The copy below takes n bytes, one for each UTF-16 unit. FormatMessage comes this way
        // with wide text only after fitsCodePage has accepted it.
        const std::string narrow = tvr::str::toCp1252(wideText(source, length));
        std::memcpy(at, narrow.data(), n);
    } else {
        std::memcpy(at, source, n);
        packet.set(kDataType, kDataTypeAscii);
        TVRLogString(kInfoCode, "CK7PBCLabelResponse::SetADCData(ASCII) Adding %d bytes.  Total bytes: %d", length,
                     packet.get(kBodyLength));
    }
    recordPart(packet, offset, part, n);
    return offset + n;
}

// The counterpart of SetADCData for a UTF-16 body: wide sources are copied as they are and
// single-byte ones are widened.
DWORD CK7PBCLabelResponse::SetADCDataWide(AdcPacket& packet, DWORD offset, bool wideSource, LabelPart part,
                                          const BYTE* source, DWORD length) {
    if (length == 0) return offset;
    // Wide input loses an odd last byte (7 becomes 6) and narrow input doubles (5 becomes 10). The
    // 2ull keeps the doubling from wrapping at 32 bits.
    const std::uint64_t n = wideSource ? length & ~1u : 2ull * length;
    if (source == nullptr || !fits(packet, offset, n)) return overflow(packet);
    BYTE* at = packet.body() + offset;
    if (wideSource) {
        std::memcpy(at, source, n);
    } else {
        writeWide(at, tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(source), length)));
    }
    packet.set(kDataType, kDataTypeUtf16);
    recordPart(packet, offset, part, DWORD(n));
    return offset + DWORD(n);
}

// Records the identifier in its header field in single-byte form, and copies it into the body only
// when include is set. It runs between preamble and data, and returns the offset where the data
// starts.
DWORD CK7PBCLabelResponse::SetSymbologyID(AdcPacket& packet, const BYTE* identifier, DWORD length, bool include,
                                          bool wide, DWORD dataClass, DWORD symbology, DWORD offset, bool wideBody) {
    // Cleared first, so an absent or overlong identifier leaves a length of zero instead of an
    // earlier label's.
    packet.set(kSymbologyIdLength, 0);
    TVRLogString(kInfoCode, "CK7PBCLabelResponse::SetSymbologyID 0x%08x", dataClass);
    DWORD n = 0;
    if (length != 0 && identifier != nullptr) {
        n = wide ? length / 2 : length;
        if (n <= 8) {
            BYTE* field = packet.bytes() + kSymbologyId;
            if (wide) {
                const std::string narrow = tvr::str::toCp1252(wideText(identifier, length));
                std::memcpy(field, narrow.data(), n);
            } else {
                std::memcpy(field, identifier, n);
            }
            packet.set(kSymbologyIdLength, n);
        } else {
            n = 0;  // longer than the field: not recorded
        }
    }
    if (include && n != 0) {
        const DWORD bytes = wideBody ? 2 * n : n;
        if (!fits(packet, offset, bytes)) {
            // The sentinel is stored as the body length below and, being returned, also stops the
            // data and postamble from being written.
            offset = kBodyOverflow;
        } else {
            // Reads back the header field, not the caller's bytes, because a wide identifier has
            // already been narrowed there.
            const BYTE* field = packet.bytes() + kSymbologyId;
            if (wideBody) {
                writeWide(packet.body() + offset,
                          tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(field), n)));
            } else {
                std::memmove(packet.body() + offset, field, n);
            }
            // Opens the combined range that recordPart extends when the data follows. In a wide
            // body a 3-character identifier counts as 6 bytes.
            packet.set(kAfterPreamblePosition, DWORD(kHeaderSize) + offset);
            packet.set(kIdAndDataLength, bytes);
            offset += bytes;
        }
    }
    packet.set(kDataClass, dataClass);
    packet.set(kSymbology, symbology);
    packet.set(kBodyLength, offset);
    return offset;
}

CMsgFormat::CMsgFormat(const CCodeMark* codeMarks) : codeMarks_(codeMarks) {}

// Saving can raise when the key does not open; the guard logs that, so it does not escape the
// destructor.
CMsgFormat::~CMsgFormat() {
    tvr::plat::callGuarded([&] { SaveToRegistry(); },
                           [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
}

// A null or overlong path leaves the key empty, which turns loading and saving into no-ops. The
// strict comparison reserves one character for the terminator.
void CMsgFormat::SetDeviceKey(LPCWSTR path) {
    deviceKey_.fill(0);
    if (path == nullptr) return;
    const std::u16string_view p(path);
    if (p.size() < deviceKey_.size()) std::memcpy(deviceKey_.data(), p.data(), p.size() * 2);
}

void CMsgFormat::LoadFromRegistry() {
    if (deviceKey_[0] == 0) return;
    CRegistry reg;
    // With throwing off, a key that does not open comes back as a return code, and the ambles are
    // simply emptied.
    reg.SetThrowMode(false);
    if (reg.Open(HKEY_LOCAL_MACHINE, deviceKey_.data()) != 0) {
        preambleSize_ = postambleSize_ = 0;
        preamble_[0] = postamble_[0] = 0;
        return;
    }
    DWORD option = 0, type = 0, size = 4;
    // Only a four-byte REG_DWORD is accepted; otherwise the option keeps the value it had.
    if (RegQueryValueExW(reg.GetKey(), kSymIdXmit, nullptr, &type, reinterpret_cast<BYTE*>(&option), &size) == 0 &&
        type == REG_DWORD && size == 4)
        m_eSymIdXmitOption = option;
    const auto load = [&](LPCWSTR name, std::array<BYTE, 128>& amble, DWORD& ambleSize) {
        DWORD t = 0, n = DWORD(amble.size());
        const LONG r = RegQueryValueExW(reg.GetKey(), name, nullptr, &t, amble.data(), &n);
        // At most 127 bytes and the terminator; anything longer is not taken.
        if (r == 0 && t == REG_BINARY && n <= kAmbleMax) {
            ambleSize = n;
            amble[n] = 0;
        } else {
            ambleSize = 0;
            // The query writes straight into the array, so a rejected value may have left bytes
            // behind.
            amble.fill(0);
        }
    };
    load(kPreAmble, preamble_, preambleSize_);
    load(kPostAmble, postamble_, postambleSize_);
}

void CMsgFormat::SaveToRegistry() {
    if (deviceKey_[0] == 0) return;
    CRegistry reg;
    reg.Open(HKEY_LOCAL_MACHINE, deviceKey_.data());  // raises 0xC12E000E
    reg.SetValue(kSymIdXmit, m_eSymIdXmitOption, true);
    const auto save = [&](LPCWSTR name, const std::array<BYTE, 128>& amble, DWORD size) {
        // An empty amble is stored by deleting its value, and LoadFromRegistry reads a missing
        // value back as size zero.
        if (size != 0) reg.SetValue(name, REG_BINARY, amble.data(), size, true);
        else RegDeleteValueW(reg.GetKey(), name);
    };
    save(kPreAmble, preamble_, preambleSize_);
    save(kPostAmble, postamble_, postambleSize_);
}

// Returns the number of bytes stored. Zero means either a refusal, which keeps the old amble, or a
// request to clear it. The member changes before the save, so if saving raises, the new amble is
// already in use.
DWORD CMsgFormat::setAmble(std::array<BYTE, 128>& amble, DWORD& size, const BYTE* bytes, DWORD n) {
    if (n > kAmbleMax || (bytes == nullptr && n != 0)) return 0;
    if (n != 0) std::memcpy(amble.data(), bytes, n);
    amble[n] = 0;
    size = n;
    SaveToRegistry();
    return n;
}

DWORD CMsgFormat::SetPreAmble(const BYTE* bytes, DWORD n) { return setAmble(preamble_, preambleSize_, bytes, n); }
DWORD CMsgFormat::SetPostAmble(const BYTE* bytes, DWORD n) { return setAmble(postamble_, postambleSize_, bytes, n); }

namespace {

// The decisions MeasureMessage and FormatMessage share; both must take them from plan, or the
// measured size would not match what is written.
struct Plan {
    LabelIdentity id;
    bool wide = false;      // the record is UTF-16
    bool wideBody = false;  // and keeps it: a character outside the code page
};

Plan plan(const CCodeMark* marks, const HdiLabelView& record) {
    Plan p;
    p.wide = record.kind != kHdiKindText;
    if (marks != nullptr) marks->IdentifyLabel(record.data, record.length, 0, p.wide, p.id);
    // Keeps the subtraction of consumed from the record length from going below zero and wrapping.
    if (p.id.consumed > record.length) p.id.consumed = record.length;
    // The whole record is tested, including the bytes the identifier consumed, so one unfit
    // character anywhere makes the body wide.
    p.wideBody = p.wide && !fitsCodePage(wideText(record.data, record.length));
    return p;
}

}  // namespace

// Computes the packet size, header included, without writing. With ambles of 2 and 1, a kept mark
// of 3 and 20 bytes of UTF-16, the body is 6 + 10 = 16 bytes narrow, or 12 + 20 = 32 wide.
DWORD CMsgFormat::MeasureMessage(const HdiLabelView& record) const {
    const Plan p = plan(codeMarks_, record);
    const std::uint64_t amble = std::uint64_t(preambleSize_) + postambleSize_ + (p.id.keep ? p.id.markLength : 0);
    const std::uint64_t rest = record.length - p.id.consumed;
    const std::uint64_t data = p.wideBody ? (rest & ~1ull) : p.wide ? rest / 2 : rest;
    const std::uint64_t total = kHeaderSize + (p.wideBody ? 2 * amble : amble) + data;
    // Capped, since a plain cast would turn an enormous total into a small size.
    return total > 0xFFFFFFFEull ? 0xFFFFFFFE : DWORD(total);
}

// Writes preamble, identifier, data and postamble in that order, each starting at the offset the
// previous call returned. The result is the body length, or kBodyOverflow if a part did not fit.
DWORD CMsgFormat::FormatMessage(AdcPacket& packet, const HdiLabelView& record) {
    TVRLogString(kInfoCode, "OBD FormatMessage, size = %d", record.length);
    TVRLogString(kInfoCode, "OBD FormatMessage, Starting, m_preAmbleSize = %d, m_postAmbleSize = %d", preambleSize_,
                 postambleSize_);
    const Plan p = plan(codeMarks_, record);
    const BYTE* data = record.data + p.id.consumed;
    const DWORD dataLength = record.length - p.id.consumed;
    DWORD offset = 0;
    // One character outside the code page widens every part, ambles and identifier included, so
    // the body never mixes encodings.
    if (p.wideBody) {
        offset = CK7PBCLabelResponse::SetADCDataWide(packet, 0, false, kPartPreamble, preamble_.data(), preambleSize_);
        offset = CK7PBCLabelResponse::SetSymbologyID(packet, p.id.mark, p.id.markLength, p.id.keep != 0, false,
                                                     p.id.mask, p.id.symbology, offset, true);
        offset = CK7PBCLabelResponse::SetADCDataWide(packet, offset, true, kPartData, data, dataLength);
        CK7PBCLabelResponse::SetADCDataWide(packet, offset, false, kPartPostamble, postamble_.data(), postambleSize_);
        return packet.get(kBodyLength);
    }
    offset = CK7PBCLabelResponse::SetADCData(packet, 0, false, kPartPreamble, preamble_.data(), preambleSize_);
    offset = CK7PBCLabelResponse::SetSymbologyID(packet, p.id.mark, p.id.markLength, p.id.keep != 0, false,
                                                 p.id.mask, p.id.symbology, offset);
    offset = CK7PBCLabelResponse::SetADCData(packet, offset, p.wide, kPartData, data, dataLength);
    CK7PBCLabelResponse::SetADCData(packet, offset, false, kPartPostamble, postamble_.data(), postambleSize_);
    return packet.get(kBodyLength);
}

// Turns the outcome of FormatMessage into a status and byte count. Both counts include the header,
// so neededSize has to be a whole packet size such as MeasureMessage returns.
HRESULT CompleteLabelRead(AdcPacket& packet, DWORD bodyLength, DWORD neededSize, DWORD* pnBytesReturned) {
    if (bodyLength == kBodyOverflow || bodyLength > packet.bodyCapacity()) {
        // Nothing of the label is reported: the broker reads again with a
        // buffer of the size needed.
        packet.set(kBodyLength, 0);
        if (pnBytesReturned != nullptr) *pnBytesReturned = neededSize;
        return kStatusBufferTooSmall;
    }
    if (pnBytesReturned != nullptr) *pnBytesReturned = DWORD(kHeaderSize) + bodyLength;
    return 0;
}

}  // namespace devicelib
