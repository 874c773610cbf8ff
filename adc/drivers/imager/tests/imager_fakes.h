// Test doubles of the imager's hardware: a register window that records
// every write, and a sensor bus over a register array.
#pragma once

#include "FpgaRegisters.h"
#include "ImagerHardware.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tvr::imager::test {

// Replaces the register window and the sensor bus with memory that a test can preset and inspect.
// Register access is locked, so driver threads and the test may share it. The sensor starts with
// the values its check table expects, and a test then alters single registers or makes the bus
// fail.
class FakeRegisters final : public drv::RegisterIo {
public:
    DWORD Read(DWORD offset) override {
        std::lock_guard lock(m_);
        // A register never set reads as 0.
        return regs_[offset];
    }
    void Write(DWORD offset, DWORD value) override {
        std::lock_guard lock(m_);
        regs_[offset] = value;
        writes_.emplace_back(offset, value);
    }
    void Modify(DWORD offset, DWORD set, DWORD clear) override {
        std::lock_guard lock(m_);
        // Clears before setting, so a bit in both masks ends up set: 0x0F with set 0x01 and clear
        // 0x03 gives 0x0D.
        regs_[offset] = (regs_[offset] & ~clear) | set;
        writes_.emplace_back(offset, regs_[offset]);
    }
    void Set(DWORD offset, DWORD value) {
        std::lock_guard lock(m_);
        // Presets a value without recording a write.
        regs_[offset] = value;
    }
    std::vector<std::pair<DWORD, DWORD>> Writes() {
        std::lock_guard lock(m_);
        return writes_;
    }
    void ClearWrites() {
        std::lock_guard lock(m_);
        writes_.clear();
    }

private:
    std::mutex m_;
    std::map<DWORD, DWORD> regs_;
    std::vector<std::pair<DWORD, DWORD>> writes_;
};

class FakeSensor final : public SensorBus {
public:
    FakeSensor() {
        for (const auto& p : SensorCheckTable()) regs[p.reg] = p.value;
    }
    bool Write(const std::uint8_t* bytes, DWORD count) override {
        if (fail) return false;
        // Records the first data byte only, or 0 when there is none.
        writes.emplace_back(bytes[0], count > 1 ? bytes[1] : 0);
        // Further bytes go to the following registers, wrapping from 0xFF to 0x00.
        for (DWORD i = 1; i < count; ++i) regs[static_cast<std::uint8_t>(bytes[0] + i - 1)] = bytes[i];
        return true;
    }
    // Register 0 reads back without its top bit, so 0x80 reads as 0; a stuck value overrides
    // everything.
    bool Read(std::uint8_t reg, std::uint8_t* value) override {
        if (fail) return false;
        *value = reg == 0 ? static_cast<std::uint8_t>(regs[0] & 0x7F) : regs[reg];
        auto it = stuck.find(reg);
        if (it != stuck.end()) *value = it->second;
        return true;
    }
    bool IsOpen() const override { return true; }

    std::uint8_t regs[256] = {};
    std::map<std::uint8_t, std::uint8_t> stuck;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
    bool fail = false;
};

}  // namespace tvr::imager::test
