// The FPGA register object of the scan-engine drivers: HCR0 through its
// write mask (the aimer and illumination bits can be blocked while the
// decoder is off), HCR200 with its shadow, and the illumination PWM field.
// Register access goes through RegisterIo, so that tests can stand a
// recording fake in for the mapped window.
//
// Every read-modify-write runs under the object's lock: the state thread,
// trigger actions, control codes and the power handlers all change HCR0
// and HCR200.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace tvr::drv {

// 32-bit registers of one window, by byte offset.
class RegisterIo {
public:
    virtual DWORD Read(DWORD offset) = 0;
    virtual void Write(DWORD offset, DWORD value) = 0;
    // register = (register & ~clear) | set, not interleaved with interrupts.
    virtual void Modify(DWORD offset, DWORD set, DWORD clear) = 0;

protected:
    ~RegisterIo() = default;
};

// A mapped register window (null: reads give 0, writes go nowhere).
class MappedRegisters final : public RegisterIo {
public:
    MappedRegisters() = default;
    explicit MappedRegisters(void* base) : base_(static_cast<volatile DWORD*>(base)) {}
    void Reset(void* base) { base_ = static_cast<volatile DWORD*>(base); }
    bool Mapped() const { return base_ != nullptr; }
    DWORD Read(DWORD offset) override;
    void Write(DWORD offset, DWORD value) override;
    void Modify(DWORD offset, DWORD set, DWORD clear) override;

private:
    volatile DWORD* base_ = nullptr;
};

namespace fpga {
inline constexpr DWORD kHcr0 = 0x000, kHcr1 = 0x100, kHcr200 = 0x200, kRowPort = 0x300;
inline constexpr DWORD kIntStatus = 0x600, kFrameHeader = 0x700, kHcr0B00 = 0xB00;
inline constexpr DWORD kWindowBytes = 3072;
inline constexpr ULONG kPhysBase = 0x14000000;
inline constexpr DWORD kFpgaKernel = 0xBF800000;
// HCR0 bits.
inline constexpr DWORD kAimer = 0x08, kScanPower = 0x10, kScanEnable = 0x20, kIllum = 0x40, kCapture = 0x80;
// HCR200: CAPTURE and the PWM field (bits 11 to 14).
inline constexpr DWORD kHcr200Capture = 0x80;
inline constexpr DWORD kPwmShift = 11, kPwmMask = 0xFu << kPwmShift;
// Interrupt status bits (write back to acknowledge); the version in bits 24-31.
inline constexpr DWORD kVsync = 0x1000, kHsync = 0x2000, kFifoFull = 0x4000;
inline constexpr DWORD kMaskAll = 0xFFFFFFFF, kMaskBlocked = 0xFFFFFFB7;
}  // namespace fpga

class FpgaRegisters {
public:
    // hook(which, on): which 0 illumination, 1 aimer; called for every
    // traced HCR0 write that touches those bits (the recorder's event 9).
    using LightHook = std::function<void(std::uint32_t which, std::uint32_t on)>;

    explicit FpgaRegisters(RegisterIo& io) : io_(io) {}

    // The traced HCR0 writer: the set bits pass the write mask.
    void Hcr0Write(DWORD set, DWORD clear);
    // HCR0 without trace and without the mask (power handlers, aimer of
    // trigger mode 5 and the sticky aimer).
    void Hcr0Direct(DWORD set, DWORD clear);
    void Hcr200Write(DWORD set, DWORD clear);
    // HCR200 without trace (register set-up, power handlers).
    void Hcr200Direct(DWORD set, DWORD clear);
    void Hcr200Restore(DWORD value);
    DWORD Hcr200Shadow() const { return shadow_; }

    void OpenMask() { mask_ = fpga::kMaskAll; }
    void CloseMask() { mask_ = fpga::kMaskBlocked; }
    DWORD Mask() const { return mask_; }

    // The PWM level: written only while the mask lets aimer or
    // illumination through; read back from HCR200 then, else the level
    // remembered by SetPwmDirect.
    void SetPwm(std::uint32_t level);
    std::uint32_t GetPwm();
    void SetPwmDirect(std::uint32_t level);

    DWORD Read(DWORD offset) { return io_.Read(offset); }
    void Write(DWORD offset, DWORD value) { io_.Write(offset, value); }
    std::uint8_t Version() { return static_cast<std::uint8_t>(io_.Read(fpga::kIntStatus) >> 24); }

    void SetLightHook(LightHook hook);

private:
    bool MaskOpen() const { return (mask_ & (fpga::kAimer | fpga::kIllum)) != 0; }

    RegisterIo& io_;
    std::recursive_mutex lock_;
    DWORD mask_ = fpga::kMaskAll;
    DWORD shadow_ = 0;
    std::uint32_t pwm_ = 0;
    LightHook hook_;
};

}  // namespace tvr::drv
