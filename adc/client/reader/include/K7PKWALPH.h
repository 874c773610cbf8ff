// K7PKWALPH: the bar-code reader object (class KWALPH, "Travenor.BarCodeReader").
// IADC on the outer object; the six interfaces of the inner object form one
// derived chain, so a pointer to the inner object is a pointer to each.
#pragma once

#include "IADC.h"
#include "tvr/platform/com.h"

#include <cstdint>

// {A13C2A65-4145-47E0-81F8-F74949E2DF7A}
inline constexpr CLSID CLSID_KWALPH = {0xA13C2A65, 0x4145, 0x47E0, {0x81, 0xF8, 0xF7, 0x49, 0x49, 0xE2, 0xDF, 0x7A}};
// {45AF9691-7A56-492B-8CEC-3B5F6BE6F637}
inline constexpr GUID LIBID_K7PKWALPHLib = {0x45AF9691, 0x7A56, 0x492B, {0x8C, 0xEC, 0x3B, 0x5F, 0x6B, 0xE6, 0xF6, 0x37}};

// {BF32EFE1-E845-11D2-BEAE-0060970791B6}
inline constexpr IID IID_IBarCodeReaderControl = {0xBF32EFE1, 0xE845, 0x11D2, {0xBE, 0xAE, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};
// {51720B02-7014-11D2-BDF4-0060970791B6}
inline constexpr IID IID_IBarCodeReaderConfig = {0x51720B02, 0x7014, 0x11D2, {0xBD, 0xF4, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};
// {C6AC9214-FC9F-40F1-8899-01FC81B01D7D}
inline constexpr IID IID_IK7PConfig = {0xC6AC9214, 0xFC9F, 0x40F1, {0x88, 0x99, 0x01, 0xFC, 0x81, 0xB0, 0x1D, 0x7D}};
// {61174F24-6B13-480B-A8F2-9F79AE0462A0}
inline constexpr IID IID_IK7PConfig2 = {0x61174F24, 0x6B13, 0x480B, {0xA8, 0xF2, 0x9F, 0x79, 0xAE, 0x04, 0x62, 0xA0}};
// {61174F24-6B13-480B-A8F2-9F79AE0462A1}
inline constexpr IID IID_IK7PConfig3 = {0x61174F24, 0x6B13, 0x480B, {0xA8, 0xF2, 0x9F, 0x79, 0xAE, 0x04, 0x62, 0xA1}};
// {D2EACA76-A03C-448C-98D3-37591662DAE1}
inline constexpr IID IID_IK7PImager = {0xD2EACA76, 0xA03C, 0x448C, {0x98, 0xD3, 0x37, 0x59, 0x16, 0x62, 0xDA, 0xE1}};

// Status codes of the reader object.
inline constexpr HRESULT K7P_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC1560001);
inline constexpr HRESULT K7P_E_BAD_LED = static_cast<HRESULT>(0xC1560002);
inline constexpr HRESULT K7P_E_ATTR_SIZE = static_cast<HRESULT>(0xC1560003);
inline constexpr HRESULT K7P_E_GRID_SIZE = static_cast<HRESULT>(0xC1560008);
inline constexpr HRESULT K7P_E_BAD_ANSWER_VALUE = static_cast<HRESULT>(0xC156000F);
inline constexpr HRESULT K7P_E_RANGE = static_cast<HRESULT>(0xC1560014);
inline constexpr HRESULT K7P_E_DOWNLOAD_REFUSED = static_cast<HRESULT>(0xC1560028);
inline constexpr HRESULT K7P_E_SHORT_ANSWER = static_cast<HRESULT>(0xC156002E);
inline constexpr HRESULT K7P_E_DEVICE_STATUS = static_cast<HRESULT>(0xC156002F);
inline constexpr HRESULT K7P_E_UPCEAN_DECODE = static_cast<HRESULT>(0xC1560031);
inline constexpr HRESULT K7P_E_MISSING_RECORD = static_cast<HRESULT>(0xC1560032);
inline constexpr HRESULT K7P_E_AFFIX_SELECTOR = static_cast<HRESULT>(0xC1560034);
inline constexpr HRESULT K7P_E_AFFIX_TOO_LONG = static_cast<HRESULT>(0xC1560035);
inline constexpr HRESULT K7P_E_AFFIX_SELECTOR_SET = static_cast<HRESULT>(0xC1560036);
inline constexpr HRESULT K7P_E_VOLUME = static_cast<HRESULT>(0xC1560039);
inline constexpr HRESULT K7P_E_DURATION = static_cast<HRESULT>(0xC156003A);
inline constexpr HRESULT K7P_E_IMAGE_EMPTY = static_cast<HRESULT>(0xC1600004);
inline constexpr HRESULT K7P_E_READ_NOT_INITIALIZED = static_cast<HRESULT>(0xC1600008);
inline constexpr HRESULT K7P_E_IMAGE_REFUSED = static_cast<HRESULT>(0xC160000A);
inline constexpr HRESULT K7P_E_DETAILS_SIZE = static_cast<HRESULT>(0xC160000B);
inline constexpr HRESULT K7P_E_MESSAGE_TOO_LONG = static_cast<HRESULT>(0xC1620007);
inline constexpr HRESULT K7P_E_NAME_TOO_LONG = static_cast<HRESULT>(0xC1620009);
inline constexpr HRESULT K7P_E_NAME_EMPTY = static_cast<HRESULT>(0xC162000A);
inline constexpr HRESULT K7P_E_BUFFER_SMALL = static_cast<HRESULT>(0xC104001B);

// tagTVRBarCodeReaderAttributes.
inline constexpr DWORD TVR_RDRATTR_GRID = 128;
inline constexpr DWORD TVR_RDRATTR_SCANNER_ENABLE = 129;
inline constexpr DWORD TVR_RDRATTR_LASER_POWER_ON = 130;
inline constexpr DWORD TVR_RDRATTR_GOOD_READ_LED_ENABLE = 131;
inline constexpr DWORD TVR_RDRATTR_DATA_VALID_LED_ENABLE = 132;
inline constexpr DWORD TVR_RDRATTR_TONE_ENABLE = 133;
inline constexpr DWORD TVR_RDRATTR_VOLUME_LEVEL = 134;
inline constexpr DWORD TVR_RDRATTR_TONE_FREQUENCY = 135;
inline constexpr DWORD TVR_RDRATTR_GOOD_READ_BEEPS_NUMBER = 136;
inline constexpr DWORD TVR_RDRATTR_GOOD_READ_BEEP_DURATION = 137;
inline constexpr DWORD TVR_RDRATTR_GOOD_READ_LED_DURATION = 138;
inline constexpr DWORD TVR_RDRATTR_PDF417_CRACKLE = 139;
inline constexpr DWORD TVR_RDRATTR_PDF417_LED_FLICKER = 140;

// tagTVRLaserLEDID.
inline constexpr DWORD TVR_BARCODE_LASER_DATA_VALID_LED = 1;
inline constexpr DWORD TVR_BARCODE_LASER_GOOD_READ_LED = 2;

// tagBarCodeDataType.
inline constexpr DWORD BARCODE_DATATYPE_UNKNOWN = 0;
inline constexpr DWORD BARCODE_DATATYPE_ASCII = 1;
inline constexpr DWORD BARCODE_DATATYPE_UNICODE = 2;
inline constexpr DWORD BARCODE_DATATYPE_DOUBLE_BYTE = 3;

// tagBarcodeLengthId.
inline constexpr DWORD TVR_BARCODE_LENGTH = 0;
inline constexpr DWORD TVR_BARCODE_FIXED_LENGTH = 1;
// Every IK7PConfig enum's _NO_CHANGE value.
inline constexpr DWORD TVR_NO_CHANGE = 255;

#pragma pack(push, 1)
// tagTVRBarCodeDetails: the caller sets wStructSize to 30 or 50.
struct tagTVRBarCodeDetails {
    std::uint16_t wStructSize;
    std::uint32_t eSymbology;
    std::uint32_t eDataType;
    std::uint32_t dwDataSourceTypeMask;
    std::uint8_t stTimeStamp[16];
    // Only with wStructSize 50:
    std::uint8_t rgbSymbologyId[16];
    std::uint32_t dwSymbologyIdBytes;
};
#pragma pack(pop)
static_assert(sizeof(tagTVRBarCodeDetails) == 50);

struct tagTVRBeepSpec {
    DWORD eBeepType;
    WORD wPitch;
    WORD wOnDuration;
    WORD wOffDuration;
};

struct IBarCodeReaderControl : IUnknown {
    virtual HRESULT Initialize(LPCWSTR device, DWORD flags) = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, tagTVRBarCodeDetails* details,
                         DWORD timeoutMs) = 0;
    virtual HRESULT CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) = 0;
    virtual HRESULT QueryAttribute(DWORD attribute, BYTE* buffer, DWORD size) = 0;
    virtual HRESULT SetAttribute(DWORD attribute, const BYTE* buffer, DWORD size) = 0;
    virtual HRESULT TriggerScanner(BOOL on) = 0;
    virtual HRESULT IssueBeep(const tagTVRBeepSpec* beeps, DWORD count) = 0;
    virtual HRESULT Reset(BOOL warm) = 0;
    virtual HRESULT ControlLED(DWORD led, BOOL on) = 0;

