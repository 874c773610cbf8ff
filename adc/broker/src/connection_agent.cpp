// CConnectionAgent: one client's ADC connection.
#include "ConnectionAgent.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

// Serves one connected client: takes its port requests from a mailbox, passes them to the device
// list and signals a named event when devices change. Initialize sets up the mailbox, the event
// and the process monitor before it starts the machine, whose way into Monitoring subscribes it to
// the list. A request is handled in Idle; if the list names a device to wait for, the agent stays
// in WaitingForStatus until that device's report or the settling of the list decides the answer.
// The agent deletes itself when it terminates, on a disconnect or the end of the client process.
const EventDescriptor kAgentClientTerminated{8, u"CLIENT_TERMINATED"}, kAgentWaitForStatus{9, u"WAIT_FOR_STATUS"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;
std::atomic<int> g_agentCounter{1};
// Each living agent, entered by the constructor and removed by the destructor, so that DeleteAll
// can find them.
std::set<CConnectionAgent*> g_agents;  // with the lock held

// The cast holds because these states are used only by CConnectionAgent machines.
CConnectionAgent& agent(CHsm& m) { return static_cast<CConnectionAgent&>(m); }

// Declared ahead because topInitial and idleHandler name states that are defined after the
// handlers they point to.
extern const StateDescriptor kTop, kMonitoring, kIdle, kWaiting;

int topHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kMailboxNotify.id) return 1;
    agent(m).Answer(LB_E_NOT_READY_DEVICE);  // a request while one is under way
    return 0;
}
// The way down to Idle leads through Monitoring, so its entry action, and with it Listen, runs as
// part of Start.
void topInitial(CHsm& m) { m.Transition(&kIdle); }

void monitoringEntry(CHsm& m) { agent(m).Listen(); }
int monitoringHandler(CHsm& m, DWORD e, HsmArg) {
    // Ids 1 to 3 are the enabled, disabled and terminated reports of a device, in the order of the
    // table in ListReported.
    if (e >= 1 && e <= 3) {
        agent(m).SignalChange();
        return 0;
    }
    if (e == kAgentClientTerminated.id) {
        m.Terminate();
        return 0;
    }
    return 1;
}

int idleHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kMailboxNotify.id) {
        agent(m).HandleRequest();
        return 0;
    }
    if (e == kAgentWaitForStatus.id) {
        m.Transition(&kWaiting);
        return 0;
    }
    return 1;
}

int waitingHandler(CHsm& m, DWORD e, HsmArg a) {
    CConnectionAgent& c = agent(m);
    if (e >= 1 && e <= 3) {
        // The request is complete only when both the device and the kind of report match. Other
        // device reports are consumed here as well and do not reach monitoringHandler.
        if (reinterpret_cast<CDevice*>(a) == c.awaitedDevice && c.awaitedReport != nullptr && c.awaitedReport->id == e) {
            m.Transition(&kIdle);
            c.awaitedDevice = nullptr;
            c.Answer(0);
            c.SignalChange();
        }
        return 0;
    }
    // The list came to rest without the awaited report, so the client gets a failure instead of
    // waiting on.
    if (e == kListDevicesAreSettled.id) {
        m.Transition(&kIdle);
        c.awaitedDevice = nullptr;
        c.Answer(LB_E_SETTLED_OTHERWISE);
        return 0;
    }
    return 1;
}

// An event that a handler leaves with 1 goes on to the parent. A mailbox event in WaitingForStatus
// thus passes Monitoring and ends in topHandler, while Idle takes it itself.
const StateDescriptor kTop{nullptr, topHandler, nullptr, topInitial, nullptr, u"Top"};
const StateDescriptor kMonitoring{&kTop, monitoringHandler, monitoringEntry, nullptr, nullptr, u"Monitoring"};
const StateDescriptor kIdle{&kMonitoring, idleHandler, nullptr, nullptr, nullptr, u"Idle"};
const StateDescriptor kWaiting{&kMonitoring, waitingHandler, nullptr, nullptr, nullptr, u"WaitingForStatus"};

std::u16string agentName() {
    char text[32];
    // At most 15 letters, 11 characters of number and the terminator: 27 of the 32.
    std::snprintf(text, sizeof(text), "ConnectionAgent%d", g_agentCounter.fetch_add(1));
    return tvr::str::fromUtf8(text);
}

}  // namespace

CConnectionAgent::CConnectionAgent(CDeviceList* list)
    : CHsm(&kTop, true, agentName().c_str()), list_(list), mailbox_(list->buffers()),
      monitor_(this, &kAgentClientTerminated) {
    g_agents.insert(this);
}

CConnectionAgent::~CConnectionAgent() {
    g_agents.erase(this);
    if (event_ != nullptr) CloseHandle(event_);
    monitor_.Stop();
    // An agent whose Initialize failed was never started and so never listened.
    if (listening_) list_->RemoveListener(this);
}

