// One client process's queue of labels from one device: the labels it took
// go into shared buffers of the buffer service, collected in batches of at
// most 8 that go to the client's data mailbox when it asks.
#pragma once

#include "BatchLedger.h"
#include "Hsm.h"
#include "IAdcFilterGrids.h"
#include "MailboxServer.h"

#include <string>

class CDeviceReader;

extern const EventDescriptor kClientReadNotify, kClientCancelRead, kClientReset, kClientDataAccepted;

inline constexpr DWORD LB_E_NO_ROOM = 0x81600101;  // a full batch does not take the label

// The packet a reader thread offers to its clients, under the lock.
struct LabelPacket {
    const BYTE* data = nullptr;
    DWORD length = 0;
    WORD sequence = 0;
    DWORD clientHandle = 0;
    DWORD dataClass = 0;
    bool accepted = false;
    // The shared copy made for clients without a grid.
    bool shared = false;
    DWORD sharedPool = kNoMailbox, sharedHandle = kNoMailbox;
    CBatchLedger* ledger = nullptr;  // holds it while it is offered
};

class CDeviceReaderClient final : public CHsm {
public:
    CDeviceReaderClient(CDSBufferServer* buffers, CHostThread* global, CBatchLedger* ledger);
    ~CDeviceReaderClient() override;

    // Names and starts the machine and creates the data mailbox.
    DWORD Initialize(const std::u16string& name);
    MailboxDescriptor descriptor() const { return mailbox_.descriptor(); }
    // Joins the reader's solo list for READ_SOLO (4), else its normal list.
    void Attach(CDeviceReader* reader, DWORD flags);
    void Detach();
    // The reader is being destroyed.
    void ReaderGone() { reader_ = nullptr; }
    void SetGrid(const char16_t* text);
    const std::u16string* grid() const { return haveGrid_ ? &grid_ : nullptr; }

    // The state handlers' work.
    void HandleRead(LabelPacket* packet);
    void SendDataToClient();
    void ReleaseBatch();
    // A new READ_REQUEST: the client released the batch it was sent.
    void AcknowledgeSent();
    // CLOSE_READER: the client releases the batch it was sent itself; a
    // client that ends without it leaves its batch to the broker.
    void ReaderClosed() { closed_ = true; }
    // The 8-byte request; true when it asks to wait.
    bool FetchRequest();
    void AnswerNotReady();
    DWORD batchBytes() const { return batches_[current_].reserved; }
    DWORD batchCount() const { return batches_[current_].count; }
    bool holdsRequest() const;

private:
    CHostThread* global_;
    CBatchLedger* ledger_;
    CDSMailboxServer mailbox_;
    CDeviceReader* reader_ = nullptr;
    bool solo_ = false;
    bool haveGrid_ = false;
    std::u16string grid_;
    IAdcFilterGrids* grids_ = nullptr;
    void compileGrid();
    void releaseGrid();
    // reserved carries the byte total of the entries.
    PacketList batches_[2];
    int current_ = 0;
    // The batch last sent, until the client asks again.
    PacketList sent_{};
    bool closed_ = false;
};
