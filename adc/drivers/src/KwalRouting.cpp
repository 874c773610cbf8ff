/*
 * Routes configuration commands to the decode engines by their first byte, the group.
 * ClassifyKwalCommand turns the group into a route class, and g_table says which engines accept
 * it; RouteSetConfig and RouteGetConfig combine the two. RouteSet and RouteGet change and read the
 * table directly, LaserSelectDecoder rebuilds it for one engine, and the replay functions feed
 * stored commands back through RouteSetConfig. The table is shared by every RoutingContext, so a
 * change made through one affects them all.
 */
#include "KwalRouting.h"

#include "kwal_command.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tvr::drv {

namespace {

constexpr std::uint8_t kGroupFirst = 0x40;

AcceptanceTable InitialTable() {
    AcceptanceTable t{};
    for (std::size_t i = 0; i < kAcceptanceRows; ++i) {
        const auto group = static_cast<std::uint8_t>(kGroupFirst + i);
        // Group 0x41 starts as {1, 0, 0} and 0x56 as {0, 0, 1}; 0x53 and 0x57 start with no engine
        // at all.
        const bool mainOwns = group != 0x53 && group != 0x56 && group != 0x57;
        t[i] = {group, {static_cast<std::uint8_t>(mainOwns), 0, static_cast<std::uint8_t>(group == 0x56)}};
    }
    return t;
}

AcceptanceTable g_table = InitialTable();

RouteClass ClassOf(std::uint8_t group) {
    // The range ends at 0x57, so 0x58 is not a command here.
    if (group >= 0x40 && group <= 0x57) return kRouteSymbology;
    switch (group) {
    case 0x72: return kRouteGroup72;
    case 0x60: return kRouteAllEngines;
    case 0x7B: return kRouteImager;
    case 0x71: return kRouteSecurity;
    case 0xFF: return kRouteSelected;
    default: return kRouteNotCommand;
    }
}

// Null for an index out of range as well as for an empty slot, so callers test the result.
CDecodeEngineDLL* Engine(const RoutingContext& ctx, std::uint32_t index) {
    return index < kEngineCount ? ctx.engines[index] : nullptr;
}

// The record shows the reply bytes at the failed request's position, as
// many as requests remain but never past the reply's end.
void LogErrorConfig(std::uint32_t remaining, const std::uint8_t* reply, std::uint32_t replyLeft) {
    // The log call takes a 16-bit count; without the cap, 0x10000 bytes would be cast to 0.
    const std::uint32_t n = std::min({remaining, replyLeft, 0xFFFFu});
    TVRLogBinary(0xC3F50000, static_cast<WORD>(n), 1, reply, "Error Config ");
}

}  // namespace

std::size_t ClassifyKwalCommand(const std::uint8_t* bytes, std::size_t available, bool wantLength,
                                std::uint32_t* cls) {
    *cls = kRouteNotCommand;
    if (!bytes || available == 0) return 0;
    const RouteClass c = ClassOf(bytes[0]);
    if (c == kRouteNotCommand) return 0;
    *cls = c;
    // A read request is always two bytes, and 2 is returned even if one byte is left;
    // RouteGetConfig cuts it to fit. *cls is already set here, so the size 0 returned below can
    // come with a valid class.
    if (!wantLength) return 2;
    if (available < 2) return 0;
    // The length word of a string value is needed: a shorter input is no command.
    return kwal::RecordSize({bytes, available});
}

AcceptanceTable& EngineAcceptanceTable() { return g_table; }

void ResetAcceptanceTable() { g_table = InitialTable(); }

// Wipes the whole table, RouteSet's changes included, then marks the listed groups for one engine.
// An engine index out of range leaves every group unaccepted.
void RebuildAcceptanceTable(std::uint32_t engine, std::span<const std::uint8_t> groups) {
    for (AcceptanceRow& row : g_table) {
        row.accepts = {0, 0, 0};
        if (engine < kEngineCount && std::find(groups.begin(), groups.end(), row.group) != groups.end())
            row.accepts[engine] = 1;
    }
}

AcceptanceRow* AcceptanceRowOf(std::uint8_t group) {
    for (AcceptanceRow& row : g_table)
        if (row.group == group) return &row;
    return nullptr;
}

bool EngineAccepts(const RoutingContext& ctx, std::uint32_t engine, std::uint8_t group) {
    CDecodeEngineDLL* e = Engine(ctx, engine);
    if (!e || e->IsLoaded() < 0) return false;
    // These two groups skip the table: any loaded engine accepts them.
    if (group == 0x60 || group == 0x71) return true;
    const AcceptanceRow* row = AcceptanceRowOf(group);
    // Just the value 1 counts. RouteSet can store others, and a 2 there means not accepted.
    return row && row->accepts[engine] == 1;
}

