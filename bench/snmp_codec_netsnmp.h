// net-snmp's own parser and builder on the same messages as our codec, kept
// in a file of their own (net-snmp's headers define macros our headers use
// as names). Linked into the benchmark only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netsnmpbench {

// snmp_comstr_parse and snmp_pdu_parse of a whole SNMPv1 message; false
// when net-snmp refuses it.
bool parse(const std::uint8_t* packet, std::size_t length);

// A GetResponse of `bindings` TimeTicks bindings under 1.3.6.1.4.1.32473.i,
// request id 5, community "public", built once; build() runs snmp_build on
// it and returns the packet length (0 on failure).
class Builder {
public:
    explicit Builder(int bindings);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    std::size_t build();
    // The packet of the last build.
    std::vector<std::uint8_t> packet() const;

private:
    struct State;
    State* state_;
};

}  // namespace netsnmpbench

namespace netsnmpbench {

// A net-snmp SNMPv1 session (community "public") to 127.0.0.1:port; get()
// sends one GET of sysUpTime.0 through snmp_synch_response and answers
// whether a response came.
class Session {
public:
    explicit Session(int port);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open() const { return handle_ != nullptr; }
    bool get();

private:
    void* handle_ = nullptr;
};

}  // namespace netsnmpbench