protected:
    ~IBarCodeReaderControl() = default;
};

struct IBarCodeReaderConfig : IBarCodeReaderControl {
    virtual HRESULT SetConfig(LPCWSTR config) = 0;
    virtual HRESULT GetConfig(LPWSTR config, DWORD size) = 0;
    virtual HRESULT GetStatistics(void* stats, DWORD size) = 0;
    virtual HRESULT ResetStatistics() = 0;
    virtual HRESULT SetAnalysis() = 0;
    virtual HRESULT ReadAnalysis(BYTE* buffer, DWORD size) = 0;
    virtual HRESULT DownloadBarCodeReader(LPCWSTR file) = 0;
    virtual HRESULT GetSystemInfo(void* info, DWORD size) = 0;

protected:
    ~IBarCodeReaderConfig() = default;
};

// Enum parameters are 32-bit; 255 leaves a setting unchanged. Each Get has
// one output per parameter of its Set, in the same order.
struct IK7PConfig : IBarCodeReaderConfig {
    virtual HRESULT GetCode39(DWORD* decode, DWORD* format, DWORD* ss, DWORD* ssChars, DWORD* check,
                              DWORD* length) = 0;
    virtual HRESULT SetCode39(DWORD decode, DWORD format, DWORD ss, DWORD ssChars, DWORD check, DWORD length) = 0;
    virtual HRESULT GetCodabar(DWORD* decode, DWORD* ss, DWORD* clsi, DWORD* check, DWORD* lengthId, BYTE* lengths,
                               DWORD* count) = 0;
    virtual HRESULT SetCodabar(DWORD decode, DWORD ss, DWORD clsi, DWORD check, DWORD lengthId, const BYTE* lengths,
                               DWORD count) = 0;
    virtual HRESULT GetCode93(DWORD* decode, DWORD* length) = 0;
    virtual HRESULT SetCode93(DWORD decode, DWORD length) = 0;
    virtual HRESULT GetCode128(DWORD* decode, DWORD* ean128Ident, DWORD* cip128State, BYTE* fnc1, DWORD* length) = 0;
    virtual HRESULT SetCode128(DWORD decode, DWORD ean128Ident, DWORD cip128State, BYTE fnc1, DWORD length) = 0;
    virtual HRESULT GetI2of5(DWORD* decode, DWORD* check, DWORD* lengthId, BYTE* lengths, DWORD* count) = 0;
    virtual HRESULT SetI2of5(DWORD decode, DWORD check, DWORD lengthId, const BYTE* lengths, DWORD count) = 0;
    virtual HRESULT GetMatrix2of5(DWORD* decode, DWORD* length) = 0;
    virtual HRESULT SetMatrix2of5(DWORD decode, DWORD length) = 0;
    virtual HRESULT GetMSI(DWORD* decode, DWORD* check, DWORD* length) = 0;
    virtual HRESULT SetMSI(DWORD decode, DWORD check, DWORD length) = 0;
    virtual HRESULT GetPDF417(DWORD* decode, DWORD* macroPdf, DWORD* controlHeader, DWORD* fileName,
                              DWORD* segmentCount, DWORD* timeStamp, DWORD* sender, DWORD* addressee,
                              DWORD* fileSize, DWORD* checksum) = 0;
    virtual HRESULT SetPDF417(DWORD decode, DWORD macroPdf, DWORD controlHeader, DWORD fileName, DWORD segmentCount,
                              DWORD timeStamp, DWORD sender, DWORD addressee, DWORD fileSize, DWORD checksum) = 0;
    virtual HRESULT GetPlessey(DWORD* decode, DWORD* check, DWORD* length) = 0;
    virtual HRESULT SetPlessey(DWORD decode, DWORD check, DWORD length) = 0;
    virtual HRESULT GetStandard2of5(DWORD* decode, DWORD* format, DWORD* check, DWORD* lengthId, BYTE* lengths,
                                    DWORD* count) = 0;
    virtual HRESULT SetStandard2of5(DWORD decode, DWORD format, DWORD check, DWORD lengthId, const BYTE* lengths,
                                    DWORD count) = 0;
    virtual HRESULT GetTelepen(DWORD* decode, DWORD* format) = 0;
    virtual HRESULT SetTelepen(DWORD decode, DWORD format) = 0;
    virtual HRESULT GetUpcEan(DWORD* decode, DWORD* upcA, DWORD* upcE, DWORD* ean8, DWORD* ean13, DWORD* addOnDigits,
                              DWORD* addOn2, DWORD* addOn5, DWORD* upcACheck, DWORD* upcECheck, DWORD* ean8Check,
                              DWORD* ean13Check, DWORD* upcANumSystem, DWORD* upcENumSystem, DWORD* upcAReencode,
                              DWORD* upcEReencode, DWORD* ean8Reencode) = 0;
    virtual HRESULT SetUpcEan(DWORD decode, DWORD upcA, DWORD upcE, DWORD ean8, DWORD ean13, DWORD addOnDigits,
                              DWORD addOn2, DWORD addOn5, DWORD upcACheck, DWORD upcECheck, DWORD ean8Check,
                              DWORD ean13Check, DWORD upcANumSystem, DWORD upcENumSystem, DWORD upcAReencode,
                              DWORD upcEReencode, DWORD ean8Reencode) = 0;

protected:
    ~IK7PConfig() = default;
};

