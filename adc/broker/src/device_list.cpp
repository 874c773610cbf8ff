// CDeviceList: devices from the registry, settling, the port table and the
// general mailbox.
#include "DeviceList.h"
#include "ConnectionAgent.h"
#include "ReaderAgent.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <algorithm>
#include <cstring>
#include <new>

// Creates the configured devices and steers each from its reported state towards its desired one.
// Device reports are posted to the list's own machine, which updates the port's record, tells the
// listeners and then runs Settle; Settle passes over a device until a report has cleared its
// pending command. The order of entries_ decides conflicts, the earlier device winning. The port
// table is published in a shared buffer, and clients connect through the general mailbox. Shutdown
// stops the devices, waits until the list is empty and then stops the global thread.
const EventDescriptor kListDeviceEnabled{1, u"DEVICE_ENABLED"}, kListDeviceDisabled{2, u"DEVICE_DISABLED"},
    kListDeviceTerminated{3, u"DEVICE_TERMINATED"}, kListDevicesAreSettled{4, u"DEVICES_ARE_SETTLED"},
    kListDeviceTerminate{9, u"DEVICE_TERMINATE"}, kListDeviceAssignment{10, u"DEVICE_ASSIGNMENT"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;

CDeviceList& list(CHsm& m) { return static_cast<CDeviceList&>(m); }
CDevice* deviceOf(HsmArg a) { return reinterpret_cast<CDevice*>(a); }

extern const StateDescriptor kTop, kActive, kTerminating, kFinal;

void topInitial(CHsm& m) { m.Transition(&kActive); }

// The order matters: port devices are created before the init sequence so that they stand ahead of
// it in the list, Settle needs both sets, and communication opens last, when the port table has
// been set up.
void activeEntry(CHsm& m) {
    CDeviceList& l = list(m);
    l.ReadPortsAndCreate();
    l.CreateInitSequence();
    l.Settle();
    l.StartScannerMonitor();
    l.OpenCommunication();
}
// Only the ready event goes here. The mailbox itself stays, so that Terminating can still answer
// requests with a refusal.
void activeExit(CHsm& m) { list(m).CloseCommunication(); }

int activeHandler(CHsm& m, DWORD e, HsmArg a) {
    CDeviceList& l = list(m);
    switch (e) {
        case 1:
        case 2:
            // The record is updated before the broadcast, so listeners find the new state in the
            // table. Settle comes last, because this report has cleared the device's pending
            // command and may have opened the way for another device.
            l.UpdatePortRecord(deviceOf(a));
            l.Broadcast(e == 1 ? &kListDeviceEnabled : &kListDeviceDisabled, deviceOf(a));
            l.Settle();
            return 0;
        case 3:
            l.RemoveDevice(deviceOf(a));
            l.UpdatePortRecord(deviceOf(a));
            l.Broadcast(&kListDeviceTerminated, deviceOf(a));
            l.Settle();
            return 0;
        case 10: l.Settle(); return 0;
        case 6: l.ServeGeneralMailbox(false); return 0;
        case 9: m.Transition(&kTerminating); return 0;
        default: return 1;
    }
}

void terminatingEntry(CHsm& m) {
    list(m).StopAllDevices();
    if (list(m).empty()) m.Transition(&kFinal);
}
// Kept until the last device has gone, so that the final reports can still be published.
void terminatingExit(CHsm& m) { list(m).ReleasePortTable(); }
int terminatingHandler(CHsm& m, DWORD e, HsmArg a) {
    CDeviceList& l = list(m);
    switch (e) {
        // A device can still report a state it was entering when it was told to stop, and Report
        // then clears its pending Stop. A surplus deactivate does no harm, as Stopping and Final
        // ignore it.
        case 1:
        case 2:
            l.StopAllDevices();  // told again to stop
            return 0;
        case 3:
            l.RemoveDevice(deviceOf(a));
            l.UpdatePortRecord(deviceOf(a));
            l.Broadcast(&kListDeviceTerminated, deviceOf(a));
            if (l.empty()) m.Transition(&kFinal);
            return 0;
        case 6: l.ServeGeneralMailbox(true); return 0;
        case 9:
        case 10: return 0;
        default: return 1;
    }
}

void finalEntry(CHsm& m) {
    CDeviceList& l = list(m);
    TVRLogString(kInfo, "CDeviceList stopping %ls\n", l.global()->name());
    l.global()->Stop();
}
int finalHandler(CHsm&, DWORD e, HsmArg) {
    return e == 6 || e == 9 || e == 10 ? 0 : 1;  // nothing is served any more
}

const StateDescriptor kTop{nullptr, nullptr, nullptr, topInitial, nullptr, u"top"};
const StateDescriptor kActive{&kTop, activeHandler, activeEntry, nullptr, activeExit, u"Active"};
const StateDescriptor kTerminating{&kTop, terminatingHandler, terminatingEntry, nullptr, terminatingExit,
                                   u"Terminating"};
const StateDescriptor kFinal{&kTop, finalHandler, finalEntry, nullptr, nullptr, u"Final"};

// Tells whether Settle must reckon with a device. One just created, with no report and no command,
// does not count, nor does one that has terminated with nothing pending.
bool activeDevice(const CDevice* e) {
    return e->pending != DeviceWant::None || e->reported == DeviceReport::Enabled ||
           e->reported == DeviceReport::Disabled;
}

void putU32(std::uint8_t* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::u16string portText(DWORD port) { return std::u16string(1, static_cast<char16_t>(u'0' + port % 10)); }

}  // namespace

// The layout is a 4-byte count followed by records of 68 bytes: 4 for the state and 64 for the
// name in UTF-16, low byte first. Record 2 thus starts at 4 + 2 * 68 = 140 and its name at 144.
// The array starts zeroed, so the terminator and unused name space need no writing.
std::array<std::uint8_t, kPortTableBytes> PortTable::Encode() const {
    std::array<std::uint8_t, kPortTableBytes> out{};
    putU32(out.data(), count);
    for (DWORD p = 0; p < kPortRecords; ++p) {
        std::uint8_t* r = out.data() + 4 + 68 * p;
        putU32(r, records[p].state);
        const std::u16string& n = records[p].name;
        for (std::size_t i = 0; i < n.size() && i < kDeviceNameChars - 1; ++i) {
            r[4 + 2 * i] = static_cast<std::uint8_t>(n[i]);
            r[5 + 2 * i] = static_cast<std::uint8_t>(n[i] >> 8);
        }
    }
    return out;
}

// Called from inside CDevice::Report, possibly on the device's thread, so it only posts and leaves
// the work to the list's machine. A descriptor that is neither the enabled nor the disabled one
// counts as terminated.
void CDeviceList::Entry::DeviceReported(const EventDescriptor* report, CDevice* d) {
    list->Post(report == &kDeviceEnabled    ? &kListDeviceEnabled
               : report == &kDeviceDisabled ? &kListDeviceDisabled
                                            : &kListDeviceTerminated,
               reinterpret_cast<HsmArg>(d));
}

CDeviceList::CDeviceList(CDSBufferServer* buffers, CHostThread* global)
    : CHsm(&kTop, true, u"DeviceList"), buffers_(buffers), ledger_(buffers), global_(global) {
    monitor_.reset(new (std::nothrow) CScanMgrMonitor(this));
    if (FAILED(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                reinterpret_cast<void**>(&config_))))
        config_ = nullptr;
}

