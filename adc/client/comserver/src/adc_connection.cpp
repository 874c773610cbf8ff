// ADCConnection over the port table's shared buffer and a connection
// mailbox of the label broker.
#include "adc_connection.h"

#include "module_state.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace tvrcom {
namespace {

// Serves port state and device names to COM callers from a table shared by the label broker.
// Initialize waits for the broker, finds the table through the registry, and refresh copies it
// into table_, which the getters read. Changes take another path: connect obtains a connection
// mailbox once, and setPort sends requests through it. The same connect reply names the event that
// wakes notifyLoop, which compares table copies and calls the subscribed sink. lock_, a recursive
// mutex, guards this shared state, and generation_ tells a notification thread that it has been
// replaced. Device type enumeration and descriptions come straight from the registry, and
// OpenDevice creates a separate reader object.
constexpr DWORD kLog = 0x41660000;
constexpr DWORD kThreadLog = 0x41600000;
constexpr DWORD kCloseError = 0x81600000;
constexpr char16_t kPortsKey[] = u"Software\\Travenor\\ADCPorts";
constexpr char16_t kDevicesKey[] = u"Software\\Travenor\\ADCDevices";
// Counted in characters, not bytes. It is both the size of the enumeration's work buffers and the
// smallest buffer a caller of the device type enumeration may pass.
constexpr DWORD kDeviceTypeRoom = 64;

HRESULT hr(DWORD status) { return static_cast<HRESULT>(status); }
// The top bit marks a failure: 0xC1600004 becomes negative and counts as failed, while S_FALSE (1)
// does not.
bool failed(DWORD status) { return static_cast<LONG>(status) < 0; }

// Port 2 gives "Software\Travenor\ADCPorts\2".
std::u16string portKey(DWORD port) { return std::u16string(kPortsKey) + tvr::str::format(u"\\%u", static_cast<unsigned>(port)); }

// Counts up to limit + 1 and stops there, so an overlong text is recognised without being read to
// its end. With limit 31, a text of 40 characters returns 32 and a text of exactly 31 returns 31;
// callers therefore test for a result above the limit.
std::size_t textLength(const char16_t* text, std::size_t limit) {
    std::size_t n = 0;
    while (n <= limit && text[n] != u'\0') ++n;
    return n;
}

}  // namespace

// The broker time-out is read once here, so a later change in the registry reaches only objects
// created after it.
ADCConnection::ADCConnection(IUnknown* outer)
    : ComObjectBase(outer), Delegating(controllingUnknown()), timeout_(ReadLabelBrokerTimeout()) {
    reply_.mailbox = MailboxDescriptor{};
}

ADCConnection::~ADCConnection() {
    {
        // The notification thread has to be gone before the mailbox and the members it uses are
        // torn down. stopThread gives the lock up while it joins, so it needs the unique_lock
        // itself.
        std::unique_lock held(lock_);
        stopThread(held);
    }
    // Threads stopped from inside their own Notify may still be leaving.
    for (std::thread& t : retired_) {
        // When the last Release came from inside Notify, this destructor runs on the notification
        // thread, which stopThread has just put into retired_. A thread cannot join itself, so it
        // is detached; others are joined.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    if (connected_) {
        const CodeOnlyMessage disconnect{LBOP_DISCONNECT};
        // DISCONNECT has no answer, hence the null answer buffer. A failure is only logged, since
        // a destructor has nobody to report it to.
        const DWORD status = mailbox_.Exchange(&disconnect, sizeof(disconnect), nullptr, 0, timeout_);
        if (status != 0) TVRLogString(kCloseError, "error closing IADCConnection, status=0x%08X\n", status);
    }
    mailbox_.Close();
}

HRESULT ADCConnection::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) ADCConnection(outer);
    return S_OK;
}

IUnknown* ADCConnection::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IADCConnection)) return static_cast<IADCConnection*>(this);
    return nullptr;
}

