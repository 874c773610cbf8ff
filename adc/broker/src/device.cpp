// CDevice: the state machine of one device, its device-handler calls and
// its reader thread.
#include "Device.h"
#include "ReaderClient.h"

#include "DhPlatform.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/guid.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstdio>
#include <new>

// Drives one device through a hierarchical state machine and passes what it reads to clients. An
// activate event creates the COM handler, moves the machine to a thread of its own, initializes
// the handler and ends in Enabled or Disabled, depending on pending; a deactivate event leads to
// Final. Requests go to the handler in Active and are answered as not ready elsewhere. Enabled
// also runs a reader thread, which must be joined before the handler is released. The HSM lock
// guards the state and is given up around calls into the handler.
const EventDescriptor kDeviceEnabled{1, u"DEVICE_ENABLED"}, kDeviceDisabled{2, u"DEVICE_DISABLED"},
    kDeviceTerminated{3, u"DEVICE_TERMINATED"}, kDeviceActivate{9, u"ACTIVATE"},
    kDeviceDeactivate{10, u"DEACTIVATE"}, kDeviceOpen{13, u"OPEN"}, kDeviceClose{14, u"CLOSE"},
    kDeviceWrite{15, u"WRITE"}, kDeviceSetAttribute{16, u"SETATTRIBUTE"},
    kDeviceQueryAttribute{17, u"QUERYATTRIBUTE"}, kDeviceThreadStarted{18, u"THREAD_STARTED"},
    kDeviceThreadStopped{19, u"THREAD_STOPPED"}, kDeviceTerminate{20, u"TERMINATE"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000, kTrace = 0x41660000;
constexpr DWORD kReadBufferLimit = 1u << 24;  // a handler asking for more is refused

CDevice& dev(CHsm& m) { return static_cast<CDevice&>(m); }
const char16_t* cs(const std::u16string& s) { return s.c_str(); }

bool isRequest(DWORD e) { return e >= 13 && e <= 17; }

extern const StateDescriptor kTop, kNew, kStarting, kStartCanceled, kActive, kEnabled, kDisabled, kStopping, kFinal;

void completeNotReady(CHsm&, HsmArg a) {
    auto* r = reinterpret_cast<DeviceRequest*>(a);
    r->status = static_cast<HRESULT>(LB_E_NOT_READY_DEVICE);
    if (r->completionMachine != nullptr && r->completionEvent != nullptr)
        r->completionMachine->Post(r->completionEvent, a);
}

// Gets the events that the current state declined by returning 1. Requests must be finished here,
// or their sender would wait for an answer that never comes: a WRITE (15) in Starting passes
// startingHandler and ends here as not ready.
int topHandler(CHsm& m, DWORD e, HsmArg a) {
    if (!isRequest(e)) return 1;
    completeNotReady(m, a);
    return 0;
}
void topInitial(CHsm& m) { m.Transition(&kNew); }

// Failed creation goes straight to Final, since there is neither a handler nor an own thread yet
// for Stopping to take down.
int newHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kDeviceActivate.id) {
        m.Transition(SUCCEEDED(dev(m).CreateIADCDevice()) ? &kStarting : &kFinal);
        return 0;
    }
    if (e == kDeviceDeactivate.id) {
        m.Transition(&kFinal);
        return 0;
    }
    return 1;
}

void startingEntry(CHsm& m) { dev(m).StartOwnThread(); }
int startingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e == kDeviceDeactivate.id) {
        // The thread start is under way and its event still to come, so the deactivate is
        // remembered as a state. StartCanceled goes on to Stopping when the event arrives, without
        // calling Initialize.
        m.Transition(&kStartCanceled);
        return 0;
    }
    if (e == kDeviceThreadStarted.id) {
        m.Transition(SUCCEEDED(dev(m).CallInitialize()) ? &kActive : &kStopping);
        return 0;
    }
    return 1;
}

int startCanceledHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kDeviceThreadStarted.id) return 1;
    m.Transition(&kStopping);
    return 0;
}

