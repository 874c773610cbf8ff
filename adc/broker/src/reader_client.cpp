// CDeviceReaderClient: one client's batches of labels from one device.
#include "ReaderClient.h"

#include "Device.h"
#include "TVREventLog.h"

#include "tvr/platform/com.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Gathers labels from a device reader into a batch and hands the batch to the client on request.
// Labels enter through HandleRead and requests through the mailbox; kGotRequest holds a request
// until a label comes, and kGotData holds labels until a request comes. SendDataToClient then
// sends the current batch and switches to the other of two. The ledger follows the buffer
// references of each batch, and a new request acknowledges the batch sent before it.
const EventDescriptor kClientReadNotify{5, u"READ_NOTIFY"}, kClientCancelRead{9, u"CANCEL_READ"},
    kClientReset{10, u"RESET"}, kClientDataAccepted{11, u"DATA_ACCEPTED"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000, kTrace = 0x41660000;
constexpr DWORD kGridOutputLimit = 1u << 22;

CDeviceReaderClient& client(CHsm& m) { return static_cast<CDeviceReaderClient&>(m); }

extern const StateDescriptor kTop, kReading, kReady, kGotRequest, kGotData;

// Reached when a second request arrives while one is already held, since kGotRequest does not
// handle it.
int topHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kMailboxNotify.id) return 1;
    client(m).AnswerNotReady();
    return 0;
}
void topInitial(CHsm& m) { m.Transition(&kReading); }

// Handled in the parent state, so labels are taken whether or not a request is waiting.
int readingHandler(CHsm& m, DWORD e, HsmArg a) {
    if (e != kClientReadNotify.id) return 1;
    client(m).HandleRead(reinterpret_cast<LabelPacket*>(a));
    return 0;
}
void readingInitial(CHsm& m) { m.Transition(&kReady); }

int readyHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kMailboxNotify.id) {
        client(m).AcknowledgeSent();
        // A request that does not wait, or cannot be read, is answered at once, with an empty list
        // if no label is there.
        if (client(m).FetchRequest())
            m.Transition(&kGotRequest);
        else
            client(m).SendDataToClient();
        return 0;
    }
    if (e == kClientDataAccepted.id) {
        m.Transition(&kGotData);
        return 0;
    }
    return 1;
}

// A new label, a cancel and a reset all end the wait by sending the batch as it stands, so the
// held request gets exactly one answer.
int gotRequestHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kClientCancelRead.id && e != kClientReset.id && e != kClientDataAccepted.id) return 1;
    m.Transition(&kReady);
    client(m).SendDataToClient();
    return 0;
}

int gotDataHandler(CHsm& m, DWORD e, HsmArg) {
    // The request is not read here: labels are ready, so it makes no difference whether it would
    // wait.
    if (e == kMailboxNotify.id) {
        client(m).AcknowledgeSent();
        m.Transition(&kReady);
        client(m).SendDataToClient();
        return 0;
    }
    if (e == kClientReset.id) {
        m.Transition(&kReady);
        client(m).ReleaseBatch();
        return 0;
    }
    if (e == kClientDataAccepted.id) return 0;  // one more entry in the batch
    return 1;
}

const StateDescriptor kTop{nullptr, topHandler, nullptr, topInitial, nullptr, u"Top"};
const StateDescriptor kReading{&kTop, readingHandler, nullptr, readingInitial, nullptr, u"Reading"};
const StateDescriptor kReady{&kReading, readyHandler, nullptr, nullptr, nullptr, u"Ready"};
const StateDescriptor kGotRequest{&kReading, gotRequestHandler, nullptr, nullptr, nullptr, u"GotRequest"};
const StateDescriptor kGotData{&kReading, gotDataHandler, nullptr, nullptr, nullptr, u"GotData"};

}  // namespace

CDeviceReaderClient::CDeviceReaderClient(CDSBufferServer* buffers, CHostThread* global, CBatchLedger* ledger)
    : CHsm(&kTop, false, u"Reader"), global_(global), ledger_(ledger), mailbox_(buffers) {}

