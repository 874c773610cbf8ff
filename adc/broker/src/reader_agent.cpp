// CReaderAgent: one client's reader, its device selection and commands.
#include "ReaderAgent.h"

#include "TVREventLog.h"

#include "tvr/platform/strings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

// Serves one client's reader as a state machine that picks a device, opens it and runs the
// client's commands on it. Requests arrive through the mailbox as kMailboxNotify; Fetch decodes
// them into command_ and request, and the current state either answers them in the broker or posts
// request to the device and waits for kReaderOperationDone. List reports drive SelectDevice, whose
// choice waits in selected until OpenSelected makes it the device in use. Requests that arrive in
// a busy state are marked and posted again on entry to kUnconnected or kConnected.
const EventDescriptor kReaderClientTerminated{8, u"CLIENT_TERMINATED"}, kReaderOperationDone{9, u"OPERATION_DONE"},
    kReaderSelectedNewDevice{10, u"SELECTED_NEW_DEVICE"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;
// Command data read from a client's buffer is bounded by this.
constexpr DWORD kCommandDataLimit = 1u << 20;
std::atomic<int> g_agentCounter{1};
std::set<CReaderAgent*> g_agents;  // with the lock held

CReaderAgent& ag(CHsm& m) { return static_cast<CReaderAgent&>(m); }
CDevice* argDevice(HsmArg a) { return reinterpret_cast<CDevice*>(a); }
// A null or terminated device counts as not reported.
bool hasReported(const CDevice* d) {
    return d != nullptr && (d->reported == DeviceReport::Enabled || d->reported == DeviceReport::Disabled);
}

extern const StateDescriptor kTop, kAvailable, kUnconnected, kHolding, kOpening, kConnected, kEnabling, kOperating,
    kClosing, kEnding;

// Where an agent goes when its newly selected device has reported or not.
const StateDescriptor* towardSelected(CReaderAgent& a) {
    if (a.selected == nullptr) return &kUnconnected;
    return hasReported(a.selected) ? &kOpening : &kHolding;
}

// Handlers return 0 for an event they consumed and 1 to leave it to the parent state. States under
// kAvailable have their mailbox events consumed before this point, so this answers requests that
// come in kEnding.
int topHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kMailboxNotify.id) return 1;
    ag(m).AnswerNoDevice();
    return 0;
}
void topInitial(CHsm& m) { m.Transition(&kUnconnected); }

// Defaults for the states that do not handle an event themselves. A request that comes during
// kOpening, for example, is only marked here, and connectedEntry posts it again once the device is
// open.
int availableHandler(CHsm& m, DWORD e, HsmArg arg) {
    CReaderAgent& a = ag(m);
    if (e == kListDeviceEnabled.id || e == kListDeviceDisabled.id) {
        a.SelectDevice();
        return 0;
    }
    if (e == kListDeviceTerminated.id) {
        // The null tests here and below keep a null argument from matching an agent that has no
        // device or no pending choice.
        if (argDevice(arg) == a.device && a.device != nullptr) {
            m.Transition(&kUnconnected);
            return 0;
        }
        if (argDevice(arg) == a.selected && a.selected != nullptr) {
            // Only the planned switch is dropped; the device in use stays.
            a.selected = nullptr;
            return 0;
        }
        return 1;
    }
    if (e == kMailboxNotify.id) {
        a.markMailbox = true;
        return 0;
    }
    if (e == kReaderClientTerminated.id) {
        a.markClientEnd = true;
        return 0;
    }
    return 1;
}

