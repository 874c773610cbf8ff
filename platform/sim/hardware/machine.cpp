// The machine: FPGA registers, DMA channel 2 and its descriptor walk, the
// interrupt controller, the engine thread that paces frames and sweeps,
// and the power-on event.
#include "machine.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "tvr/sim/device_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace tvr::sim::hw {
namespace {

std::string hexWord(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

bool isFpgaPort(ULONG phys) { return phys == kFpgaPhys + kRowPort || phys == kFpgaPhys + kFrameHeader; }

}  // namespace

Machine& machine() {
    static Machine m;
    return m;
}

Machine::Machine() {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Sensor power-on values: exposure 200, the check table's fixed part.
    sensor_[0x1C] = 0xC8;
    applySettings(loadSettings());
    insideHost_ = plat::deviceHostPid() == static_cast<int>(::getpid());
    trace("hardware up: engine " + settings_.engine + ", FPGA version " + std::to_string(settings_.fpgaVersion) +
          ", pace " + settings_.pace);
    thread_ = std::thread([this] { run(); });
}

Machine::~Machine() {
    stop_ = true;
    SetEvent(wake_);
    if (thread_.joinable()) thread_.join();
    CloseHandle(wake_);
}

void Machine::applySettings(const Settings& s) {
    std::lock_guard lock(hardwareLock());
    const bool sceneChanged = s.scene != settings_.scene || s.blur != settings_.blur || scene_.empty();
    const bool linesChanged = s.laserFile != settings_.laserFile || s.laserScale != settings_.laserScale;
    if (s.sweeps != settings_.sweeps) nextSweep_ = 0;
    settings_ = s;
    rng_.seed(s.seed);
    if (sceneChanged) loadScene();
    if (linesChanged || laserLines_.empty()) loadLaserLines();
}

void Machine::reload() {
    applySettings(loadSettings());
    SetEvent(wake_);
}

void Machine::step(DWORD count) {
    {
        std::lock_guard lock(hardwareLock());
        steps_ += std::min<DWORD>(count, 100000);
    }
    SetEvent(wake_);
}

bool Machine::takeFault(const std::string& name) {
    std::lock_guard lock(hardwareLock());
    auto it = settings_.faults.find(name);
    if (it == settings_.faults.end()) return false;
    settings_.faults.erase(it);
    ++counts_["fault " + name];
    trace("fault " + name);
    updateState([&](StateMap& m) { m.erase(kFaultPrefix + name); });
    return true;
}

bool Machine::injectFault(const std::string& spec) {
    std::istringstream in(spec);
    std::string name, value;
    in >> name;
    std::getline(in >> std::ws, value);
    if (!validFault(name)) return false;
    std::lock_guard lock(hardwareLock());
    settings_.faults[name] = value.empty() ? "1" : value;
    trace("inject " + spec);
    return true;
}

std::string Machine::counters() {
    std::lock_guard lock(hardwareLock());
    std::ostringstream out;
    out << "frames " << frame_ << '\n';
    for (const auto& [n, irq] : irqs_) out << "irq" << n << " raised " << irq.raised << " done " << irq.done << '\n';
    for (const auto& [k, v] : counts_) out << k << ' ' << v << '\n';
    return out.str();
}

void Machine::windowsInUse(bool inUse) {
    if (!insideHost_) return;
    std::lock_guard lock(busMutex_);
    if (inUse && busActivation_ == nullptr) {
        writeDriverKey(kBusDriverKey, u"tvriic.dll", u"IIC");
        busActivation_ = ActivateDevice(kBusDriverKey, 0);
        trace(busActivation_ != nullptr ? "IIC1: activated" : "IIC1: activation failed");
    } else if (!inUse && busActivation_ != nullptr) {
        DeactivateDevice(busActivation_);
        busActivation_ = nullptr;
        trace("IIC1: deactivated");
    }
}

void Machine::setPowerOnEvent(HANDLE event) { powerOnEvent_ = event; }

void Machine::signalPowerOn() {
    std::lock_guard lock(hardwareLock());
    if (powerOnEvent_ != nullptr) {
        SetEvent(powerOnEvent_);
        trace("power-on event set");
    }
    powerOnEvent_ = nullptr;
}

// --- Interrupts -----------------------------------------------------------

bool Machine::bindInterrupt(DWORD sysIntr, HANDLE event) {
    if (sysIntr != kSysIntrDma && sysIntr != kSysIntrFpga) return false;
    Irq& irq = irqs_[sysIntr];
    irq.event = event;
    irq.masked = false;
    irq.pending = false;
    trace("InterruptInitialize " + std::to_string(sysIntr));
    return true;
}

void Machine::interruptDone(DWORD sysIntr) {
    auto it = irqs_.find(sysIntr);
    if (it == irqs_.end() || it->second.event == nullptr) return;
    Irq& irq = it->second;
    ++irq.done;
    if (tracing()) trace("InterruptDone " + std::to_string(sysIntr));
    irq.masked = false;
    if (irq.pending) {
        irq.pending = false;
        irq.masked = true;
        SetEvent(irq.event);
    }
    SetEvent(wake_);
}

void Machine::unbindInterrupt(DWORD sysIntr) {
    auto it = irqs_.find(sysIntr);
    if (it == irqs_.end()) return;
    it->second.event = nullptr;
    it->second.masked = it->second.pending = false;
    trace("InterruptDisable " + std::to_string(sysIntr));
    SetEvent(wake_);
}

void Machine::raise(DWORD sysIntr) {
    Irq& irq = irqs_[sysIntr];
    if (irq.event == nullptr) return;
    ++irq.raised;
    if (tracing()) trace("interrupt " + std::to_string(sysIntr) + (irq.masked ? " latched" : " raised"));
    if (irq.masked) {
        irq.pending = true;
        return;
    }
    irq.masked = true;
    SetEvent(irq.event);
}

// True once no bound interrupt waits for its InterruptDone, or at the
// time-out; the fast and step paces let the drivers keep up this way. On
// a loaded machine an interrupt thread may take longer than a frame: the
// wait outlasts that, so that the next frame's status bits are not merged
// into the status the thread is about to read.
constexpr DWORD kDriverWaitMs = 1000;

bool Machine::waitIdle(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard lock(hardwareLock());
            const bool busy = std::any_of(irqs_.begin(), irqs_.end(), [](const auto& p) {
                return p.second.event != nullptr && (p.second.masked || p.second.pending);
            });
            if (!busy) return true;
        }
        if (stop_ || GetTickCount() - start >= timeoutMs) return false;
        WaitForSingleObject(wake_, 1);
    }
}