CDeviceList::~CDeviceList() {
    // The devices hold raw pointers to the entries, so these are withdrawn before the entries are
    // destroyed. The closing calls below do nothing if a state exit has already made them.
    for (auto& e : entries_) e->device->RemoveListener(e.get());
    entries_.clear();
    general_.reset();
    monitor_.reset();
    CloseCommunication();
    ReleasePortTable();
    if (config_ != nullptr) config_->Release();
}

CDeviceList::Entry* CDeviceList::find(const CDevice* device) const {
    for (const auto& e : entries_)
        if (e->device == device) return e.get();
    return nullptr;
}

void CDeviceList::RemoveListener(DeviceListListener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

// Works on a copy, as a listener may change the list while it is told. The second look at
// listeners_ skips one that an earlier listener removed and that may no longer exist.
void CDeviceList::Broadcast(const EventDescriptor* event, CDevice* device) {
    const std::vector<DeviceListListener*> listeners = listeners_;
    for (DeviceListListener* l : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->ListReported(event, device);
}

void CDeviceList::RemoveDevice(CDevice* device) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((*it)->device == device) {
            // Unregistered before the entry is destroyed, or the device would keep a dangling
            // pointer. The device itself is not deleted here.
            device->RemoveListener(it->get());
            entries_.erase(it);
            return;
        }
}

// Finds or creates a device and returns 0, or returns an error with *device null. It gives no
// command: the caller sets desired, and Settle acts on it. A device on the port that has not
// terminated is reused if its type fits.
DWORD CDeviceList::CreateDevice(std::u16string_view name, DWORD port, bool append, CDevice** device) {
    *device = nullptr;
    std::u16string key;
    DWORD type = 0;
    if (const DWORD s = LookupDevice(name, &key, &type); s != 0) return s;
    for (const auto& e : entries_) {
        CDevice* d = e->device;
        if (d->port != port || d->reported == DeviceReport::Terminated) continue;
        // Type 0 on either side matches any type. Two different nonzero types do not match, so a
        // second device is made for the same port, and Settle then stops one of them.
        if (d->type != type && type != 0 && d->type != 0) continue;
        if (!SameDeviceName(d->createdName(), name)) {
            TVRLogString(kInfo, "Renaming device %ls to %ls", d->createdName().c_str(), std::u16string(name).c_str());
            d->Rename(name);
            UpdatePortRecord(d);
        } else {
            TVRLogString(kInfo, "Device %ls already exists", d->createdName().c_str());
        }
        *device = d;
        return 0;
    }
    std::u16string comm;
    // Tested first, so ReadPortDevice is asked only for ports 1 to 5.
    if (port < 1 || port > 5 || !ReadPortDevice(port, key, &comm)) {
        TVRLogString(kWarning, "Cannot create %ls on port %d", key.c_str(), static_cast<int>(port));
        return LB_E_CANNOT_CREATE;
    }
    if (!DeviceKeyExists(key)) {
        TVRLogString(0xC1600000, "Registry error for device %ls", key.c_str());
        return LB_E_CANNOT_CREATE;
    }
    const DWORD exclusions = ReadDeviceDword(key, u"Exclusions", 0);
    auto* d = new (std::nothrow) CDevice(port, exclusions, type, global_);
    auto entry = std::unique_ptr<Entry>(new (std::nothrow) Entry);
    if (d == nullptr || entry == nullptr) {
        delete d;
        TVRLogString(0xC1600000, "Failed to create device: %ls\n", key.c_str());
        return LB_E_CANNOT_CREATE;
    }
    if (const HRESULT hr = d->Initialize(name, key, comm); FAILED(hr)) {
        delete d;
        TVRLogString(kWarning, "Failed to initialize device: %ls\n", key.c_str());
        return static_cast<DWORD>(hr);
    }
    entry->list = this;
    entry->device = d;
    d->AddListener(entry.get());
    // The place in the list is the device's rank in Settle. One put in front displaces an older
    // device on its port, while an appended one gives way.
    if (append)
        entries_.push_back(std::move(entry));
    else
        entries_.insert(entries_.begin(), std::move(entry));
    *device = d;
    return 0;
}

void CDeviceList::ReadPortsAndCreate() {
    table_ = PortTable{};
    for (const PortConfig& c : ReadPorts()) {
        // A port configured as PORT_NONE is not counted and its record stays as initialized. Other
        // ports count even when no device can be created, and then stay at PORT_NO_DEVICE.
        if (c.startState == PORT_NONE) continue;
        ++table_.count;
        table_.records[c.port].state = PORT_NO_DEVICE;
        if (c.currentDevice.empty() || (c.startState != PORT_DISABLED && c.startState != PORT_ENABLED)) continue;
        CDevice* d = nullptr;
        if (const DWORD s = CreateDevice(c.currentDevice, c.port, false, &d); s != 0) {
            TVRLogString(kWarning, "error 0x%08X on port device %ls\n", s, c.currentDevice.c_str());
            continue;
        }
        d->desired = c.startState == PORT_ENABLED ? DeviceWant::Enable : DeviceWant::Disable;
    }
    const auto bytes = table_.Encode();
    if (const DWORD s = buffers_->CreateBuffer(kPortTableBytes, &tablePool_, &tableHandle_, bytes.data(), &tableBuffer_);
        s != 0) {
        // These values mark the table as unpublished: PublishTable and ReleasePortTable then
        // return at once, and the broker goes on with table_ alone.
        tablePool_ = tableHandle_ = kNoMailbox;
        tableBuffer_ = nullptr;
        TVRLogString(0xC160010B, "LabelBroker error 0x%08X", 0xC160010Bu);
        return;
    }
    const std::int32_t descriptor[2] = {static_cast<std::int32_t>(tablePool_), static_cast<std::int32_t>(tableHandle_)};
    if (const DWORD s = WriteBrokerBinary(u"PortsDescriptor", descriptor, 8); s != 0)
        TVRLogString(s, "LabelBroker error 0x%08X", s);
}

void CDeviceList::CreateInitSequence() {
    for (const InitEntry& e : ReadInitSequence()) {
        CDevice* d = nullptr;
        const DWORD s = e.port > 5 ? LB_E_CANNOT_CREATE : CreateDevice(e.name, e.port, true, &d);
        if (s != 0) {
            TVRLogString(kWarning, "InitSequence error 0x%08X for %ls\n", s, e.text.c_str());
            continue;
        }
        // CreateDevice may have returned a device from the port setup, whose wish stands: a port
        // device wanted enabled is not turned off by a disabled entry here.
        if (d->desired == DeviceWant::None) d->desired = e.disabled ? DeviceWant::Disable : DeviceWant::Enable;
    }
}

// Without a driver (or the monitor) the broker runs without detection.
void CDeviceList::StartScannerMonitor() {
    if (monitor_ != nullptr) monitor_->Start();
}

// The ready event is set last, after the descriptor and the process id are written, so a client
// that waits for it finds them in place. If a step fails, ready_ stays null and the broker runs on
// without announcing itself.
void CDeviceList::OpenCommunication() {
    general_ = std::make_unique<CDSMailboxServer>(buffers_);
    DWORD status = general_->Initialize(kGeneralMailboxSize, global_, this);
    if (status == 0) {
        const MailboxDescriptor d = general_->descriptor();
        std::uint8_t bytes[12];
        putU32(bytes, d.poolId);
        putU32(bytes + 4, d.handle);
        putU32(bytes + 8, d.mailboxId);
        status = WriteBrokerBinary(u"GenMailboxDescriptor", bytes, 12);
        // Clients watch this process, so that they learn of its end.
        if (status == 0) status = WriteBrokerDword(kBrokerProcessIdValue, GetCurrentProcessId());
        if (status != 0) TVRLogString(status, "LabelBroker error 0x%08X", status);
    }
    if (status == 0) {
        // Manual reset and not signaled at first: once set, it stays set and releases each client
        // that waits, not just one.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, kGenMailboxReadyEvent);
        if (ready_ == nullptr) status = GetLastError();
    }
    if (status != 0) {
        TVRLogString(kWarning, "OpenLabelBrokerCommunication failed, status=0x%08X\n", status);
        return;
    }
    SetEvent(ready_);
}

void CDeviceList::CloseCommunication() {
    if (ready_ == nullptr) return;
    // Clients may hold handles that keep the event alive, so it is reset before this one is
    // closed.
    ResetEvent(ready_);
    CloseHandle(ready_);
    ready_ = nullptr;
}

std::vector<CDevice*> CDeviceList::devices() const {
    std::vector<CDevice*> out;
    for (const auto& e : entries_) out.push_back(e->device);
    return out;
}

void CDeviceList::ReleasePortTable() {
    if (tableHandle_ == kNoMailbox) return;
    buffers_->ReleaseBuffer(tablePool_, tableHandle_);
    tablePool_ = tableHandle_ = kNoMailbox;
    tableBuffer_ = nullptr;
}

void CDeviceList::PublishTable() {
    if (tableBuffer_ == nullptr) return;
    const auto bytes = table_.Encode();
    tableBuffer_->WriteBuffer(tableHandle_, bytes.data(), kPortTableBytes);
}

// Answers one client request. The first four bytes are the code and choose the structure into
// which the message is copied. An agent whose Initialize succeeds is left to run by itself, and a
// failed one is deleted here; a reply is sent in either case, and also when refuse is set.
void CDeviceList::ServeGeneralMailbox(bool refuse) {
    std::uint8_t request[kGeneralMailboxSize];
    DWORD bytes = 0;
    if (general_ == nullptr || general_->FetchMessage(request, sizeof(request), &bytes) != 0) return;
    DWORD code = 0;
    std::memcpy(&code, request, 4);
    if (code == LBOP_OPEN_READER) {
        OpenReaderRequest open;
        std::memcpy(&open, request, sizeof(open));
        OpenReaderReply reply;
        if (refuse) {
            reply.status = static_cast<std::int32_t>(LB_E_NOT_AVAILABLE);
        } else if (auto* agent = new (std::nothrow) CReaderAgent(this); agent == nullptr) {
            reply.status = static_cast<std::int32_t>(0xC1600108);
            TVRLogString(0xC1600108, "LabelBroker error 0x%08X", 0xC1600108u);
        } else if (agent->Initialize(open, &reply) != 0) {
            delete agent;
        }
        general_->SendMessage(&reply, sizeof(reply));
    } else if (code == LBOP_CONNECT) {
        ConnectRequest connect;
        std::memcpy(&connect, request, sizeof(connect));
        ConnectReply reply;
        if (refuse) {
            reply.status = static_cast<std::int32_t>(LB_E_NOT_AVAILABLE);
        } else if (auto* agent = new (std::nothrow) CConnectionAgent(this); agent == nullptr) {
            reply.status = static_cast<std::int32_t>(0xC1600108);
            TVRLogString(0xC1600108, "LabelBroker error 0x%08X", 0xC1600108u);
        } else if (agent->Initialize(connect, &reply) != 0) {
            delete agent;
        }
        general_->SendMessage(&reply, sizeof(reply));
    }
    // Any other code is ignored without an answer.
}

void CDeviceList::StopAllDevices() {
    for (const auto& e : entries_) {
        CDevice* d = e->device;
        if (d->reported == DeviceReport::Terminated) continue;
        // Told to stop before its first report, so the command sent earlier is still on its way.
        if (d->pending == DeviceWant::Stop && d->reported == DeviceReport::None) continue;
        d->desired = DeviceWant::Stop;
        d->pending = DeviceWant::Stop;
        d->Post(&kDeviceDeactivate, 0);
    }
}

// Prefers an enabled device, then a disabled one, then the first that has not reported. While a
// port changes devices, this keeps the old one in the record until it ends.
CDevice* CDeviceList::RepresentativeDevice(DWORD port) const {
    CDevice *enabled = nullptr, *disabled = nullptr, *fresh = nullptr;
    for (const auto& e : entries_) {
        CDevice* d = e->device;
        if (d->port != port || d->reported == DeviceReport::Terminated) continue;
        if (d->reported == DeviceReport::Enabled) enabled = d;
        if (d->reported == DeviceReport::Disabled) disabled = d;
        if (d->reported == DeviceReport::None && fresh == nullptr) fresh = d;
    }
    return enabled != nullptr ? enabled : disabled != nullptr ? disabled : fresh;
}

// Only the device that represents the port may change its record. If an old device ends while its
// successor is in the list, the successor is the representative and the old one's report changes
// nothing here.
void CDeviceList::UpdatePortRecord(CDevice* d) {
    if (d->port >= kPortRecords) return;
    const CDevice* representative = RepresentativeDevice(d->port);
    // A terminated device that leaves its port empty still reports the
    // port as without active device.
    if (representative != d && !(representative == nullptr && d->reported == DeviceReport::Terminated)) return;
    PortTable::Record& record = table_.records[d->port];
    bool changed = false;
    const DWORD state = d->reported == DeviceReport::Enabled    ? PORT_ENABLED
                        : d->reported == DeviceReport::Disabled ? PORT_DISABLED
                                                                : PORT_NO_DEVICE;
    // PORT_NONE means that there is no such port, and a device's report does not change that.
    if (state != record.state && record.state != PORT_NONE) {
        record.state = state;
        WritePortState(d->port, state);
        if (state == PORT_ENABLED) WritePortText(d->port, u"EnabledDevice", d->createdName());
        changed = true;
    }
    // A device that leaves its port empty does not name the port.
    if (representative == d && !SameDeviceName(d->createdName(), record.name)) {
        record.name = d->createdName();
        WritePortText(d->port, u"CurrentDevice", record.name);
        if (config_ != nullptr) {
            const std::u16string target = u"ADCDevices\\" + d->deviceKey() + u"\\ConfigProps";
            const std::u16string key = u"ADCPorts\\" + portText(d->port) + u"\\ConfigProps";
            if (FAILED(config_->SetPropertyLink(target.c_str(), key.c_str())))
                TVRLogString(kWarning, "UpdateConfigProperty failed for %ls on port %d", d->deviceKey().c_str(),
                             static_cast<int>(d->port));
        }
        changed = true;
    }
    if (changed) PublishTable();
}

// Goes through the devices in list order and posts what brings each nearer to its desired state.
// It does not wait: each report leads the list back here, and once a pass neither posts nor finds
// a pending command, the listeners are told that the devices are settled.
void CDeviceList::Settle() {
    bool posted = false, pendingSeen = false;
    auto post = [&](CDevice* d, DeviceWant command, const EventDescriptor* event) {
        // Set before the post, so that the device finds its command when it handles the event and
        // later iterations see it as taken.
        d->pending = command;
        d->Post(event, 0);
        posted = true;
    };
    // Posts go to threaded machines and do not change the list meanwhile.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        CDevice* d = entries_[i]->device;
        if (d->pending != DeviceWant::None) {
            pendingSeen = true;
            continue;
        }
        if (d->reported == DeviceReport::Terminated || d->desired == DeviceWant::None) continue;
        if (d->desired == DeviceWant::Stop) {
            post(d, DeviceWant::Stop, &kDeviceDeactivate);
            continue;
        }
        // Disabling takes nothing from other devices, so it skips the conflict checks below.
        if (d->reported == DeviceReport::Enabled && d->desired == DeviceWant::Disable) {
            post(d, DeviceWant::Disable, &kDeviceActivate);
            continue;
        }
        // This relies on Enabled and Disabled having the same numbers in DeviceReport as Enable
        // and Disable in DeviceWant.
        if (static_cast<DWORD>(d->reported) == static_cast<DWORD>(d->desired)) continue;
        // b is what the device may have for now: its wish, lowered by conflicts to Disable or
        // None.
        DeviceWant b = d->desired;
        for (std::size_t j = 0; j < entries_.size(); ++j) {
            CDevice* e = entries_[j]->device;
            if (j == i || !activeDevice(e)) continue;
            const bool after = j > i;
            if (e->port == d->port) {
                // Devices do not share a port, so this one gets nothing yet. Suppose A stands
                // before B, B is enabled and A wants to be: B is stopped, and A is enabled in the
                // pass after B's Terminated report. If A is the enabled one, B is stopped instead.
                // While e has a command pending, its report is awaited.
                b = DeviceWant::None;
                if (e->pending == DeviceWant::None) {
                    CDevice* later = after ? e : d;
                    if (later->pending == DeviceWant::None) {
                        later->desired = DeviceWant::Stop;
                        post(later, DeviceWant::Stop, &kDeviceDeactivate);
                    }
                }
            } else if (b == DeviceWant::Enable && (d->exclusions & e->exclusions) != 0 &&
                       (e->reported == DeviceReport::Enabled || e->pending == DeviceWant::Enable)) {
                // Masks 3 and 2 have a bit in common, so such devices are not enabled together. If
                // e is the later one it is disabled, and d waits in Disabled until that is
                // reported.
                b = DeviceWant::Disable;
                if (after && e->pending == DeviceWant::None) post(e, DeviceWant::Disable, &kDeviceActivate);
            }
        }
        // The test of pending catches the case where the loop has just stopped d itself.
        if (b != DeviceWant::None && static_cast<DWORD>(b) != static_cast<DWORD>(d->reported) &&
            d->pending == DeviceWant::None)
            post(d, b, &kDeviceActivate);
    }
    if (!posted && !pendingSeen) Broadcast(&kListDevicesAreSettled, nullptr);
}

