/*
 * Loads a decoder library at run time and presents it through the driver's engine interface. The
 * constructor either finds all four entry points or leaves exports_ null, and the other calls test
 * exports_ to tell whether the library can be used. Calls into the loaded functions run under
 * CompactDecoderLock. DecodeBuffer lets the library write its own record into result_, then
 * translates that into the label layout the caller expects.
 */
#include "DecodeEngine.h"
#include "HdiLabelRecord.h"
#include "engine_lock.h"

#include "zel/zel_decode.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

#include <cstring>

namespace tvr::drv {

std::recursive_mutex& CompactDecoderLock() {
    // Built on first use, which the language makes thread-safe. Being recursive, it lets a thread
    // that already holds it call a wrapper method again.
    static std::recursive_mutex lock;
    return lock;
}

struct CZelmoraDecodeDLL::Exports {
    ZelInitializeFn initialize = nullptr;
    ZelDecodeBufferFn decode = nullptr;
    ZelSetConfigFn setConfig = nullptr;
    ZelGetConfigFn getConfig = nullptr;
};

namespace {

// Writes the low byte first whatever the host's byte order, and needs no alignment.
void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
using hdi::GetU32;
using hdi::PutU32;

}  // namespace

// textBytes counts characters, since DecodeBuffer halves the length of wide text first. It matters
// only for EanUpc, and standard25 only for TwoOfFive. A number outside the enumeration leaves the
// switch and gives kSymNone.
std::uint8_t CompactSymbologyId(std::uint32_t decoderNumber, std::uint32_t textBytes, bool standard25) {
    using zel::ZelSymbology;
    switch (static_cast<ZelSymbology>(decoderNumber)) {
    case ZelSymbology::Code39: return qdx::kSymCode39;
    case ZelSymbology::Code93: return qdx::kSymCode93;
    case ZelSymbology::TwoOfFive: return standard25 ? qdx::kSymStandard25 : qdx::kSymInterleaved25;
    case ZelSymbology::Codabar: return qdx::kSymCodabar;
    case ZelSymbology::EanUpc:
        // The label's form tells the four apart: 13 digits EAN-13, 12 UPC-A,
        // 8 EAN-8, and the short UPC-E forms (6 or 7 digits, or 8 with the
        // number system and check digit when the leading digit is 0 or 1).
        switch (textBytes) {
        case 13: return qdx::kSymEan13;
        case 12: return qdx::kSymUpcA;
        case 8: return qdx::kSymEan8;
        // Lengths of 9 to 11 and above 13 also land here and are reported as EAN-13.
        default: return textBytes < 8 ? qdx::kSymUpcE : qdx::kSymEan13;
        }
    case ZelSymbology::Code128: return qdx::kSymCode128;
    case ZelSymbology::Plessey: return qdx::kSymPlessey;
    case ZelSymbology::Code11: return qdx::kSymCode11;
    case ZelSymbology::Msi: return qdx::kSymMsi;
    }
    return qdx::kSymNone;
}

CZelmoraDecodeDLL::CZelmoraDecodeDLL(const char16_t* libraryName) {
    module_ = LoadLibraryW(libraryName);
    if (!module_) {
        TVRLogString(kLogInfo, "Unable to load ZelmoraDecode.dll Err: 0x%x", GetLastError());
        return;
    }
    auto e = std::make_unique<Exports>();
    e->initialize = reinterpret_cast<ZelInitializeFn>(GetProcAddressW(module_, u"ZelInitialize"));
    e->decode = reinterpret_cast<ZelDecodeBufferFn>(GetProcAddressW(module_, u"ZelDecodeBuffer"));
    e->setConfig = reinterpret_cast<ZelSetConfigFn>(GetProcAddressW(module_, u"ZelSetConfig"));
    e->getConfig = reinterpret_cast<ZelGetConfigFn>(GetProcAddressW(module_, u"ZelGetConfig"));
    if (!e->initialize || !e->decode || !e->setConfig || !e->getConfig) {
        FreeLibrary(module_);
        // Cleared so that the destructor does not free the library a second time.
        module_ = nullptr;
        return;
    }
    exports_ = std::move(e);
    // Allocated only together with exports_, so DecodeBuffer needs no separate check of result_.
    result_ = std::make_unique<std::uint8_t[]>(zel::result::kRecordBytes);
}

CZelmoraDecodeDLL::~CZelmoraDecodeDLL() {
    if (module_) FreeLibrary(module_);
}

std::int32_t CZelmoraDecodeDLL::DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                             KwalReplyBuffer*, const std::uint8_t*, const DecodeOptions*) {
    if (!exports_ || !raw || !result) return kEngineFailed;
    namespace zr = zel::result;
    std::int32_t r = 0;
    {
        // The lock covers only the library call. result_ belongs to this object and is read after
        // the lock is released, so one object must not decode on two threads at once.
        std::lock_guard lock(CompactDecoderLock());
        r = exports_->decode(static_cast<const std::uint16_t*>(raw->pRawData), raw->nWidth, raw->nHeight,
                             result_.get(), 2000);
    }
    // A negative code goes back as it is, before anything in the caller's result has been touched.
    if (r < 0) return r;
    const std::uint32_t count = GetU32(result_.get() + zr::kCount);
    const std::uint32_t number = GetU32(result_.get() + zr::kSymbology);
    const std::uint32_t flag = GetU32(result_.get() + zr::kFlag);
    std::uint32_t length = GetU32(result_.get() + zr::kLength);
    // The length comes from the library's record; cutting it to the space after kText keeps the
    // copy below inside result_.
    if (length > zr::kRecordBytes - zr::kText) length = zr::kRecordBytes - zr::kText;
    namespace lr = qdx::label;
    const std::size_t label = qdx::result::kLabel;
    if (resultBytes < label + lr::kData + length) return kEngineFailed;  // never past the caller's area
    // Clears the header but not the text area. With a count of 0 the symbology, kind and length
    // therefore read as zero, and the count, not the status, tells whether there is a label.
    std::memset(result, 0, label + lr::kData);
    PutU32(result + qdx::result::kLabelCount, count);
    PutU32(result + qdx::result::kStatus, qdx::kStatusLabel);
    if (count > 0) {
        const bool wide = flag == 2;
        // Wide text takes two bytes a character: 26 bytes are 13 positions, which an EanUpc label
        // needs to be named EAN-13. The stored kLength stays in bytes.
        const std::uint32_t positions = wide ? length / 2 : length;
        // With false here, TwoOfFive is reported as interleaved.
        PutU16(result + label + lr::kSymbology, CompactSymbologyId(number, positions, false));
        PutU32(result + label + lr::kKind, wide ? qdx::kKindWide : qdx::kKindOrdinary);
        PutU32(result + label + lr::kLength, length);
        std::memcpy(result + label + lr::kData, result_.get() + zr::kText, length);
    }
    return r;
}

