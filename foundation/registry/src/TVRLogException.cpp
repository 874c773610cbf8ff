/*
 * Records a structured exception twice: as an event through TVRLogEvent, and as a narrow text with
 * the local time for the debugger.
 */
#include "CRegistry.h"

#include "TVREventLog.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

int TVRLogException(const tvr::plat::StructuredException& info, DWORD* code) {
    if (code != nullptr) *code = info.code();
    const DWORD count = info.parameterCount();
    // The count is tested before parameter() is called, so an absent parameter is logged as 0
    // instead of being read.
    const auto p1 = static_cast<DWORD>(count >= 1 ? info.parameter(0) : 0);
    const auto p2 = static_cast<DWORD>(count == 2 ? info.parameter(1) : 0);
    TVRLogEvent(info.code(), p1, p2);

    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string text = tvr::str::formatNarrow(
        "TVRLogException: 0x%08X; #Params: %d; Params: 0x%08X 0x%08X\r\n"
        "TVRLogException Time: %d:%d:%d  %d/%d/%d.\r\n",
        static_cast<unsigned>(info.code()), static_cast<int>(count), static_cast<unsigned>(p1),
        static_cast<unsigned>(p2), now.wHour, now.wMinute, now.wSecond, now.wMonth, now.wDay, now.wYear);
    OutputDebugStringA(text.c_str());
    return 1;
}
