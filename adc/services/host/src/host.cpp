// ADCServicesMain: single-instance check, COM, the four start steps each
// under its own guard, the scripts, then the wait.
#include "ADCServicesHost.h"

#include "CRegistry.h"
#include "CUnitSubAgent.h"
#include "KWALSubAgent.h"
#include "TVREventLog.h"
#include "ReaderConfigScripts.h"
#include "VirtualWedge.h"
#include "VirtualWedgeSubAgent.h"

#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

namespace adcservices {
namespace {

// Not owned: it points to the caller's objects from the moment COM is ready until the wait is
// over.
HostObjects* current = nullptr;

// One start step: a structured exception is logged by TVRLogException and
// then with the step's text and its code; the host goes on either way.
template <typename Body>
void guardedStep(Body&& body, const char* errorText, int errorLine) {
    DWORD code = 0;
    // Only a StructuredException is absorbed here; any other exception passes on to the caller of
    // ADCServicesMain.
    try {
        body();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e, &code);
        TVRLogString(kLogError, errorText, errorLine, static_cast<unsigned>(code));
    }
}

}  // namespace

HostObjects::HostObjects()
    : wedge(std::make_unique<CVirtualWedge>()),
      vwagent(std::make_unique<VirtualWedgeSubAgent>()),
      kwal(std::make_unique<KWALSubAgent>()),
      unit(MakeUnitSubAgent()) {
    // Published only when all four objects exist; nothing has been started yet, which is left to
    // ADCServicesMain.
    SetVirtualWedge(wedge.get());
}

HostObjects::~HostObjects() {
    unit.reset();
    kwal.reset();
    vwagent.reset();
    // The resets are written out because this call has to fall between them: the sub-agents are
    // destroyed while the wedge is still published, and the pointer is withdrawn before the wedge
    // it refers to goes.
    SetVirtualWedge(nullptr);
    wedge.reset();
}

HostObjects* GetHostObjects() { return current; }

int ADCServicesMain(HostObjects& objects, HANDLE stopEvent) {
    TVRLogString(kLogEntryExit, "[%d] ADCServices - ENTRY\r\n", kLineEntry);
    // The mutex is created without being owned; that its name exists is the mark of a running
    // instance, so the handle stays open until the end.
    HANDLE running = CreateMutexW(nullptr, FALSE, kRunningMutexName);
    if (running == nullptr) {
        TVRLogString(kLogEntryExit, "[%d] ADCServices - EXIT\r\n", kLineExit);
        return 0;
    }
    // Read straight after the creation, before another call can change it. An existing mutex still
    // yields a valid handle, which has to be closed on this path too.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        TVRLogString(kLogWarning, "Exit because TVRADCServices is already running.");
        CloseHandle(running);
        TVRLogString(kLogEntryExit, "[%d] ADCServices - EXIT\r\n", kLineExit);
        return 0;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        TVRLogString(kLogError, "ADCServices - ERROR initializing COM\r\n");
        return 1;
    }
    current = &objects;

    TVRLogString(kLogProgress, "[%d] ADCServices - Start Virtual Wedge\r\n", kLineStartWedge);
    // The progress line comes before each step, so the log shows which one was running if it never
    // returns.
    guardedStep([&] { objects.wedge->StartVirtualWedge(); }, "[%d] ADCServices - VirtualWedge Init error: 0x%08X\r\n", kLineWedgeError);

    TVRLogString(kLogProgress, "[%d] ADCServices - Start UnitSubagent\r\n", kLineStartUnit);
    guardedStep([&] { StartUnitSubAgent(*objects.unit); }, "[%d] ADCServices - Unit Subagent Init error: 0x%08X\r\n",
                kLineUnitError);

    TVRLogString(kLogProgress, "[%d] ADCServices - Start KWAL SubAgent\r\n", kLineStartKwal);
    guardedStep([&] { objects.kwal->Initialize(nullptr, nullptr, nullptr, 1); },
                "[%d] ADCServices - KWAL Subagent Init error: 0x%08X\r\n", kLineKwalError);

    TVRLogString(kLogProgress, "[%d] ADCServices - Start Virtual Wedge SubAgent\r\n", kLineStartVwAgent);
    guardedStep([&] { objects.vwagent->Initialize(nullptr, nullptr, nullptr, 1); },
                "[%d] ADCServices - Virtual Wedge Subagent Init error: 0x%08X\r\n", kLineVwAgentError);

    RunReaderConfigScripts();

    // Without a stopEvent nobody else holds the new event, so the wait lasts until the process is
    // ended.
    HANDLE wait = stopEvent != nullptr ? stopEvent : CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wait == nullptr || wait == INVALID_HANDLE_VALUE) {
        TVRLogString(kLogError, "[%d] ADCServices - ERROR creating event err: 0x%08X\r\n", kLineEventError,
                     static_cast<unsigned>(GetLastError()));
    } else {
        WaitForSingleObject(wait, INFINITE);
        // The caller's event stays open, since it belongs to the caller.
        if (wait != stopEvent) CloseHandle(wait);
    }

    // Also reached when no event could be made: the host then skips the wait, cleans up and still
    // returns 0.
    current = nullptr;
    CoUninitialize();
    CloseHandle(running);
    TVRLogString(kLogEntryExit, "[%d] ADCServices - EXIT\r\n", kLineExit);
    return 0;
}

}  // namespace adcservices