void unconnectedEntry(CHsm& m) {
    CReaderAgent& a = ag(m);
    // Cleared before selecting: SelectDevice treats a choice equal to device as no change and
    // would post no event for it.
    a.device = nullptr;
    a.deviceAlive = false;
    a.SelectDevice();
    a.ReplayMarks();
}
int unconnectedHandler(CHsm& m, DWORD e, HsmArg) {
    CReaderAgent& a = ag(m);
    if (e == kMailboxNotify.id) {
        a.Fetch();
        // Broker attributes work without a device, so a client can change its filters here and so
        // gain one.
        if (a.IsBrokerAttribute()) a.HandleBrokerAttribute();
        else if (a.code() == LBOP_CLOSE_READER) m.Terminate();
        else if (a.code() == LBOP_CANCEL_READ) a.Cancel();
        else a.AnswerNoDevice();
        return 0;
    }
    if (e == kReaderClientTerminated.id) {
        m.Terminate();
        return 0;
    }
    if (e == kReaderSelectedNewDevice.id) {
        // The choice may have been dropped after the event was posted, so selected is read afresh.
        if (a.selected != nullptr) m.Transition(towardSelected(a));
        return 0;
    }
    return 1;
}

// Waits for the first enabled or disabled report of the selected device. Reports about other
// devices fall through to kAvailable, which selects again.
int holdingHandler(CHsm& m, DWORD e, HsmArg arg) {
    CReaderAgent& a = ag(m);
    if ((e == kListDeviceEnabled.id || e == kListDeviceDisabled.id) && argDevice(arg) == a.selected) {
        m.Transition(&kOpening);
        return 0;
    }
    if (e == kReaderSelectedNewDevice.id) {
        if (a.selected == nullptr) m.Transition(&kUnconnected);
        else if (hasReported(a.selected)) m.Transition(&kOpening);
        return 0;
    }
    if (e == kListDeviceTerminated.id && argDevice(arg) == a.selected && a.selected != nullptr) {
        a.selected = nullptr;
        m.Transition(&kUnconnected);
        return 0;
    }
    return 1;
}

void openingEntry(CHsm& m) { ag(m).OpenSelected(); }
int openingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kReaderOperationDone.id) return 1;
    m.Transition(&kConnected);
    return 0;
}

void connectedEntry(CHsm& m) {
    CReaderAgent& a = ag(m);
    // A selection made while the agent was busy had its event go unhandled, so it is announced
    // again here, before any marked request.
    if (a.selected != nullptr && a.selected != a.device) m.Post(&kReaderSelectedNewDevice, 0);
    a.ReplayMarks();
}
int connectedHandler(CHsm& m, DWORD e, HsmArg) {
    CReaderAgent& a = ag(m);
    if (e == kMailboxNotify.id) {
        a.Fetch();
        const DWORD c = a.code();
        if (c == LBOP_SET_ATTRIBUTE && a.request.attribute == TVR_DHATTR_DEVICE_ENABLE) {
            // Only the bytes 1, 0, 0, 0 at the start of the data ask for enabling. Any other
            // value, or fewer than four bytes, disables.
            if (a.request.dataLength >= 4 && a.request.data != nullptr && a.request.data[0] == 1 &&
                a.request.data[1] == 0 && a.request.data[2] == 0 && a.request.data[3] == 0)
                m.Transition(&kEnabling);
            else
                a.DisableAtOnce();
        } else if (a.IsBrokerAttribute()) {
            a.HandleBrokerAttribute();
        } else if (c == LBOP_CLOSE_READER) {
            // kEnding has no entry action, so the close is posted here. The state waits for
            // kReaderOperationDone, which PostToDevice posts itself when the device is gone.
            m.Transition(&kEnding);
            a.PostToDevice(&kDeviceClose);
        } else if (c == LBOP_CANCEL_READ) {
            a.Cancel();
        } else {
            // Entry to kOperating starts the command and exit from it sends the answer.
            m.Transition(&kOperating);
        }
        return 0;
    }
    if (e == kReaderClientTerminated.id) {
        m.Transition(&kEnding);
        a.PostToDevice(&kDeviceClose);
        return 0;
    }
    if (e == kReaderSelectedNewDevice.id) {
        // The event may be stale: the choice may have been dropped or already opened.
        if (a.selected != nullptr && a.selected != a.device) m.Transition(&kClosing);
        return 0;
    }
    return 1;
}