#pragma pack(push, 1)
// SymbologyIdItem: one identifier character of GetSymbologyIdChars and
// SetSymbologyIdChars; index 0..31 names the symbology.
struct SymbologyIdItem {
    std::uint32_t index;
    std::uint8_t character;
};
#pragma pack(pop)
static_assert(sizeof(SymbologyIdItem) == 5);

// Extended scanner settings. GetSymbologyIdChars needs room for at least 32
// items; the preamble (which 0) and postamble (which 1) hold at most 20
// bytes and are read into a 20-byte buffer. GetOption, SetOption,
// GetOption2, SetOption2 and Config2Reserved are stubs (S_OK or E_NOTIMPL).
struct IK7PConfig2 : IK7PConfig {
    virtual HRESULT GetSymbologyIdMode(DWORD* mode) = 0;
    virtual HRESULT SetSymbologyIdMode(DWORD mode) = 0;
    virtual HRESULT GetSymbologyIdChars(void* items, DWORD count, DWORD* returned) = 0;
    virtual HRESULT SetSymbologyIdChars(const void* items, DWORD count) = 0;
    virtual HRESULT GetOption(DWORD type, BYTE* buffer, DWORD size) = 0;
    virtual HRESULT SetOption(DWORD type, const void* value) = 0;
    virtual HRESULT GetPreamblePostamble(DWORD which, BYTE* buffer, DWORD size, DWORD* length) = 0;
    virtual HRESULT SetPreamblePostamble(DWORD which, const BYTE* data, DWORD length) = 0;
    virtual HRESULT GetOption2(DWORD type, BYTE* buffer, DWORD size) = 0;
    virtual HRESULT SetOption2(DWORD type, const void* value) = 0;
    virtual HRESULT Config2Reserved() = 0;
    virtual HRESULT GetCode11(DWORD* decode, DWORD* checkTransmit, DWORD* checkDigits) = 0;
    virtual HRESULT SetCode11(DWORD decode, DWORD checkTransmit, DWORD checkDigits) = 0;
    virtual HRESULT GetPdf417Options(DWORD* optionA, DWORD* optionB) = 0;
    virtual HRESULT SetPdf417Options(DWORD optionA, DWORD optionB) = 0;

protected:
    ~IK7PConfig2() = default;
};