void ADCConnection::PinForDestroy() {
    // destroyOnExit_ has to be set before DestroySelf runs, because DestroySelf decides by it
    // whether to destroy now or leave that to notifyLoop.
    ComObjectBase::PinForDestroy();
    // A last Release made inside Notify cannot join the thread it runs on:
    // the thread ends after the callback and destroys the object then.
    if (threadId_.load() == std::this_thread::get_id()) destroyOnExit_ = true;
}

void ADCConnection::DestroySelf(unsigned flags) {
    // The object stays alive here although its last reference is gone; notifyLoop calls the base
    // class version directly once the callback has returned, which bypasses this check.
    if (destroyOnExit_) return;
    ComObjectBase::DestroySelf(flags);
}

// Ends the current notification thread, if there is one. The caller holds lock_ through held and
// holds it again on return, but on the join path the lock is free in between, so state read before
// the call may have changed.
void ADCConnection::stopThread(std::unique_lock<std::recursive_mutex>& held) {
    if (!thread_.joinable()) return;
    // The generation changes before the event is set, so that the woken thread already sees the
    // mismatch and leaves its loop instead of making another pass and waiting again.
    ++generation_;
    if (changeEvent_ != nullptr) SetEvent(changeEvent_);
    // Thread and event move into locals before the lock is released. A Subscribe on another thread
    // during the join then finds thread_ empty and can start a new thread with its own event,
    // which the lines below do not touch.
    std::thread ending = std::move(thread_);
    HANDLE event = changeEvent_;
    changeEvent_ = nullptr;
    if (ending.get_id() == std::this_thread::get_id()) {
        // On the thread itself: it leaves its loop once the callback is
        // done and waits no more, so its event can go now; destruction
        // joins it.
        retired_.push_back(std::move(ending));
        CloseHandle(event);
        return;
    }
    // The thread may want the lock for its pass: let it have it.
    held.unlock();
    ending.join();
    held.lock();
    // Closed only after the join, because until then the thread may still be waiting on this
    // handle.
    CloseHandle(event);
}

// Lets the port calls work without an explicit Initialize by the caller. Once initialized_ is set
// the call costs a lock and two log lines.
DWORD ADCConnection::ensureInitialized() {
    const HRESULT status = Initialize();
    return static_cast<DWORD>(status);
}

// Runs the steps in order and stops at the first failure: broker ready, descriptor read, pool
// opened, table copied. lock_ is held throughout, so other calls that need it can block for up to
// timeout_ ms while the broker is awaited.
HRESULT ADCConnection::Initialize() {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::Initialize() entry\n");
        std::lock_guard held(lock_);
        DWORD status = 0;
        if (!initialized_) {
            // Creating the event, rather than opening it, gives a handle to wait on even when the
            // broker has not started yet. It is manual-reset so that one client's wait does not
            // use up the signal for the others.
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kGenMailboxReadyEvent);
            HANDLE stopping =
                CreateEventW(nullptr, TRUE, FALSE, BrokerStoppingEventName(GetCurrentProcessId()).c_str());
            // The order matters: if both events are set, the wait reports the lower index, so
            // readiness wins over stopping. A stop signal gives WAIT_OBJECT_0 + 1 and ends as
            // LB_E_NOT_READY, just like a time-out.
            const HANDLE waits[2] = {ready, stopping};
            if (ready == nullptr ||
                WaitForMultipleObjects(stopping != nullptr ? 2 : 1, waits, FALSE, timeout_) != WAIT_OBJECT_0)
                status = LB_E_NOT_READY;
            if (ready != nullptr) CloseHandle(ready);
            if (stopping != nullptr) CloseHandle(stopping);
            if (status == 0) {
                CRegistry reg;
                reg.SetThrowMode(false);
                // Two 32-bit values, pool id and then buffer handle. The value must be REG_BINARY
                // and exactly 8 bytes long; any other type or size counts as no descriptor.
                std::uint32_t descriptor[2] = {};
                DWORD type = 0;
                DWORD size = sizeof(descriptor);
                status = reg.Open(HKEY_LOCAL_MACHINE, kLabelBrokerKey);
                if (status == 0) status = reg.QueryValue(kPortsDescriptorValue, &type, static_cast<void*>(descriptor), &size);
                if (status != 0 || type != REG_BINARY || size != sizeof(descriptor)) {
                    status = static_cast<DWORD>(ADCCON_E_NO_PORTS_DESCRIPTOR);
                } else {
                    portsPool_ = descriptor[0];
                    portsHandle_ = descriptor[1];
                }
            }
            if (status == 0) status = buffers_.Initialize();
            if (status == 0) status = buffers_.GetBufferPool(portsPool_, &portsBufferPool_);
            if (status == 0) status = refresh();
            // Set only when every step succeeded, so after a failure the next call goes through
            // the whole sequence again.
            if (status == 0) initialized_ = true;
        }
        TVRLogString(kLog, "IADCConnection::Initialize() exit status=0x%08X\n", status);
        return hr(status);
    });
}

