// The simulated K7P scanner.
#include "tvr/sim/k7p_scanner.h"

#include "tvr/platform/serial.h"

#include <algorithm>
#include <cstring>

namespace tvr::sim {

namespace {

using namespace std::chrono_literals;

// The receive loop compares these with the bytes as sent, before any garbling, so probes tried at
// a wrong line are recognised too.
constexpr std::uint8_t kProbe[15] = {0x5C, 0x34, 0x37, 0x5C, 0x35, 0x35, 0x5C, 0x30,
                                     0x30, 0x5C, 0x30, 0x30, 0x5C, 0x36, 0x30};
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kSlaveMode[8] = {0xE8, 0x41, 0x4A, 0x01, 0x29, 0x60, 0x25, 0xEA};
constexpr std::uint8_t kEndMaprola[6] = {0xE8, 0x4C, 0x41, 0x60, 0x53, 0xEA};
constexpr std::uint8_t kHighLevelAck[5] = {0x06, 0xE8, 0x86, 0x20, 0xEA};
// A packet is kStartB, the command symbols, kFnc3, one check symbol and kStop. kSeparator comes
// before a command that is a single symbol.
constexpr std::uint8_t kStartB = 104, kFnc3 = 96, kStop = 106, kSeparator = 0x40;
constexpr std::uint8_t kEndCommand[3] = {0x46, 0x41, 0x02};
constexpr std::size_t kMaxPending = 2048;

bool isLetter(std::uint8_t b) { return b >= 0x41 && b <= 0x5F; }

// What a byte becomes when the two ends disagree on the line: never itself.
std::uint8_t garbleMask(const K7PLine& a, const SerialPortState& p) {
    // The masks are joined with OR, so differences cannot cancel out: the result is 0 only when
    // all four settings agree. A differing parity and data size give 0x41 | 0x80 = 0xC1.
    std::uint8_t mask = 0;
    if (p.baudRate != a.baud) mask |= 0xA5;
    if (p.dataBits != a.dataBits) mask |= 0x80;
    if (p.parity != a.parity) mask |= 0x41;
    if (p.stopBits != a.stopBits) mask |= 0x10;
    return mask;
}

template <std::size_t N>
bool endsWith(const std::vector<std::uint8_t>& v, const std::uint8_t (&tail)[N]) {
    // The size test must come first, since v.end() - N would otherwise point before the beginning.
    return v.size() >= N && std::equal(tail, tail + N, v.end() - N);
}

}  // namespace

constexpr std::uint8_t kLengthSeparator = 0x64;

// Cuts a packet body into commands: letters pair up, and parameters belong to the last pair of a
// run. Bytes that fit no rule are kept rather than refused, and every pass consumes at least one
// byte, so any input ends.
std::vector<K7PCommand> splitK7PCommands(const std::uint8_t* body, std::size_t n) {
    std::vector<K7PCommand> out;
    std::size_t i = 0;
    auto takeParameters = [&](K7PCommand& c) {
        // 0x64 separates the values of a length command.
        while (i < n && (body[i] < kSeparator || body[i] == kLengthSeparator)) c.push_back(body[i++]);
    };
    while (i < n) {
        if (body[i] == kSeparator) {
            ++i;
            // The byte after a separator is a command by itself, whatever its value. A separator
            // at the very end adds nothing.
            if (i < n) out.push_back({body[i++]});
            continue;
        }
        if (!isLetter(body[i])) {
            // A parameter without its command: kept as a command of its own.
            K7PCommand stray;
            takeParameters(stray);
            // A byte that is neither letter, separator nor parameter, such as 0x61, is taken alone
            // here; without this the loop would never advance.
            if (stray.empty()) stray.push_back(body[i++]);
            out.push_back(std::move(stray));
            continue;
        }
        std::size_t run = 0;
        while (i + run < n && isLetter(body[i + run])) ++run;
        // In an odd run the first letter stands alone and the rest pair up: 41 42 43 05 gives {41}
        // and {42 43 05}.
        if (run % 2 == 1) {
            out.push_back({body[i++]});
            --run;
        }
        while (run > 0) {
            K7PCommand c{body[i], body[i + 1]};
            i += 2;
            run -= 2;
            if (run == 0) takeParameters(c);
            out.push_back(std::move(c));
        }
    }
    return out;
}

// Checks the frame, then the check symbol, then the symbol range, and only then splits the body.
// On refusal the commands are left empty, whatever the caller passed in.
bool parseK7PPacket(const std::uint8_t* p, std::size_t n, std::vector<K7PCommand>& commands) {
    commands.clear();
    if (n < 4 || p[0] != kStartB || p[n - 1] != kStop || p[n - 3] != kFnc3) return false;
    std::uint64_t sum = kStartB;
    // Each symbol is weighted by its position, FNC3 included, and the start symbol counts once.
    // For 104, 1, 96, check, 106 the sum is 104 + 1*1 + 2*96 = 297, so the check must be 297 % 103
    // = 91.
    for (std::size_t i = 1; i < n - 2; ++i) sum += std::uint64_t{i} * p[i];
    if (sum % 103 != p[n - 2]) return false;
    for (std::size_t i = 1; i < n - 3; ++i)
        if (p[i] >= kFnc3 && p[i] != kLengthSeparator) return false;  // symbol values below FNC3, and 0x64
    commands = splitK7PCommands(p + 1, n - 4);
    // The closing command is framing and is not reported, but only when it is the last command and
    // matches exactly.
    if (!commands.empty() && commands.back() == K7PCommand(kEndCommand, kEndCommand + 3)) commands.pop_back();
    return true;
}

// The thread starts in the body, once the initialisers have run. It uses the device by reference,
// so the device must outlive the scanner.
K7PScanner::K7PScanner(SerialDevice& device, K7PConfig config) : device_(device), config_(std::move(config)) {
    thread_ = std::thread([this] { serve(); });
}

K7PScanner::~K7PScanner() {
    // The serving loop sees the flag at its next pass; its waits are bounded, so the join does not
    // depend on more bytes arriving.
    stop_ = true;
    thread_.join();
}

void K7PScanner::setMode(K7PMode mode) {
    // config_ is shared with the serving thread, so it changes only under m_. The new mode counts
    // from the next probe handled.
    std::lock_guard lock(m_);
    config_.mode = mode;
}

void K7PScanner::setNative(K7PLine line) {
    std::lock_guard lock(m_);
    config_.native = line;
}

K7PState K7PScanner::state() const {
    std::lock_guard lock(m_);
    return state_;
}

K7PLine K7PScanner::line() const {
    std::lock_guard lock(m_);
    switch (state_) {
    case K7PState::Probe: return config_.native;
    case K7PState::Slave: return kK7PSlaveLine;
    case K7PState::Online: return kK7POnlineLine;
    }
    return config_.native;
}

bool K7PScanner::sendRaw(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds gap) {
    // The mask is worked out once, before the first byte, so a line change during a gapped send
    // does not affect the bytes still to go. line() takes m_ itself.
    const std::uint8_t mask = garbleMask(line(), device_.portState());
    std::vector<std::uint8_t> out(bytes);
    for (auto& b : out) b ^= mask;
    if (gap.count() == 0) return device_.send(std::span<const std::uint8_t>(out));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        // A failure part way returns false although the earlier bytes have already gone out.
        if (!device_.send(std::span<const std::uint8_t>(&out[i], 1))) return false;
    }
    return true;
}

