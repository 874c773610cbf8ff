// Time stamps of points on a road through several processes, for the
// benchmarks that split an end-to-end time into its shares. While the
// environment variable TVR_ROAD_STAMPS names a file (read once per
// process), each stamp appends the line "<point> <id> <ref> <ns>" to it,
// ns being the machine's monotonic clock (steady_clock, shared by every
// process), in one write so that lines of several processes never mix.
// Without the variable a stamp costs one load of a flag.
#pragma once

#include <cstdint>

namespace tvr::plat {

// id and ref tie the stamps of one item together (a frame number, say).
void roadStamp(const char* point, std::uint64_t id, std::uint64_t ref = 0);

}  // namespace tvr::plat
