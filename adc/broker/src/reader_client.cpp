// CDeviceReaderClient: one client's batches of labels from one device.
#include "ReaderClient.h"

#include "Device.h"
#include "TVREventLog.h"

#include <cstring>

const EventDescriptor kClientReadNotify{5, u"READ_NOTIFY"}, kClientCancelRead{9, u"CANCEL_READ"},
    kClientReset{10, u"RESET"}, kClientDataAccepted{11, u"DATA_ACCEPTED"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;

CDeviceReaderClient& client(CHsm& m) { return static_cast<CDeviceReaderClient&>(m); }

extern const StateDescriptor kTop, kReading, kReady, kGotRequest, kGotData;

int topHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kMailboxNotify.id) return 1;
    client(m).AnswerNotReady();
    return 0;
}
void topInitial(CHsm& m) { m.Transition(&kReading); }

int readingHandler(CHsm& m, DWORD e, HsmArg a) {
    if (e != kClientReadNotify.id) return 1;
    client(m).HandleRead(reinterpret_cast<LabelPacket*>(a));
    return 0;
}
void readingInitial(CHsm& m) { m.Transition(&kReady); }

int readyHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kMailboxNotify.id) {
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

int gotRequestHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kClientCancelRead.id && e != kClientReset.id && e != kClientDataAccepted.id) return 1;
    m.Transition(&kReady);
    client(m).SendDataToClient();
    return 0;
}

int gotDataHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kMailboxNotify.id) {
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

CDeviceReaderClient::CDeviceReaderClient(CDSBufferServer* buffers, CHostThread* global)
    : CHsm(&kTop, false, u"Reader"), buffers_(buffers), global_(global), mailbox_(buffers) {}

CDeviceReaderClient::~CDeviceReaderClient() {
    Detach();
    ReleaseBatch();
}

DWORD CDeviceReaderClient::Initialize(const std::u16string& name) {
    SetName(name.c_str());
    Start();
    return mailbox_.Initialize(kCommandMailboxSize, global_, this);
}

void CDeviceReaderClient::Attach(CDeviceReader* reader, DWORD flags) {
    Detach();
    reader_ = reader;
    solo_ = flags == 4;  // READ_SOLO
    if (reader_ != nullptr) reader_->AddClient(this, solo_);
}

void CDeviceReaderClient::Detach() {
    if (reader_ != nullptr) reader_->RemoveClient(this);
    reader_ = nullptr;
}

void CDeviceReaderClient::SetGrid(const char16_t* text) {
    haveGrid_ = text != nullptr;
    grid_ = text != nullptr ? text : u"";
}

bool CDeviceReaderClient::holdsRequest() const { return current() == &kGotRequest; }

void CDeviceReaderClient::AnswerNotReady() {
    TVRLogString(kWarning, "CDeviceReader: Not ready for request\n");
    const std::uint32_t answer[2] = {LBOP_PACKET_LIST, 0x81600102u};
    mailbox_.SendMessage(answer, sizeof(answer));
}

bool CDeviceReaderClient::FetchRequest() {
    ReadRequest request;
    if (mailbox_.FetchMessage(&request, sizeof(request)) != 0) return false;
    return request.wait != 0;
}

void CDeviceReaderClient::HandleRead(LabelPacket* packet) {
    PacketList& batch = batches_[current_];
    DWORD status = 0;
    if (batch.count >= kPacketListEntries) {
        TVRLogString(kWarning, "CDeviceReaderClient: No room to accept data\n");
        status = LB_E_NO_ROOM;
    } else {
        DWORD pool = kNoMailbox, handle = kNoMailbox;
        if (packet->shared) {
            status = packet->sharedBuffers->AddRefBuffer(packet->sharedHandle);
            pool = packet->sharedPool;
            handle = packet->sharedHandle;
        } else {
            IBufferPool* buffers = nullptr;
            status = buffers_->CreateBuffer(packet->length, &pool, &handle, packet->data, &buffers);
            // The packet holds a reference of its own while it is offered, so
            // that a client that reads and releases its copy at once does not
            // free it under the clients still to come.
            if (status == 0 && FAILED(buffers->AddRefBuffer(handle))) {
                buffers_->ReleaseBuffer(pool, handle);
                status = 0xC160010Bu;
            }
            if (status == 0) {
                packet->shared = true;
                packet->sharedPool = pool;
                packet->sharedHandle = handle;
                packet->sharedBuffers = buffers;
            }
        }
        if (status == 0) {
            batch.entries[batch.count] = PacketListEntry{handle, pool, packet->length};
            batch.reserved += packet->length;
            ++batch.count;
            packet->accepted = true;
            Post(&kClientDataAccepted, 0);
        }
    }
    TVRLogString(kInfo, "CDeviceReaderClient::HandleRead exit status=0x%08X\n", status);
}

void CDeviceReaderClient::SendDataToClient() {
    PacketList& batch = batches_[current_];
    batch.code = LBOP_PACKET_LIST;
    batch.status = 0;
    const DWORD status = mailbox_.SendMessage(&batch, sizeof(batch));
    TVRLogString(kInfo, "CDeviceReaderClient::SendDataToClient() sent %d packets, status=0x%08X\n",
                 static_cast<int>(batch.count), status);
    // Buffers of a batch that never reached the client are not its to release.
    if (status != 0) ReleaseBatch();
    current_ = 1 - current_;
    batches_[current_].count = 0;
    batches_[current_].reserved = 0;
}

void CDeviceReaderClient::ReleaseBatch() {
    PacketList& batch = batches_[current_];
    for (DWORD i = 0; i < batch.count && i < kPacketListEntries; ++i)
        buffers_->ReleaseBuffer(batch.entries[i].poolId, batch.entries[i].handle);
    batch.count = 0;
    batch.reserved = 0;
}
