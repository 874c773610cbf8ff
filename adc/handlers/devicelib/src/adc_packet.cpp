// The label packet's header and the check every reader makes on it.
#include "AdcDataPacket.h"

namespace devicelib {

using namespace packet;

// The smaller of the size field and the real buffer size counts, less the 96-byte header: a
// declared 200 in a 128-byte buffer leaves 32. A limit of 96 or less gives 0, because the
// subtraction would wrap.
DWORD AdcPacket::bodyCapacity() const {
    const DWORD declared = get(kBufferSize);
    const DWORD limit = declared < size_ ? declared : size_;
    return limit > kHeaderSize ? limit - DWORD(kHeaderSize) : 0;
}

// An initialised packet passes checkAdcPacket with 96 bytes returned: its part lengths are 0 and
// add up to the empty body.
void AdcPacket::initialise() {
    set(kFormat, 1);
    set(kBodyLength, 0);
    set(kDecodeInfoPresent, 0);
    std::memset(p_ + kReadTime, 0, 16);
    set(kDataClass, kDefaultDataClass);
    set(kSymbology, 32);
    set(kDataType, kDataTypeAscii);
    for (std::size_t f : {kDataPosition, kDataLength, kAfterPreamblePosition, kIdAndDataLength, kSymbologyIdLength,
                          kPreambleLength, kPostambleLength})
        set(f, 0);
    std::memset(p_ + kSymbologyId, 0, 8);
    set(kBufferSize, size_);
}

void AdcPacket::setReadTime(const SYSTEMTIME& t) {
    // The fields stand in SYSTEMTIME's own member order, with the day of the week before the day,
    // and are stored low byte first as 16 bytes.
    const WORD fields[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        p_[kReadTime + 2 * i] = BYTE(fields[i]);
        p_[kReadTime + 2 * i + 1] = BYTE(fields[i] >> 8);
    }
}

// Returns nullptr for a consistent packet, otherwise the text of the first rule it breaks. The
// size test has to come first: the header reads and the subtraction from bytes.size() rely on it.
const char* checkAdcPacket(std::span<const BYTE> bytes, DWORD bytesReturned) {
    if (bytes.size() < kHeaderSize || bytesReturned < kHeaderSize) return "shorter than the header";
    const BYTE* p = bytes.data();
    const DWORD body = readLe32(p + kBodyLength);
    if (readLe32(p + kFormat) != 1) return "format is not 1";
    if (body > bytes.size() - kHeaderSize) return "body length runs past the buffer";
    if (bytesReturned != kHeaderSize + body) return "bytes returned is not 96 + body length";
    const DWORD type = readLe32(p + kDataType);
    if (type != kDataTypeAscii && type != kDataTypeUtf16) return "data type is neither 1 nor 2";
    if (readLe32(p + kSymbologyIdLength) > 8) return "identifier longer than 8 bytes";
    const DWORD pre = readLe32(p + kPreambleLength), post = readLe32(p + kPostambleLength);
    const DWORD idData = readLe32(p + kIdAndDataLength), data = readLe32(p + kDataLength);
    // Summed in 64 bits, since three large DWORD lengths could wrap round to the body length and
    // pass.
    if (std::uint64_t(pre) + idData + post != body) return "preamble + identifier and data + postamble != body";
    if (data > idData) return "data longer than identifier and data";
    if (idData != 0 && readLe32(p + kAfterPreamblePosition) != kHeaderSize + pre)
        return "first byte after the preamble is not at 96 + preamble length";
    // The identifier lies between preamble and data, so idData - data is its length. With a
    // preamble of 2, idData 10 and data 7, the data starts at 96 + 2 + 3 = 101.
    if (data != 0 && readLe32(p + kDataPosition) != kHeaderSize + pre + (idData - data))
        return "label data is not where the lengths put it";
    return nullptr;
}

DhRequestView::DhRequestView(const BYTE* buffer, DWORD size) {
    if (buffer == nullptr || size < kDhRequestHeader) return;
    type_ = readLe32(buffer);
    length_ = readLe32(buffer + 4);
    // Compared with what remains after the header, so a huge length cannot wrap a sum. data_ and
    // valid_ are set only after this test.
    if (length_ > size - kDhRequestHeader) return;
    data_ = buffer + kDhRequestHeader;
    valid_ = true;
}

// A null buffer counts as size 0, which makes put and statusOnly refuse before they write.
DhResponseWriter::DhResponseWriter(BYTE* buffer, DWORD size, DWORD* bytesReturned)
    : buffer_(buffer), size_(buffer == nullptr ? 0 : size), returned_(bytesReturned) {}

// lengthField is separate from length because acknowledge writes 4 there while sending no data. On
// refusal neither the buffer nor the returned count changes.
HRESULT DhResponseWriter::put(DWORD type, HRESULT status, const BYTE* data, DWORD length, DWORD lengthField) {
    if (length > kDhResponseMaxData || std::uint64_t(kDhResponseHeader) + length > size_) return kStatusBufferTooSmall;
    writeLe32(buffer_, type);
    writeLe32(buffer_ + 4, lengthField);
    writeLe32(buffer_ + 8, DWORD(status));
    if (length != 0) std::memcpy(buffer_ + kDhResponseHeader, data, length);
    if (returned_ != nullptr) *returned_ = DWORD(kDhResponseHeader) + length;
    return 0;
}

HRESULT DhResponseWriter::acknowledge(HRESULT status) { return put(kDhResponseAck, status, nullptr, 0, 4); }

HRESULT DhResponseWriter::value(DhResponseType type, HRESULT status, DWORD v) {
    BYTE word[4];
    writeLe32(word, v);
    return put(type, status, word, 4, 4);
}

HRESULT DhResponseWriter::kwal(HRESULT status, const BYTE* data, DWORD length) {
    return put(kDhResponseKwal, status, data, length, length);
}

// Writes the status word alone; the type and length words keep what the buffer held.
HRESULT DhResponseWriter::statusOnly(HRESULT status) {
    if (size_ < kDhResponseHeader) return kStatusBufferTooSmall;
    writeLe32(buffer_ + 8, DWORD(status));
    if (returned_ != nullptr) *returned_ = DWORD(kDhResponseHeader);
    return 0;
}

}  // namespace devicelib