void enablingEntry(CHsm& m) { ag(m).Enable(); }
// The wait ends when this device reports enabled, when the list has settled without it, or when
// Enable finds nothing to do and posts the operation-done event itself.
int enablingHandler(CHsm& m, DWORD e, HsmArg arg) {
    CReaderAgent& a = ag(m);
    if ((e == kListDeviceEnabled.id && argDevice(arg) == a.device) || e == kListDevicesAreSettled.id ||
        e == kReaderOperationDone.id) {
        m.Transition(&kConnected);
        return 0;
    }
    return 1;
}
// Answering on exit covers each way out, including the move to kUnconnected when the device ends
// during the wait.
void enablingExit(CHsm& m) { ag(m).AnswerEnable(); }

void operatingEntry(CHsm& m) { ag(m).StartOperation(); }
int operatingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kReaderOperationDone.id) return 1;
    m.Transition(&kConnected);
    return 0;
}
// A device that ends in mid-operation also leads through here. The client then gets the failure
// status preset by StartOperation, unless the device has already stored another.
void operatingExit(CHsm& m) { ag(m).SendResponse(); }

void closingEntry(CHsm& m) { ag(m).PostToDevice(&kDeviceClose); }
int closingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kReaderOperationDone.id) return 1;
    // The choice is looked at only now, because it may have changed or gone while the old device
    // was closing.
    m.Transition(towardSelected(ag(m)));
    return 0;
}

int endingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kReaderOperationDone.id) return 1;
    m.Terminate();
    return 0;
}

// The fields are parent, event handler, entry action, initial transition, exit action and name.
const StateDescriptor kTop{nullptr, topHandler, nullptr, topInitial, nullptr, u"top"};
const StateDescriptor kAvailable{&kTop, availableHandler, nullptr, nullptr, nullptr, u"Available"};
const StateDescriptor kUnconnected{&kAvailable, unconnectedHandler, unconnectedEntry, nullptr, nullptr, u"Unconnected"};
const StateDescriptor kHolding{&kAvailable, holdingHandler, nullptr, nullptr, nullptr, u"Holding"};
const StateDescriptor kOpening{&kAvailable, openingHandler, openingEntry, nullptr, nullptr, u"Opening"};
const StateDescriptor kConnected{&kAvailable, connectedHandler, connectedEntry, nullptr, nullptr, u"Connected"};
const StateDescriptor kEnabling{&kAvailable, enablingHandler, enablingEntry, nullptr, enablingExit, u"Enabling"};
const StateDescriptor kOperating{&kAvailable, operatingHandler, operatingEntry, nullptr, operatingExit, u"Operating"};
const StateDescriptor kClosing{&kAvailable, closingHandler, closingEntry, nullptr, nullptr, u"Closing"};
// Placed directly under kTop, so the marking and reselecting done by kAvailable no longer apply
// once the reader is closing for good.
const StateDescriptor kEnding{&kTop, endingHandler, nullptr, nullptr, nullptr, u"Ending"};

// The counter gives each agent in the process its own name, such as "Agent1"; its reader client is
// then called "Agent1Reader".
std::u16string agentName() {
    char text[32];
    std::snprintf(text, sizeof(text), "Agent%d", g_agentCounter.fetch_add(1));
    return tvr::str::fromUtf8(text);
}

// Only ASCII letters are folded; other characters must match exactly. The test below 128 also
// keeps the argument within what std::tolower accepts.
bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
        const char16_t y = b[i] < 128 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

CReaderAgent::CReaderAgent(CDeviceList* list)
    : CHsm(&kTop, true, agentName().c_str()), list_(list), mailbox_(list->buffers()),
      monitor_(this, &kReaderClientTerminated) {
    // The request names this agent and its event as the place to report completion. It is set once
    // and reused for each device operation.
    request.completionEvent = &kReaderOperationDone;
    request.completionMachine = this;
    g_agents.insert(this);
}

