// The decode engines of the stream drivers behind one abstract class, with
// a wrapper per decoder library: CCarvenneDecodeDLL over QDXDecodeCE,
// CZelmoraDecodeDLL over ZelDecode, and CHHPDecodeDLL over the outside
// imager kit's wrapper library. Each wrapper loads its library by name
// when constructed.
//
// The decoder libraries are not reentrant, and settings arrive on control
// threads while the decode thread decodes; both drivers may live in one
// device host. Every call into one library therefore holds that library's
// one process-wide lock.
#pragma once

#include "SignatureImage.h"
#include "qdx/decoder_interface.h"  // RawDesc, KwalReplyBuffer, the result offsets

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tvr::drv {

inline constexpr std::int32_t kEngineFailed = -1;
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kENotImpl = static_cast<std::int32_t>(0x80004001u);
inline constexpr DWORD kLogInfo = 0x43F50000;
inline constexpr DWORD kLogError = 0xC3F50000;

enum EngineIndex : std::uint32_t { kEngineMain = 0, kEngineCompact = 1, kEngineHhp = 2, kEngineCount = 3 };

class CDecodeEngineDLL {
public:
    virtual ~CDecodeEngineDLL() = default;
    // result: a DecodeResult byte area of resultBytes.
    virtual std::int32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                      KwalReplyBuffer* reply, const std::uint8_t* newSession,
                                      const DecodeOptions* options) = 0;
    virtual std::int32_t Initialize(const char16_t* driverKey) = 0;
    virtual std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length) = 0;
    virtual std::int32_t IsLoaded() = 0;
    virtual std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                   std::uint32_t capacity, std::uint32_t* bytesWritten) = 0;
    // request: kSignatureRequestBytes; output: a header whose capacity word
    // bounds the pixels the engine may write. Sets the output's image bytes
    // also when they do not fit (nothing is written then).
    virtual std::int32_t GetSignatureImage(const RawDesc* raw, const TVR_IMAGE_SPEC* request,
                                           TVR_IMAGE_SPEC* output) = 0;
};

// Looks an export up, logging the lookup under the library's name.
FARPROC BindEntryPoint(HMODULE module, const char16_t* libraryName, const char16_t* function);

class CCarvenneDecodeDLL : public CDecodeEngineDLL {
public:
    explicit CCarvenneDecodeDLL(const char16_t* libraryName = u"QDXDecodeCE.dll");
    ~CCarvenneDecodeDLL() override;
    std::int32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                              KwalReplyBuffer* reply, const std::uint8_t* newSession,
                              const DecodeOptions* options) override;
    std::int32_t Initialize(const char16_t* driverKey) override;
    std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length) override;
    std::int32_t IsLoaded() override;
    std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                           std::uint32_t capacity, std::uint32_t* bytesWritten) override;
    std::int32_t GetSignatureImage(const RawDesc* raw, const TVR_IMAGE_SPEC* request,
                                   TVR_IMAGE_SPEC* output) override;
    std::int32_t StatusRead(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                            std::uint32_t capacity, std::uint32_t* bytesWritten);
    std::int32_t MonitorControl(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                std::uint32_t capacity, std::uint32_t* bytesWritten);
    // The decode statistics control code: true when the export is missing
    // or its status is 0.
    bool GetStatistics(std::uint8_t* out, std::uint32_t size, std::uint32_t* bytesReturned);
    bool HasStatistics() const { return getStatistics_ != nullptr; }

private:
    HMODULE module_ = nullptr;
    InitializeFn initialize_ = nullptr;
    DecodeBufferFn decode_ = nullptr;
    KwalExportFn setupWrite_ = nullptr;
    KwalExportFn setupRead_ = nullptr;
    DeinitializeFn deinitialize_ = nullptr;
    GetStatisticsFn getStatistics_ = nullptr;
    KwalExportFn monitorControl_ = nullptr;
    KwalExportFn statusRead_ = nullptr;
    FARPROC controlCommand_ = nullptr;
    SngCaptureFn sngCapture_ = nullptr;
    std::uint8_t setupReply_[512] = {};
};

class CZelmoraDecodeDLL : public CDecodeEngineDLL {
public:
    explicit CZelmoraDecodeDLL(const char16_t* libraryName = u"ZelDecode.dll");
    ~CZelmoraDecodeDLL() override;
    std::int32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                              KwalReplyBuffer* reply, const std::uint8_t* newSession,
                              const DecodeOptions* options) override;
    std::int32_t Initialize(const char16_t* driverKey) override;
    std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length) override;
    std::int32_t IsLoaded() override;
    std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                           std::uint32_t capacity, std::uint32_t* bytesWritten) override;
    std::int32_t GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) override {
        return kENotImpl;
    }

private:
    struct Exports;
    HMODULE module_ = nullptr;
    std::unique_ptr<Exports> exports_;
    std::unique_ptr<std::uint8_t[]> result_;
};

