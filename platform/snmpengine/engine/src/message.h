// The SNMPv1/v2c message layer of the engine: one decoded request and the
// encoding of responses, on the BER core.
#pragma once

#include "tvr/snmpengine/ber.h"
#include "tvr/snmpengine/engine.h"

namespace tvr::snmpengine {

enum class DecodeResult : std::uint8_t { Ok, BadVersion, ParseError };

struct Request {
    std::int32_t version = 0;
    std::span<const std::uint8_t> community;
    PduType type = PduType::Get;
    std::int32_t requestId = 0;
    // errorStatus and errorIndex, or non-repeaters and max-repetitions.
    std::int32_t field2 = 0;
    std::int32_t field3 = 0;
    std::vector<VarBind> varBinds;
};

DecodeResult decodeRequest(std::span<const std::uint8_t> packet, Request& request);

// Appends one encoded varbind to `out`; false when it cannot be encoded.
bool encodeVarBind(OidView name, const Value& value, std::vector<std::uint8_t>& out);

// The size of the whole Response message around `varBindBytes` octets of
// encoded varbinds.
std::size_t responseSize(const Request& request, std::int32_t status, std::int32_t index, std::size_t varBindBytes);

std::vector<std::uint8_t> encodeResponse(const Request& request, std::int32_t status, std::int32_t index,
                                         std::span<const std::uint8_t> varBindBytes);
// The same into `out`, reusing its storage.
void encodeResponse(const Request& request, std::int32_t status, std::int32_t index,
                    std::span<const std::uint8_t> varBindBytes, std::vector<std::uint8_t>& out);

}  // namespace tvr::snmpengine