CDeviceReaderClient::~CDeviceReaderClient() {
    TVRLogString(kInfo, "%ls %s with %d labels sent, %d queued\n", name(), closed_ ? "closed" : "ended",
                 static_cast<int>(sent_.count), static_cast<int>(batches_[current_].count));
    // Detached first, so that no label is added after the queued ones are released.
    Detach();
    ReleaseBatch();
    // Ended without a close: what it was sent and did not ask past is settled.
    if (closed_) ledger_->Acknowledged(sent_);
    else ledger_->Abandoned(sent_);
    releaseGrid();
}

void CDeviceReaderClient::releaseGrid() {
    if (grids_ != nullptr) grids_->Release();
    grids_ = nullptr;
}

void CDeviceReaderClient::compileGrid() {
    if (!haveGrid_) {
        releaseGrid();
        return;
    }
    if (reader_ == nullptr) return;  // compiled once attached
    // Made on first need from the attached reader's filter class and reused for later grid texts
    // until Detach releases it.
    if (grids_ == nullptr &&
        FAILED(CoCreateInstance(reader_->filter, nullptr, CLSCTX_INPROC_SERVER, IID_IAdcFilterGrids,
                                reinterpret_cast<void**>(&grids_)))) {
        grids_ = nullptr;  // without a grid object the client takes every label
        return;
    }
    TVRLogString(kTrace, "IAdcFilterGrids::CompileGrids(%ls)", grid_.c_str());
    const HRESULT hr = grids_->CompileGrids(grid_.c_str());
    TVRLogString(kTrace, "IAdcFilterGrids::CompileGrids() returned 0x%X", static_cast<unsigned>(hr));
}

DWORD CDeviceReaderClient::Initialize(const std::u16string& name) {
    SetName(name.c_str());
    // Started before the mailbox exists, so the machine is ready when the first request is posted.
    Start();
    return mailbox_.Initialize(kCommandMailboxSize, global_, this);
}

// Ends any earlier attachment first. The grid text outlives it and is compiled again for the new
// reader; a null reader leaves the client unattached.
void CDeviceReaderClient::Attach(CDeviceReader* reader, DWORD flags) {
    Detach();
    reader_ = reader;
    solo_ = flags == 4;  // READ_SOLO
    if (reader_ != nullptr) reader_->AddClient(this, solo_);
    compileGrid();
}

void CDeviceReaderClient::Detach() {
    if (reader_ != nullptr) reader_->RemoveClient(this);
    reader_ = nullptr;
    // The next device's Filter class may differ.
    releaseGrid();
}

// A null text removes the grid, while an empty text still counts as one.
void CDeviceReaderClient::SetGrid(const char16_t* text) {
    haveGrid_ = text != nullptr;
    grid_ = text != nullptr ? text : u"";
    compileGrid();
}

bool CDeviceReaderClient::holdsRequest() const { return current() == &kGotRequest; }

void CDeviceReaderClient::AnswerNotReady() {
    TVRLogString(kWarning, "CDeviceReader: Not ready for request\n");
    const std::uint32_t answer[2] = {LBOP_PACKET_LIST, 0x81600102u};
    mailbox_.SendMessage(answer, sizeof(answer));
}

bool CDeviceReaderClient::FetchRequest() {
    ReadRequest request;
    // A failed fetch counts as not waiting, so the client gets an answer instead of a held
    // request.
    if (mailbox_.FetchMessage(&request, sizeof(request)) != 0) return false;
    return request.wait != 0;
}

