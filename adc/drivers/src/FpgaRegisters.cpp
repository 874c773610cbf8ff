/*
 * Reads and writes the FPGA registers through a mapped base address, with a lock around each
 * change. MappedRegisters does the raw access and ignores calls while it has no base.
 * FpgaRegisters adds the light hook, a mask on HCR0 bits and shadow_, which follows each write to
 * HCR200.
 */
#include "FpgaRegisters.h"

#include "TVREventLog.h"

#include "tvr/platform/ddk.h"

namespace tvr::drv {

namespace {
constexpr DWORD kLogRegisters = 0x03F60000;
}

DWORD MappedRegisters::Read(DWORD offset) { return base_ ? READ_REGISTER_ULONG(base_ + offset / 4) : 0; }

void MappedRegisters::Write(DWORD offset, DWORD value) {
    // offset is in bytes and base_ points to DWORDs, so 0x200 is element 0x80.
    if (base_) WRITE_REGISTER_ULONG(base_ + offset / 4, value);
}

void MappedRegisters::Modify(DWORD offset, DWORD set, DWORD clear) {
    if (!base_) return;
    tvr::plat::InterruptsOff off;
    volatile DWORD* reg = base_ + offset / 4;
    WRITE_REGISTER_ULONG(reg, (READ_REGISTER_ULONG(reg) & ~clear) | set);
}

void FpgaRegisters::SetLightHook(LightHook hook) {
    std::lock_guard lock(lock_);
    hook_ = std::move(hook);
}

void FpgaRegisters::Hcr0Write(DWORD set, DWORD clear) {
    LightHook hook;
    {
        std::lock_guard lock(lock_);
        // Copied under the lock but called outside it, so a hook may call back into this class
        // without blocking on lock_.
        hook = hook_;
    }
    if (hook) {
        if ((set | clear) & fpga::kIllum) hook(0, (set & fpga::kIllum) ? 1 : 0);
        if ((set | clear) & fpga::kAimer) hook(1, (set & fpga::kAimer) ? 1 : 0);
    }
    TVRLogString(kLogRegisters, "HCR000 Write. Bits Set: 0x%x; Clr: 0x%x", set, clear);
    std::lock_guard lock(lock_);
    // mask_ holds back bits to be set, but never bits to be cleared.
    io_.Modify(fpga::kHcr0, set & mask_, clear);
}

void FpgaRegisters::Hcr0Direct(DWORD set, DWORD clear) {
    std::lock_guard lock(lock_);
    io_.Modify(fpga::kHcr0, set, clear);
}

void FpgaRegisters::Hcr200Write(DWORD set, DWORD clear) {
    TVRLogString(kLogRegisters, "HCR200 Write. Bits Set: 0x%x; Clr: 0x%x", set, clear);
    Hcr200Direct(set, clear);
}

void FpgaRegisters::Hcr200Direct(DWORD set, DWORD clear) {
    std::lock_guard lock(lock_);
    // A bit in both arguments ends up cleared here, whereas Modify leaves it set.
    const DWORD v = (io_.Read(fpga::kHcr200) | set) & ~clear;
    io_.Write(fpga::kHcr200, v);
    shadow_ = v;
}

void FpgaRegisters::Hcr200Restore(DWORD value) {
    std::lock_guard lock(lock_);
    io_.Write(fpga::kHcr200, value);
    shadow_ = value;
}

void FpgaRegisters::SetPwm(std::uint32_t level) {
    std::lock_guard lock(lock_);
    if (!MaskOpen()) return;
    const DWORD v = (io_.Read(fpga::kHcr200) & ~fpga::kPwmMask) | ((level & 0xF) << fpga::kPwmShift);
    io_.Write(fpga::kHcr200, v);
    shadow_ = v;
}

std::uint32_t FpgaRegisters::GetPwm() {
    std::lock_guard lock(lock_);
    // While the mask is closed, this reports the level last given to SetPwmDirect instead of the
    // register's.
    if (!MaskOpen()) return pwm_;
    return (io_.Read(fpga::kHcr200) & fpga::kPwmMask) >> fpga::kPwmShift;
}

// Writes whether or not the mask is open. Four bits are kept, so 0x13 becomes 3.
void FpgaRegisters::SetPwmDirect(std::uint32_t level) {
    std::lock_guard lock(lock_);
    pwm_ = level & 0xF;
    const DWORD v = (io_.Read(fpga::kHcr200) & ~fpga::kPwmMask) | (pwm_ << fpga::kPwmShift);
    io_.Write(fpga::kHcr200, v);
    shadow_ = v;
}

}  // namespace tvr::drv