CReaderAgent::~CReaderAgent() {
    g_agents.erase(this);
    // The monitor and the listener registrations hold pointers to this agent, so they are removed
    // before its members are destroyed.
    monitor_.Stop();
    if (listening_) list_->RemoveListener(this);
    for (CDevice* d : tracked_) d->RemoveListener(this);
    if (client_ != nullptr && client_->holdsRequest()) {
        // The client's final drain ends at once on an empty list.
        client_->ReleaseBatch();
        client_->SendDataToClient();
    }
    client_.reset();
}

void CReaderAgent::DeleteAll() {
    // Works on a copy, because each destructor erases its agent from g_agents and would invalidate
    // the iterator.
    const std::set<CReaderAgent*> agents = g_agents;
    for (CReaderAgent* a : agents) delete a;
}

std::size_t CReaderAgent::Count() { return g_agents.size(); }

// Reads a device text of the form name or name@port, then sets up the mailboxes and starts the
// machine. "any@3" accepts each type on port 3, while "any@" and "any@x" fail with
// LB_E_INVALID_DEVICE. On failure the reply carries empty descriptors and the machine is not
// started.
DWORD CReaderAgent::Initialize(const OpenReaderRequest& r, OpenReaderReply* reply) {
    const std::u16string text = FixedField(r.device, 32);
    TVRLogString(kInfo, "%ls.Initialize( %ls, 0x%08X)\n", name(), text.c_str(), r.flags);
    flags_ = r.flags;
    reply->code = LBOP_OPEN_READER_REPLY;
    DWORD status = 0;
    std::u16string deviceName = text;
    if (const std::size_t at = text.find(u'@'); at != std::u16string::npos) {
        deviceName = text.substr(0, at);
        DWORD port = 0;
        bool digits = at + 1 < text.size();
        for (std::size_t i = at + 1; i < text.size() && digits; ++i) {
            // The bound is tested before multiplying, so the largest port that can result is
            // 100000 * 10 + 9 = 1000009 and the sum cannot overflow.
            if (text[i] < u'0' || text[i] > u'9' || port > 100000) digits = false;
            else port = port * 10 + (text[i] - u'0');
        }
        if (!digits) status = LB_E_INVALID_DEVICE;
        portFilter_ = port;
    }
    if (status == 0) {
        if (deviceName.empty() || equalsNoCase(deviceName, u"any")) {
            // Filter value 0 matches any type, as SelectDevice tests it.
            typeFilter_ = 0;
        } else if (equalsNoCase(deviceName, u"default")) {
            typeFilter_ = 0;
            default_ = true;
        } else {
            std::u16string key;
            status = LookupDevice(deviceName, &key, &typeFilter_);
        }
    }
    if (status == 0) {
        list_->AddListener(this);
        // Tells the destructor that there is a registration to remove, even if a later step fails.
        listening_ = true;
        status = mailbox_.Initialize(kCommandMailboxSize, list_->global(), this);
    }
    // With TVR_DHDEVFLAG_NODATA there is no label reader and client_ stays null, which is why its
    // uses test for null.
    if (status == 0 && flags_ != TVR_DHDEVFLAG_NODATA) {
        client_ = std::make_unique<CDeviceReaderClient>(list_->buffers(), list_->global(), list_->ledger());
        status = client_->Initialize(std::u16string(name()) + u"Reader");
    }
    if (status == 0) {
        reply->command = mailbox_.descriptor();
        if (client_ != nullptr) reply->data = client_->descriptor();
        monitor_.Start(r.processId, list_->global());  // served anyway when it cannot be watched
        // Starting enters kUnconnected, which selects a device at once, so the filters must be set
        // by now.
        Start();
    } else {
        TVRLogString(kInfo, "%ls.Initialize() exit status=0x%08X\n", name(), status);
        reply->command = reply->data = MailboxDescriptor{};
    }
    reply->status = static_cast<std::int32_t>(status);
    return status;
}