// Replaces table_ with the current shared contents. The caller holds lock_ and portsBufferPool_
// must be open. Reading into a local first means that a failed read leaves the previous table in
// place.
DWORD ADCConnection::refresh() {
    PortTable fresh;
    DWORD bytes = 0;
    const DWORD status = static_cast<DWORD>(
        portsBufferPool_->ReadBuffer(reinterpret_cast<BYTE*>(&fresh), sizeof(fresh), portsHandle_, &bytes));
    if (status != 0) return status;
    // Names are kept terminated whatever the shared buffer holds.
    for (PortRecord& r : fresh.ports) r.device[31] = u'\0';
    // References into table_ now show the new contents, which matters to notifyLoop when a sink
    // calls back into this object.
    table_ = fresh;
    return 0;
}

HRESULT ADCConnection::GetPortCount(DWORD* count) {
    return guardedCall([&]() -> HRESULT {
        if (count == nullptr) return E_POINTER;
        // The count comes from the last copy of the table; unlike GetPortState, this call does not
        // refresh it.
        if (const DWORD status = ensureInitialized(); status != 0) return hr(status);
        std::lock_guard held(lock_);
        *count = table_.count;
        return S_OK;
    });
}

// Finds the first port at or after from whose state is not PORT_NONE, using the last copy of the
// table. With ports 0 and 3 present, from 0 gives 0 and from 1 gives 3. When none is left the
// result is S_FALSE and *port keeps its value.
DWORD ADCConnection::portFrom(DWORD from, DWORD* port, const char* method) {
    if (port == nullptr) return static_cast<DWORD>(E_POINTER);
    DWORD status = ensureInitialized();
    if (status == 0) {
        std::lock_guard held(lock_);
        status = S_FALSE;
        for (DWORD p = from; p < kPorts; ++p)
            if (table_.ports[p].state != PORT_NONE) {
                *port = p;
                status = 0;
                break;
            }
    }
    if (status == 0) TVRLogString(kLog, "IADCConnection::%s() PortId=%d\n", method, static_cast<int>(*port));
    else TVRLogString(kLog, "IADCConnection::%s() returned 0x%08X\n", method, status);
    return status;
}

HRESULT ADCConnection::GetFirstPort(DWORD* port) {
    return guardedCall([&] { return hr(portFrom(0, port, "GetFirstPort")); });
}

HRESULT ADCConnection::GetNextPort(DWORD* port) {
    return guardedCall([&] {
        // Past the last port (also from 5 or above) there is none.
        return hr(portFrom(port != nullptr && *port < kPorts ? *port + 1 : kPorts, port, "GetNextPort"));
    });
}

// Takes a fresh copy of the table and checks that port exists in it. The caller must already hold
// lock_ and keep it while reading the record, or another refresh could replace it. The range test
// comes first, so that port is a valid index by the time the table is read.
DWORD ADCConnection::refreshedPort(DWORD port) {
    DWORD status = refresh();
    if (status == 0 && (port >= kPorts || table_.ports[port].state == PORT_NONE))
        status = static_cast<DWORD>(ADCCON_E_NO_PORT);
    return status;
}