void Machine::pause(DWORD ms) {
    bool realtime = false;
    {
        std::lock_guard lock(hardwareLock());
        realtime = settings_.pace == "realtime";
    }
    if (realtime) Sleep(ms);
    else waitIdle(kDriverWaitMs);
}

// The vertical blanking after a frame's VSync, in which a driver may arm its
// DMA. On the device the interrupt threads run at real-time priority and
// take the VSync within it; on a loaded host one may be held back for
// milliseconds, and rows sent before its driver saw the VSync end in a DMA
// interrupt that overtakes it, so that the driver drops the frame. In real
// time the blanking therefore also lasts until the interrupt threads are
// done, for at most a frame period.
void Machine::blanking() {
    pause(2);
    bool realtime = false;
    {
        std::lock_guard lock(hardwareLock());
        realtime = settings_.pace == "realtime";
    }
    if (realtime) waitIdle(kFrameMs);
}

// --- Registers ------------------------------------------------------------

void Machine::setStatus(DWORD bits) {
    const DWORD fresh = bits & ~status_;
    status_ |= bits;
    if (fresh != 0) raise(kSysIntrFpga);
}

void Machine::signalStatus(DWORD bits) {
    std::lock_guard lock(hardwareLock());
    setStatus(bits & 0x00FFFFFF);
}

DWORD Machine::read(ULONG phys) {
    if (phys >= kFpgaPhys && phys < kFpgaPhys + 0x1000) {
        switch (phys - kFpgaPhys) {
        case kHcr0: return hcr0_;
        case kHcr1: return hcr1_;
        case kHcr200: return hcr200_;
        case kIntStatus: return (status_ & 0x00FFFFFF) | (settings_.fpgaVersion << 24);
        case kFrameHeader: return (frame_ & 0xFFFFFF) << 8;
        case kHcr0B00: return hcr0b00_;
        default: break;
        }
    } else if (phys >= kDmaPhys && phys < kDmaPhys + 0x1000) {
        switch (phys - kDmaPhys) {
        case kDmaStatus: return dmaStatus_ | (inFrame_ ? 0 : kDmaHeaderWaiting);
        case kDmaRequestMap: return dmaRequestMap_;
        case kDmaDescriptor: return dmaDescriptor_;
        default: break;
        }
    } else if (phys == kIcPhys) {  // pending interrupts
        DWORD v = 0;
        for (const auto& [n, irq] : irqs_)
            if (irq.masked || irq.pending) v |= 1u << n;
        return v;
    } else if (phys >= kGpioPhys && phys < kGpioPhys + 108) {
        return latches_[phys];
    } else if (phys >= kIcPhys && phys < kIcPhys + 24) {
        return latches_[phys];
    }
    ++counts_["unknown reads"];
    trace("read of unknown register " + hexWord(phys));
    return 0;
}