// Handles the first command of the input, so a caller with several must step through them as
// ReplayStoredRun does. Returns 1 if at least one engine took the command, even when another one
// failed.
int RouteSetConfig(RoutingContext& ctx, const std::uint8_t* commands, std::uint32_t length) {
    std::uint32_t cls = kRouteNotCommand;
    const std::size_t size = ClassifyKwalCommand(commands, length, true, &cls);
    // A record that claims more bytes than were given is refused before an engine can read past
    // the input.
    if (size == 0 || size > length) return 0;
    const auto one = static_cast<std::uint32_t>(size);
    if (cls == kRouteImager && ctx.mainDecoderFirst == 1) {
        CDecodeEngineDLL* main = Engine(ctx, kEngineMain);
        if (!main) return 0;
        // This path passes the whole input, not just the first command as the others do.
        const std::int32_t r = main->SetConfig(commands, length);
        if (r < 0) {
            TVRLogString(0xC3F50000, "IMD: SetConfig[IDX_DECODES_CARVENNE] error code: 0x%08x", r);
            return 0;
        }
        return 1;
    }
    if (cls == kRouteSelected) {
        CDecodeEngineDLL* selected = Engine(ctx, ctx.selectedEngine);
        return selected && selected->SetConfig(commands, one) >= 0 ? 1 : 0;
    }
    int taken = 0;
    for (std::uint32_t i = 0; i < kEngineCount; ++i) {
        if (!EngineAccepts(ctx, i, commands[0])) continue;
        // EngineAccepts has already ruled out a null engine.
        const std::int32_t r = ctx.engines[i]->SetConfig(commands, one);
        if (r < 0) {
            TVRLogString(0xC3F50000, "IMD: SetConfig[%d] error code: 0x%08x", i, r);
        } else {
            taken = 1;
        }
    }
    return taken;
}

// Requests are packed in pairs of bytes and replies are joined without gaps. If 41 40 42 40 is
// asked and both replies take 3 bytes, they lie at 0 and 3 and *written ends as 6. Returns 1 if at
// least one request was answered.
int RouteGetConfig(RoutingContext& ctx, const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                   std::uint32_t capacity, std::uint32_t* written) {
    if (written) *written = 0;
    if (!requests || !reply || !written) return 0;
    int answered = 0;
    std::uint32_t pos = 0;
    std::uint32_t out = 0;
    while (pos < length) {
        std::uint32_t cls = kRouteNotCommand;
        const std::uint8_t* req = requests + pos;
        const std::uint32_t remaining = length - pos;
        // The first byte that is no command ends the run; replies gathered so far stay counted in
        // *written.
        if (ClassifyKwalCommand(req, remaining, false, &cls) == 0) break;
        // An engine gets the one request; a lone trailing byte is no request.
        const std::uint32_t one = std::min<std::uint32_t>(2, remaining);
        const std::uint8_t function = remaining > 1 ? req[1] : 0;
        auto ask = [&](std::uint32_t index) -> bool {
            CDecodeEngineDLL* e = Engine(ctx, index);
            std::uint32_t bytes = 0;
            if (!e) return false;
            const std::int32_t r = e->GetConfig(req, one, reply + out, capacity - out, &bytes);
            // Success with no bytes counts as no answer, so it is logged and the next engine may
            // be asked.
            if (r >= 0 && bytes > 0) {
                bytes = std::min(bytes, capacity - out);  // an engine never moves the position past the reply
                out += bytes;
                answered = 1;
                return true;
            }
            // The class affects just the wording and level of the log entry; each case ends in the
            // same false.
            switch (cls) {
            case kRouteImager:
                TVRLogString(0x83F50000, "GetConfig[%x %x] error: 0x%08x; Bytes Read: %d, ID1 Decodes", req[0],
                             function, r, bytes);
                LogErrorConfig(remaining, reply + out, capacity - out);
                break;
            case kRouteAllEngines:
                TVRLogString(0xC3F50000, "GetConfig[%x %x] Error: 0x%x; DLL[%d]; Bytes Returned: %d", req[0],
                             function, r, index, bytes);
                break;
            case kRouteSelected:
                TVRLogString(0xC3F50000, "GetConfig[%x %x] Error: 0x%x; DLL[%d], Bytes Read: %d", req[0], function,
                             r, index, bytes);
                break;
            case kRouteSecurity:
                TVRLogString(0xC3F50000, "GetConfig[%x %x] Error: 0x%x; DLL[%d]", req[0], function, r, index);
                break;
            default:
                TVRLogString(0xC3F50000, "GetConfig[%x %x] error: 0x%08x; Bytes Read: %d, Decode Engine %d", req[0],
                             function, r, bytes, index);
                LogErrorConfig(remaining, reply + out, capacity - out);
                break;
            }
            return false;
        };
        if (cls == kRouteImager && ctx.mainDecoderFirst == 1) {
            ask(kEngineMain);
        } else if (cls == kRouteSelected || cls == kRouteSecurity) {
            ask(ctx.selectedEngine);
        } else if (cls == kRouteAllEngines) {
            // With any other function, this class is skipped without a reply or a log entry.
            if (function == 0x40) {
                for (std::uint32_t i = 0; i < kEngineCount; ++i)
                    if (EngineAccepts(ctx, i, req[0]) && ask(i)) break;
            }
        } else {
            // Engines are asked in index order and the first to answer ends the search, so one
            // request never gets two replies.
            for (std::uint32_t i = 0; i < kEngineCount; ++i)
                if (EngineAccepts(ctx, i, req[0]) && ask(i)) break;
        }
        *written = out;
        pos += 2;
        // Stops when fewer than 3 reply bytes are left: with a capacity of 8 and two 3-byte
        // replies, 2 remain and a third request is not sent. The test comes after the work, so the
        // first request is tried even with a smaller reply buffer.
        if (capacity - out < 3 || out >= capacity) break;
    }
    return answered;
}

