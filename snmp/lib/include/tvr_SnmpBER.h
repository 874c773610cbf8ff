// The SNMPv1 message codec of the manager library (SnmpClient): a received
// packet to a tvr_SnmpMsg and a message to packet bytes, over the system's
// one BER layer. Version 0 only; the four request and response PDUs and the
// SNMPv1 Trap-PDU (a tvr_SnmpTrapPDU of type 0xA7 is written as 0xA4).
//
// A packet or message the codec refuses: the short text of the check
// ("Bad SNMP Version\n", ...) goes to the debug output, a trace line to the
// event log under SNMPCLIENT_LOG_CODE, and SNMPCLIENT_E_ILLEGAL_PACKET is
// raised; nothing built for it is kept.
#pragma once

#include "SnmpClientApi.h"
#include "tvr_SnmpMsg.h"

#include "tvr/platform/types.h"

#include <memory>

// Codes of the manager library (facility 0x194).
inline constexpr DWORD SNMPCLIENT_LOG_CODE = 0x01940000;
inline constexpr DWORD SNMPCLIENT_E_NO_MEMORY = 0xC1940000;
inline constexpr DWORD SNMPCLIENT_E_ILLEGAL_PACKET = 0xC1940001;
inline constexpr DWORD SNMPCLIENT_E_ADDRESS = 0xC1940002;
inline constexpr DWORD SNMPCLIENT_E_SOCKET = 0xC1940003;

class TVR_SNMPCLIENT_API tvr_SnmpBER {
public:
    // Elements longer than this cannot be written in the shortest length
    // forms the codec uses; longer messages are refused.
    static constexpr int kMaxElementLength = 65535;

    static std::unique_ptr<tvr_SnmpMsg> decode(const BYTE* packet, int length);
    // New packet bytes; their count through `length`. A message of another
    // version than 0 gives an empty packet.
    static std::unique_ptr<BYTE[]> encode(const tvr_SnmpMsg& message, int* length);
    // Octets of the shortest length form: 1 below 128, 2 below 256, else 3.
    static int lengthOfLength(int n) { return n < 128 ? 1 : (n < 256 ? 2 : 3); }
};