int activeHandler(CHsm& m, DWORD e, HsmArg a) {
    if (e == kDeviceActivate.id) {
        // Entering Active anew leaves the substate and runs activeInitial again. For an enabled
        // device with pending Disable, enabledExit stops the reader, then Disabled is entered and
        // reported.
        m.Transition(&kActive);
        return 0;
    }
    if (e == kDeviceDeactivate.id) {
        // Leaving Enabled runs enabledExit before stoppingEntry, so the reader thread has ended by
        // the time the handler is released.
        m.Transition(&kStopping);
        return 0;
    }
    if (isRequest(e)) {
        dev(m).CallRequest(e, reinterpret_cast<DeviceRequest*>(a));
        return 0;
    }
    return 1;
}
// Picks the substate from pending, which the device list sets before it posts the activate event.
// Any value but Enable leads to Disabled with no call to the handler, as enabledExit has already
// switched it off if it was on.
void activeInitial(CHsm& m) {
    CDevice& d = dev(m);
    if (d.pending == DeviceWant::Enable) {
        if (SUCCEEDED(d.CallEnable(true))) {
            m.Transition(&kEnabled);
            return;
        }
        // A handler that failed to enable may have got part of the way, so it is told to disable.
        // The result is ignored because Disabled follows in either case.
        d.CallEnable(false);
        d.desired = DeviceWant::Disable;  // so that the device list does not insist
    }
    m.Transition(&kDisabled);
}

void enabledEntry(CHsm& m) {
    dev(m).Report(DeviceReport::Enabled);
    dev(m).StartReader();
}
void enabledExit(CHsm& m) { dev(m).StopReader(); }

void disabledEntry(CHsm& m) { dev(m).Report(DeviceReport::Disabled); }

// Normally runs on the very thread that is to stop, so it can ask for the end but not wait for it.
// The join is left to stoppingHandler, once kDeviceThreadStopped has arrived on the global thread.
void stoppingEntry(CHsm& m) {
    dev(m).CallRelease();
    dev(m).StopOwnThread();
}
int stoppingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kDeviceThreadStopped.id) return 1;
    dev(m).JoinOwnThread();
    m.Transition(&kFinal);
    return 0;
}

void finalEntry(CHsm& m) {
    dev(m).Report(DeviceReport::Terminated);
    m.Post(&kDeviceTerminate, 0);
}
int finalHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kDeviceTerminate.id) return 1;
    m.Terminate();
    return 0;
}

// The fields are parent, event handler, entry action, initial transition, exit action and name. A
// state without a handler leaves events to its parent, which is how Active serves requests for
// both of its substates.
const StateDescriptor kTop{nullptr, topHandler, nullptr, topInitial, nullptr, u"top"};
const StateDescriptor kNew{&kTop, newHandler, nullptr, nullptr, nullptr, u"New"};
const StateDescriptor kStarting{&kTop, startingHandler, startingEntry, nullptr, nullptr, u"Starting"};
const StateDescriptor kStartCanceled{&kTop, startCanceledHandler, nullptr, nullptr, nullptr, u"StartCanceled"};
const StateDescriptor kActive{&kTop, activeHandler, nullptr, activeInitial, nullptr, u"Active"};
const StateDescriptor kEnabled{&kActive, nullptr, enabledEntry, nullptr, enabledExit, u"Enabled"};
const StateDescriptor kDisabled{&kActive, nullptr, disabledEntry, nullptr, nullptr, u"Disabled"};
const StateDescriptor kStopping{&kTop, stoppingHandler, stoppingEntry, nullptr, nullptr, u"Stopping"};
const StateDescriptor kFinal{&kTop, finalHandler, finalEntry, nullptr, nullptr, u"Final"};

}  // namespace

// ---- CDevice ----

CDevice::CDevice(DWORD p, DWORD x, DWORD t, CHostThread* global)
    : CHsm(&kTop, true, u"Device", 0x160, true), port(p), type(t), exclusions(x), global_(global),
      host_(u"Device", 0x160) {}

CDevice::~CDevice() {
    // The own host thread has left its loop before the object that holds
    // it goes (it was told to stop from within itself).
    JoinOwnThread();
    if (handler_ != nullptr) CallRelease();
}

