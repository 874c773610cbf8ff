// Test doubles of the laser's hardware and decoders: register windows that
// record their writes, scan memory from the heap, and a decode engine that
// records every RawDesc it receives and answers as a case tells it.
#pragma once

#include "DecodeEngine.h"
#include "FpgaRegisters.h"
#include "HdiLabelRecord.h"
#include "LaserScan.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tvr::laser::test {

// A map from offset to last value, shared by the threads that use the window. An offset not
// written before reads as 0.
class FakeRegisters final : public drv::RegisterIo {
public:
    DWORD Read(DWORD offset) override {
        // Reads need the lock too, since looking up a new offset inserts it into the map.
        std::lock_guard lock(m_);
        return regs_[offset];
    }
    void Write(DWORD offset, DWORD value) override {
        std::lock_guard lock(m_);
        regs_[offset] = value;
    }
    void Modify(DWORD offset, DWORD set, DWORD clear) override {
        std::lock_guard lock(m_);
        // Bits are cleared before others are set, so a bit in both masks ends up set: 0x0F with
        // set 0x10 and clear 0x11 becomes 0x1E.
        regs_[offset] = (regs_[offset] & ~clear) | set;
    }

private:
    std::mutex m_;
    std::map<DWORD, DWORD> regs_;
};

class FakeEngineIo final : public LaserEngineIo {
public:
    void Hcr1(DWORD set, DWORD clear) override {
        std::lock_guard lock(m_);
        hcr1_ = (hcr1_ & ~clear) | set;
    }
    void Hcr0B00(DWORD set, DWORD clear) override {
        std::lock_guard lock(m_);
        hcr0b00_ = (hcr0b00_ & ~clear) | set;
    }
    void CaptureActivity(bool on) override {
        active_ = on;
        // Runs without m_ held, so a callback that blocks does not also block the register calls,
        // and it may call Hcr1Value itself. The function object is not locked either: assign it
        // before captures can switch.
        if (onCapture) onCapture();
    }
    // Called on the state thread at every capture switch (a test holds the
    // state machine up with it).
    std::function<void()> onCapture;
    void* AllocPhys(DWORD size, ULONG* phys) override {
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
        // bytes become 128.
        void* p = std::aligned_alloc(64, (size + 63) / 64 * 64);
        *phys = nextPhys_;
        // The physical addresses are made up, 64 KiB apart from 0xA0000000, so blocks up to that
        // size do not overlap. The counter has no lock, so allocations must not run at the same
        // time.
        nextPhys_ += 0x10000;
        return p;
    }
    void FreePhys(void* block) override { std::free(block); }
    DWORD Hcr1Value() {
        std::lock_guard lock(m_);
        return hcr1_;
    }

private:
    std::mutex m_;
    DWORD hcr1_ = 0, hcr0b00_ = 0;
    std::atomic<bool> active_{false};
    ULONG nextPhys_ = 0xA0000000;
};

// What the fake engine saw of one line.
struct SeenLine {
    std::uint16_t widths = 0;
    std::uint8_t polarity = 0;
    std::uint16_t first = 0;
    std::uint8_t newRead = 0;
    // 99 when the engine was called without options.
    std::uint32_t mode = 0;
};

// A result area holding one label.
inline void PutLabel(std::uint8_t* result, std::uint8_t symbology, std::uint32_t kind, const std::string& data) {
    namespace lr = qdx::label;
    // The caller's area must have room for the data after the label header, as no length is
    // checked here. Kind 3 gets the configuration status, other kinds the label status.
    hdi::PutU32(result + qdx::result::kLabelCount, 1);
    hdi::PutU32(result + qdx::result::kStatus, kind == 3 ? qdx::kStatusConfigApplied : qdx::kStatusLabel);
    std::uint8_t* l = result + qdx::result::kLabel;
    l[lr::kSymbology] = symbology;
    l[lr::kSymbology + 1] = 0;
    hdi::PutU32(l + lr::kKind, kind);
    hdi::PutU32(l + lr::kLength, static_cast<std::uint32_t>(data.size()));
    std::memcpy(l + lr::kData, data.data(), data.size());
}

class FakeEngine final : public drv::CDecodeEngineDLL {
public:
    using Answer = std::function<std::int32_t(const RawDesc*, std::uint8_t* result, KwalReplyBuffer*,
                                              const DecodeOptions*)>;
    explicit FakeEngine(Answer answer) : answer_(std::move(answer)) {}
    std::int32_t DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t, KwalReplyBuffer* reply,
                              const std::uint8_t* newSession, const DecodeOptions* options) override {
        {
            // The line is recorded before the answer runs, and the lock is released in between, so
            // a test can call Seen() while an answer is holding the decode thread up.
            std::lock_guard lock(m_);
            const auto* w = static_cast<const std::uint16_t*>(raw->pRawData);
            // A line of no widths records 0 as its first width, without reading the buffer.
            seen_.push_back({raw->nWidth, raw->polarity, raw->nWidth ? w[0] : std::uint16_t{0},
                             newSession ? *newSession : std::uint8_t{0}, options ? options->mode : 99u});
        }
        // An empty answer function gives 0 and leaves the result area untouched.
        return answer_ ? answer_(raw, result, reply, options) : 0;
    }
    std::int32_t Initialize(const char16_t*) override { return 0; }
    std::int32_t SetConfig(const std::uint8_t*, std::uint32_t) override { return 1; }
    std::int32_t IsLoaded() override { return 0; }
    std::int32_t GetConfig(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t,
                           std::uint32_t*) override {
        return 0;
    }
    std::int32_t GetSignatureImage(const RawDesc*, const drv::TVR_IMAGE_SPEC*, drv::TVR_IMAGE_SPEC*) override {
        return drv::kENotImpl;
    }
    // Returns a copy, which stays valid while further lines are decoded.
    std::vector<SeenLine> Seen() {
        std::lock_guard lock(m_);
        return seen_;
    }

private:
    Answer answer_;
    std::mutex m_;
    std::vector<SeenLine> seen_;
};

}  // namespace tvr::laser::test
