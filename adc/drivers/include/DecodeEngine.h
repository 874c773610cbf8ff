// The decode engines of the stream drivers behind one abstract class, with
// a wrapper per decoder library: CCarvenneDecodeDLL over QDXDecodeCE,
// CZelmoraDecodeDLL over ZelDecode, and CHHPDecodeDLL, which stands for the
// outside imager kit while that kit is absent and answers IsLoaded with a
// failure. Each wrapper loads its library by name when constructed.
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

// The outside imager kit's place while the kit is absent: never loaded,
// so every route and the decode loop skip it.
class CHHPDecodeDLL : public CDecodeEngineDLL {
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
