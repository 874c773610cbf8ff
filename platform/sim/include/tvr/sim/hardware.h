// The simulated scan-engine hardware behind the driver services of
// tvr/platform/ddk.h: the FPGA (imager or laser engine), the processor's
// DMA channel 2, interrupt controller and GPIO block, and the image sensor
// on the I2C bus "IIC1:". It runs inside the device host and is built from
// the device description when a driver first maps one of its windows.
//
// Settings live in the sim state store (tvr/sim/device_state.h, keys
// below), so they hold before the host starts and across its restarts;
// live requests reach a running host through the control codes of the sim
// stream device "HWS1:". The HardwareClient below does both.
//
// Imager brightness model: every pixel of the scene (the scene file, 640 x
// 480, a smaller one centred on grey 128, a larger one cropped about its
// centre; a flat 128 without one) is multiplied by
//     exposure / 200 x (1 + gain / 4) x (ambient + illum x PWM / 15)
// where exposure is sensor registers 0x1C (low) and 0x1D (high), gain is
// register 0x11 >> 5, ambient and illum are the settings below (1.0 each by
// default) and the illumination term counts only while HCR0's ILLUM is set;
// then seeded Gaussian noise (standard deviation `hw.noise`) is added and
// the result clipped to 0..255. `hw.blur` box-blurs the scene first.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvr::sim::hw {

// Kernel addresses of the register blocks and what they map to.
inline constexpr ULONG kFpgaKernel = 0xBF800000;
inline constexpr ULONG kDmaKernel = 0x86200000;
inline constexpr ULONG kGpioKernel = 0xA7000000;
inline constexpr ULONG kIcKernel = 0xA6F00000;
inline constexpr ULONG kIcKernel2 = 0x86F00000;
inline constexpr ULONG kFpgaPhys = 0x14000000;
inline constexpr ULONG kDmaPhys = 0x40000000;
inline constexpr ULONG kGpioPhys = 0x40E00000;
inline constexpr ULONG kIcPhys = 0x40D00000;

// FPGA registers (offsets) and bits.
inline constexpr DWORD kHcr0 = 0x000, kHcr1 = 0x100, kHcr200 = 0x200, kRowPort = 0x300;
inline constexpr DWORD kIntStatus = 0x600, kFrameHeader = 0x700, kHcr0B00 = 0xB00;
inline constexpr DWORD kAimer = 0x08, kScanPower = 0x10, kScanEnable = 0x20, kIllum = 0x40, kCapture = 0x80;
inline constexpr DWORD kVsync = 0x1000, kHsync = 0x2000, kFifoFull = 0x4000, kDmaFifo = 0x8000;
inline constexpr DWORD kSos = kVsync, kCountOverflow = kHsync;
// DMA channel 2 registers (offsets in the DMA block) and status bits.
inline constexpr DWORD kDmaStatus = 0x08, kDmaRequestMap = 0x100, kDmaDescriptor = 0x220;
inline constexpr DWORD kDmaRun = 0x80000000, kDmaBusError = 0x01, kDmaEndInt = 0x04, kDmaHeaderWaiting = 0x100;
inline constexpr DWORD kDescEndInt = 0x00200000, kDescLengthMask = 0x1FFF, kDescStop = 1;
// System interrupts.
inline constexpr DWORD kSysIntrDma = 27, kSysIntrFpga = 28;

inline constexpr int kFrameWidth = 640, kFrameHeight = 480;
inline constexpr DWORD kFrameMs = 50;  // 20 frames per second in real time
inline constexpr DWORD kSweepMs = 25;  // laser sweeps in real time
inline constexpr std::uint16_t kMarkerSpaceFirst = 0xFF05, kMarkerOther = 0xFFFA, kLineEnd = 0xFFFF;
inline constexpr std::uint16_t kMaxWidth = 0xFF04;

// Sensor bus.
inline constexpr DWORD kI2cWrite = 0x80000004, kI2cRead = 0x8000000C;
inline constexpr std::size_t kI2cRequestSize = 528;
inline constexpr DWORD kSensorWriteAddress = 64, kSensorReadAddress = 65;

// Control codes of "HWS1:" (module tvrhws, prefix HWS). Inputs are text.
inline constexpr DWORD kHwsReload = 0x91020000;    // re-read the settings
inline constexpr DWORD kHwsStep = 0x91020004;      // in u32 count: frames or sweeps in step pace
inline constexpr DWORD kHwsFault = 0x91020008;     // in text "name [value]": inject now
inline constexpr DWORD kHwsCounters = 0x9102000C;  // out text, one "name value" a line
inline constexpr DWORD kHwsPowerOn = 0x91020010;   // sets the event of CeSetPowerOnEvent