HRESULT ADCConnection::GetPortState(DWORD port, DWORD* state) {
    return guardedCall([&]() -> HRESULT {
        if (state == nullptr) return E_POINTER;
        TVRLogString(kLog, "IADCConnection::GetPortState(%d,*) entry\n", static_cast<int>(port));
        DWORD status = ensureInitialized();
        if (status == 0) {
            std::lock_guard held(lock_);
            status = refreshedPort(port);
            if (status == 0) *state = table_.ports[port].state;
        }
        if (status != 0) TVRLogString(kLog, "IADCConnection::GetPortState() exit status=0x%08X\n", status);
        else TVRLogString(kLog, "IADCConnection::GetPortState() exit status=0x%08X, state=%d", status, static_cast<int>(*state));
        return hr(status);
    });
}

HRESULT ADCConnection::GetPortDeviceType(DWORD port, LPWSTR buffer, DWORD size) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::GetPortDeviceType(%d,*) entry\n", static_cast<int>(port));
        DWORD status = ensureInitialized();
        if (status == 0) {
            std::lock_guard held(lock_);
            status = refreshedPort(port);
            // size counts characters. The whole 32-character field is copied, whatever the length
            // of the name, so a buffer that would just hold the name is still refused.
            if (status == 0 && (buffer == nullptr || size < 32))
                status = static_cast<DWORD>(ADCCON_E_BUFFER_SMALL);
            if (status == 0) std::memcpy(buffer, table_.ports[port].device, sizeof(table_.ports[port].device));
        }
        if (status != 0) TVRLogString(kLog, "IADCConnection::GetPortDeviceType() exit status=0x%08X\n", status);
        else TVRLogString(kLog, "IADCConnection::GetPortDeviceType() exit status=0x%08X, type=%ls", status, buffer);
        return hr(status);
    });
}

// Obtains this object's own connection mailbox, once; later calls return at once. The request goes
// over the general mailbox, and mailbox_ is then rebound to the one named in the reply. The caller
// holds lock_.
DWORD ADCConnection::connect() {
    if (connected_) return 0;
    ConnectRequest request;
    request.processId = GetCurrentProcessId();
    ConnectReply reply;
    DWORD status = ExchangeOnGeneralMailbox(mailbox_, buffers_, &request, sizeof(request), &reply, sizeof(reply),
                                            timeout_, false);
    // The change event's name must end inside its field.
    if (status == 0 && FixedTextLength(reply.eventName, 24) < 0) status = LB_E_BROKEN_ANSWER;
    if (status == 0) status = mailbox_.Initialize(reply.mailbox, buffers_);
    if (status != 0) {
        // Leaves no half-made binding: connected_ is still false, so the next call starts again
        // from the general mailbox.
        mailbox_.Close();
        return status;
    }
    // Kept because Subscribe needs the event name in it later.
    reply_ = reply;
    connected_ = true;
    return 0;
}

// Sends one SET_PORT request for either setter. State 0 tells the broker to leave the state and
// set the device, while SetPortState passes a null device, which travels as an empty name. lock_
// is held over the exchange, so requests from several threads go through the mailbox one after
// another.
DWORD ADCConnection::setPort(DWORD port, DWORD state, LPCWSTR device) {
    std::lock_guard held(lock_);
    DWORD status = connect();
    if (status != 0) return status;
    SetPortRequest request;
    request.port = port;
    request.state = state;
    CopyFixedText(request.device, 32, device);
    SetPortReply reply;
    return mailbox_.Exchange(&request, sizeof(request), &reply, sizeof(reply), timeout_);
}

HRESULT ADCConnection::SetPortState(DWORD port, DWORD state) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::SetPortState(%d,%d) entry\n", static_cast<int>(port), static_cast<int>(state));
        DWORD status = ensureInitialized();
        if (status == 0 && (state < PORT_DISABLED || state > PORT_NO_ACTIVE_DEVICE))
            status = static_cast<DWORD>(ADCCON_E_BAD_STATE);
        if (status == 0) status = setPort(port, state, nullptr);
        TVRLogString(kLog, "IADCConnection::SetPortState() exit status=0x%08X\n", status);
        return hr(status);
    });
}

