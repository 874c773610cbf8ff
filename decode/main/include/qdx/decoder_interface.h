// Public interface of QDXDecodeCE: the records that cross the library
// boundary, the symbology numbering and the thirteen exports.
//
// RawDesc, DecodeOptions and KwalReplyBuffer travel between our own
// libraries in one process and keep their field order with native pointers.
// The result buffer (DecodeResult with its LabelRecord) is a byte layout that
// the stream drivers read by offset; it is written field by field,
// little-endian, at the offsets below.
#pragma once

#include <cstddef>
#include <cstdint>

// Input descriptor of one capture.
struct RawDesc {
    void* pRawData;                 // grey pixels, raw samples or u16 element widths
    std::uint16_t nWidth;           // pixels per row, samples, or element count
    std::uint16_t nHeight;          // rows; 1 for a single line
    std::uint32_t rawBufferFormat;  // RawBufferFormat
    std::uint8_t polarity;          // colour of the first element of a width line
    std::uint8_t reserved[3];
};
static_assert(offsetof(RawDesc, nWidth) == sizeof(void*));
static_assert(offsetof(RawDesc, nHeight) == sizeof(void*) + 2);
static_assert(offsetof(RawDesc, rawBufferFormat) == sizeof(void*) + 4);
static_assert(offsetof(RawDesc, polarity) == sizeof(void*) + 8);

// Optional decode options.
struct DecodeOptions {
    std::uint32_t mode;             // DecodeOptionsMode
    std::uint8_t* statusBuffer;     // where the linear status record goes
    std::uint32_t statusCapacity;
    std::uint32_t* statusBytes;     // 0 after a completed call; += 2 per record
};

// Optional reply buffer for configuration labels.
struct KwalReplyBuffer {
    std::uint32_t capacity;
    std::uint8_t* buffer;
    std::uint32_t used;
    std::uint16_t status;
};

// A signature-capture request. The imager driver builds it from a request
// that crossed a process, so its 20 bytes are fixed (little-endian).
struct SigCapParams {
    std::uint8_t Resolution;    // output pixels per label module; 0: scale by the label's extent
    std::uint8_t reserved1;
    std::uint16_t SCHeight;     // area height in modules
    std::uint16_t SCWidth;      // area width in modules
    std::uint16_t reserved6;
    std::uint32_t Ratio;        // label height in modules
    std::int16_t XOffset;       // area offset from the reference point, in modules
    std::int16_t YOffset;
    std::uint8_t RefPosition;   // 0 label centre, 1..4 its top-left, top-right, bottom-right, bottom-left
    std::uint8_t reserved17[3];
};
static_assert(sizeof(SigCapParams) == 20);
static_assert(offsetof(SigCapParams, SCHeight) == 2 && offsetof(SigCapParams, SCWidth) == 4);
static_assert(offsetof(SigCapParams, Ratio) == 8 && offsetof(SigCapParams, XOffset) == 12);
static_assert(offsetof(SigCapParams, YOffset) == 14 && offsetof(SigCapParams, RefPosition) == 16);

// The picture a signature capture writes, owned by the caller (in-process,
// native pointer).
struct SigCapImage {
    std::uint32_t format;       // SigCapFormat
    std::uint32_t nMaxBytes;    // capacity of buffer
    std::uint8_t* buffer;       // pixels row by row, `columns` apart
    std::uint16_t columns;      // written
    std::uint16_t rows;         // written
};
static_assert(offsetof(SigCapImage, nMaxBytes) == 4 && offsetof(SigCapImage, buffer) == 8);
static_assert(offsetof(SigCapImage, columns) == 8 + sizeof(void*));
static_assert(offsetof(SigCapImage, rows) == 10 + sizeof(void*));