std::int32_t CZelmoraDecodeDLL::Initialize(const char16_t*) {
    TVRLogString(kLogInfo, "CZelmoraDecodeDLL::Initialize Entry");
    std::int32_t result = kEngineFailed;
    if (exports_) {
        std::lock_guard lock(CompactDecoderLock());
        exports_->initialize();
        // Success means that the entry points were found and initialize was called; nothing it may
        // return is looked at.
        result = 0;
    }
    TVRLogString(kLogInfo, "CZelmoraDecodeDLL::Initialize Exit: 0x%x", result);
    return result;
}

std::int32_t CZelmoraDecodeDLL::SetConfig(const std::uint8_t* commands, std::uint32_t length) {
    if (!exports_) return kEngineFailed;
    std::lock_guard lock(CompactDecoderLock());
    return exports_->setConfig(commands, length);
}

// Returns 0 for loaded, like the other status codes here, so the result must not be tested as a
// bool.
std::int32_t CZelmoraDecodeDLL::IsLoaded() { return exports_ ? 0 : kEngineFailed; }

std::int32_t CZelmoraDecodeDLL::GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                          std::uint32_t capacity, std::uint32_t* bytesWritten) {
    if (!exports_) return kEngineFailed;
    std::lock_guard lock(CompactDecoderLock());
    // The return code is the library's own; kEngineFailed above it stands for a library that did
    // not load.
    return exports_->getConfig(requests, length, reply, capacity, bytesWritten);
}

}  // namespace tvr::drv