HRESULT CDevice::Initialize(std::u16string_view name, std::u16string_view deviceKey, std::u16string_view comm) {
    createdName_ = std::u16string(name.substr(0, kDeviceNameChars - 1));
    deviceKey_ = std::u16string(deviceKey.substr(0, kDeviceNameChars - 1));
    comm_ = std::u16string(comm.substr(0, kDeviceNameChars - 1));
    char text[16];
    std::snprintf(text, sizeof(text), "@%u", static_cast<unsigned>(port));
    const std::u16string machineName = deviceKey_ + tvr::str::fromUtf8(text);
    SetName(machineName.c_str());
    host_.SetName(machineName.c_str());
    reader_.SetName(machineName);
    Attach(global_, nullptr);
    Start();
    return S_OK;
}

void CDevice::RemoveListener(DeviceListener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

// Hands out 1 to 65535 and skips 0 at the wrap: after 65535 the WORD becomes 0, and the next call
// turns it into 1 before returning it.
WORD CDevice::NextSequence() {
    if (sequence_ == 0) sequence_ = 1;
    return sequence_++;
}

// Needs an existing key, a DeviceBufferSize value and a DH value that resolves to a COM class; the
// first that is missing decides the status. A stored size of 0 passes here and is turned down
// later by the reader thread, while an unresolved filter does not fail the device.
HRESULT CDevice::CreateIADCDevice() {
    HRESULT status = S_OK;
    std::u16string dh, filter;
    bool haveSize = false;
    if (!DeviceKeyExists(deviceKey_)) {
        status = static_cast<HRESULT>(LB_E_CANNOT_CREATE);
    } else {
        bufferSize_ = ReadDeviceDword(deviceKey_, u"DeviceBufferSize", 0, &haveSize);
        readPriority_ = ReadDeviceDword(deviceKey_, u"RThreadPriority", 3);
        writePriority_ = ReadDeviceDword(deviceKey_, u"WThreadPriority", 3);
        CLSID clsid{};
        if (!haveSize || !ReadDeviceString(deviceKey_, u"DH", 512, &dh)) {
            status = static_cast<HRESULT>(0xC12E000C);  // a required value is missing
        } else if (FAILED(status = CLSIDFromProgID(dh.c_str(), &clsid))) {
        } else {
            if (ReadDeviceString(deviceKey_, u"Filter", 512, &filter) && FAILED(CLSIDFromProgID(filter.c_str(), &reader_.filter)))
                reader_.filter = CLSID{};
            status = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                                      reinterpret_cast<void**>(&handler_));
            if (FAILED(status)) handler_ = nullptr;
        }
    }
    TVRLogString(SUCCEEDED(status) ? kInfo : kWarning, "CDevice %ls.CreateIADCDevice() exit status=0x%08X\n", name(),
                 static_cast<unsigned>(status));
    return status;
}

