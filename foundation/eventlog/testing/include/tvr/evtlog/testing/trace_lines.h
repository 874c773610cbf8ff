// Reading back the text records a library wrote to the event log, for
// tests of its trace lines.
#pragma once

#include "TVREventLog.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace tvr::evtlog::testing {

// Text of the newest text record under `code` ("" when none).
inline std::string lastTextRecord(DWORD code) {
    std::string last;
    LONG cursor = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        std::uint32_t recordCode;
        std::memcpy(&recordCode, r.payload + 8, 4);
        if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && recordCode == code)
            last.assign(reinterpret_cast<const char*>(r.payload + 12));
    }
    return last;
}

}  // namespace tvr::evtlog::testing
