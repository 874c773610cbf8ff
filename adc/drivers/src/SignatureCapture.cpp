// The container's signature image: the frame check, the save-original
// option, the engine's cut and the final header and pixel touches.
#include "DecodeContainer.h"
#include "SignatureImage.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace tvr::drv {

namespace {

// Releases the state machine's hold on a frame on every path.
class FrameHold {
public:
    FrameHold(CaptureSource& capture, std::uint32_t frameNumber)
        : capture_(capture), frame_(capture.HoldFrame(frameNumber)) {}
    ~FrameHold() {
        if (frame_) capture_.ReleaseFrame(frame_);
    }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;
    const CapturedFrame* get() const { return frame_; }

private:
    CaptureSource& capture_;
    const CapturedFrame* frame_;
};

void PutWord(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
std::uint32_t GetWord(const std::uint8_t* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
}

}  // namespace

// Copies the kept frame into the named section for other processes, then
// forgets it. Runs under the kept frame's lock, so the decode thread cannot
// replace the frame during the copy.
void CDecodeContainer::SaveKeptFrame() {
    TVRLogString(kLogContainer, "SigCap: Save Image Flag Set");
    {
        std::lock_guard lock(keptLock_);
        if (kept_.valid) {
            TVRLogString(kLogContainer, "SigCap: We have a valid DMA Frame");
            TVRLogString(kLogContainer, "SigCap: SigCap: Save option is enabled");
            auto* section = static_cast<std::uint8_t*>(saveSection_.View());
            const std::size_t room = section ? saveSection_.Size() : 0;
            const std::size_t pixels = static_cast<std::size_t>(kept_.width) * kept_.height;
            if (room >= 8) {
                const bool fits = kept_.pixelsKept && pixels <= KeptFrame::kMaxPixels && 8 + pixels <= room;
                if (fits) {
                    TVRLogString(kLogContainer, "SigCap: Saving Image to mem mapped file, %dx%d", kept_.width,
                                 kept_.height);
                    PutWord(section, kept_.width);
                    PutWord(section + 4, kept_.height);
                    std::memcpy(section + 8, kept_.pixels.data(), pixels);
                } else {
                    TVRLogString(kLogContainerError, "SigCap: Image too large for buffer, not saving, %dx%d",
                                 kept_.width, kept_.height);
                    PutWord(section, 0);
                    PutWord(section + 4, 0);
                }
            }
            TVRLogString(kLogContainer, "SigCap: Cleaning up frame pointer");
            kept_.valid = false;
            kept_.pixelsKept = false;
            kept_.pixels.clear();
        }
    }
    TVRLogString(kLogContainer, "SigCap: Auto-resetting save orig option");
    saveOriginal_ = 0;
}

std::int32_t CDecodeContainer::GetSignatureImage(const std::uint8_t* request, std::uint32_t requestBytes,
                                                 std::uint8_t* output, std::uint32_t outputBytes) {
    constexpr auto kInvalid = static_cast<std::int32_t>(kSigInvalidRequest);
    if (!request || requestBytes < kSignatureRequestBytes || !output || outputBytes < kImageHeaderBytes) {
        TVRLogString(kLogContainerError, "GetSignatureImage. In valid TVR_IMAGE_SPEC params");
        return kInvalid;
    }
    const auto* spec = reinterpret_cast<const TVR_IMAGE_SPEC*>(request);
    const std::uint32_t apiFrame = SignatureRequestWord(spec, 6);
    const std::uint32_t lastDecoded = lastDecodedFrame_;
    // The frame stays held (not reused by the capture) until the cut ends.
    FrameHold hold(capture_, apiFrame);
    const CapturedFrame* frame = hold.get();
    if (!frame || frame->frameNumber != lastDecoded || !frame->pixels) {
        TVRLogString(kLogContainerError, "GetSignatureImage. In valid image: ApiFrame#: %d, LastDecodeFrame #: %d",
                     apiFrame, lastDecoded);
        return kInvalid;
    }
    const std::uint32_t bits = SignatureRequestWord(spec, 8);
    if (SignatureRequestWord(spec, 7) != kSigRequestMagic || (bits != 1 && bits != 8)) {
        TVRLogString(kLogContainerError, "GetSignatureImage. In valid TVR_IMAGE_SPEC params");
        return kInvalid;
    }
    TVRLogString(kLogContainer, "GetSignatureImage: Retrieved valid DMA frame");
    if (saveOriginal_) SaveKeptFrame();

    RawDesc raw{};
    raw.pRawData = frame->pixels;
    raw.nWidth = static_cast<std::uint16_t>(frame->width);
    raw.nHeight = static_cast<std::uint16_t>(frame->height);
    raw.rawBufferFormat = qdx::kFormatGreyImage;
    raw.polarity = 1;
    TVRLogString(kLogContainer, "GetSignatureImage: Buffer width: %d, height: %d", frame->width, frame->height);

    // The caller's capacity word is bounded by the buffer it really gave,
    // before the engine writes anything.
    auto* out = reinterpret_cast<TVR_IMAGE_SPEC*>(output);
    const std::uint32_t room = outputBytes - kImageHeaderBytes;
    const std::uint32_t capacity = std::min(GetWord(output + offsetof(TVR_IMAGE_SPEC, capacity)), room);
    PutWord(output + offsetof(TVR_IMAGE_SPEC, capacity), capacity);
    PutWord(output + offsetof(TVR_IMAGE_SPEC, imageBytes), 0);
    PutWord(output + offsetof(TVR_IMAGE_SPEC, width), 0);
    PutWord(output + offsetof(TVR_IMAGE_SPEC, height), 0);

    // The engine that decoded this frame cuts it: another engine holds a
    // different (or no) last label. The outside kit when none is known.
    std::uint32_t engineIndex = kEngineHhp;
    for (std::uint32_t e = 0; e < kEngineCount; ++e)
        if (frame->decodedEngines >> e & 1) {
            engineIndex = e;
            break;
        }
    CDecodeEngineDLL* engine = Engine(engineIndex);
    const std::int32_t r = engine ? engine->GetSignatureImage(&raw, spec, out) : kEFail;
    if (r < 0) {
        TVRLogString(kLogContainerError, "->GetSignatureImage error: 0x%x", static_cast<std::uint32_t>(r));
        return r;
    }
    const std::uint32_t imageBytes = GetWord(output + offsetof(TVR_IMAGE_SPEC, imageBytes));
    if (imageBytes > capacity) {
        TVRLogString(kLogContainerError, "SigCap: Caller's buffer too small. Caller Buffer: %d bytes; Image: %d bytes",
                     capacity, imageBytes);
        return static_cast<std::int32_t>(kSigBufferTooSmall);
    }
    out->bitsPerPixel = 8;
    out->four = 4;
    // The size from the request's scale, unless the engine reported the
    // real size of its picture (the main decoder's cut carries margins).
    if (imageBytes == 0 || static_cast<std::uint64_t>(out->width) * out->height != imageBytes) {
        const std::uint32_t scale = SignatureRequestWord(spec, 5);
        out->width = scale * SignatureRequestWord(spec, 3);
        out->height = scale * SignatureRequestWord(spec, 4);
    }
    const std::span<std::uint8_t> pixels(output + kImageHeaderBytes, imageBytes);
    if (focus_.sigCapBpp != 0) {
        ReduceSignatureLevels(pixels, focus_.sigCapBpp);
    } else if (focus_.sigCapGain != 0) {
        BrightenSignature(pixels, capture_.LastAverageLight());
    }
    return r;
}

void CDecodeContainer::SetSignatureParameters(std::uint32_t bitsPerPixel, std::uint32_t gain) {
    WriteSignatureParameters(driverKey_.c_str(), focus_, bitsPerPixel, gain);
}

void CDecodeContainer::GetSignatureParameters(std::uint32_t out[2]) const {
    out[0] = focus_.sigCapBpp;
    out[1] = focus_.sigCapGain;
}

}  // namespace tvr::drv