struct IK7PConfig3 : IK7PConfig2 {
    // A setup read (code 0x0040) or write (0x0041) of the caller's bytes;
    // the answer without its code goes to output, its length to *length
    // (also when E_OUTOFMEMORY says it does not fit).
    virtual HRESULT KWALGetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize,
                                  DWORD* length) = 0;
    virtual HRESULT KWALSetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize,
                                  DWORD* length) = 0;
    // Both unnamed slots answer E_NOTIMPL.
    virtual HRESULT Config3Reserved1() = 0;
    virtual HRESULT Config3Reserved2() = 0;

protected:
    ~IK7PConfig3() = default;
};

// Image access to "IMD1:", held by one reader object at a time between
// OpenImager and CloseImager. An image record (TVR_IMAGE_SPEC) holds its
// capacity + 32 bytes: +0 u32 32, +24 u32 the capacity of the pixel area,
// the pixels from +28. A signature request is 36 bytes: six u32 region
// words from +4, 4 at +28 and 1 or 8 at +32. GetImage takes type 4, 5 or 6
// (full, half, quarter size) at 8 bits per pixel; option is the capture's
// time-out word. OpenImager's flag moves Code 128 to the imager while open.
struct IK7PImager : IK7PConfig3 {
    virtual HRESULT GetSignatureImage(const BYTE* request, BYTE* image) = 0;
    virtual HRESULT SaveSignatureJpeg(const BYTE* request, LPCWSTR file) = 0;
    virtual HRESULT GetImage(DWORD type, DWORD bitsPerPixel, BYTE* image, DWORD option) = 0;
    virtual HRESULT ImagerControl28() = 0;
    virtual HRESULT ImagerControl2C() = 0;
    virtual HRESULT ImagerControl30() = 0;
    virtual HRESULT OpenImager(DWORD switchFlag) = 0;
    virtual HRESULT CloseImager() = 0;

protected:
    ~IK7PImager() = default;
};