void Machine::write(ULONG phys, DWORD value) {
    if (tracing()) trace("write " + hexWord(phys) + " = " + hexWord(value));
    ++counts_["register writes"];
    if (phys >= kFpgaPhys && phys < kFpgaPhys + 0x1000) {
        switch (phys - kFpgaPhys) {
        case kHcr0: hcr0_ = value; SetEvent(wake_); return;
        case kHcr1: hcr1_ = value; return;
        case kHcr200: hcr200_ = value; return;
        case kIntStatus: status_ &= ~(value & 0x00FFFFFF); return;  // write 1 to acknowledge
        case kHcr0B00: hcr0b00_ = value; return;
        default: break;
        }
    } else if (phys >= kDmaPhys && phys < kDmaPhys + 0x1000) {
        switch (phys - kDmaPhys) {
        case kDmaStatus: dmaWrite(value); return;
        case kDmaRequestMap: dmaRequestMap_ = value; return;
        case kDmaDescriptor: dmaDescriptor_ = value; return;
        default: break;
        }
    } else if ((phys >= kGpioPhys && phys < kGpioPhys + 108) || (phys >= kIcPhys && phys < kIcPhys + 24)) {
        latches_[phys] = value;
        return;
    }
    ++counts_["unknown writes"];
    trace("write to unknown register " + hexWord(phys) + " = " + hexWord(value) + " ignored");
}

void Machine::dmaWrite(DWORD value) {
    dmaStatus_ &= ~(value & (kDmaBusError | kDmaEndInt));  // write 1 to clear
    if ((value & kDmaRun) == 0) {
        if (dmaStatus_ & kDmaRun) trace("DMA stopped");
        dmaStatus_ &= ~kDmaRun;
        return;
    }
    if (dmaStatus_ & kDmaRun) return;  // already running: the walk goes on
    dmaStatus_ |= kDmaRun;
    dmaCurrent_ = dmaDescriptor_;
    streamOffset_ = 0;
    runRows_ = 0;
    if (tracing()) trace("DMA run from descriptor " + hexWord(dmaCurrent_));
    SetEvent(wake_);
}

// --- DMA ------------------------------------------------------------------

void Machine::busError(const char* why) {
    dmaStatus_ = (dmaStatus_ & ~kDmaRun) | kDmaBusError;
    ++counts_["bus errors"];
    trace(std::string("DMA bus error: ") + why + " (descriptor " + hexWord(dmaCurrent_) + ")");
    raise(kSysIntrDma);
}

bool Machine::fetchDescriptor(Descriptor& d) {
    if (settings_.faults.count("bus-error") != 0) {
        takeFault("bus-error");
        busError("injected");
        return false;
    }
    const std::uint8_t* p = physToVirt(dmaCurrent_, 16);
    if (p == nullptr || dmaCurrent_ % 16 != 0) {
        busError("descriptor outside memory");
        return false;
    }
    std::memcpy(&d, p, 16);
    const DWORD len = d.command & kDescLengthMask;
    if (!isFpgaPort(d.source) && physToVirt(d.source, len) == nullptr) {
        busError("source outside memory");
        return false;
    }
    if (physToVirt(d.target, len) == nullptr) {
        busError("target outside memory");
        return false;
    }
    if (tracing())
        trace("descriptor " + hexWord(dmaCurrent_) + " {" + hexWord(d.next) + ", " + hexWord(d.source) + ", " + hexWord(d.target) +
              ", " + hexWord(d.command) + "}");
    ++counts_["descriptors"];
    return true;
}