// The report's id is the index into kEvents: id 3 is posted as kListDeviceTerminated. Ids outside
// 1 to 4 are ignored.
void CReaderAgent::ListReported(const EventDescriptor* event, CDevice* d) {
    static const EventDescriptor* const kEvents[] = {nullptr, &kListDeviceEnabled, &kListDeviceDisabled,
                                                     &kListDeviceTerminated, &kListDevicesAreSettled};
    if (event->id >= 1 && event->id <= 4) Post(kEvents[event->id], reinterpret_cast<HsmArg>(d));
}

void CReaderAgent::DeviceReported(const EventDescriptor* report, CDevice* d) {
    // Told by the device itself, before it goes: no request reaches it after.
    if (report->id != kDeviceTerminated.id) return;
    // From here on PostToDevice completes requests itself with an error. The state changes later,
    // when the list's own terminated event is handled.
    if (d == device) deviceAlive = false;
    untrack(d);
}

// tracked_ holds each device once, so one RemoveListener in untrack or the destructor matches the
// one AddListener here.
void CReaderAgent::track(CDevice* d) {
    if (d == nullptr || std::find(tracked_.begin(), tracked_.end(), d) != tracked_.end()) return;
    d->AddListener(this);
    tracked_.push_back(d);
}

void CReaderAgent::untrack(CDevice* d) {
    const auto it = std::find(tracked_.begin(), tracked_.end(), d);
    if (it == tracked_.end()) return;
    d->RemoveListener(this);
    tracked_.erase(it);
}