// A missing engine's place: never loaded, so every route and the decode
// loop skip it.
class CMissingDecodeDLL : public CDecodeEngineDLL {
public:
    std::int32_t DecodeBuffer(const RawDesc*, std::uint8_t*, std::uint32_t, KwalReplyBuffer*, const std::uint8_t*,
                              const DecodeOptions*) override {
        return kEngineFailed;
    }
    std::int32_t Initialize(const char16_t*) override { return kEngineFailed; }
    std::int32_t SetConfig(const std::uint8_t*, std::uint32_t) override { return kEFail; }
    std::int32_t IsLoaded() override { return kEFail; }
    std::int32_t GetConfig(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t*) override {
        return kEFail;
    }
    std::int32_t GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) override { return kEFail; }
};

// The outside imager kit through its wrapper library TVRHHP_DllWrapper. The
// kit numbers its symbologies its own way and does not speak KWAL: this
// wrapper keeps the kit's switches, translates the settings routed to it
// and turns the kit's UTF-16 message into a label in one of three message
// formats (0 plain, 1 with a symbology prefix, 2 with the AIM identifier).
class CHHPDecodeDLL : public CDecodeEngineDLL {
public:
    static constexpr std::uint32_t kKitSymbologies = 100;
    using SetHandler = std::int32_t (CHHPDecodeDLL::*)(const std::uint8_t* command, std::uint32_t length);
    using GetHandler = std::int32_t (CHHPDecodeDLL::*)(const std::uint8_t* request, std::uint8_t* reply,
                                                      std::uint32_t capacity, std::uint32_t* bytes);

    explicit CHHPDecodeDLL(const char16_t* libraryName = u"TVRHHP_DllWrapper.dll");
    // The wrapper library stays loaded: the kit keeps its state per process.
    ~CHHPDecodeDLL() override = default;
    std::int32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                              KwalReplyBuffer* reply, const std::uint8_t* newSession,
                              const DecodeOptions* options) override;
    std::int32_t Initialize(const char16_t* driverKey) override;
    std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length) override;
    std::int32_t IsLoaded() override;
    std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                           std::uint32_t capacity, std::uint32_t* bytesWritten) override;
    // The kit cuts from its own last decoded image; raw is not used.
    std::int32_t GetSignatureImage(const RawDesc* raw, const TVR_IMAGE_SPEC* request,
                                   TVR_IMAGE_SPEC* output) override;

    // The kit's switches as this wrapper keeps them (tests and diagnostics).
    std::uint32_t EnableFlag(std::uint32_t kitNumber) const;
    std::uint32_t MinimumResultBytes() const { return minResult_; }

    // The handlers the setting table and symbology map name. A command is
    // {group, function, value...} of its record length; a reply is
    // {group, function, value...}.
    std::int32_t SetSymbologyEnable(const std::uint8_t* command, std::uint32_t length);
    std::int32_t GetSymbologyEnable(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                                    std::uint32_t* bytes);
    std::int32_t SetCode128(const std::uint8_t* command, std::uint32_t length);
    std::int32_t GetCode128(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                            std::uint32_t* bytes);
    std::int32_t SetMessageFormat(const std::uint8_t* command, std::uint32_t length);
    std::int32_t GetMessageFormat(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                                  std::uint32_t* bytes);
    std::int32_t SetPrefix(const std::uint8_t* command, std::uint32_t length);
    std::int32_t GetPrefix(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                           std::uint32_t* bytes);

private:
    using Word = std::uintptr_t;
    using Fn4 = std::int32_t (*)(Word, Word, Word, Word);
    using DecodeFn = std::int32_t (*)(Word, Word, Word, Word, Word, Word, Word, Word, Word);
    bool Bound() const;
    void ApplySwitches();
    static Word W(const void* p) { return reinterpret_cast<Word>(p); }

    HMODULE module_ = nullptr;
    Fn4 getMaxMessageChars_ = nullptr, disableSymbology_ = nullptr, defaultSymbology_ = nullptr,
        enableSymbology_ = nullptr, enableSymbologyAll_ = nullptr, setupCode128_ = nullptr,
        disableSymbologyAll_ = nullptr, getSetupCode128_ = nullptr, getImageData_ = nullptr,
        startIntellImgXfer_ = nullptr;
    DecodeFn decode_ = nullptr;
    std::uint32_t minResult_ = 0;
    std::uint32_t enable_[kKitSymbologies] = {};
    std::uint32_t disable_[kKitSymbologies] = {};
    std::uint8_t code128Setup_ = 6;
    std::uint8_t code128Switch_ = 1;
    std::uint8_t format_ = 0;
};

// Back to the HHP engine's prefixes at load (tests; the drivers never call it).
void ResetHhpPrefixTable();

// Decoder number of the compact decoder (and its label) to the main
// decoder's symbology id.
std::uint8_t CompactSymbologyId(std::uint32_t decoderNumber, std::uint32_t textBytes, bool standard25);

// The header of a result area and one of its label records.
struct ResultLabel {
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    std::uint16_t symbology = 0;
    std::uint32_t kind = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;  // null: no record at that offset
    std::size_t next = 0;                // offset of the record after this one
};
// Reads the label record at offset (the first by default; each record
// follows the data of the one before). The length is cut to what the area
// holds, and an offset without room for a record header gives no data.
ResultLabel ReadResultLabel(const std::uint8_t* result, std::uint32_t resultBytes,
                            std::size_t offset = qdx::result::kLabel);

}  // namespace tvr::drv
