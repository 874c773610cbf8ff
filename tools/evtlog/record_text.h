// One log record as a line of text, and the reader's choice of records.
#pragma once

#include "TVREventLog.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tvr::evtlog::tool {

// Which records to show: by facility and severity of their code. Message
// records carry no code and are shown only while nothing is chosen.
struct Selection {
    std::set<std::uint32_t> facilities;
    std::set<std::uint32_t> severities;  // 0 success .. 3 error
    bool accepts(const EvtLogReadRecord& record) const;
};

// "success", "info", "warning", "error" (or their first letter) to 0..3.
std::optional<std::uint32_t> parseSeverity(const std::string& name);

// e.g. "   1234 tid 77 error   0x3EB 0xC3EB0001 event 5 0x00000007".
// Texts are quoted, with control and non-ASCII bytes escaped.
std::string describe(const EvtLogReadRecord& record);

}  // namespace tvr::evtlog::tool