// Setting keys of the state store.
inline constexpr char kScene[] = "hw.scene";             // image file of the imager
inline constexpr char kLaserFile[] = "hw.laser.file";    // widths file of the laser
inline constexpr char kLaserScale[] = "hw.laser.scale";  // counts per written unit (default 8)
inline constexpr char kLaserSweeps[] = "hw.laser.sweeps";  // e.g. "line,noise,nothing", cycled
inline constexpr char kLaserMode7[] = "hw.laser.mode7";  // 1: count overflow ends a line
inline constexpr char kLaserPeriod[] = "hw.laser.period";  // ms between sweeps in real time (default 25)
// Sweeps per second in real time (1 to 20000); when set it stands for
// hw.laser.period, for rates a whole millisecond cannot give. A sweep's line
// follows its start of scan after 2 ms, or half the period when shorter.
inline constexpr char kLaserRate[] = "hw.laser.rate";
inline constexpr char kPace[] = "hw.pace";               // realtime, fast or step
inline constexpr char kFpgaVersion[] = "hw.fpga";        // 9, 11, 12, 13 or 14 (default 13)
inline constexpr char kNoise[] = "hw.noise";             // grey levels (default 0)
inline constexpr char kBlur[] = "hw.blur";               // box radius in pixels (default 0)
inline constexpr char kAmbient[] = "hw.ambient";         // percent (default 100)
inline constexpr char kIllumGain[] = "hw.illum";         // percent at PWM 15 (default 100)
inline constexpr char kSeed[] = "hw.seed";
inline constexpr char kCommitPolls[] = "hw.sensor.polls";  // reads of register 0 >= 0x80 after a commit (3)
inline constexpr char kTrace[] = "hw.trace";             // 1: write the "hw" journal
inline constexpr char kFaultPrefix[] = "hw.fault.";
// Device description key of the engine: imager, laser or none.
inline constexpr char kEngineKey[] = "ScanEngine";

// Faults (hw.fault.<name>, or injected live): one-shot ones fire once.
//   fifo-full        FIFO full at the next frame or sweep (one-shot)
//   drop-dma-end     the next DMA end interrupt is not raised (one-shot)
//   bus-error        the next descriptor raises a bus error (one-shot)
//   hsync-noise      HSync set at every frame while set
//   skip-frame       the next frame captured into raises VSync but sends
//                    no rows (one-shot)
//   overflow R       the FIFO overflows after row R of the next frame
//                    captured into: FIFO full alone, the frame's other
//                    rows lost (one-shot)
//   sensor-reg R V   register R reads V while set
//   sensor-bus       every I2C transfer fails while set
//   map              the next window mapping fails (one-shot)
//   alloc            the next physical allocation fails (one-shot)
bool validFault(const std::string& name);

// A stream driver's key under HKEY_LOCAL_MACHINE: Dll, Prefix, Index 1.
bool writeDriverKey(const char16_t* path, const char16_t* dll, const char16_t* prefix);
// "IIC1:" (module tvriic) is active in the device host while any driver
// has a register window mapped; its key:
inline constexpr char16_t kBusDriverKey[] = u"Drivers\\Travenor\\IIC";

// Reads and changes the sim from any process of the device root.
class HardwareClient {
public:
    // Stores a setting; tells a running host to re-read them.
    static bool set(const std::string& key, const std::string& value);
    static std::optional<std::string> get(const std::string& key);
    // Live requests; false when no host runs or it refuses.
    static bool step(DWORD count);
    static bool injectFault(const std::string& spec);
    static bool powerOn();
    static std::optional<std::string> counters();
    // Scan buttons and the tethered trigger ("left", "right", "center",
    // "teth"): the manual-reset "State..." event is set while down, the
    // auto-reset "Delta..." event at each change. False for another name.
    static bool button(const std::string& which, bool down);
    // Every active driver's PowerDown; PowerUp, then the power-on event.
    static bool suspend();
    static bool resume();
    // The sim's engine in the device description ("imager", "laser",
    // "none"), its scanner type digit, and InternalDeviceType (1 imager,
    // 2 laser) under HKLM\Software\Travenor\ADCDevices; the bus driver's
    // key (IIC, Drivers\Travenor\IIC).
    static bool init(const std::string& engine);
    // Activates "IIC1:" in the device host; null on failure.
    static HANDLE activateBus();
    // The trace journal ("hw"), oldest first.
    static std::vector<std::string> trace();
    static void clearTrace();

private:
    static bool request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got);
};

}  // namespace tvr::sim::hw
