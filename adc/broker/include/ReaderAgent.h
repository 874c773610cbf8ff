// A reader agent serves one reader a client process opened: it chooses the
// device that fits the client's device string, follows the selection when
// a better device comes up, and carries the client's commands to it; the
// labels go through its reader client.
#pragma once

#include "DeviceList.h"
#include "MailboxServer.h"
#include "ReaderClient.h"

#include <memory>
#include <string>
#include <vector>

extern const EventDescriptor kReaderClientTerminated, kReaderOperationDone, kReaderSelectedNewDevice;

inline constexpr DWORD LB_E_NO_DEVICE = 0xC1600008;          // the agent has no device for the request
inline constexpr DWORD LB_E_UNKNOWN_ATTRIBUTE = 0xC1600003;  // a broker attribute id it does not know
inline constexpr DWORD LB_E_OPERATION_FAILED = 0xC1600144;   // a device operation that did not happen
inline constexpr DWORD LB_E_NO_MEMORY = 0xC1600109;

// Broker attributes the agent handles itself.
inline constexpr DWORD kAttrDeviceType = 69, kAttrPort = 70, kAttrReadFilterEx = 71, kAttrDeviceName = 72;

class CReaderAgent final : public CHsm, public DeviceListListener, public DeviceListener {
public:
    explicit CReaderAgent(CDeviceList* list);
    ~CReaderAgent() override;

    // Fills the answer (code 3, status, mailboxes); on failure the caller
    // deletes the agent.
    DWORD Initialize(const OpenReaderRequest& request, OpenReaderReply* reply);
    void ListReported(const EventDescriptor* event, CDevice* device) override;
    void DeviceReported(const EventDescriptor* report, CDevice* device) override;

    // Ends every agent still alive (process end); how many live (tests, soak).
    static void DeleteAll();
    static std::size_t Count();

    // The state handlers' work.
    void SelectDevice();
    void Fetch();
    DWORD code() const { return command_.code; }
    bool IsBrokerAttribute() const;
    void HandleBrokerAttribute();
    void Cancel();
    void AnswerNoDevice();
    void ReplayMarks();
    void OpenSelected();
    void PostToDevice(const EventDescriptor* event);
    void StartOperation();
    void SendResponse();
    void Enable();
    void AnswerEnable();
    void DisableAtOnce();
    void ClientEnded();

    CDevice* device = nullptr;    // the current device
    CDevice* selected = nullptr;  // the newly selected device
    bool deviceAlive = false;
    bool markMailbox = false, markClientEnd = false;
    DeviceRequest request;

private:
    void track(CDevice* d);
    void untrack(CDevice* d);
    void answerAttribute(DWORD status, const void* data, DWORD length);

    CDeviceList* list_;
    CDSMailboxServer mailbox_;
    CProcessMonitor monitor_;
    std::unique_ptr<CDeviceReaderClient> client_;
    DWORD typeFilter_ = 0, portFilter_ = 0, flags_ = 0;
    bool default_ = false;
    bool listening_ = false;
    LabelBrokerCommand command_;
    std::vector<BYTE> data_;
    DWORD dataLength_ = 0;
    std::vector<BYTE> response_;
    std::vector<CDevice*> tracked_;
};