HRESULT CDevice::CallInitialize() {
    const std::u16string deviceKey = std::u16string(kAdcDevicesKey) + u"\\" + deviceKey_;
    char16_t portText[2] = {static_cast<char16_t>(u'0' + port % 10), 0};
    const std::u16string portKey = std::u16string(kAdcPortsKey) + u"\\" + portText;
    // The strings are built before the lock goes. The handler then runs without it, so that a slow
    // Initialize does not hold up other users of the lock.
    HsmUnlockGuard unlocked;
    TVRLogString(kTrace, "IADCDevice %ls.Initialize(%d,%d,%ls,...%ls,*)\n", name(), static_cast<int>(port),
                 static_cast<int>(type), cs(comm_), cs(createdName_));
    const HRESULT hr = handler_->Initialize(port, type, comm_.c_str(), deviceKey.c_str(), portKey.c_str());
    TVRLogString(kTrace, "IADCDevice %ls.Initialize() returned 0x%X\n", name(), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDevice::CallEnable(bool enable) {
    const WORD seq = NextSequence();
    // The value is passed as four bytes, low byte first: 1 0 0 0 enables and 0 0 0 0 disables.
    BYTE value[4] = {static_cast<BYTE>(enable ? 1 : 0), 0, 0, 0};
    HsmUnlockGuard unlocked;
    TVRLogString(kTrace, enable ? "IADCDevice %ls.SetAttribute(%d,enable)\n" : "IADCDevice %ls.SetAttribute(%d,disable)\n",
                 name(), static_cast<int>(seq));
    const HRESULT hr = handler_->SetAttribute(seq, TVR_DHATTR_DEVICE_ENABLE, value);
    TVRLogString(kTrace, "IADCDevice %ls.SetAttribute() returned 0x%X\n", name(), static_cast<unsigned>(hr));
    return hr;
}

void CDevice::CallRequest(DWORD event, DeviceRequest* r) {
    const WORD seq = NextSequence();
    r->sequence = seq;
    {
        HsmUnlockGuard unlocked;
        HRESULT hr = S_OK;
        switch (event) {
            case 13: {
                TVRLogString(kTrace, "IADCDevice %ls.Open(%d,0x%08X,*)\n", name(), static_cast<int>(seq), r->openFlags);
                // A handler that fails without storing a handle leaves this value, not one from an
                // earlier use of the request.
                r->clientHandle = 0xFFFFFFFF;
                hr = handler_->Open(seq, static_cast<tagDeviceFlags>(r->openFlags), &r->clientHandle);
                TVRLogString(kTrace, "IADCDevice %ls.Open() returned 0x%X, handle=%d\n", name(),
                             static_cast<unsigned>(hr), static_cast<int>(r->clientHandle));
                break;
            }
            case 14:
                TVRLogString(kTrace, "IADCDevice %ls.Close(%d,%d)\n", name(), static_cast<int>(seq),
                             static_cast<int>(r->clientHandle));
                hr = handler_->Close(seq, r->clientHandle);
                TVRLogString(kTrace, "IADCDevice %ls.Close() returned 0x%X\n", name(), static_cast<unsigned>(hr));
                break;
            case 15:
                TVRLogString(kTrace, "IADCDevice %ls.Write(%d,%d,*,%d,*,%d,*)\n", name(), static_cast<int>(seq),
                             static_cast<int>(r->clientHandle), static_cast<int>(r->dataLength),
                             static_cast<int>(r->responseSize));
                r->bytesReturned = 0;
                hr = handler_->Write(seq, r->clientHandle, r->data, r->dataLength, r->response, r->responseSize,
                                     &r->bytesReturned);
                TVRLogString(kTrace, "IADCDevice %ls.Write() returned 0x%X, size=%d\n", name(),
                             static_cast<unsigned>(hr), static_cast<int>(r->bytesReturned));
                break;
            case 16:
                TVRLogString(kTrace, "IADCDevice %ls.SetAttribute(%d,%d,*)\n", name(), static_cast<int>(seq),
                             static_cast<int>(r->attribute));
                hr = handler_->SetAttribute(seq, static_cast<tagDeviceAttributes>(r->attribute), r->data);
                TVRLogString(kTrace, "IADCDevice %ls.SetAttribute() returned 0x%X\n", name(), static_cast<unsigned>(hr));
                break;
            // Only 17 gets here, because activeHandler passes on nothing outside 13 to 17.
            default:
                TVRLogString(kTrace, "IADCDevice %ls.QueryAttribute(%d,%d,*,%d,*)\n", name(), static_cast<int>(seq),
                             static_cast<int>(r->attribute), static_cast<int>(r->responseSize));
                r->bytesReturned = 0;
                hr = handler_->QueryAttribute(seq, static_cast<tagDeviceAttributes>(r->attribute), r->response,
                                              r->responseSize, &r->bytesReturned);
                TVRLogString(kTrace, "IADCDevice %ls.QueryAttribute() returned 0x%X, size=%d\n", name(),
                             static_cast<unsigned>(hr), static_cast<int>(r->bytesReturned));
                break;
        }
        r->status = hr;
    }
    // The inner block has ended, so the lock is held again and r is complete. Nothing touches r
    // after the post, since the receiver may reuse or free it from then on.
    if (r->completionMachine != nullptr && r->completionEvent != nullptr)
        r->completionMachine->Post(r->completionEvent, reinterpret_cast<HsmArg>(r));
}

void CDevice::CallRelease() {
    IADCDevice* handler = handler_;
    // Cleared before the lock is released, so a second call, or code that gets the lock during
    // Release, finds no handler and the reference is given back once.
    handler_ = nullptr;
    if (handler == nullptr) return;
    HsmUnlockGuard unlocked;
    TVRLogString(kTrace, "IADCDevice %ls.Release() entry\n", name());
    handler->Release();
    TVRLogString(kTrace, "IADCDevice %ls.Release() exit\n", name());
}

// Clearing pending lets the device list give the next command, as Settle passes over devices with
// one outstanding. It happens before the listeners run, so they see the finished state.
void CDevice::Report(DeviceReport report) {
    reported = report;
    pending = DeviceWant::None;
    // Listeners compare the descriptor's address, not its id, so they must be given these very
    // objects.
    const EventDescriptor* e = report == DeviceReport::Enabled    ? &kDeviceEnabled
                               : report == DeviceReport::Disabled ? &kDeviceDisabled
                                                                  : &kDeviceTerminated;
    const std::vector<DeviceListener*> listeners = listeners_;  // a listener may leave while told
    for (DeviceListener* l : listeners) l->DeviceReported(e, this);
}

void CDevice::StartOwnThread() {
    Attach(&host_, &kDeviceThreadStarted);
    if (!host_.Start()) {
        // Without its own thread the device runs on in "Global".
        Attach(global_, &kDeviceThreadStarted);
    }
}

void CDevice::StopOwnThread() {
    comm_.clear();
    // The machine moves to the global thread before its old host is told to stop, because
    // kDeviceThreadStopped needs a thread that lives on to handle it.
    Attach(global_, &kDeviceThreadStopped);
    host_.Stop();
}

// Waits with the lock released, since the host thread may need it to finish its loop. The
// destructor can also come here without the lock.
void CDevice::JoinOwnThread() {
    if (HsmLockHeldByMe()) {
        HsmUnlockGuard unlocked;
        host_.Join();
    } else {
        host_.Join();
    }
}

void CDevice::StartReader() {
    reader_.enabled = true;
    reader_.Start(handler_, bufferSize_);
}

// The order matters. Clearing enabled keeps the thread's end from being logged as unexpected, and
// the stop request precedes the disable, so that a Read ended by the disable is not followed by
// another. The lock is given up for the join because Offer takes it: a reader in the middle of an
// offer could otherwise never finish.
void CDevice::StopReader() {
    reader_.enabled = false;
    reader_.RequestStop();
    CallEnable(false);
    HsmUnlockGuard unlocked;
    TVRLogString(kTrace, "waiting for %ls read thread\n", name());
    reader_.Stop();
}

// ---- CDeviceReader ----

void CDeviceReader::Start(IADCDevice* handler, DWORD bufferSize) {
    // A thread that ended by itself stays joinable until Stop, so it is not replaced here. The raw
    // handler pointer stays valid because the device joins the reader before releasing the
    // handler.
    if (thread_.joinable() || handler == nullptr) return;
    stop_ = false;
    try {
        thread_ = std::thread([this, handler, bufferSize] { Thread(handler, bufferSize); });
    } catch (...) {
        TVRLogString(0xC160014B, "LabelBroker error 0x%08X", 0xC160014Bu);
    }
}

CDeviceReader::~CDeviceReader() {
    Stop();
    // Clients stay attached until their agents move on; a device that ends
    // first leaves them without a reader.
    for (CDeviceReaderClient* c : normal_) c->ReaderGone();
    for (CDeviceReaderClient* c : solo_) c->ReaderGone();
}

void CDeviceReader::AddClient(CDeviceReaderClient* client, bool solo) {
    // Removing first keeps a client listed once; adding it again with the other solo value moves
    // it.
    RemoveClient(client);
    (solo ? solo_ : normal_).push_back(client);
}

void CDeviceReader::RemoveClient(CDeviceReaderClient* client) {
    normal_.erase(std::remove(normal_.begin(), normal_.end(), client), normal_.end());
    solo_.erase(std::remove(solo_.begin(), solo_.end(), client), solo_.end());
}

// Runs on the reader thread. The packet lives on this stack and its data in the read buffer, so
// clients must use or copy them before Offer returns; they mark acceptance through the pointer.
// Solo clients are offered data only while there are no normal ones: with one of each, the solo
// client gets nothing.
void CDeviceReader::Offer(const BYTE* data, DWORD length, WORD seq, DWORD client, DWORD dataClass) {
    LabelPacket packet;
    packet.data = data;
    packet.length = length;
    packet.sequence = seq;
    packet.clientHandle = client;
    packet.dataClass = dataClass;
    {
        // Must be declared before the lock guard: locals are destroyed in reverse order, so the
        // lock goes first and the wakes follow.
        DeferredAnswerWakes wakes;  // the clients are woken once the lock is released
        HsmLockGuard held;
        // A client may leave while told: offer to a copy of the list.
        const std::vector<CDeviceReaderClient*> clients = normal_.empty() ? solo_ : normal_;
        for (CDeviceReaderClient* c : clients) c->Post(&kClientReadNotify, reinterpret_cast<HsmArg>(&packet));
        if (packet.shared) packet.ledger->OfferDone(packet.sharedPool, packet.sharedHandle);
    }
    if (!packet.accepted) {
        TVRLogString(kInfo, "CDeviceReader %ls: data was not accepted\n", name_.c_str());
        devicelib::CReadIndicator().BadReadBeep();
    }
}

// The flag does not interrupt a Read under way; the join waits until it returns. A repeated call
// does nothing, as a joined thread is no longer joinable.
void CDeviceReader::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void CDeviceReader::Thread(IADCDevice* handler, DWORD bufferSize) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TVRLogString(kInfo, "CDeviceReader %ls::Thread entry\n", name_.c_str());
    std::vector<BYTE> buffer;
    if (bufferSize == 0 || bufferSize > kReadBufferLimit) {
        TVRLogString(0xC160010A, "LabelBroker error 0x%08X", 0xC160010Au);
    } else {
        // Rounds up to a multiple of 8: 100 becomes 104, and 104 stays.
        buffer.resize((bufferSize + 7) & ~7u);
        while (!stop_) {
            WORD seq = 0;
            DWORD client = 0, dataClass = 0, returned = 0;
            TVRLogString(kTrace, "IADCDevice %ls.Read(*,*,*,*,%d,*)\n", name_.c_str(), static_cast<int>(buffer.size()));
            const HRESULT hr = handler->Read(&seq, &client, &dataClass, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), &returned);
            TVRLogString(kTrace, "IADCDevice %ls.Read() returned 0x%X seq=%d h=%d dc=0x%X size=%d\n", name_.c_str(),
                         static_cast<unsigned>(hr), static_cast<int>(seq), static_cast<int>(client), dataClass,
                         static_cast<int>(returned));
            // Here returned holds the size needed. It must exceed the present buffer, or the loop
            // would ask again without end, and stay within the limit. With a buffer of 104 and 201
            // needed, the buffer grows to 208 and is kept for later reads.
            if (hr == devicelib::kStatusBufferTooSmall) {
                if (returned <= buffer.size() || returned > kReadBufferLimit) {
                    TVRLogString(0xC160010B, "LabelBroker error 0x%08X", 0xC160010Bu);
                    break;
                }
                buffer.resize((returned + 7) & ~7u);
                continue;
            }
            if (FAILED(hr)) break;
            tvr::plat::roadStamp("handler", seq);
            // The length is capped at the buffer, should a handler report more than it was given.
            // The next Read waits until Offer is back, so the data does not change under the
            // clients.
            Offer(buffer.data(), std::min<DWORD>(returned, static_cast<DWORD>(buffer.size())), seq, client, dataClass);
        }
    }
    if (!stop_ && enabled) TVRLogString(kWarning, "CDeviceReader %ls: read thread ended, device still enabled\n", name_.c_str());
    TVRLogString(kInfo, "CDeviceReader %ls::Thread exit\n", name_.c_str());
    CoUninitialize();
}