void Machine::completeDescriptor(const Descriptor& d) {
    if (d.command & kDescEndInt) {
        if (settings_.faults.count("drop-dma-end") != 0) {
            takeFault("drop-dma-end");
        } else {
            dmaStatus_ |= kDmaEndInt;
            if (tracing()) trace("DMA end interrupt after row " + std::to_string(runRows_) + " of the run");
            raise(kSysIntrDma);
        }
    }
    streamOffset_ = 0;
    if (d.next & kDescStop) {
        dmaStatus_ &= ~kDmaRun;
        trace("DMA chain ended");
    } else {
        dmaCurrent_ = d.next;
    }
}

bool Machine::transferItem(int row, bool* endInt) {
    *endInt = false;
    if ((dmaStatus_ & kDmaRun) == 0) return false;
    Descriptor d;
    if (!fetchDescriptor(d)) return false;
    const DWORD len = d.command & kDescLengthMask;
    std::uint8_t* t = physToVirt(d.target, len);
    if (d.source == kFpgaPhys + kFrameHeader) {
        std::memset(t, 0, len);
        std::memcpy(t, header_.data(), std::min<std::size_t>(len, header_.size()));
    } else if (d.source == kFpgaPhys + kRowPort) {
        std::uint8_t line[kFrameWidth];
        renderRow(row, line);
        std::memcpy(t, line, std::min<DWORD>(len, kFrameWidth));
        if (len > kFrameWidth) std::memset(t + kFrameWidth, 0, len - kFrameWidth);  // filler
        ++counts_["rows"];
        ++runRows_;
    } else {
        std::memmove(t, physToVirt(d.source, len), len);
    }
    *endInt = (d.command & kDescEndInt) != 0;
    completeDescriptor(d);
    return true;
}

void Machine::pushStream(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0 && (dmaStatus_ & kDmaRun)) {
        Descriptor d;
        if (!fetchDescriptor(d)) return;
        const DWORD len = d.command & kDescLengthMask;
        const std::size_t take = std::min<std::size_t>(n, len - streamOffset_);
        std::memcpy(physToVirt(d.target, len) + streamOffset_, bytes, take);
        bytes += take;
        n -= take;
        streamOffset_ += static_cast<DWORD>(take);
        if (streamOffset_ >= len) completeDescriptor(d);
    }
    if (n > 0) ++counts_["stream bytes lost"];
}

// --- Engines --------------------------------------------------------------

// Hardware lock held.
std::int64_t Machine::laserPeriodUs() const {
    if (settings_.laserRate > 0) return static_cast<std::int64_t>(1e6 / settings_.laserRate + 0.5);
    return static_cast<std::int64_t>(settings_.laserPeriodMs) * 1000;
}

void Machine::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (!stop_) {
        std::string engine, pace;
        std::int64_t periodUs = 0;
        bool rateSet = false;
        {
            std::lock_guard lock(hardwareLock());
            engine = settings_.engine;
            pace = settings_.pace;
            periodUs = engine == "laser" ? laserPeriodUs() : static_cast<std::int64_t>(kFrameMs) * 1000;
            rateSet = engine == "laser" && settings_.laserRate > 0;
        }
        // In real time the engine stands in for hardware, which no driver
        // thread holds up: where the device host carries real-time
        // priorities it runs above all of them. The other paces wait for
        // the drivers anyway; there, above them, a flat-out engine would
        // only hold off the threads below the drivers (the readers).
        if (const int priority = pace == "realtime" ? 0 : THREAD_PRIORITY_NORMAL_CE;
            priority != plat::currentThreadPriority())
            plat::setCurrentThreadPriority(priority);
        const std::chrono::microseconds period(periodUs);
        // How late the engine may be and still make up the sweeps it owes
        // (at a set rate: a few milliseconds, which a thread woken late on a
        // busy machine takes); later, it starts afresh.
        const std::chrono::microseconds lateness = rateSet ? std::max(period, std::chrono::microseconds(5000)) : period;
        if (pace == "step") {
            bool go = false;
            {
                std::lock_guard lock(hardwareLock());
                if (steps_ > 0) {
                    --steps_;
                    go = true;
                }
            }
            if (!go) {
                WaitForSingleObject(wake_, 100);
                continue;
            }
        } else if (pace == "realtime") {
            auto now = Clock::now();
            const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(next - now);
            if (ahead >= std::chrono::milliseconds(1)) {
                WaitForSingleObject(wake_, static_cast<DWORD>(ahead.count() / 1000));
                continue;  // woken early: look at the settings again
            }
            if (ahead.count() > 0) {  // under the wait's millisecond
                std::this_thread::sleep_for(ahead);
                now = Clock::now();
            }
            sweepLate_ = rateSet && now - next > std::chrono::milliseconds(2);
            next = now - next > lateness ? now + period : next + period;
        } else {
            waitIdle(kDriverWaitMs);
            next = Clock::now();
        }
        bool on = true;
        if (engine == "imager") imagerFrame();
        else if (engine == "laser") on = laserSweep();
        else WaitForSingleObject(wake_, static_cast<DWORD>(periodUs / 1000));
        if (engine != "laser" && pace == "fast") on = engineOn();
        if (pace == "fast" && !stop_ && !on) WaitForSingleObject(wake_, 5);  // do not spin while off
    }
}