HRESULT ADCConnection::SetPortDeviceType(DWORD port, LPCWSTR device) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::SetPortDeviceType(%d,%ls) entry\n", static_cast<int>(port),
                     device != nullptr ? device : u"null");
        DWORD status = ensureInitialized();
        // The name fills a 32-character field: a longer one is refused
        // rather than cut to another device's name.
        if (status == 0 && (device == nullptr || textLength(device, kMaxDeviceName) > kMaxDeviceName))
            status = static_cast<DWORD>(E_INVALIDARG);
        if (status == 0) status = setPort(port, 0, device);
        TVRLogString(kLog, "IADCConnection::SetPortDeviceType() exit status=0x%08X\n", status);
        return hr(status);
    });
}

// Reads the default value of the port's registry key. It needs neither the broker nor Initialize,
// and it does not check the port against the table.
HRESULT ADCConnection::GetPortDescription(DWORD port, LPWSTR buffer, DWORD size) {
    return guardedCall([&]() -> HRESULT {
        if (buffer == nullptr || size == 0) return E_POINTER;
        CRegistry reg;
        reg.SetThrowMode(false);
        DWORD status = reg.Open(HKEY_LOCAL_MACHINE, portKey(port).c_str());
        if (status == 0) status = reg.QueryValue(nullptr, buffer, size);
        return hr(status);
    });
}

