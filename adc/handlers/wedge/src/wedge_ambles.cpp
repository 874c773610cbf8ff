// The wedge's preamble and postamble.
#include "WedgeRequestEngine.h"

#include "AdcDataPacket.h"
#include "KwalRegHelper.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace wedge {

// Holds the bytes set before and after each label and builds the finished packet from them. Values
// come from the store at construction and later from setup items through ApplyAmbleItem, which can
// also write them back. AddAmbles takes copies through the getters, so a label is assembled
// without holding lock_. A stored value that is empty or longer than 20 bytes leaves that amble
// empty.
WedgeAmbles::WedgeAmbles(LPCWSTR storePath) : storePath_(storePath != nullptr ? storePath : u"") {
    BYTE buffer[512];
    DWORD length = 0;
    if (CKwalRegHelper::GetStringItem(storePath_.c_str(), 0x60, 0xC0, buffer, sizeof buffer, &length) == 0 &&
        length > 0 && length <= kAmbleMax)
        SetPreamble(buffer, length);
    length = 0;
    if (CKwalRegHelper::GetStringItem(storePath_.c_str(), 0x60, 0xC1, buffer, sizeof buffer, &length) == 0 &&
        length > 0 && length <= kAmbleMax)
        SetPostamble(buffer, length);
}

// Clears the whole array first, so a shorter value leaves no tail of the old one. More than 20
// bytes are cut, and length 0 removes the preamble without touching the pointer.
void WedgeAmbles::SetPreamble(const BYTE* bytes, DWORD length) {
    std::lock_guard held(lock_);
    pre_.fill(0);
    preLength_ = std::min<DWORD>(length, kAmbleMax);
    if (preLength_ > 0) std::memcpy(pre_.data(), bytes, preLength_);
}

void WedgeAmbles::SetPostamble(const BYTE* bytes, DWORD length) {
    std::lock_guard held(lock_);
    post_.fill(0);
    postLength_ = std::min<DWORD>(length, kAmbleMax);
    if (postLength_ > 0) std::memcpy(post_.data(), bytes, postLength_);
}

DWORD WedgeAmbles::preambleLength() const {
    std::lock_guard held(lock_);
    return preLength_;
}

DWORD WedgeAmbles::postambleLength() const {
    std::lock_guard held(lock_);
    return postLength_;
}

// Length and bytes are taken under one lock, so the caller gets a pair that belongs together even
// if a setup write comes in between two calls.
std::array<BYTE, 40> WedgeAmbles::preamble(DWORD* length) const {
    std::lock_guard held(lock_);
    *length = preLength_;
    return pre_;
}

std::array<BYTE, 40> WedgeAmbles::postamble(DWORD* length) const {
    std::lock_guard held(lock_);
    *length = postLength_;
    return post_;
}

DWORD WedgeAmbles::ApplyAmbleItem(const BYTE* item, DWORD itemLength, BYTE* response, DWORD capacity, DWORD* bytes,
                                  bool save) {
    *bytes = 0;
    // The length field is big-endian and must equal the bytes that follow it. Item 60 C0 00 02 41
    // 42 has itemLength 6 and field 2, so "AB" becomes the preamble; with 00 03 in its place the
    // item is refused. An item too short to hold the field gets 0xFFFF, which no check accepts.
    const DWORD field = itemLength >= 4 ? (DWORD(item[2]) << 8 | item[3]) : 0xFFFF;
    if (itemLength >= 4 && itemLength <= 4 + kAmbleMax && field <= kAmbleMax && field == itemLength - 4) {
        if (item[1] == 0xC0) SetPreamble(item + 4, field);
        else SetPostamble(item + 4, field);
        if (!save) return 0;
        // The stored value starts at the length field, not at the text: the two leading bytes go
        // in as separate arguments.
        return CKwalRegHelper::SaveStringItem(storePath_.c_str(), item[0], item[1], item + 2, itemLength - 2);
    }
    // A refused item that does not fit the response is reported by the 1 alone, with a byte count
    // of 0.
    if (itemLength <= capacity) {
        std::memcpy(response, item, itemLength);
        *bytes = itemLength;
    }
    return 1;
}

DWORD WedgeAmbles::AddAmbles(BYTE* packet, DWORD labelLength) {
    using namespace devicelib::packet;
    BYTE* body = packet + kHeaderSize;
    DWORD pre = 0, post = 0;
    const auto preBytes = preamble(&pre);
    const auto postBytes = postamble(&post);
    if (pre > 0) {
        // Source and target overlap, hence memmove. With a preamble of 2, a label of 5 and a
        // postamble of 1, the label moves up by 2, the postamble lands at offset 7 and the body is
        // 8 bytes long.
        std::memmove(body + pre, body, labelLength);
        std::memcpy(body, preBytes.data(), pre);
        TVRLogBinary(kInfoText, static_cast<WORD>(pre + labelLength), 1, body, "W/preamble:");
    }
    if (post > 0) std::memcpy(body + pre + labelLength, postBytes.data(), post);
    const DWORD total = pre + labelLength + post;
    TVRLogBinary(kInfoText, static_cast<WORD>(total), 1, body, "Final:");
    devicelib::AdcPacket p(packet, kHeaderSize + total);
    p.set(kBodyLength, total);
    p.set(kDataClass, kDefaultDataClass);
    p.set(kSymbology, 32);
    p.set(kSymbologyIdLength, 0);
    p.set(kPreambleLength, pre);
    p.set(kPostambleLength, post);
    p.set(kDataLength, labelLength);
    p.set(kIdAndDataLength, labelLength);
    // Positions count from the start of the packet, header included, while the lengths above count
    // body bytes.
    p.set(kDataPosition, DWORD(kHeaderSize) + pre);
    p.set(kAfterPreamblePosition, DWORD(kHeaderSize) + pre);
    return total;
}

}  // namespace wedge