// Input is group, engine index, value. The table changes first and the engine's result is not
// looked at, so 1 means the row was found, not that the engine agreed.
int RouteSet(RoutingContext& ctx, const std::uint8_t* input, std::uint32_t length) {
    if (!input || length < 3 || input[1] >= kEngineCount) return 0;
    AcceptanceRow* row = AcceptanceRowOf(input[0]);
    if (!row) return 0;
    row->accepts[input[1]] = input[2];
    // Input 42 01 00 clears the row's entry for engine 1 and sends that engine 42 40 00.
    const std::uint8_t command[3] = {input[0], 0x40, input[2]};
    if (CDecodeEngineDLL* e = Engine(ctx, input[1])) e->SetConfig(command, 3);
    return 1;
}

int RouteGet(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output, std::uint32_t capacity) {
    if (!input || length < 1 || !output || capacity < 3) return 0;
    const AcceptanceRow* row = AcceptanceRowOf(input[0]);
    if (!row) return 0;
    std::uint8_t last = 0;
    std::uint8_t any = 0;
    // Keeps the highest engine index that accepts: {1, 0, 1} gives 2. With no engine the index is
    // 0 as well, so read output[2] before trusting output[1].
    for (std::uint8_t i = 0; i < kEngineCount; ++i) {
        if (row->accepts[i] == 1) {
            last = i;
            any = 1;
        }
    }
    output[0] = row->group;
    output[1] = last;
    output[2] = any;
    return 1;
}

std::size_t ReplayStoredRun(RoutingContext& ctx, std::span<const std::uint8_t> run) {
    std::size_t applied = 0;
    std::size_t pos = 0;
    while (run.size() - pos >= 3) {
        const std::size_t size = kwal::RecordSize(run.subspan(pos));
        // Size 0 would leave pos in place and loop forever; a record running past the end would
        // make the loop's subtraction wrap.
        if (size == 0 || size > run.size() - pos) break;
        RouteSetConfig(ctx, run.data() + pos, static_cast<std::uint32_t>(size));
        // Counts records sent, whether or not an engine took them.
        ++applied;
        pos += size;
    }
    return applied;
}

void ReplayStoredConfiguration(RoutingContext& ctx, const char16_t* driverKey) {
    std::u16string path = driverKey ? driverKey : u"";
    path += u"\\OemConfig";
    CRegistry key;
    key.SetThrowMode(false);
    if (key.Create(HKEY_LOCAL_MACHINE, path.c_str()) != 0) return;
    std::uint8_t data[512] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const DWORD failed = key.QueryValue(u"ImgConfig", &type, data, &size);
    // A failed query may leave a size larger than data; 0 keeps the log call below inside the
    // array.
    if (failed) size = 0;
    TVRLogString(0x43F50000, "Retrieved %d config bytes from reg", size);
    TVRLogBinary(0x43F50000, static_cast<WORD>(size), 1, data, "Config");
    if (!failed) {
        ReplayStoredRun(ctx, {data, std::min<std::size_t>(size, sizeof data)});
        TVRLogString(0x43F50000, "Sent Config to Decodes");
    }
    key.Close();
}

// Just a stored value of 3 picks the compact engine; a missing key, a missing value or another
// number picks the main one.
std::uint32_t LaserSelectDecoder(RoutingContext& ctx) {
    DWORD selection = 0;
    bool found = false;
    CRegistry key;
    key.SetThrowMode(false);
    if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes") == 0) key.QueryValue(u"Selection", &selection, &found);
    // The letters are group bytes, '@' being 0x40 and 'Q' 0x51, and their order does not matter.
    // Groups 0x52 to 0x57 are in neither list, so no engine accepts them after this call.
    static constexpr std::uint8_t kCompactGroups[] = {'@', 'A', 'B', 'C', 'D', 'H', 'F', 'G', 'J', 'K'};
    static constexpr std::uint8_t kMainGroups[] = {'C', 'B', 'D', 'K', 'E', 'H', '@', 'A', 'O',
                                                   'F', 'G', 'J', 'I', 'L', 'M', 'N', 'P', 'Q'};
    if (found && selection == 3) {
        ctx.selectedEngine = kEngineCompact;
        RebuildAcceptanceTable(kEngineCompact, kCompactGroups);
    } else {
        ctx.selectedEngine = kEngineMain;
        RebuildAcceptanceTable(kEngineMain, kMainGroups);
    }
    char text[48];
    std::snprintf(text, sizeof text, "LDD: Decodes index: %u\r\n", ctx.selectedEngine);
    OutputDebugStringA(text);
    return ctx.selectedEngine;
}

}  // namespace tvr::drv