// Returns the next device type at the cursor deviceIndex_ and aliasIndex_. A device without a
// Names key yields its own name; one with it yields each value name there instead. If A has no
// Names and B has x and y, successive calls give A, x, y and then S_FALSE. A nonzero port admits
// only devices listed under that port's Devices key. The caller holds lock_.
DWORD ADCConnection::nextDeviceType(DWORD port, LPWSTR buffer, DWORD size, const char* method) {
    CRegistry portDevices, devices;
    portDevices.SetThrowMode(false);
    devices.SetThrowMode(false);
    DWORD status = 0;
    bool found = true;
    if (port != 0 && (portDevices.Open(HKEY_LOCAL_MACHINE, (portKey(port) + u"\\Devices").c_str(), &found) != 0 || !found))
        status = static_cast<DWORD>(E_FAIL);
    if (status == 0 && (devices.Open(HKEY_LOCAL_MACHINE, kDevicesKey, &found) != 0 || !found))
        status = static_cast<DWORD>(E_FAIL);
    char16_t result[kDeviceTypeRoom] = {};
    bool have = false;
    while (status == 0 && !have) {
        char16_t name[33] = {};
        DWORD length = 33;
        // EnumKey gets a copy by address, so the cursor moves only where this loop advances it.
        DWORD index = deviceIndex_;
        if (devices.EnumKey(&index, name, &length) == 0) break;
        if (port != 0) {
            DWORD type = 0;
            DWORD dataSize = 0;
            // Asks for no data: the presence of a value with the device's name is what admits it
            // for this port.
            if (RegQueryValueExW(portDevices.GetKey(), name, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) {
                ++deviceIndex_;
                continue;
            }
        }
        CRegistry names;
        names.SetThrowMode(false);
        bool hasNames = false;
        names.Open(HKEY_LOCAL_MACHINE, (std::u16string(kDevicesKey) + u"\\" + name + u"\\Names").c_str(), &hasNames);
        if (!hasNames || !names.IsOpen()) {
            std::memcpy(result, name, sizeof(name));
            ++deviceIndex_;
            have = true;
            break;
        }
        char16_t alias[kDeviceTypeRoom] = {};
        // One character less than the array, which was zeroed, so that the alias stays terminated.
        DWORD aliasLength = kDeviceTypeRoom - 1;
        if (names.EnumValue(aliasIndex_, alias, &aliasLength, nullptr, nullptr, nullptr, true) == ERROR_SUCCESS) {
            std::memcpy(result, alias, sizeof(alias));
            ++aliasIndex_;
            have = true;
        } else {
            // The aliases of this device are used up, or its Names key is empty. The alias cursor
            // restarts at 0 for the next device and the loop goes on without returning anything.
            aliasIndex_ = 0;
            ++deviceIndex_;
        }
    }
    if (status == 0 && !have) status = S_FALSE;
    else if (status == 0 && (buffer == nullptr || size < kDeviceTypeRoom)) status = static_cast<DWORD>(ADCCON_E_BUFFER_SMALL);
    if (status == 0) std::memcpy(buffer, result, sizeof(result));
    if (status == 0)
        TVRLogString(kLog, "IADCConnection::%s() PortId=%d Device=%ls\n", method, static_cast<int>(port), result);
    else TVRLogString(kLog, "IADCConnection::%s() returned 0x%08X\n", method, status);
    return status;
}

HRESULT ADCConnection::GetFirstDeviceType(DWORD port, LPWSTR buffer, DWORD size) {
    return guardedCall([&]() -> HRESULT {
        std::lock_guard held(lock_);
        // The cursor belongs to the object, not to a port or caller, so starting one enumeration
        // restarts any other still in progress on the same object.
        deviceIndex_ = 0;
        aliasIndex_ = 0;
        return hr(nextDeviceType(port, buffer, size, "GetFirstDeviceType"));
    });
}

HRESULT ADCConnection::GetNextDeviceType(DWORD port, LPWSTR buffer, DWORD size) {
    return guardedCall([&]() -> HRESULT {
        std::lock_guard held(lock_);
        return hr(nextDeviceType(port, buffer, size, "GetNextDeviceType"));
    });
}

HRESULT ADCConnection::Subscribe(IADCPortSink* sink) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::Subscribe() entry\n");
        DWORD status = ensureInitialized();
        if (status == 0) {
            std::lock_guard held(lock_);
            status = connect();
            if (status == 0) {
                // There is one sink at a time: a further Subscribe replaces it, and a notification
                // thread that is already running carries on with the new one.
                sink_ = sink;
                if (!thread_.joinable()) {
                    // Auto-reset, so each wake-up consumes one signal. A change signalled while
                    // the thread is busy with a pass stays pending and makes its next wait return
                    // at once.
                    changeEvent_ = CreateEventW(nullptr, FALSE, FALSE, reply_.eventName);
                    if (changeEvent_ == nullptr) status = static_cast<DWORD>(ADCCON_E_CHANGE_EVENT);
                }
                if (status == 0 && !thread_.joinable()) {
                    const unsigned generation = ++generation_;
                    try {
                        // The event is passed by value because stopThread clears changeEvent_
                        // while the thread may still need the handle.
                        thread_ = std::thread([this, generation, event = changeEvent_] { notifyLoop(generation, event); });
                        // The new thread cannot call Notify before this is stored, because its
                        // first pass needs lock_, which is held here. PinForDestroy relies on it
                        // to recognise a Release made inside the callback.
                        threadId_ = thread_.get_id();
                    } catch (const std::system_error&) {
                        CloseHandle(changeEvent_);
                        changeEvent_ = nullptr;
                        status = static_cast<DWORD>(ADCCON_E_THREAD);
                    }
                }
            }
        }
        TVRLogString(kLog, "IADCConnection::Subscribe() exit status=0x%08X\n", status);
        return hr(status);
    });
}

HRESULT ADCConnection::Unsubscribe(IADCPortSink* sink) {
    return guardedCall([&]() -> HRESULT {
        TVRLogString(kLog, "IADCConnection::Unsubscribe() entry\n");
        std::unique_lock held(lock_);
        // Any other sink, or null, changes nothing and still returns S_OK. When called from
        // outside the notification thread, stopThread joins it, so no callback of that thread is
        // still running on return.
        if (sink != nullptr && sink == sink_) {
            sink_ = nullptr;
            stopThread(held);
        }
        TVRLogString(kLog, "IADCConnection::Unsubscribe() exit status=0x%08X\n", 0u);
        return S_OK;
    });
}