// Takes a label in one of three ways: as a filtered copy of its own, as one more reference to a
// buffer another client already made, or by making that shared buffer itself. A refusal shows only
// in packet->accepted staying unset here and in the log.
void CDeviceReaderClient::HandleRead(LabelPacket* packet) {
    PacketList& batch = batches_[current_];
    DWORD status = 0;
    if (closed_) {
        // The client closed its reader: it reads no further list, and the
        // broker ends the data mailbox with the reader, so a label sent now
        // would stay referenced for good. Its held request is answered
        // empty when the reader ends.
        TVRLogString(kTrace, "%ls: reader closed, data not accepted\n", name());
        status = LB_E_NOT_OPEN;
    } else if (batch.count >= kPacketListEntries) {
        TVRLogString(kWarning, "CDeviceReaderClient: No room to accept data\n");
        status = LB_E_NO_ROOM;
    } else {
        DWORD pool = kNoMailbox, handle = kNoMailbox;
        DWORD length = packet->length;
        if (grids_ != nullptr && reader_ != nullptr) {
            std::vector<BYTE>& out = reader_->gridOutput;
            // The grid wants room for four times the packet; the buffer grows in 1024-byte steps.
            const DWORD least = ((packet->length * 4 + 1023) / 1024) * 1024;
            if (out.size() < least && least <= kGridOutputLimit) out.resize(least);
            HRESULT hr = E_FAIL;
            for (int attempt = 0; attempt < 2; ++attempt) {
                DWORD size = static_cast<DWORD>(out.size());
                TVRLogString(kTrace, "IAdcFilterGrids::MatchGrids(*,%d,*,*)", static_cast<int>(packet->length));
                hr = grids_->MatchGrids(packet->data, packet->length, out.data(), &size);
                TVRLogString(kTrace, "IAdcFilterGrids::MatchGrids() returned 0x%X", static_cast<unsigned>(hr));
                // Tried again only if the size asked for is really larger than the buffer and
                // within the limit; the loop allows one such retry.
                if (hr == ADCGRID_E_BUFFER_TOO_SMALL && size > out.size() && size <= kGridOutputLimit) {
                    out.resize(((size + 1023) / 1024) * 1024);
                    continue;
                }
                if (SUCCEEDED(hr)) length = std::min<DWORD>(size, static_cast<DWORD>(out.size()));
                break;
            }
            // Filtered output depends on this client's grid, so it gets its own buffer and is not
            // shared through the packet.
            status = FAILED(hr) ? static_cast<DWORD>(hr) : ledger_->Create(length, out.data(), &pool, &handle);
        } else if (packet->shared) {
            status = ledger_->AddRef(packet->sharedPool, packet->sharedHandle);
            pool = packet->sharedPool;
            handle = packet->sharedHandle;
        } else {
            // Held while it is offered, so that a client that reads and
            // releases its copy at once does not free it under the clients
            // still to come.
            status = ledger_->CreateHeld(packet->length, packet->data, &pool, &handle);
            if (status == 0) {
                packet->shared = true;
                packet->sharedPool = pool;
                packet->sharedHandle = handle;
                packet->ledger = ledger_;
            }
        }
        if (status == 0) {
            // The check against kPacketListEntries above keeps this index in range.
            batch.entries[batch.count] = PacketListEntry{handle, pool, length};
            batch.reserved += length;
            ++batch.count;
            packet->accepted = true;
            // Posted once the entry is in place; it answers a held request or moves kReady to
            // kGotData.
            Post(&kClientDataAccepted, 0);
        }
    }
    TVRLogString(kInfo, "CDeviceReaderClient::HandleRead exit status=0x%08X\n", status);
}

// The ledger sees the batch as held before the message goes out, then as sent or unsent by the
// result.
void CDeviceReaderClient::SendDataToClient() {
    PacketList& batch = batches_[current_];
    batch.code = LBOP_PACKET_LIST;
    batch.status = 0;
    // Every send answers a request, which acknowledged the last batch.
    AcknowledgeSent();
    // Held before the client can release them, so their handles stay theirs.
    ledger_->Hold(batch);
    const DWORD status = mailbox_.SendMessage(&batch, sizeof(batch));
    TVRLogString(kInfo, "CDeviceReaderClient::SendDataToClient() sent %d packets, status=0x%08X\n",
                 static_cast<int>(batch.count), status);
    if (status == 0) {
        ledger_->Sent(batch);
        // Kept as a copy, because the ledger needs the entries again when the client acknowledges
        // or ends.
        sent_ = batch;
    } else {
        // Buffers of a batch that never reached the client are not its to release.
        ledger_->Unsent(batch);
        ReleaseBatch();
    }
    // The index alternates between 0 and 1, and the batch switched to always starts empty.
    current_ = 1 - current_;
    batches_[current_].count = 0;
    batches_[current_].reserved = 0;
}

void CDeviceReaderClient::ReleaseBatch() {
    PacketList& batch = batches_[current_];
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i)
        ledger_->Release(batch.entries[i].poolId, batch.entries[i].handle);
    // With the count at zero, a second call releases nothing twice.
    batch.count = 0;
    batch.reserved = 0;
}

void CDeviceReaderClient::AcknowledgeSent() {
    ledger_->Acknowledged(sent_);
    // Emptied because one request can acknowledge twice, in the handler and again in
    // SendDataToClient; the second call then passes an empty list.
    sent_.count = 0;
}
