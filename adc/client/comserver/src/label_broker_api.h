// LabelBrokerAPI: one reader of the label broker over a command mailbox
// and, unless opened NODATA, a data mailbox. Read and QueryData use only
// the data mailbox, the others only the command mailbox, so one thread
// may read while another writes; each group has its own buffer server.
#pragma once

#include "com_object_base.h"

#include "IADCDevice.h"
#include "IADCLabelBroker.h"
#include "LabelBrokerProtocol.h"

#include <atomic>

namespace tvrcom {

class LabelBrokerAPI final : public ComObjectBase, public Delegating<IADCLabelBroker> {
public:
    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT Initialize(LPCWSTR device, DWORD flags) override;
    HRESULT Read(void* reserved, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeoutMs) override;
    HRESULT Write(const BYTE* data, DWORD length, BYTE* answer, DWORD answerSize, DWORD* answerBytes,
                  DWORD timeoutMs) override;
    HRESULT CancelReadRequest(LONG flush, WORD* messages, DWORD* bytes) override;
    HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) override;
    HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) override;
    HRESULT QueryData(DWORD reserved, DWORD* totalBytes, WORD* messages, DWORD* nextSize) override;

    // After CLOSE_READER, how long the final answer to a READ_REQUEST still
    // outstanding is waited for, so that the buffers it lists are released.
    static constexpr DWORD kFinalListWait = 1000;

private:
    explicit LabelBrokerAPI(IUnknown* outer);
    ~LabelBrokerAPI() override;

    IUnknown* findInterface(REFIID iid) override;

    DWORD sendCommand(std::uint32_t code, DWORD attribute, const BYTE* data, DWORD length, DWORD answerSize,
                      LabelBrokerAnswer* answer, DWORD timeoutMs);
    DWORD copyAnswer(const LabelBrokerAnswer& answer, BYTE* buffer, DWORD size, DWORD* bytes);
    DWORD query(DWORD id, BYTE* buffer, DWORD size, DWORD* bytes);
    void takeFlush();
    void releaseUnread();
    DWORD fetchList(DWORD timeoutMs);
    unsigned self() const;
    // The status of a call, logged once per reader when it says the broker
    // has ended.
    DWORD noteEnd(DWORD status);
    // A reader whose broker has ended gives up its mailboxes, so that it can
    // be opened again; false while another call runs.
    bool dropEndedReader();

    CDSBufferServer buffers_;      // command group
    CDSBufferServer dataBuffers_;  // data group
    bool buffersReady_ = false;
    CDSMailboxClient command_;
    CDSMailboxClient data_;
    WORD attribute68_ = 0;
    ReadRequest readRequest_;
    PacketList list_;
    DWORD next_ = 0;
    std::atomic<LONG> flush_{0};
    DWORD timeout_;
    std::atomic<LONG> dataCounter_{0};
    std::atomic<LONG> openCounter_{0};
    HANDLE broker_ = nullptr;  // the broker's process, while open
    std::atomic<bool> endLogged_{false};
};

}  // namespace tvrcom