// Makes a pass over the table, reports ports that differ from this thread's own previous copy,
// then waits for the change event. The first pass runs before any wait, so a new subscription
// learns the existing ports without waiting for a change. Notify is called with lock_ held; the
// lock is recursive, so the sink may call back into this object, while other threads wait until
// the pass ends.
void ADCConnection::notifyLoop(unsigned generation, HANDLE event) {
    // Holds the module while the thread runs: it may outlive the object
    // (a last Release inside Notify) by the few steps of its end.
    ++lockCount();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TVRLogString(kThreadLog, "IADCConnection notification thread entry");
    PortTable previous;
    DWORD status = 0;
    while (generation_ == generation && !destroyOnExit_) {
        {
            std::lock_guard held(lock_);
            status = refresh();
            // The conditions are tested again for every port because a Notify may have
            // unsubscribed or released the object; the remaining ports are then not reported.
            for (DWORD p = 0; p < kPorts && generation_ == generation && !destroyOnExit_; ++p) {
                const PortRecord& now = table_.ports[p];
                // A port that disappears is not reported and its old record is kept, so if it
                // comes back with the same state and device there is no notification either.
                if (now.state == PORT_NONE) continue;
                PortRecord& before = previous.ports[p];
                if (before.state == now.state && std::memcmp(before.device, now.device, sizeof(now.device)) == 0) continue;
                // Recorded before the call, so a sink that throws is not called again for the same
                // change.
                before = now;
                if (sink_ == nullptr) continue;
                TVRLogString(kThreadLog, "IADCConnection calling Notify(%d,%d,%ls)", static_cast<int>(p),
                             static_cast<int>(now.state), before.device);
                try {
                    // The arguments come from the thread's own copy, not from now: a sink that
                    // calls GetPortState, for example, refreshes table_, and now refers into it.
                    sink_->Notify(p, before.state, before.device);
                } catch (...) {
                    // A failing sink costs its own notification only.
                }
            }
        }
        // Needed before the wait: a stop made inside Notify has already closed the event handle.
        if (generation_ != generation || destroyOnExit_) break;
        WaitForSingleObject(event, INFINITE);
    }
    TVRLogString(kThreadLog, "IADCConnection notification thread exit status=0x%08X", status);
    CoUninitialize();
    // Runs the destruction that DestroySelf put off. The object may be gone after this line, so
    // what follows must not touch its members; the module count is not one of them.
    if (destroyOnExit_.exchange(false)) ComObjectBase::DestroySelf(1);
    --lockCount();
}

HRESULT ADCConnection::OpenDevice(REFIID iid, DWORD port, LPCWSTR device, DWORD flags, void** object) {
    return guardedCall([&]() -> HRESULT {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        TVRLogString(kLog, "IADCConnection::OpenDevice(iid,%d,%ls,0x%X,*) entry\n", static_cast<int>(port),
                     device != nullptr ? device : u"null", flags);
        // Builds the reader's device string: a null device on port 3 becomes "any@3", and port 0
        // adds no suffix.
        std::u16string text = device != nullptr ? std::u16string(device) : std::u16string(u"any");
        if (port != 0) text += tvr::str::format(u"@%u", static_cast<unsigned>(port));
        DWORD status = 0;
        // The reader takes at most 35 characters: refuse, never cut.
        if (text.size() > kMaxDeviceString) status = static_cast<DWORD>(E_INVALIDARG);
        CLSID clsid{};
        if (status == 0) status = static_cast<DWORD>(CLSIDFromProgID(u"Travenor.BarCodeReader", &clsid));
        IUnknown* created = nullptr;
        if (status == 0)
            status = static_cast<DWORD>(
                CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&created)));
        if (status == 0) {
            IADC* adc = nullptr;
            // The caller may have asked for any interface, so IADC is queried separately for
            // Initialize and released again; created keeps the reference that is handed out.
            status = static_cast<DWORD>(created->QueryInterface(IID_IADC, reinterpret_cast<void**>(&adc)));
            if (status == 0) {
                status = static_cast<DWORD>(adc->Initialize(text.c_str(), flags));
                adc->Release();
            }
            // Only a failure status drops the reader. A positive status from Initialize still
            // hands the object over and is returned to the caller unchanged.
            if (failed(status)) created->Release();
            else *object = created;
        }
        TVRLogString(kLog, "IADCConnection::OpenDevice() exit status=0x%08X\n", status);
        return hr(status);
    });
}

}  // namespace tvrcom