void CConnectionAgent::DeleteAll() {
    // Works on a copy, because each delete erases the agent from g_agents and would invalidate the
    // iterator.
    const std::set<CConnectionAgent*> agents = g_agents;
    for (CConnectionAgent* a : agents) delete a;
}

DWORD CConnectionAgent::Initialize(const ConnectRequest& request, ConnectReply* reply) {
    TVRLogString(kInfo, "%ls.Initialize()\n", name());
    reply->code = LBOP_CONNECT_REPLY;
    DWORD status = mailbox_.Initialize(kConnectionMailboxSize, list_->global(), this);
    if (status == 0) {
        reply->mailbox = mailbox_.descriptor();
        // Looks for the first free name: IADCCon0, IADCCon1 and so on up to IADCConffff, in
        // hexadecimal, so n = 26 gives IADCCon1a. The longest has 11 characters and fits the 24 of
        // the reply.
        for (unsigned n = 0; n < 0x10000; ++n) {
            char text[24];
            std::snprintf(text, sizeof(text), "IADCCon%x", n);
            const std::u16string eventName = tvr::str::fromUtf8(text);
            // Auto reset and initially signalled, so the client's first wait returns at once.
            HANDLE e = CreateEventW(nullptr, FALSE, TRUE, eventName.c_str());
            if (e == nullptr) {
                // Another failure than an existing name ends the connection.
                status = GetLastError() != 0 ? 0x80070000u | (GetLastError() & 0xFFFF) : 0x80004005u;
                break;
            }
            // For a name in use CreateEventW still succeeds, but with a handle to the event of
            // another owner. It must be closed, or two connections would share one event. The last
            // error is read before another call can change it.
            if (GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(e);
                continue;
            }
            event_ = e;
            CopyFixedText(reply->eventName, 24, eventName.c_str());
            break;
        }
        // All 65536 names were taken.
        if (event_ == nullptr && status == 0) status = 0x80004005u;
    }
    if (status == 0) {
        monitor_.Start(request.processId, list_->global());  // served anyway when it cannot be watched
        Start();
    } else {
        TVRLogString(kInfo, "%ls.Initialize() exit status=0x%08X\n", name(), status);
        reply->mailbox = MailboxDescriptor{};
        std::memset(reply->eventName, 0, sizeof(reply->eventName));
    }
    reply->status = static_cast<std::int32_t>(status);
    return status;
}

void CConnectionAgent::Listen() {
    if (!listening_) list_->AddListener(this);
    listening_ = true;
}

void CConnectionAgent::ListReported(const EventDescriptor* event, CDevice* device) {
    static const EventDescriptor* const kAgentEvents[] = {nullptr, &kListDeviceEnabled, &kListDeviceDisabled,
                                                          &kListDeviceTerminated, &kListDevicesAreSettled};
    // The id is the index into the table, so the range check must match its size; entry 0 is only
    // padding. The report is posted, not handled inside the list's call.
    if (event->id >= 1 && event->id <= 4) Post(kAgentEvents[event->id], reinterpret_cast<HsmArg>(device));
}

void CConnectionAgent::SignalChange() {
    if (event_ != nullptr) SetEvent(event_);
}

void CConnectionAgent::Answer(DWORD status) {
    const SetPortReply reply{LBOP_SET_PORT_REPLY, static_cast<std::int32_t>(status)};
    mailbox_.SendMessage(&reply, sizeof(reply));
}

void CConnectionAgent::HandleRequest() {
    SetPortRequest request;
    DWORD code = 0;
    if (const DWORD s = mailbox_.FetchMessage(&request, sizeof(request)); s != 0) {
        TVRLogString(kWarning, "%ls.FetchMessage() error=0x%08X\n", name(), s);
    } else {
        code = request.code;
        TVRLogString(kInfo, "%ls.FetchMessage() messageType=%d\n", name(), static_cast<int>(code));
    }
    // A disconnect gets no answer.
    if (code == LBOP_DISCONNECT) {
        Terminate();
        return;
    }
    // The name need not be terminated: at most the field, terminated here.
    const std::u16string device = FixedField(request.device, 32);
    const SetPortResult r = list_->SetPortState(request.port, request.state, device.c_str());
    if (r.status == 0 && r.device != nullptr) {
        // Set before the transition, since waitingHandler compares reports with these two.
        awaitedDevice = r.device;
        awaitedReport = r.awaited;
        // Into the waiting state before the device list settles, so that a
        // settle without the awaited report is seen.
        Transition(&kWaiting);
        return;
    }
    // Reached on failure, and also on success without a device to wait for: status 0 is then
    // answered at once.
    Answer(r.status);
}