// Picks the matching device with the highest score and posts kReaderSelectedNewDevice if that
// changes the choice. Having reported outweighs small port numbers: enabled on port 2 scores 2 +
// 256 = 258, disabled on port 5 scores 5 + 128 = 133, so port 2 wins. On equal scores the earlier
// device in the list stays.
void CReaderAgent::SelectDevice() {
    CDevice* best = nullptr;
    long bestScore = -1;
    for (CDevice* d : list_->devices()) {
        if (d->reported == DeviceReport::Terminated) continue;
        if (portFilter_ != 0 && d->port != portFilter_) continue;
        if (typeFilter_ != 0 && d->type != typeFilter_) continue;
        // With "default" lower ports win: port 1 scores 5 and port 3 scores 3 before the report
        // bonus. Otherwise higher ports win.
        long score = default_ ? 6 - static_cast<long>(d->port) : static_cast<long>(d->port);
        if (d->reported == DeviceReport::Enabled) score += 256;
        else if (d->reported == DeviceReport::Disabled) score += 128;
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    // A pending choice counts as the current one, so that repeated reports do not announce it
    // again.
    const CDevice* now = selected != nullptr ? selected : device;
    if (best == now) return;
    if (best == device) {
        // Back to the device in use: nothing to change.
        selected = nullptr;
        return;
    }
    selected = best;
    // Listened to from now on, so its end is noticed even before it is opened.
    track(best);
    if (best != nullptr) TVRLogString(kInfo, "%ls selected device %ls", name(), best->name());
    else TVRLogString(kInfo, "%ls selected device NULL", name());
    Post(&kReaderSelectedNewDevice, reinterpret_cast<HsmArg>(best));
}

// Each mark is cleared and its event posted, not handled directly, because this runs inside an
// entry action. Several requests marked in one busy state become a single event.
void CReaderAgent::ReplayMarks() {
    if (markMailbox) {
        markMailbox = false;
        Post(&kMailboxNotify, 0);
    }
    if (markClientEnd) {
        markClientEnd = false;
        Post(&kReaderClientTerminated, 0);
    }
}

// Turns the pending choice into the device in use. The reader client is attached before the open
// is posted, so it is already registered when the device handles the open.
void CReaderAgent::OpenSelected() {
    if (device != nullptr && device != selected) untrack(device);
    device = selected;
    selected = nullptr;
    deviceAlive = device != nullptr;
    track(device);
    if (client_ != nullptr) client_->Attach(device != nullptr ? &device->reader() : nullptr, flags_);
    request.openFlags = flags_;
    PostToDevice(&kDeviceOpen);
}

// Without a live device the request is completed here with an error. The states wait for
// kReaderOperationDone and would otherwise never leave.
void CReaderAgent::PostToDevice(const EventDescriptor* event) {
    if (device == nullptr || !deviceAlive) {
        request.status = static_cast<HRESULT>(LB_E_NOT_READY_DEVICE);
        Post(&kReaderOperationDone, reinterpret_cast<HsmArg>(&request));
        return;
    }
    device->Post(event, reinterpret_cast<HsmArg>(&request));
}

// Loads the next command and, for writes and attribute sets, its data. Short data travels inside
// the command; longer data lies in a pool buffer named by it. request.data points into data_, so
// it stays valid only until the next Fetch changes data_.
void CReaderAgent::Fetch() {
    command_ = LabelBrokerCommand{};
    DWORD status = mailbox_.FetchMessage(&command_, sizeof(command_));
    // The client classes release what they hold before they close (and a
    // batch that crossed the close right after it): its batch is theirs.
    if (status == 0 && command_.code == LBOP_CLOSE_READER && client_ != nullptr) client_->ReaderClosed();
    request.data = nullptr;
    request.dataLength = 0;
    request.attribute = command_.attribute;
    if (status == 0 && (command_.code == LBOP_WRITE || command_.code == LBOP_SET_ATTRIBUTE)) {
        if (command_.length <= kInlineData) {
            data_.assign(command_.data, command_.data + command_.length);
        } else {
            // The client names its buffer: read what it really holds, at most
            // the command's length, and release it.
            IBufferPool* pool = nullptr;
            DWORD held = 0;
            WORD references = 0;
            status = list_->buffers()->GetBufferPool(command_.poolId, &pool);
            if (status == 0) status = static_cast<DWORD>(pool->QueryBuffer(command_.handle, &held, &references));
            // The size comes from the buffer itself and is checked before memory is allocated for
            // it.
            if (status == 0 && held > kCommandDataLimit) status = LB_E_NO_MEMORY;
            if (status == 0) {
                data_.assign(held, 0);
                DWORD read = 0;
                status = list_->buffers()->ReadBuffer(command_.poolId, command_.handle, data_.data(), held, &read, 0);
                // The smallest of the three counts: a buffer holding 100 bytes with a command
                // length of 60 yields 60.
                data_.resize(std::min({read, held, command_.length}));
            }
        }
        dataLength_ = static_cast<DWORD>(data_.size());
        request.data = data_.data();
        request.dataLength = dataLength_;
    }
    if (status != 0) {
        TVRLogString(kWarning, "%ls.FetchMessage() error=0x%08X\n", name(), status);
        // The code is cleared so that a command that could not be fetched completely is not
        // carried out.
        command_.code = 0;
    }
    TVRLogString(kInfo, "%ls.FetchMessage() messageType=%d\n", name(), static_cast<int>(command_.code));
}

// Attribute 64 and above belong to the broker; 63 and below concern the device.
bool CReaderAgent::IsBrokerAttribute() const {
    return (command_.code == LBOP_SET_ATTRIBUTE || command_.code == LBOP_QUERY_ATTRIBUTE) && command_.attribute >= 64;
}

// The answer code is the command's code plus one. Data up to kInlineData goes inside the answer,
// longer data into a new pool buffer whose ids are sent instead. If that buffer cannot be made,
// its error replaces the status and the length stays 0. Data is left out whenever the status is an
// error.
void CReaderAgent::answerAttribute(DWORD status, const void* data, DWORD length) {
    LabelBrokerAnswer answer;
    answer.code = command_.code + 1;
    answer.status = static_cast<std::int32_t>(status);
    if (status == 0 && length > 0) {
        if (length <= kInlineData) {
            std::memcpy(answer.data, data, length);
        } else if (const DWORD s = list_->buffers()->CreateBuffer(length, &answer.poolId, &answer.handle,
                                                                   static_cast<const BYTE*>(data));
                   s != 0) {
            answer.status = static_cast<std::int32_t>(s);
            length = 0;
        }
        answer.length = length;
    }
    mailbox_.SendMessage(&answer, sizeof(answer));
}

void CReaderAgent::HandleBrokerAttribute() {
    const DWORD id = command_.attribute;
    if (command_.code == LBOP_SET_ATTRIBUTE) {
        DWORD status = 0;
        DWORD value = 0;
        // Fewer than four bytes leave the value 0, which removes the type or port filter.
        if (dataLength_ >= 4) std::memcpy(&value, data_.data(), 4);
        if (id == kAttrDeviceType || id == kAttrPort) {
            (id == kAttrDeviceType ? typeFilter_ : portFilter_) = value;
            SelectDevice();
        } else if (id == kAttrReadFilterEx) {
            // An odd last byte is dropped: 7 bytes give 6, which is three characters.
            const DWORD even = dataLength_ & ~1u;
            // Data that is too short for a character or begins with a null character removes the
            // grid.
            if (dataLength_ > 1 && (data_[0] != 0 || data_[1] != 0)) {
                std::u16string text(even / 2, u'\0');
                std::memcpy(text.data(), data_.data(), even);
                // Cuts the text at its first null, so padding after it does not become part of the
                // grid.
                text.resize(std::char_traits<char16_t>::length(text.c_str()));
                if (client_ != nullptr) client_->SetGrid(text.c_str());
            } else if (client_ != nullptr) {
                client_->SetGrid(nullptr);
            }
        } else if (id == kAttrDeviceName) {
            std::u16string text(dataLength_ / 2, u'\0');
            std::memcpy(text.data(), data_.data(), text.size() * 2);
            text.resize(std::char_traits<char16_t>::length(text.c_str()));
            std::u16string key;
            DWORD type = 0;
            status = LookupDevice(text, &key, &type);
            if (status == 0) {
                // The type filter changes only when the name was found; an unknown name leaves the
                // selection as it was.
                typeFilter_ = type;
                SelectDevice();
            }
        } else {
            status = LB_E_UNKNOWN_ATTRIBUTE;
        }
        answerAttribute(status, nullptr, 0);
        return;
    }
    // A device that has ended but is still referenced is treated as absent.
    const CDevice* d = deviceAlive ? device : nullptr;
    if (id == kAttrDeviceType || id == kAttrPort) {
        if (d == nullptr) return answerAttribute(LB_E_NO_DEVICE, nullptr, 0);
        const DWORD v = id == kAttrDeviceType ? d->type : d->port;
        return answerAttribute(0, &v, 4);
    }
    if (id == kAttrDeviceName) {
        if (d == nullptr) return answerAttribute(LB_E_NO_DEVICE, nullptr, 0);
        const std::u16string& n = d->createdName();
        // The terminating null is counted, so a five-character name is sent as 12 bytes.
        return answerAttribute(0, n.c_str(), static_cast<DWORD>((n.size() + 1) * 2));
    }
    if (id == kAttrReadFilterEx) {
        const std::u16string* grid = client_ != nullptr ? client_->grid() : nullptr;
        const char16_t none = 0;
        // No grid is reported as an empty string, two bytes long.
        if (grid == nullptr) return answerAttribute(0, &none, 2);
        return answerAttribute(0, grid->c_str(), static_cast<DWORD>((grid->size() + 1) * 2));
    }
    answerAttribute(LB_E_UNKNOWN_ATTRIBUTE, nullptr, 0);
}

void CReaderAgent::Cancel() {
    CancelReadReply reply;
    if (client_ != nullptr) {
        if (command_.answerSize != 0) {  // argument 1: flush
            // Counted before the reset is posted, since the reset may empty the batch.
            reply.discardedBytes = client_->batchBytes();
            reply.discardedMessages = client_->batchCount();
            client_->Post(&kClientReset, 0);
        } else {
            client_->Post(&kClientCancelRead, 0);
        }
    }
    // This answers the cancel command alone. A read the client has waiting is answered on the
    // reader client's own mailbox when the posted event is handled.
    mailbox_.SendMessage(&reply, sizeof(reply));
}

void CReaderAgent::AnswerNoDevice() {
    const std::uint32_t answer[2] = {LBOP_ERROR_REPLY, LB_E_NO_DEVICE};
    mailbox_.SendMessage(answer, sizeof(answer));
}

void CReaderAgent::StartOperation() {
    // Failure is the starting value, so an operation that never reaches the device, or is cut
    // short, is not reported as a success.
    request.status = static_cast<HRESULT>(LB_E_OPERATION_FAILED);
    request.bytesReturned = 0;
    switch (command_.code) {
        case LBOP_WRITE:
        case LBOP_QUERY_ATTRIBUTE:
            // The buffer only grows and is reused; a size over the limit ends the operation with
            // the failure preset above.
            if (response_.size() < command_.answerSize) {
                if (command_.answerSize > kCommandDataLimit) {
                    Post(&kReaderOperationDone, reinterpret_cast<HsmArg>(&request));
                    return;
                }
                response_.resize(command_.answerSize);
            }
            // Set on each operation, because resizing may have moved the buffer.
            request.response = response_.data();
            request.responseSize = command_.answerSize;
            PostToDevice(command_.code == LBOP_WRITE ? &kDeviceWrite : &kDeviceQueryAttribute);
            return;
        case LBOP_SET_ATTRIBUTE:
            PostToDevice(&kDeviceSetAttribute);
            return;
        default:
            Post(&kReaderOperationDone, reinterpret_cast<HsmArg>(&request));
    }
}

void CReaderAgent::SendResponse() {
    const DWORD status = static_cast<DWORD>(request.status);
    switch (command_.code) {
        case LBOP_WRITE:
        case LBOP_QUERY_ATTRIBUTE:
            // Bounded by the space offered, so a larger returned count cannot make the answer read
            // beyond it.
            answerAttribute(status, response_.data(), std::min(request.bytesReturned, request.responseSize));
            return;
        case LBOP_SET_ATTRIBUTE:
            answerAttribute(status, nullptr, 0);
            return;
        default: {
            TVRLogString(0xC1600000, "%ls.SendResponse() Unknown operation=%d\n", name(),
                         static_cast<int>(command_.code));
            LabelBrokerAnswer answer;
            answer.code = LBOP_ERROR_REPLY;
            answer.status = static_cast<std::int32_t>(0x80004005u);
            mailbox_.SendMessage(&answer, sizeof(answer));
        }
    }
}

// A device already enabled needs no change, so the operation-done event is posted at once.
// Otherwise the wish is recorded and the list asked to assign devices; kEnabling waits for its
// reports.
void CReaderAgent::Enable() {
    if (deviceAlive && device->reported == DeviceReport::Enabled) {
        Post(&kReaderOperationDone, 0);
        return;
    }
    if (deviceAlive) device->desired = DeviceWant::Enable;
    list_->Post(&kListDeviceAssignment, 0);
}

void CReaderAgent::AnswerEnable() {
    // Judged by the device's own report, not by the event that ended the wait: a list that settled
    // without enabling it gives an error.
    const bool on = deviceAlive && device->reported == DeviceReport::Enabled;
    answerAttribute(on ? 0 : LB_E_OPERATION_FAILED, nullptr, 0);
}

// The client is told of success as soon as the wish is recorded and posted, without waiting for
// the device to report disabled, so the agent stays in kConnected.
void CReaderAgent::DisableAtOnce() {
    if (deviceAlive) device->desired = DeviceWant::Disable;
    list_->Post(&kListDeviceAssignment, 0);
    answerAttribute(0, nullptr, 0);
}
