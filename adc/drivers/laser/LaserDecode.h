// The laser's decode container: the engine and decoder groups chosen from
// the registry ("Selection" under Software\Travenor\Decodes), the decode
// thread that turns scan lines into HdiLabelRecords for LDD_Read, the
// reread suppression of continuous scanning, the hardware requests a
// decoder returns, and the hand-back of lines to the state machine.
#pragma once

#include "DecodeContainer.h"
#include "LaserScan.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tvr::laser {

inline constexpr std::uint32_t kLaserRecords = 10;
inline constexpr std::uint32_t kRequestListBytes = 20;
inline constexpr std::uint32_t kKwalReplyBytes = 512;
// Reread suppression: the same label within this many lines of the last
// one, in the same pull, is a repeat.
inline constexpr std::uint32_t kRereadLines = 100;

class CLaserDecodeContainer final : public drv::CDecodeContainerBase {
public:
    CLaserDecodeContainer(CScanContext& owner, drv::EngineFactory factory = drv::MakeEngine);
    ~CLaserDecodeContainer() override;

    // Engine choice, engines and stored configuration, decode thread.
    void Start(const char16_t* driverKey);
    // Ends the decode thread (sticky aborts) and frees the engines.
    void Stop();

    drv::ReadStatus Read(std::uint8_t* buffer, std::uint32_t size, DWORD timeoutMs, std::uint32_t* recordBytes) {
        return records_.Read(buffer, size, timeoutMs, recordBytes);
    }
    std::uint32_t LabelCount() { return records_.Count(); }
    void CancelLineWait() { owner_.LinesToDecode().CancelWaits(); }

    void SetDecoding(bool on) { decoding_ = on ? 1 : 0; }
    bool Decoding() const { return decoding_ != 0; }
    void SetOptionByte(std::uint8_t v) { optionByte_ = v; }
    std::uint8_t OptionByte() const { return optionByte_; }
    std::uint32_t EngineIndex() const { return engineIndex_; }

    // One pass of the decode thread over a line: decode, deliver, hand back.
    void DecodeLine(ScanLine& line);

private:
    static DWORD DecodeThread(void* self);
    void Decode(ScanLine& line);
    void HardwareRequests();
    void DeliverLabels(const ScanLine& line, DWORD decodeMs, bool beep);
    void HandBack(const ScanLine& line);

    CScanContext& owner_;
    drv::LabelRecordPool records_{kLaserRecords};
    std::unique_ptr<tvr::plat::Thread> thread_;
    std::atomic<std::uint32_t> run_{0};
    std::atomic<std::uint32_t> decoding_{1};
    RawDesc raw_{};
    std::atomic<std::uint32_t> engineIndex_{0};
    std::atomic<std::uint8_t> optionByte_{0};
    std::array<std::uint8_t, kRequestListBytes> requests_{};
    std::uint32_t requestBytes_ = 0;
    DecodeOptions options_{};
    std::array<std::uint8_t, kKwalReplyBytes> replyBytes_{};
    KwalReplyBuffer reply_{};
    std::vector<std::uint8_t> result_;
    std::uint32_t lastTriggerCount_ = 0xAA55AA56;
    std::uint32_t lastLabelLine_ = 0xAA55AA57;
    std::uint32_t lastLabelTrigger_ = 0xAA55AA58;
    std::vector<std::uint8_t> lastLabel_;
    bool stopped_ = false;
};

}  // namespace tvr::laser