// Returns without waiting for the device. A device and an awaited event in the result tell the
// caller which report to wait for; without them the call has failed or has nothing left to wait
// for, as status says.
SetPortResult CDeviceList::SetPortState(DWORD port, DWORD state, const char16_t* name) {
    TVRLogString(kInfo, "CDeviceList::SetPortState(%d,%d,%ls,*,*)\n", static_cast<int>(port), static_cast<int>(state),
                 name != nullptr ? name : u"null");
    SetPortResult r;
    if (port >= kPortRecords || table_.records[port].state == PORT_NONE) {
        r.status = LB_E_NO_PORT;
        return r;
    }
    PortTable::Record& record = table_.records[port];
    std::u16string wanted = name != nullptr ? std::u16string(name) : std::u16string();
    if (wanted.empty()) wanted = record.name;
    if (state == 0) state = record.state;
    // The port has no device and is to stay so: the name is stored for later use and no device is
    // created.
    if (record.state == PORT_NO_DEVICE && state == PORT_NO_DEVICE) {
        std::u16string key;
        DWORD type = 0;
        if ((r.status = LookupDevice(wanted, &key, &type)) != 0) return r;
        record.name = wanted.substr(0, kDeviceNameChars - 1);
        WritePortText(port, u"CurrentDevice", record.name);
        PublishTable();
        return r;
    }
    CDevice* d = nullptr;
    // A new device goes to the front of the list and so wins the port from the present one.
    if ((r.status = CreateDevice(wanted, port, false, &d)) != 0) return r;
    if (state == PORT_DISABLED) {
        if (d->reported != DeviceReport::Disabled) {
            d->desired = DeviceWant::Disable;
            // Posted and not called directly, so that Settle runs in the list's own event handler.
            Post(&kListDeviceAssignment, 0);
            r.device = d;
            r.awaited = &kListDeviceDisabled;
        }
    } else if (state == PORT_ENABLED) {
        if (d->reported != DeviceReport::Enabled) {
            d->desired = DeviceWant::Enable;
            Post(&kListDeviceAssignment, 0);
            r.device = d;
            r.awaited = &kListDeviceEnabled;
        }
    } else if (state == PORT_NO_DEVICE) {
        d->desired = DeviceWant::Stop;
        // Setting pending keeps Settle from sending a command of its own. If CreateDevice has just
        // made the device, it goes from New straight to Final and no handler is loaded.
        d->pending = DeviceWant::Stop;
        d->Post(&kDeviceDeactivate, 0);
        r.device = d;
        r.awaited = &kListDeviceTerminated;
    }
    return r;
}