namespace qdx {

enum RawBufferFormat : std::uint32_t { kFormatGreyImage = 0, kFormatRawLinear = 1, kFormatElementWidths = 2 };
// The largest grey frame the image path takes; larger frames are refused
// with kDecodeBadInput.
inline constexpr std::uint16_t kMaxFrameWidth = 1280;
inline constexpr std::uint16_t kMaxFrameHeight = 1024;
// SigCapImage.format: black-and-white pixels 0 and 255; any other value
// gives the grey values as sampled.
enum SigCapFormat : std::uint32_t { kSigCapGrey = 0, kSigCapBlackWhite = 1 };
// SngCapture results.
enum SigCapStatus : std::uint32_t {
    kSigCapDone = 0,
    kSigCapBadFormat = 1,      // rawBufferFormat other than 0, 1 and 2, or no request
    kSigCapNoRoom = 2,         // the picture does not fit, or sizes beyond 16 bits
    kSigCapOutside = 5,        // no mapping, or more than 1 % of the area outside the image
    kSigCapNoLabel = 6,        // element widths, no decoded module count, RefPosition above 4
};
enum DecodeOptionsMode : std::uint32_t { kModePlain = 0, kModeLinearStatus = 1, kModeNoRereadSuppression = 2 };

// Offsets of DecodeResult and of its LabelRecord (the record starts at 12).
namespace result {
inline constexpr std::size_t kLabelCount = 0;   // u32 nLabels
inline constexpr std::size_t kStatus = 4;       // u32 DecodeStatus
inline constexpr std::size_t kProgress = 8;     // u16
inline constexpr std::size_t kLabel = 12;       // LabelRecord
inline constexpr std::size_t kHeaderBytes = 12;
}  // namespace result
namespace label {
inline constexpr std::size_t kSymbology = 0;    // u16 SymbologyId
inline constexpr std::size_t kGeometry = 2;     // 8 x u16; x0 = start, x1 = end on lines
inline constexpr std::size_t kStartX = 2;
inline constexpr std::size_t kEndX = 6;
inline constexpr std::size_t kExtent = 24;      // u32
inline constexpr std::size_t kKind = 28;        // u32 LabelKind
inline constexpr std::size_t kLength = 32;      // u32 bytes of prefix and data
inline constexpr std::size_t kData = 36;
}  // namespace label
static_assert(result::kLabel + label::kLength == 44, "drivers read the label length at byte 44");
static_assert(result::kLabel + label::kData == 48, "drivers read the label data at byte 48");
// The line paths check a label against resultBytes minus this many bytes.
inline constexpr std::uint32_t kResultReserve = 52;

enum DecodeStatus : std::uint32_t {
    kStatusNothing = 0,
    kStatusLabel = 1,
    kStatusPartial = 2,
    kStatusPartialProgress = 3,
    kStatusConfigApplied = 4,
    kStatusConfigFailed = 5,
    kStatusConfigProtected = 6,
};

enum DecodeBufferResult : std::uint32_t {
    kDecodeDone = 0,
    kDecodeBadInput = 1,
    kDecodeNoRoom = 2,
    kDecodeSaveFailed = 3,
};

enum LabelKind : std::uint32_t { kKindOrdinary = 1, kKindWide = 2, kKindProgramming = 3 };

enum SymbologyId : std::uint8_t {
    kSymNone = 0,
    kSymEan13 = 1,
    kSymEan8 = 2,
    kSymUpcA = 3,
    kSymUpcE = 4,
    kSymCode39 = 13,
    kSymInterleaved25 = 15,
    kSymStandard25 = 16,
    kSymMatrix25 = 17,
    kSymCodabar = 19,
    kSymMsi = 21,
    kSymPlessey = 22,
    kSymCode128 = 23,
    kSymCode93 = 25,
    kSymCode11 = 26,
    kSymTelepen = 27,
    kSymCode32 = 29,
    kSymCodablockA = 30,
    kSymCodablockF = 31,
    kSymPdf417 = 33,
    kSymUccEan128 = 34,
    kSymCode128Joined = 35,
    kSymMicroPdf417 = 36,
    kSymRss14 = 37,
    kSymRssLimited = 38,
    kSymRssExpanded = 39,
    kSymDataMatrix = 40,
    kSymQrCode = 41,
    kSymMaxicode = 42,
    kSymIsbn = 129,
};

}  // namespace qdx

// The exports, as the drivers bind them by name.
extern "C" {
using DecodeBufferFn = std::uint32_t (*)(const RawDesc*, std::uint8_t* result, std::uint32_t resultBytes,
                                         KwalReplyBuffer*, const std::uint8_t* restart, const DecodeOptions*);
using InitializeFn = std::int32_t (*)(const char16_t* keyPath, std::uint8_t* versionMatched);
using DeinitializeFn = std::uint32_t (*)();
using KwalExportFn = std::uint32_t (*)(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                       std::uint32_t replyCapacity, std::uint32_t* replyBytes);
using GetStatisticsFn = std::uint32_t (*)(std::uint8_t* out, std::uint32_t capacity, std::uint32_t* bytes);
// A module matrix without an image (the tools' `qdxdecode --matrix`).
using DecodeModuleMatrixFn = std::uint32_t (*)(std::uint32_t symbology, const std::uint8_t* modules, std::uint32_t rows,
                                               std::uint32_t columns, std::uint8_t* result, std::uint32_t resultBytes);
using SngCaptureFn = std::uint32_t (*)(const RawDesc*, const std::uint8_t* label, SigCapImage*, const SigCapParams*);
}
