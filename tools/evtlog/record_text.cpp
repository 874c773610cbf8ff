/*
 * Turns a raw log record into one printable line and decides whether a record matches the user's
 * filters. Both jobs decode the payload by fixed little-endian offsets, and the record type
 * decides what lies from offset 8 on: a code for event, text and binary records, the text itself
 * for messages. Filtering and printing take severity and facility from the same bits of that code,
 * so a value seen in a line can be used as a filter. Nothing is kept between calls.
 */
#include "record_text.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace tvr::evtlog::tool {

namespace {

// Builds the value byte by byte, so p needs no alignment and the result does not depend on the
// host's byte order.
std::uint32_t le32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool hasCode(const EvtLogReadRecord& r) {
    return r.type == EVTLOG_RECORD_TEXT || r.type == EVTLOG_RECORD_BINARY || r.type == EVTLOG_RECORD_EVENT;
}

const char* severityName(std::uint32_t s) {
    static const char* const names[] = {"success", "info", "warning", "error"};
    return names[s & 3];
}

// The log's texts come from anywhere: show them quoted and escaped.
std::string quoted(const BYTE* p, std::size_t max) {
    std::string out = "\"";
    // The limit is tested before the byte is read, so a text that fills its field without a
    // terminating zero ends at max.
    for (std::size_t k = 0; k < max && p[k] != 0; ++k) {
        const unsigned char c = p[k];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Callers may pass more values than the format uses, as printf ignores the extra ones. Results
// longer than 95 characters are cut.
std::string printf1(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

}  // namespace

bool Selection::accepts(const EvtLogReadRecord& r) const {
    // Records without a code, which are messages and unknown types, pass only when no filter is
    // set.
    if (!hasCode(r)) return facilities.empty() && severities.empty();
    const std::uint32_t code = le32(r.payload + 8);
    // The facility is bits 16 to 27 and the severity the top two bits: 0xC3EB0001 gives facility
    // 0x3EB and severity 3, error. A record must satisfy both filters if both are set, but any one
    // value within each is enough.
    if (!facilities.empty() && facilities.count((code >> 16) & 0xFFF) == 0) return false;
    if (!severities.empty() && severities.count(code >> 30) == 0) return false;
    return true;
}

std::optional<std::uint32_t> parseSeverity(const std::string& name) {
    static const char* const names[] = {"success", "info", "warning", "error"};
    for (std::uint32_t s = 0; s < 4; ++s)
        if (name == names[s] || (name.size() == 1 && name[0] == names[s][0])) return s;
    return std::nullopt;
}

std::string describe(const EvtLogReadRecord& r) {
    std::string line = printf1("%8u tid %-6u ", le32(r.payload), le32(r.payload + 4));
    if (r.type == EVTLOG_RECORD_MESSAGE) return line + "message " + quoted(r.payload + 8, 128);
    if (!hasCode(r)) return line + printf1("unknown record type %u", r.type);
    const std::uint32_t code = le32(r.payload + 8);
    char head[48];
    std::snprintf(head, sizeof head, "%-7s 0x%03X 0x%08X ", severityName(code >> 30), (code >> 16) & 0xFFF, code);
    line += head;
    switch (r.type) {
        case EVTLOG_RECORD_EVENT:
            return line + printf1("event 0x%08X 0x%08X", le32(r.payload + 12), le32(r.payload + 16));
        case EVTLOG_RECORD_TEXT:
            return line + "text " + quoted(r.payload + 12, 128);
        default: {
            const unsigned count = r.payload[12] | r.payload[13] << 8;
            const unsigned itemSize = r.payload[14];
            const bool truncated = r.payload[15] != 0;
            // A truncated record holds 128 bytes whatever its count says.
            const unsigned bytes = truncated ? 128 : std::min(count * itemSize, 128u);
            line += printf1("binary %u x %u", count, itemSize);
            if (truncated) line += " (cut)";
            // The tag takes the 16 bytes before the data, which starts at offset 32. An empty tag
            // is left out of the line.
            if (r.payload[16] != 0) line += " " + quoted(r.payload + 16, 16);
            line += ":";
            for (unsigned k = 0; k < bytes; ++k) line += printf1(" %02X", r.payload[32 + k]);
            return line;
        }
    }
}

}  // namespace tvr::evtlog::tool
