// The hive file: the whole registry as one checksummed image.
//
//   0: "TVRHIVE1"      magic
//   8: u64 sequence    last journal record the image includes
//  16: u32 body bytes
//  20: body           the three roots (classes root, current user, local
//                     machine), each a key record:
//                       str16 name, u64 last write,
//                       u32 value count, values (str16 name, u32 type, bytes data),
//                       u32 subkey count, subkey records
//  20+n: u32 CRC-32 of everything before it
//
// Integers little-endian; str16 and bytes are length-prefixed (see
// WireWriter). A file that does not parse completely, or whose names,
// types, sizes or nesting break the registry's bounds, is refused whole.
// Journal records (registry_store.h) encode their changes the same way.
#pragma once

#include "registry_tree.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvr::plat::server::registry {

std::vector<std::uint8_t> encodeHive(const Tree& tree, std::uint64_t sequence);

// Fills tree and sequence, or returns false with a reason for the log.
bool decodeHive(std::span<const std::uint8_t> file, Tree& tree, std::uint64_t& sequence, std::string& reason);

std::vector<std::uint8_t> encodeMutation(const Mutation& m);
bool decodeMutation(std::span<const std::uint8_t> payload, Mutation& m);

}  // namespace tvr::plat::server::registry
