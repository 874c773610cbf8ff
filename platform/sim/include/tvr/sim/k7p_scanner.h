// A simulated serial K7P scanner on the far end of a COM port's
// pseudo-terminal (a SerialDevice).
//
// Line: the scanner has a native line setting. It answers the 15-byte
// autobaud probe only while the line the port reports matches its own;
// bytes sent at another setting arrive garbled (and bytes it sends then
// reach the port garbled). After the probe's answer is acknowledged (0x06)
// it listens at 19200 8N2 for the slave-mode and end-Maprola requests,
// answers each with 06 E8 86 20 EA and expects 0x06 again; after end
// Maprola it runs at 9600 7E2 until the port closes, then goes back to its
// native line.
//
// Command packets (on-line): 104, commands, 96, check, 106. A packet whose
// check value is wrong is counted and dropped. Commands are split by their
// bytes: a command starts with letters (symbol values 0x41 to 0x5F; two per
// command, so an odd run starts with a one-byte command) and takes the
// parameter bytes below 0x40 that follow; 0x40 stands before a one-byte
// command. The end command 46 41 02 closes a packet and is not recorded.
// Each command goes into an ordered transcript and into a settings model
// keyed by its letters (and its first parameter when it has more than one).
//
// Labels are sent on request with a preamble, an identifier (code mark or
// AIM identifier), the data and a postamble, with a chosen gap between
// bytes; line errors are raised on request.
#pragma once

#include "tvr/sim/serial_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvr::sim {

// Defaults: the line the K7P link tries first with its default settings.
struct K7PLine {
    DWORD baud = 38400;
    BYTE dataBits = 8;
    BYTE parity = 0;    // NOPARITY .. SPACEPARITY
    BYTE stopBits = 1;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    bool operator==(const K7PLine&) const = default;
};

inline constexpr K7PLine kK7PSlaveLine{19200, 8, 0, 2};
inline constexpr K7PLine kK7POnlineLine{9600, 7, 2, 2};

enum class K7PMode {
    Silent,   // never answers (no scanner)
    Normal,   // answers the probe with the version text
    Garbage,  // answers the probe with line noise
};

enum class K7PState { Probe, Slave, Online };

struct K7PConfig {
    K7PLine native;
    K7PMode mode = K7PMode::Normal;
    std::string version = "K7P-SIM 1.00";
};

struct K7PLabel {
    std::string preamble;
    std::string identifier;  // a code mark ("A") or an AIM identifier ("]A0")
    std::string data;
    std::string postamble;
    std::chrono::milliseconds gap{0};  // between bytes
};

// What the scanner saw, in order.
struct K7PCounters {
    unsigned probes = 0;           // probes received at any line
    unsigned probesAnswered = 0;
    unsigned acks = 0;             // 0x06 received where one was expected
    unsigned missingAcks = 0;      // answers that got no 0x06
    unsigned slaveRequests = 0;
    unsigned endMaprola = 0;
    unsigned packets = 0;          // packets with a valid check
    unsigned badPackets = 0;       // wrong check or broken frame
    unsigned garbledBytes = 0;     // bytes received at a wrong line
};

// One packet as received: its commands in order.
using K7PCommand = std::vector<std::uint8_t>;

// Splits the commands of a packet body (between Start B and FNC3, end
// command included) as described above.
std::vector<K7PCommand> splitK7PCommands(const std::uint8_t* body, std::size_t size);

// Parses a whole packet; false when the frame or the check is wrong.
bool parseK7PPacket(const std::uint8_t* packet, std::size_t size, std::vector<K7PCommand>& commands);

class K7PScanner {
public:
    // Serves the device until destroyed.
    K7PScanner(SerialDevice& device, K7PConfig config);
    ~K7PScanner();
    K7PScanner(const K7PScanner&) = delete;
    K7PScanner& operator=(const K7PScanner&) = delete;

    void setMode(K7PMode mode);
    void setNative(K7PLine line);
    K7PState state() const;
    K7PLine line() const;  // the line the scanner runs at now

    // Sends a label at the scanner's line (garbled when the port's differs).
    bool sendLabel(const K7PLabel& label);
    // Raw bytes at the scanner's line.
    bool sendRaw(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds gap = {});
    void lineError(DWORD ceFlags);

    std::vector<K7PCommand> transcript() const;
    std::vector<std::vector<K7PCommand>> packets() const;
    std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> settings() const;
    K7PCounters counters() const;
    // The lines the port reported while probes arrived, in order.
    std::vector<K7PLine> probeLines() const;
    void clearTranscript();

    // Waits (bounded) for a condition on the counters.
    bool waitFor(const std::function<bool(const K7PCounters&)>& pred, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handle(std::vector<std::uint8_t> bytes, const std::vector<K7PLine>& around);
    static K7PLine lineOf(const SerialPortState& s);
    void onlineByte(std::uint8_t b);
    void answer(const std::vector<std::uint8_t>& bytes);
    bool portMatches(const SerialPortState& s) const;

    SerialDevice& device_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    K7PConfig config_;
    K7PState state_ = K7PState::Probe;
    bool awaitingAck_ = false;
    bool onlineAfterAck_ = false;
    bool wasConnected_ = false;
    std::vector<std::uint8_t> pending_;  // bytes of a request or packet being received
    std::vector<K7PCommand> transcript_;
    std::vector<std::vector<K7PCommand>> packets_;
    std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> settings_;
    std::vector<K7PLine> probeLines_;
    K7PCounters counters_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tvr::sim
