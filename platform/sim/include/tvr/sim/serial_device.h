// A simulated serial device: holds the master side of a pseudo-terminal
// whose slave a serial port (COMn:) opens, and sees over the port's side
// channel what a pseudo-terminal cannot carry: the line settings (7 data
// bits, parity, ...), DTR, RTS and break. It drives the modem lines the port
// reads (CTS, DSR, RLSD, ring) and can report breaks and line errors.
#pragma once

#include "tvr/platform/types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tvr::sim {

// What the port last told the device.
struct SerialPortState {
    bool connected = false;
    DWORD baudRate = 0;
    BYTE dataBits = 0;
    BYTE parity = 0;    // NOPARITY .. SPACEPARITY
    BYTE stopBits = 0;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    DWORD flow = 0;     // serialsim::kFlow* bits and control codes
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;
    unsigned updates = 0;  // records received so far
    unsigned opens = 0;    // times the port connected
};

class SerialDevice {
public:
    SerialDevice();  // aborts the test process if no pseudo-terminal can be had
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // The slave path: the value of the port setting.
    const std::string& ttyPath() const { return ttyPath_; }
    // Makes COMn: this device for every process of the device root.
    void publishAs(int comNumber) const;

    // Bytes to the port.
    bool send(std::span<const std::uint8_t> bytes);
    bool send(std::string_view text);
    // Bytes from the port: up to count, waiting at most timeout in all.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout);
    // What has arrived, up to max: waits at most timeout for the first byte,
    // then takes only what is already there.
    std::vector<std::uint8_t> receiveSome(std::size_t max, std::chrono::milliseconds timeout);

    SerialPortState portState() const;
    // Waits (bounded) until every record the port has sent so far is taken
    // into the state: a record sent before bytes is then seen before them.
    bool waitChannelDrained(std::chrono::milliseconds timeout) const;
    // The port's state as it was at `since` and after each line record that
    // came after it (the last 32 records are kept).
    std::vector<SerialPortState> statesSince(std::chrono::steady_clock::time_point since) const;
    // Waits (bounded) until the port's state satisfies the predicate.
    bool waitForPort(const std::function<bool(const SerialPortState&)>& pred,
                     std::chrono::milliseconds timeout) const;

    // Modem lines the device drives (MS_CTS_ON | MS_DSR_ON | ...).
    void setModemStatus(DWORD msBits);
    void signalLineError(DWORD ceFlags);
    void signalBreak();

private:
    void serveChannel();
    void sendToPort(DWORD kind, DWORD a, DWORD b);

    int master_ = -1;
    int slaveHold_ = -1;  // keeps the master from seeing a hang-up between opens
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string ttyPath_;
    std::thread thread_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    int conn_ = -1;
    DWORD modem_ = 0;
    SerialPortState state_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, SerialPortState>> history_;
};

}  // namespace tvr::sim
