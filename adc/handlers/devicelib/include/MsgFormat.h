// The on-board handler's label body: the message format CMsgFormat
// (identifier option, preamble and postamble, kept under the device key)
// and the packet writer CK7PBCLabelResponse, which appends preamble,
// identifier, label data and postamble and fills the header fields that
// describe them.
//
// Labels of 8-bit text, and UTF-16 labels whose text fits Windows-1252,
// become 8-bit bodies of data type 1. A UTF-16 label with a character
// outside the code page keeps its UTF-16 text (little-endian, as char16_t
// is) with data type 2; its preamble, identifier and postamble are widened
// with it, and every length stays in bytes.
#pragma once

#include "AdcDataPacket.h"
#include "CodeMark.h"

#include <array>

namespace devicelib {

// HdiLabelRecord: {0, symbology id, 0, 3 or 0}, u32 kind (1 8-bit text, 2
// UTF-16 text, 3 KWAL commands), u32 length N, N bytes, 16-byte trailer.
struct HdiLabelView {
    DWORD kind = 0;
    const BYTE* data = nullptr;
    DWORD length = 0;
};
inline constexpr std::size_t kHdiHeaderSize = 12;
inline constexpr std::size_t kHdiTrailerSize = 16;
inline constexpr DWORD kHdiKindText = 1;
inline constexpr DWORD kHdiKindWide = 2;
inline constexpr DWORD kHdiKindKwal = 3;
// False when the record is shorter than its header, length and trailer say.
bool parseHdiLabelRecord(const BYTE* record, DWORD size, HdiLabelView& out);

enum LabelPart : DWORD { kPartPreamble = 1, kPartData = 2, kPartPostamble = 3 };

class CK7PBCLabelResponse {
public:
    // Appends one part at body position offset; wide sources are narrowed
    // to Windows-1252. A part that does not fit marks the body length
    // 0xFFFFFFFF and returns it; nothing is written.
    static DWORD SetADCData(AdcPacket& packet, DWORD offset, bool wide, LabelPart part, const BYTE* source,
                            DWORD length);
    // The same, with the body kept as UTF-16: 8-bit sources are widened,
    // UTF-16 ones copied.
    static DWORD SetADCDataWide(AdcPacket& packet, DWORD offset, bool wideSource, LabelPart part,
                                const BYTE* source, DWORD length);
    // Records the identifier (at most 8 characters) and the symbology;
    // with include, appends the identifier to the body (widened when
    // wideBody).
    static DWORD SetSymbologyID(AdcPacket& packet, const BYTE* identifier, DWORD length, bool include, bool wide,
                                DWORD dataClass, DWORD symbology, DWORD offset, bool wideBody = false);
};

inline constexpr std::size_t kAmbleMax = 127;

class CMsgFormat {
public:
    explicit CMsgFormat(const CCodeMark* codeMarks);
    // Saves the format back (a failure is logged, never raised).
    ~CMsgFormat();
    CMsgFormat(const CMsgFormat&) = delete;
    CMsgFormat& operator=(const CMsgFormat&) = delete;

    // The device key, relative to HKEY_LOCAL_MACHINE (at most 255 characters).
    void SetDeviceKey(LPCWSTR path);
    void LoadFromRegistry();
    // Raises the registry status 0xC12E000E when the device key cannot be opened.
    void SaveToRegistry();
    // More than 127 bytes: nothing changes, 0. Otherwise stored, saved, n.
    DWORD SetPreAmble(const BYTE* bytes, DWORD n);
    DWORD SetPostAmble(const BYTE* bytes, DWORD n);

    // Builds the body of the label in record into packet (whose header Read
    // initialised); returns the body length, 0xFFFFFFFF when it does not fit.
    DWORD FormatMessage(AdcPacket& packet, const HdiLabelView& record);
    // The packet size the label needs (header and body).
    DWORD MeasureMessage(const HdiLabelView& record) const;

    DWORD m_eSymIdXmitOption = 3;
    const BYTE* preamble() const { return preamble_.data(); }
    DWORD preambleSize() const { return preambleSize_; }
    const BYTE* postamble() const { return postamble_.data(); }
    DWORD postambleSize() const { return postambleSize_; }

private:
    DWORD setAmble(std::array<BYTE, 128>& amble, DWORD& size, const BYTE* bytes, DWORD n);
    std::array<BYTE, 128> preamble_{};
    std::array<BYTE, 128> postamble_{};
    DWORD preambleSize_ = 0;
    DWORD postambleSize_ = 0;
    const CCodeMark* codeMarks_;
    std::array<char16_t, 256> deviceKey_{};
};

// The end of a handler's Read: 0 with 96 + body bytes returned, or, when
// the body did not fit, 0xC104001B with the packet size needed in the byte
// count so that the broker grows its buffer.
HRESULT CompleteLabelRead(AdcPacket& packet, DWORD bodyLength, DWORD neededSize, DWORD* pnBytesReturned);

}  // namespace devicelib
