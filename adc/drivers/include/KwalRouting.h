// KWAL configuration routing of the decode container: which engine receives
// each KwalCommand, who answers a setting read, the stored run replayed at
// start, and the route controls.
#pragma once

#include "DecodeEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tvr::drv {

// Route class of a command's group byte.
enum RouteClass : std::uint32_t {
    kRouteSymbology = 0,     // 0x40..0x57: the acceptance table
    kRouteGroup72 = 1,       // 0x72: the acceptance table (no row: nobody)
    kRouteAllEngines = 2,    // 0x60 message format
    kRouteImager = 4,        // 0x7B imager parameters
    kRouteSecurity = 5,      // 0x71 decode security
    kRouteSelected = 6,      // 0xFF
    kRouteNotCommand = 7,
};

// Record length of the command at the start of bytes (0 = not a command);
// without wantLength the size of a read request (2). cls is set to 7 first.
std::size_t ClassifyKwalCommand(const std::uint8_t* bytes, std::size_t available, bool wantLength,
                                std::uint32_t* cls);

// The process-wide engine acceptance table: 24 rows, groups 0x40..0x57.
struct AcceptanceRow {
    std::uint8_t group;
    std::array<std::uint8_t, kEngineCount> accepts;
};
inline constexpr std::size_t kAcceptanceRows = 24;
using AcceptanceTable = std::array<AcceptanceRow, kAcceptanceRows>;

AcceptanceTable& EngineAcceptanceTable();
// Back to the contents at load (tests; the drivers never call it).
void ResetAcceptanceTable();
// Rebuilds the table for one engine: every flag cleared, then that engine's
// flag set in the rows of the given groups.
void RebuildAcceptanceTable(std::uint32_t engine, std::span<const std::uint8_t> groups);
// The row of a group, or null.
AcceptanceRow* AcceptanceRowOf(std::uint8_t group);

// The engines and flags the routing works over; the container owns it.
struct RoutingContext {
    std::array<CDecodeEngineDLL*, kEngineCount> engines{};
    std::uint32_t mainDecoderFirst = 1;  // 1 imager, 2 laser
    std::uint32_t selectedEngine = 0;
};

bool EngineAccepts(const RoutingContext& ctx, std::uint32_t engine, std::uint8_t group);

// Applies the first command of the input: 1 or 0.
int RouteSetConfig(RoutingContext& ctx, const std::uint8_t* commands, std::uint32_t length);
// Answers the requests: 1 when at least one was answered.
int RouteGetConfig(RoutingContext& ctx, const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                   std::uint32_t capacity, std::uint32_t* written);
// {group, engine, flag}: 1, or 0 for a group without a row or an engine above 2.
int RouteSet(RoutingContext& ctx, const std::uint8_t* input, std::uint32_t length);
// group -> {group, last engine with flag 1, any flag}: 1, or 0 without a row.
int RouteGet(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output, std::uint32_t capacity);

// Gives every whole record of a stored run to RouteSetConfig in order;
// returns the number applied. Fewer than 3 bytes left, or a record that
// claims more bytes than remain, ends the walk.
std::size_t ReplayStoredRun(RoutingContext& ctx, std::span<const std::uint8_t> run);
// Reads ImgConfig under <driverKey>\OemConfig (created when missing) and
// replays it.
void ReplayStoredConfiguration(RoutingContext& ctx, const char16_t* driverKey);

// The laser driver's table from Software\Travenor\Decodes value Selection:
// returns the selected engine index (1 for Selection 3, else 0).
std::uint32_t LaserSelectDecoder(RoutingContext& ctx);

}  // namespace tvr::drv