bool Machine::engineOn() {
    std::lock_guard lock(hardwareLock());
    if (settings_.engine == "imager") return (hcr0_ & (kScanPower | kScanEnable)) == kScanEnable;
    return (hcr1_ & 0x1C5F8) == 0x1C5F8 || (hcr0_ & (kScanEnable | kIllum)) == kScanEnable;
}

void Machine::imagerFrame() {
    std::unique_lock lock(hardwareLock());
    if ((hcr0_ & kScanPower) != 0 || (hcr0_ & kScanEnable) == 0) return;
    ++frame_;
    frameGain_ = brightness();
    header_.assign(8, 0);
    const DWORD exposure = sensor_[0x1C] | (sensor_[0x1D] << 8);
    const DWORD hdr[2] = {frame_, exposure | (static_cast<DWORD>(sensor_[0x11] >> 5) << 16)};
    std::memcpy(header_.data(), hdr, 8);
    const bool capture = (hcr0_ & kCapture) != 0;
    const bool capturing = capture && (dmaStatus_ & kDmaRun) != 0;
    DWORD bits = kVsync;
    if (capture && !capturing) bits |= kFifoFull;
    if (settings_.faults.count("fifo-full") != 0) {
        takeFault("fifo-full");
        bits |= kFifoFull;
    }
    if (settings_.faults.count("hsync-noise") != 0) bits |= kHsync;
    // Faults of the next frame captured into.
    bool skip = false;
    int overflowRow = -1;
    if (capturing && settings_.faults.count("skip-frame") != 0) {
        takeFault("skip-frame");
        skip = true;
    }
    if (auto f = settings_.faults.find("overflow"); capturing && f != settings_.faults.end()) {
        overflowRow = static_cast<int>(std::clamp(std::strtol(f->second.c_str(), nullptr, 0), 0L, 479L));
        takeFault("overflow");
    }
    setStatus(bits);
    plat::roadStamp("vsync", frame_);
    trace("frame " + std::to_string(frame_) + " VSync, status " + hexWord(status_ & 0x00FFFFFF));
    lock.unlock();
    blanking();
    lock.lock();
    if (skip) {
        trace("frame " + std::to_string(frame_) + " sends no rows");
        return;
    }
    if ((hcr0_ & kCapture) == 0 || (dmaStatus_ & kDmaRun) == 0) return;
    inFrame_ = true;
    int row = 0;
    bool header = false;
    while (row < kFrameHeight && (dmaStatus_ & kDmaRun)) {
        if (row == overflowRow) {
            // The FIFO fills once the frame's VSync has been taken. A new
            // overflow raises even while an older one is unacknowledged;
            // the rest of the frame is lost.
            lock.unlock();
            waitIdle(kDriverWaitMs);
            lock.lock();
            status_ &= ~kFifoFull;
            setStatus(kFifoFull);
            trace("frame " + std::to_string(frame_) + " FIFO overflow after " + std::to_string(row) + " rows");
            break;
        }
        Descriptor peek;
        const std::uint8_t* p = physToVirt(dmaCurrent_, 16);
        if (p != nullptr) std::memcpy(&peek, p, 16);
        const bool isHeader = p != nullptr && peek.source == kFpgaPhys + kFrameHeader;
        if (isHeader && header) break;  // the next frame's header: wait for it
        bool endInt = false;
        if (!transferItem(row, &endInt)) break;
        if (isHeader) header = true;
        else ++row;
        if (endInt && row < kFrameHeight && (dmaStatus_ & kDmaRun)) {
            // The second half of the frame arrives after the mid-frame
            // interrupt has been seen. The interrupt of a chain's last
            // descriptor ends the frame: a chain one row short of the frame
            // (FPGA 13 and later) must neither hold the next VSync back nor
            // send a row into the chain its driver arms next.
            lock.unlock();
            pause(kFrameMs / 2);
            lock.lock();
        }
    }
    inFrame_ = false;
    if (row > 0) plat::roadStamp("readout", frame_, static_cast<std::uint64_t>(row));
    counts_["frames delivered"] += row > 0 ? 1 : 0;
    trace("frame " + std::to_string(frame_) + " delivered " + std::to_string(row) + " rows");
}

