// The simulated hardware's inner parts, shared by the files of tvrsimhw:
// the one hardware lock, physical memory, the machine (FPGA, DMA,
// interrupts, sensor, engines) and the trace.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/sim/hardware.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tvr::sim::hw {

// Every register access, DMA transfer and interrupt change happens under
// this lock; InterruptsOff holds it too.
std::recursive_mutex& hardwareLock();

// Physical memory from AllocPhysMem: `size` bytes at `virt`, physical
// address `phys`. Lookups run under the hardware lock.
struct PhysBlock {
    ULONG phys = 0;
    DWORD size = 0;
    std::uint8_t* virt = nullptr;
    int fd = -1;
};
// The bytes at [phys, phys + size) when they lie inside one block.
std::uint8_t* physToVirt(ULONG phys, DWORD size);
const PhysBlock* physBlockAt(ULONG phys);

// One line in the "hw" journal while tracing is on.
void trace(const std::string& line);
bool tracing();

struct Settings {
    std::string engine = "imager";  // imager, laser, none
    std::string scene;
    std::string laserFile;
    double laserScale = 8;
    std::vector<std::string> sweeps{"line"};
    bool laserMode7 = false;
    DWORD laserPeriodMs = 25;
    double laserRate = 0;  // sweeps per second, 0: laserPeriodMs
    std::string pace = "realtime";
    DWORD fpgaVersion = 13;
    double noise = 0;
    int blur = 0;
    double ambient = 1.0;
    double illum = 1.0;
    std::uint32_t seed = 1;
    int commitPolls = 3;
    bool trace = false;
    std::map<std::string, std::string> faults;
};
Settings loadSettings();

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Register access by physical address (hardware lock held by callers).
    DWORD read(ULONG phys);
    void write(ULONG phys, DWORD value);

    // Interrupt controller.
    bool bindInterrupt(DWORD sysIntr, HANDLE event);
    void interruptDone(DWORD sysIntr);
    void unbindInterrupt(DWORD sysIntr);

    // The sensor on the I2C bus: false with the last error set on failure.
    bool sensorWrite(const std::uint8_t* data, DWORD count);
    bool sensorRead(DWORD reg, std::uint8_t* value);

    void reload();
    void step(DWORD count);
    bool injectFault(const std::string& spec);
    std::string counters();
    void setPowerOnEvent(HANDLE event);
    void signalPowerOn();
    // Register windows mapped in this process went from none to some, or
    // back: inside the device host "IIC1:" is activated or deactivated.
    // Called without the hardware lock.
    void windowsInUse(bool inUse);
    // Sets interrupt status bits as the FPGA does (tests).
    void signalStatus(DWORD bits);
    // One-shot faults of the driver services.
    bool takeFault(const std::string& name);

private:
    struct Irq {
        HANDLE event = nullptr;
        bool masked = false;
        bool pending = false;
        unsigned raised = 0, done = 0;
    };
    struct Descriptor {
        ULONG next = 0, source = 0, target = 0, command = 0;
    };

    void run();
    void applySettings(const Settings& s);
    void loadScene();
    void loadLaserLines();
    bool waitIdle(DWORD timeoutMs);
    void pause(DWORD ms);
    // Real-time microseconds from one laser sweep to the next.
    std::int64_t laserPeriodUs() const;
    void blanking();

    bool engineOn();
    void imagerFrame();
    // One sweep; false when the engine is off.
    bool laserSweep();
    void raise(DWORD sysIntr);
    void setStatus(DWORD bits);
    void busError(const char* why);
    bool fetchDescriptor(Descriptor& d);
    void completeDescriptor(const Descriptor& d);
    // Imager: the current descriptor takes one header or row item; returns
    // false when the DMA stops or is not running. *endInt tells whether an
    // end interrupt was raised.
    bool transferItem(int row, bool* endInt);
    void pushStream(const std::uint8_t* bytes, std::size_t n);
    void renderRow(int row, std::uint8_t* out);
    double brightness() const;
    void dmaWrite(DWORD value);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    HANDLE wake_ = nullptr;  // settings, steps, interrupt done

    // Under the hardware lock:
    Settings settings_;
    DWORD hcr0_ = kScanPower, hcr1_ = 0, hcr200_ = 0, hcr0b00_ = 0x80000000, status_ = 0;
    DWORD dmaStatus_ = 0, dmaRequestMap_ = 0, dmaDescriptor_ = 0;
    ULONG dmaCurrent_ = 0;
    DWORD streamOffset_ = 0;
    DWORD runRows_ = 0;  // rows the current DMA run has moved
    bool inFrame_ = false;
    DWORD frame_ = 0;
    std::map<DWORD, DWORD> latches_;  // GPIO and interrupt-controller words
    std::map<DWORD, Irq> irqs_;
    std::uint8_t sensor_[256] = {};
    int commitPollsLeft_ = 0;
    std::vector<std::uint8_t> scene_;  // 640 x 480 after centring and blur
    std::vector<std::vector<std::uint16_t>> laserLines_;
    std::size_t nextLine_ = 0, nextSweep_ = 0;
    DWORD steps_ = 0;
    std::mt19937 rng_;
    HANDLE powerOnEvent_ = nullptr;
    bool insideHost_ = false;
    std::mutex busMutex_;
    HANDLE busActivation_ = nullptr;
    std::map<std::string, unsigned> counts_;
    // At a set rate, the sweep about to run is more than 2 ms behind its
    // time (made up after the engine's thread was held off the processor).
    // The engine thread's own.
    bool sweepLate_ = false;
    std::vector<std::uint8_t> header_;
    double frameGain_ = 1.0;
};

// The one machine of this process, built on first use.
Machine& machine();

}  // namespace tvr::sim::hw
