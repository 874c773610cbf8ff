// A connection agent serves one ADC connection of a client process: it
// signals the client's event IADCCon<n> when the port table changes and
// carries out its port-state changes.
#pragma once

#include "DeviceList.h"
#include "MailboxServer.h"

#include <string>

extern const EventDescriptor kAgentClientTerminated, kAgentWaitForStatus;

inline constexpr DWORD LB_E_SETTLED_OTHERWISE = 0xC160014C;  // the devices settled without the awaited report

class CConnectionAgent final : public CHsm, public DeviceListListener {
public:
    explicit CConnectionAgent(CDeviceList* list);
    ~CConnectionAgent() override;

    // Fills the answer (code 16, status, event name, mailbox); on failure
    // the caller deletes the agent.
    DWORD Initialize(const ConnectRequest& request, ConnectReply* reply);
    void ListReported(const EventDescriptor* event, CDevice* device) override;

    // Ends every agent still alive (process end).
    static void DeleteAll();

    // The state handlers' work.
    void HandleRequest();
    void Answer(DWORD status);
    void SignalChange();
    void Listen();
    CDevice* awaitedDevice = nullptr;
    const EventDescriptor* awaitedReport = nullptr;

private:
    CDeviceList* list_;
    CDSMailboxServer mailbox_;
    CProcessMonitor monitor_;
    HANDLE event_ = nullptr;
    bool listening_ = false;
};
