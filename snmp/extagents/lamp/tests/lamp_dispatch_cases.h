// The dispatch cases of LampAgent's view, one table for the in-process
// tests and for snmpgetnext/snmpget through SnmpHub and ExtAgentHost.
//
// The light in these cases: tick kTick, mode kMode, reason kReason (the
// in-process fake manager writes them; end to end the tick and reason come
// from the running manager and only names and types are compared).
#pragma once

#include <string>

namespace lampagent_test {

enum class Request { Get, GetNext, Set };

// What answers: a value of a type ("STRING", "INTEGER", "Timeticks"), or
// an error status, or the end of the view.
struct DispatchCase {
    Request request;
    const char* name;      // under 1.3.6.1.4.1.32473.25.1 ("" is the view itself)
    long status;           // SNMPv1 status the library answers
    const char* answered;  // the name answered, under the view; "END" past the view
    const char* type;      // the value's type, "" for none
};

inline constexpr const char* kView = "1.3.6.1.4.1.32473.25.1";

inline constexpr DispatchCase kDispatchCases[] = {
    // A scalar named without its instance 0.
    {Request::Get, ".1.1", 2, "", ""},
    {Request::GetNext, ".1.1", 0, ".1.1.0", "STRING"},
    // The view itself, and names before the first object.
    {Request::GetNext, "", 0, ".1.1.0", "STRING"},
    {Request::GetNext, ".0", 0, ".1.1.0", "STRING"},
    {Request::GetNext, ".1", 0, ".1.1.0", "STRING"},
    // Scalar to scalar to the first column's row.
    {Request::Get, ".1.1.0", 0, ".1.1.0", "STRING"},
    {Request::Get, ".1.2.0", 0, ".1.2.0", "INTEGER"},
    {Request::GetNext, ".1.1.0", 0, ".1.2.0", "INTEGER"},
    {Request::GetNext, ".1.1.0.5", 0, ".1.2.0", "INTEGER"},
    {Request::GetNext, ".1.2.0", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::Get, ".1.1.0.0", 2, "", ""},
    // The columns: only row 1 exists.
    {Request::Get, ".2.1.1.2.1", 0, ".2.1.1.2.1", "INTEGER"},
    {Request::Get, ".2.1.1.2.0", 2, "", ""},
    {Request::Get, ".2.1.1.2.2", 2, "", ""},
    {Request::Get, ".2.1.1.2.1.0", 2, "", ""},
    {Request::Get, ".2.1.1.1", 2, "", ""},  // the column itself is no instance
    {Request::Get, ".2.1.1.1.1", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::Get, ".2.1.1.3.1", 0, ".2.1.1.3.1", "STRING"},
    {Request::GetNext, ".2", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::GetNext, ".2.1.1.1", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::GetNext, ".2.1.1.2.0", 0, ".2.1.1.2.1", "INTEGER"},
    {Request::GetNext, ".2.1.1.1.1", 0, ".2.1.1.2.1", "INTEGER"},
    {Request::GetNext, ".2.1.1.1.2", 0, ".2.1.1.2.1", "INTEGER"},
    {Request::GetNext, ".2.1.1.2.1", 0, ".2.1.1.3.1", "STRING"},
    // Names deeper than an instance: the first instance after them.
    {Request::GetNext, ".2.1.1.1.1.5", 0, ".2.1.1.2.1", "INTEGER"},
    {Request::GetNext, ".2.1.1.1.0.5", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::GetNext, ".2.0.5.5.5.5.5", 0, ".2.1.1.1.1", "Timeticks"},
    {Request::GetNext, ".2.1.1.2.4294967295.1", 0, ".2.1.1.3.1", "STRING"},
    // Past the last instance.
    {Request::GetNext, ".2.1.1.3.1", 0, "END", ""},
    {Request::GetNext, ".2.1.1.3.1.5", 0, "END", ""},
    {Request::GetNext, ".2.1.1.4", 0, "END", ""},
    {Request::GetNext, ".3", 0, "END", ""},
    // Every object is read-only; names that are none are unknown.
    {Request::Set, ".1.1.0", 4, "", ""},
    {Request::Set, ".2.1.1.2.1", 4, "", ""},
    {Request::Set, ".3.0", 2, "", ""},
};

inline std::string fullName(const char* suffix) { return std::string(kView) + suffix; }

}  // namespace lampagent_test
