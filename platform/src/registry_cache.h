// The registry's read cache in each client process. Answers of reads
// (key opened or missing, value type and data or missing) are kept tagged
// with the store's change generation read before they were asked for
// (regwire::kGenerationFileName); an identical read is answered from here
// only while the generation is still that value, so that a change made by
// any process ends every answer given before it. Without the generation
// file, or while the connection to the server is lost, every read goes to
// the server.
#pragma once

#include "tvr/platform/server_protocol.h"
#include "tvr/platform/types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvr::plat::regcache {

// What lookup() learnt for remember(): usable when the answer may be kept.
struct Ticket {
    bool usable = false;
    std::uint64_t generation = 0;  // of the store, read before the request
    std::uint64_t connection = 0;  // ServerConnection::liveGeneration() then
    std::string key;               // the op and the request's bytes
};

// True with the status and payload of an earlier identical request while
// the store is unchanged since it was answered; else false, and the ticket
// says whether the server's answer may be kept.
bool lookup(std::uint16_t op, std::span<const std::uint8_t> request, DWORD& status,
            std::vector<std::uint8_t>& payload, Ticket& ticket);

// Keeps the server's answer to the request of the ticket, if it may be.
void remember(Ticket& ticket, DWORD status, const wire::Message& reply);

}  // namespace tvr::plat::regcache
