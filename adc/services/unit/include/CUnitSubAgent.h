// CUnitSubAgent: the AgentX sub-agent of the ADC services host that serves
// the handheld's own settings (beeper, date and time, shut-off, keypad,
// display, battery, serial port) from six groups.
#pragma once

#include "CSubAgent.h"

#include <memory>

class CUnitSubAgent final : public CSubAgent {
public:
    // The AgentX time-out of the session.
    static constexpr DWORD kTimeoutMs = 5000;

    CUnitSubAgent();
    // Builds the six groups and starts the session "UnitSubAgent" ("Unit
    // Sub-Agent") with them; `mib` goes to every group's InitMibTree. Raises
    // 0xC14B0039 when the groups cannot be made, and what CSubAgent's
    // Initialize raises. A second call does nothing.
    // The name, description and time-out given are not used: the Unit
    // sub-agent supplies its own.
    void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr, DWORD startTimeoutSeconds) override;

    // The access object of group 0-5 (in list order), or null.
    CSubAgentAccess* group(int index) const;
};

// The services host's steps for this sub-agent: construct it, then call its
// Initialize with no MIB text, no name or description of the caller's and a
// start time-out of 1 second. Structured exceptions of Initialize reach the
// caller, which logs them and goes on.
std::unique_ptr<CUnitSubAgent> MakeUnitSubAgent();
void StartUnitSubAgent(CUnitSubAgent& agent);
