// What the imager driver reaches of its hardware besides the FPGA register
// object: the DMA channel and its descriptor chains, and the image sensor
// on the I2C bus "IIC1:" with its start-up and check tables.
#pragma once

#include "FpgaRegisters.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <span>

namespace tvr::imager {

using tvr::drv::RegisterIo;

inline constexpr int kWidth = 640, kHeight = 480;
inline constexpr DWORD kFrameBytes = kWidth * kHeight;
inline constexpr DWORD kHeaderSpace = 256;
inline constexpr DWORD kFrameMemoryBytes = kHeaderSpace + 2 * kFrameBytes;  // 614656
inline constexpr DWORD kDescriptorBytes = 16;
inline constexpr DWORD kChainDescriptors = 481;
inline constexpr DWORD kChainMemoryBytes = 2 * kChainDescriptors * kDescriptorBytes;  // 15392
inline constexpr DWORD kDiscardDescriptors = 480;
inline constexpr DWORD kDiscardMemoryBytes = kDiscardDescriptors * kDescriptorBytes;  // 7680
// Discarded rows land here, apart from the frame buffers.
inline constexpr DWORD kDiscardSinkBytes = 1024;

// DMA channel 2 registers (offsets in the DMA window) and bits.
namespace dma {
inline constexpr DWORD kKernel = 0x86200000, kWindowBytes = 32;
inline constexpr DWORD kStatus = 0x08, kRequestMap = 0x100, kDescriptor = 0x220;
inline constexpr DWORD kRun = 0x80000000, kBusError = 0x01, kEndInt = 0x04, kHeaderWaiting = 0x100;
inline constexpr DWORD kRequestMapValue = 0x82;
inline constexpr DWORD kHeaderCommand = 0x6001C008;
inline constexpr DWORD kRow672 = 0x6003C2A0, kRow640 = 0x6003C280, kLastRow = 0x6023C280;
inline constexpr DWORD kEndIntBit = 0x00200000, kStop = 1;
inline constexpr DWORD kSysIntrDma = 27, kSysIntrFpga = 28;
}  // namespace dma

// The row descriptors of a capture chain: 479 (FPGA 13 and up to 127:
// 478 and the last) or 480 rows.
bool ShortChain(std::uint8_t fpgaVersion);
// Index of the descriptor that carries the middle-of-frame interrupt.
DWORD MiddleInterruptIndex(std::uint8_t fpgaVersion);

struct ChainPlace {
    std::uint8_t* virt = nullptr;  // descriptor 0
    ULONG phys = 0;
};
// Header descriptor to headerPhys, then the rows into bufferPhys.
void BuildCaptureChain(ChainPlace chain, ULONG headerPhys, ULONG bufferPhys, std::uint8_t fpgaVersion);
// Every row to sinkPhys; the middle interrupt where the capture chain has it.
void BuildDiscardChain(ChainPlace chain, ULONG headerPhys, ULONG sinkPhys, std::uint8_t fpgaVersion);
// Moves the discard chain's end interrupt from `from` to 480 - exposure
// (1 for an exposure of 480 or more); returns the new index.
DWORD MoveDiscardEndInterrupt(ChainPlace chain, DWORD from, DWORD exposure);

// The image sensor on its bus.
class SensorBus {
public:
    // Data bytes (register, value...).
    virtual bool Write(const std::uint8_t* bytes, DWORD count) = 0;
    virtual bool Read(std::uint8_t reg, std::uint8_t* value) = 0;
    virtual bool IsOpen() const = 0;

protected:
    ~SensorBus() = default;
};

// "IIC1:" with the 528-byte request block.
class IicSensorBus final : public SensorBus {
public:
    ~IicSensorBus();
    // False (event 0xC3E80009 with the last error) when the bus cannot be opened.
    bool Open();
    void Close();
    bool Write(const std::uint8_t* bytes, DWORD count) override;
    bool Read(std::uint8_t reg, std::uint8_t* value) override;
    bool IsOpen() const override { return bus_ != nullptr; }

private:
    HANDLE bus_ = nullptr;
};

struct SensorPair {
    std::uint8_t reg, value;
};
std::span<const SensorPair> SensorStartupTable();  // 15 pairs
std::span<const SensorPair> SensorCheckTable();    // the 15, then 57 more

// One pair written; false after the bus layer logged the failure.
bool SensorWritePair(SensorBus& bus, std::uint8_t reg, std::uint8_t value);

// The sensor set-up phases: 0 done, 1 write the start-up table, 3 verify.
enum class SensorPhase : std::uint32_t { Done = 0, Startup = 1, Verify = 3 };
// One step of the sensor check: true when it has passed.
bool SensorCheck(SensorBus& bus, SensorPhase& phase, std::uint8_t& gain);

}  // namespace tvr::imager