bool K7PScanner::sendLabel(const K7PLabel& label) {
    // The parts are joined before sending, so the gap also falls between the last byte of one part
    // and the first of the next.
    const std::string all = label.preamble + label.identifier + label.data + label.postamble;
    return sendRaw(std::vector<std::uint8_t>(all.begin(), all.end()), label.gap);
}

void K7PScanner::lineError(DWORD ceFlags) { device_.signalLineError(ceFlags); }

std::vector<K7PCommand> K7PScanner::transcript() const {
    std::lock_guard lock(m_);
    return transcript_;
}

std::vector<std::vector<K7PCommand>> K7PScanner::packets() const {
    std::lock_guard lock(m_);
    return packets_;
}

std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> K7PScanner::settings() const {
    std::lock_guard lock(m_);
    return settings_;
}

K7PCounters K7PScanner::counters() const {
    std::lock_guard lock(m_);
    return counters_;
}

std::vector<K7PLine> K7PScanner::probeLines() const {
    std::lock_guard lock(m_);
    return probeLines_;
}

void K7PScanner::clearTranscript() {
    std::lock_guard lock(m_);
    // Settings, counters and probe lines are kept.
    transcript_.clear();
    packets_.clear();
}

bool K7PScanner::waitFor(const std::function<bool(const K7PCounters&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    // The predicate runs with m_ held, so it should judge by the counters it is given and not call
    // the scanner's locking methods.
    return cv_.wait_for(lock, timeout, [&] { return pred(counters_); });
}

void K7PScanner::answer(const std::vector<std::uint8_t>& bytes) {
    // Caller holds m_; the port's line matched the scanner's when the request came.
    device_.send(std::span<const std::uint8_t>(bytes));
    // The next byte handled is taken as the reply to this answer, whatever it is.
    awaitingAck_ = true;
}

K7PLine K7PScanner::lineOf(const SerialPortState& s) { return {s.baudRate, s.dataBits, s.parity, s.stopBits}; }

void K7PScanner::serve() {
    unsigned opens = 0;
    while (!stop_) {
        std::vector<std::uint8_t> bytes = device_.receiveSome(4096, 20ms);
        SerialPortState port = device_.portState();
        if (port.opens != opens || !port.connected) {
            // A closed or reopened port: back to the native line.
            std::lock_guard lock(m_);
            // Resets once per close or reopen; a port that merely stays closed is left alone. This
            // runs before the bytes are handled, so those of a new open meet the Probe state.
            if (port.opens != opens || wasConnected_) {
                state_ = K7PState::Probe;
                awaitingAck_ = false;
                onlineAfterAck_ = false;
                pending_.clear();
            }
            opens = port.opens;
            wasConnected_ = port.connected;
        }
        if (bytes.empty()) continue;
        // The line record and the bytes travel apart (the record on the side
        // channel, the bytes through the pseudo-terminal). A record sent
        // before the bytes is in the channel by the time they arrive; one
        // sent just after them may have overtaken them. So bytes count as
        // sent at any line the port reported in the 50 ms before they came.
        const auto arrived = std::chrono::steady_clock::now();
        device_.waitChannelDrained(100ms);
        std::vector<K7PLine> around;
        for (const SerialPortState& s : device_.statesSince(arrived - 50ms)) around.push_back(lineOf(s));
        handle(std::move(bytes), around);
    }
}

// Runs the protocol byte by byte under m_. The list of lines must not be empty, since its last
// entry serves as the port's current line.
void K7PScanner::handle(std::vector<std::uint8_t> bytes, const std::vector<K7PLine>& around) {
    std::lock_guard lock(m_);
    // Each byte is judged at the line of the state it finds the scanner in:
    // the port's line counts as matching when one of those around matches.
    auto maskFor = [&](K7PState st) {
        const K7PLine own = st == K7PState::Probe ? config_.native
                            : st == K7PState::Slave ? kK7PSlaveLine
                                                     : kK7POnlineLine;
        for (const K7PLine& l : around)
            if (l == own) return std::uint8_t{0};
        SerialPortState p{};
        p.baudRate = around.back().baud;
        p.dataBits = around.back().dataBits;
        p.parity = around.back().parity;
        p.stopBits = around.back().stopBits;
        return garbleMask(own, p);
    };
    const K7PLine portLine = around.back();
    for (std::uint8_t sent : bytes) {
        // Worked out anew for each byte, because an acknowledgement earlier in the same chunk may
        // have changed the state and with it the expected line.
        const std::uint8_t mask = maskFor(state_);
        const bool matches = mask == 0;
        const std::uint8_t b = static_cast<std::uint8_t>(sent ^ mask);
        if (!matches) ++counters_.garbledBytes;
        if (awaitingAck_) {
            awaitingAck_ = false;
            const bool acked = b == kAck;
            if (acked) ++counters_.acks;
            else ++counters_.missingAcks;
            // An acknowledged probe answer leads to Slave. After the end request the scanner goes
            // Online whether or not the reply was an ACK.
            if (state_ == K7PState::Probe && acked) state_ = K7PState::Slave;
            if (onlineAfterAck_) state_ = K7PState::Online;
            onlineAfterAck_ = false;
            pending_.clear();
            // An ACK is used up here; any other byte goes on below as ordinary input.
            if (acked) continue;
        }
        pending_.push_back(sent);  // the true bytes, to count what was tried
        // The 64 bytes kept are more than the longest fixed request, 15 bytes, so one in progress
        // can still complete.
        if (pending_.size() > kMaxPending) pending_.erase(pending_.begin(), pending_.end() - 64);

        // Comes before the line check, so probes at every line are counted and recorded. Only one
        // at the native line, in the Probe state, gets a reply.
        if (endsWith(pending_, kProbe)) {
            ++counters_.probes;
            probeLines_.push_back(portLine);
            pending_.clear();
            if (state_ == K7PState::Probe && matches && config_.mode != K7PMode::Silent) {
                ++counters_.probesAnswered;
                if (config_.mode == K7PMode::Normal) {
                    answer(std::vector<std::uint8_t>(config_.version.begin(), config_.version.end()));
                } else {
                    // Sent without answer(), so no acknowledgement is awaited and the scanner
                    // stays in Probe.
                    device_.send(std::span<const std::uint8_t>(std::vector<std::uint8_t>{0xFF, 0x13, 0x00, 0x9C}));
                }
            }
            continue;
        }
        if (!matches) {
            // Noise at a wrong line is no part of a request or packet.
            if (pending_.size() > sizeof kProbe) pending_.erase(pending_.begin(), pending_.end() - sizeof kProbe);
            continue;
        }
        if (endsWith(pending_, kSlaveMode) && state_ != K7PState::Probe) {
            ++counters_.slaveRequests;
            pending_.clear();
            answer(std::vector<std::uint8_t>(kHighLevelAck, kHighLevelAck + 5));
            continue;
        }
        if (endsWith(pending_, kEndMaprola) && state_ != K7PState::Probe) {
            ++counters_.endMaprola;
            pending_.clear();
            answer(std::vector<std::uint8_t>(kHighLevelAck, kHighLevelAck + 5));
            onlineAfterAck_ = true;
            continue;
        }
        // No valid body or check symbol can equal kStop: the body stays below 96 apart from 0x64,
        // and the check is at most 102.
        if (state_ == K7PState::Online && b == kStop) {
            // Searches backwards for the nearest start symbol, so leftover bytes before the packet
            // are ignored.
            const auto start = std::find(pending_.rbegin(), pending_.rend(), kStartB);
            if (start == pending_.rend()) {
                ++counters_.badPackets;
                pending_.clear();
                continue;
            }
            // base() points one past the byte found, hence the - 1 to include the start symbol.
            const std::vector<std::uint8_t> packet(start.base() - 1, pending_.end());
            pending_.clear();
            std::vector<K7PCommand> commands;
            if (!parseK7PPacket(packet.data(), packet.size(), commands)) {
                ++counters_.badPackets;
                continue;
            }
            ++counters_.packets;
            for (const K7PCommand& c : commands) {
                transcript_.push_back(c);
                std::size_t letters = 0;
                while (letters < c.size() && letters < 2 && isLetter(c[letters])) ++letters;
                // With two or more parameters the first one joins the key: 41 42 05 07 is stored
                // as 41 42 05 = 07, but 41 42 05 as 41 42 = 05. A later command with the same key
                // replaces the value.
                const std::size_t keyLength = c.size() - letters > 1 ? letters + 1 : letters;
                settings_[K7PCommand(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(keyLength))] =
                    K7PCommand(c.begin() + static_cast<std::ptrdiff_t>(keyLength), c.end());
            }
            packets_.push_back(std::move(commands));
        }
    }
    // Waiters are woken once per chunk, after all its bytes are counted.
    cv_.notify_all();
}

}  // namespace tvr::sim