bool Machine::laserSweep() {
    std::unique_lock lock(hardwareLock());
    const bool wand = (hcr1_ & 0x1C5F8) == 0x1C5F8;
    if (!wand && (hcr0_ & (kScanEnable | kIllum)) != kScanEnable) return false;
    ++frame_;
    ++counts_["laser sweeps"];
    if (sweepLate_) ++counts_["late laser sweeps"];
    DWORD bits = kSos;
    if (settings_.faults.count("fifo-full") != 0) {
        takeFault("fifo-full");
        bits |= kFifoFull;
    }
    // A sweep's line follows its start of scan after the 2 ms the engine
    // takes to reach the symbol, time a driver may use to arm its DMA. In
    // fast pace that time is a wait for the driver's interrupt thread; when
    // the line goes to a DMA that already runs and nothing else was raised,
    // there is nothing to wait for: the line follows at once and the driver
    // gets both status bits with one interrupt, raised once the line is in
    // (its thread would otherwise wake only to wait for this lock), one
    // round trip per sweep instead of two.
    const bool streaming = settings_.pace == "fast" && bits == kSos && (hcr0_ & kCapture) != 0 &&
                           (dmaStatus_ & kDmaRun) != 0;
    // Set now, raised with the line (unless it was set already).
    const bool sosFresh = streaming && (status_ & kSos) == 0;
    if (streaming) {
        status_ |= kSos;
    } else {
        setStatus(bits);
        // At a set rate faster than 250 sweeps a second the line comes
        // half a period after its start of scan.
        const std::int64_t leadUs = settings_.laserRate > 0 ? std::min<std::int64_t>(2000, laserPeriodUs() / 2) : 2000;
        const bool realtime = settings_.pace == "realtime";
        lock.unlock();
        if (realtime && leadUs < 2000) std::this_thread::sleep_for(std::chrono::microseconds(leadUs));
        else pause(2);
        lock.lock();
    }
    if ((hcr0_ & kCapture) == 0 || (dmaStatus_ & kDmaRun) == 0) {
        if (sosFresh) raise(kSysIntrFpga);
        return true;
    }
    const std::string& kind = settings_.sweeps[nextSweep_++ % settings_.sweeps.size()];
    std::vector<std::uint16_t> widths;
    bool firstIsBar = false;
    if (kind == "line" && !laserLines_.empty()) {
        widths = laserLines_[nextLine_++ % laserLines_.size()];
    } else if (kind == "noise" || (kind == "line" && laserLines_.empty())) {
        std::uniform_int_distribution<int> count(10, 120), width(1, 60), colour(0, 1);
        widths.resize(static_cast<std::size_t>(count(rng_)));
        for (auto& w : widths) w = static_cast<std::uint16_t>(width(rng_));
        firstIsBar = colour(rng_) == 1;
    }
    if (widths.empty()) {  // nothing seen on this sweep
        if (sosFresh) raise(kSysIntrFpga);
        return true;
    }
    // The marker after the terminator tells the line's first colour
    // together with the width count's parity.
    const bool even = widths.size() % 2 == 0;
    const std::uint16_t marker = (firstIsBar == even) ? kMarkerOther : kMarkerSpaceFirst;
    widths.push_back(kLineEnd);
    widths.push_back(marker);
    pushStream(reinterpret_cast<const std::uint8_t*>(widths.data()), widths.size() * 2);
    ++counts_["lines delivered"];
    if (tracing())
        trace("sweep " + std::to_string(frame_) + " line of " + std::to_string(widths.size() - 2) +
              " widths, marker " + hexWord(marker));
    const DWORD lineBit = settings_.laserMode7 ? kCountOverflow : kDmaFifo;
    if (sosFresh && (status_ & lineBit) != 0) raise(kSysIntrFpga);  // only the start of scan is fresh
    setStatus(lineBit);
    return true;
}

}  // namespace tvr::sim::hw
