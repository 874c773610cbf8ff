// TapWedgeDH: the device handler of any device that simply sends bytes on a
// COM port. Each burst of bytes becomes one label between the configured
// preamble and postamble, symbology unknown ("Travenor.TapWedgeDh").
#include "WedgeDh.h"

#include "AdcDataPacket.h"
#include "CRegistry.h"
#include "DeviceBusyCount.h"
#include "IReaderCommand.h"
#include "KwalRegHelper.h"
#include "LoadKVZPAL.h"
#include "SerialDhFrame.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/com_typelib.h"
#include "tvr/platform/guid.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace wedge {

namespace {

using namespace devicelib;

// Turns bursts of bytes from a COM port into label packets and exports the COM class that does it.
// Initialize builds the port, the ambles, the request engine and the trigger, which the other
// calls then share. Read waits on an event, takes one burst from the port and wraps it in the
// ambles; Write answers requests, and SetAttribute switches the device on and off. Enabling and
// disabling steer a blocked Read through the trigger's flags, the event and the closing of the
// port, so the order of those steps matters.
extern tvr::com::ServerModule g_server;

constexpr HRESULT kUnknownRequest = static_cast<HRESULT>(0xC164000F);

// Requests and enabling run one at a time under requestLock_. Read does not take that lock,
// because it may block without limit and a disable must still be able to get through and end it.
class CWedgeDh final : public SerialDhFrame<0x41640000, WORD> {
public:
    // A manual-reset event, unset at first: once set it lets one Read after another pass until it
    // is reset, so an enabled port needs no new signal for each label.
    CWedgeDh() { readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

    HRESULT Initialize(DWORD port, DWORD deviceType, LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey) override {
        BusyCall call(busy_);
        TVRLogEvent(0x41640000, port, 0);
        // Names that do not fit the port's fields are refused, not cut.
        if (!k7p::NameFits(comPort) || !k7p::NameFits(deviceKey) || !k7p::NameFits(portKey)) {
            TVRLogEvent(0x41640002, static_cast<DWORD>(E_INVALIDARG), 0);
            return E_INVALIDARG;
        }
        const HRESULT hr = guarded([&] { return initialize(port, deviceType, comPort, deviceKey, portKey); });
        TVRLogEvent(0x41640002, static_cast<DWORD>(hr), 0);
        return hr;
    }

    // A Read before a successful set-up gives E_FAIL. The packet header is prepared before the
    // wait, so the caller also gets an initialised one when no label comes; the returned size then
    // covers just the header, with status 0xC1640031.
    HRESULT Read(WORD* sequence, DWORD* client, DWORD* dataClass, BYTE* buffer, DWORD size,
                 DWORD* returned) override {
        BusyCall call(busy_);
        TVRLogEvent(0x41640001, size, 0);
        if (returned == nullptr || buffer == nullptr || !AdcPacket::fits(size)) return E_INVALIDARG;
        *returned = 0;
        if (engine_ == nullptr) return E_FAIL;
        AdcPacket packet(buffer, size);
        packet.initialise();
        DWORD body = 0;
        HRESULT hr = guarded([&] {
            body = readLabel(buffer, size);
            return S_OK;
        });
        if (sequence != nullptr) *sequence = 0;
        if (client != nullptr) *client = 0;
        if (dataClass != nullptr) *dataClass = 0xFFFFFFFF;
        if (hr == S_OK) {
            if (body > 0) {
                using ResetFn = HRESULT();
                // A label counts as user activity and resets the system's idle timer. The function
                // is looked up at run time, and the label is delivered without the reset when it
                // cannot be found.
                ResetFn* reset = nullptr;
                if (LoadKVZPAL(u"PALIdleTimer_ResetSystemIdleTimer", &reset) == 0) reset();
            } else {
                hr = static_cast<HRESULT>(0xC1640031);
            }
        }
        *returned = body + DWORD(packet::kHeaderSize);
        TVRLogEvent(0x41640003, static_cast<DWORD>(hr), *returned);
        return hr;
    }

    // Unpacks the request and leaves the work to write. An exception caught on the way becomes the
    // call's status and is also put into the response, so both tell the caller the same thing.
    HRESULT Write(WORD sequence, DWORD, const BYTE* request, DWORD length, BYTE* response, DWORD size,
                  DWORD* returned) override {
        BusyCall call(busy_);
        if (returned == nullptr) return E_INVALIDARG;
        *returned = 0;
        const DhRequestView view(request, length);
        DhResponseWriter answer(response, size, returned);
        if (!view.valid()) return E_INVALIDARG;
        TVRLogString(kInfoText, "CWedgeDh::Write Entry: dwBytesWrite:%d, CmdType():%d ", length, view.type());
        HRESULT hr = S_OK;
        const DWORD code = tvr::plat::callGuarded(
            [&] { hr = write(sequence, view, response, size, returned, answer); },
            [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
        if (code != 0) {
            hr = static_cast<HRESULT>(code);
            answer.acknowledge(hr);
        }
        TVRLogEvent(0x4164000A, static_cast<DWORD>(hr), *returned);
        return hr;
    }

    HRESULT SetAttribute(WORD, tagDeviceAttributes attribute, const BYTE* data) override {
        BusyCall call(busy_);
        TVRLogEvent(0x41640017, attribute, 0);
        HRESULT hr = S_OK;
        // Other attributes are accepted without effect and return S_OK. For the enable, just the
        // first data byte is looked at, and a value other than 0 switches on.
        if (attribute == TVR_DHATTR_DEVICE_ENABLE) {
            if (data == nullptr) return E_INVALIDARG;
            hr = DeviceEnable(data[0]);
        }
        TVRLogEvent(0x41640016, static_cast<DWORD>(hr), 0);
        return hr;
    }

private:
    // The order matters. The disable wakes a Read that is waiting, and releaseAndWait lets calls
    // in progress finish before anything is freed. The engine goes before the ambles, the trigger
    // and the port because it refers to all three, and the event goes last since Read and the
    // trigger use it.
    ~CWedgeDh() override {
        if (engine_ != nullptr) DeviceEnable(0);
        busy_.releaseAndWait(0xC1640000, "WedgeDH: Thread exit error in CWedgeDH::~CWedgeDH");
        if (readerCommand_ != nullptr) readerCommand_->Release();
        engine_.reset();
        ambles_.reset();
        trigger_.reset();
        serial_.reset();
        if (readEvent_ != nullptr) CloseHandle(readEvent_);
    }

    // Builds the parts in the order of their dependence: the ambles need the store path, the
    // engine needs the port and the ambles, and the trigger is handed to the engine afterwards.
    // The reader-command object is optional: failing to find, create or initialise it is logged,
    // and the handler still starts with S_OK.
    HRESULT initialize(DWORD port, DWORD deviceType, LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey) {
        port_ = port;
        deviceType_ = deviceType;
        comPort_ = comPort;
        deviceKey_ = deviceKey;
        portKey_ = portKey;
        serial_ = std::make_unique<WedgeSerialPort>(comPort, deviceKey, portKey);
        char16_t path[kKwalPathChars];
        CKwalRegHelper::BuildDevConfigPath(path, portKey, kDevConfigSubkey);
        storePath_ = path;
        ambles_ = std::make_unique<WedgeAmbles>(storePath_.c_str());
        engine_ = std::make_unique<WedgeRequestEngine>(portKey, kDevConfigSubkey, *serial_, storePath_.c_str(),
                                                       *ambles_);
        // The scan manager is optional too; DeviceEnable asks scm_.open() again before using it.
        if (scm_.Register(port, deviceType, comPort) == 0 && scm_.open())
            TVRLogString(kSuccessText, "WEDGEDH: Success creating SCM1:");
        trigger_ = std::make_unique<DecodedTethTrigger>(readEvent_, HwTriggerRecord{1, port}, comPort, portKey,
                                                        kDevConfigSubkey);
        engine_->SetTrigger(trigger_.get());

        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"Travenor.ReaderCommand", &clsid);
        if (FAILED(hr)) {
            TVRLogString(kErrorText, "WEDGE DH: RCSG CLSIDFromProgID error: 0x%x\r\n", hr);
            return S_OK;
        }
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand2,
                              reinterpret_cast<void**>(&readerCommand_));
        if (FAILED(hr)) {
            // Kept null after a failure, since the destructor releases whatever is not null.
            readerCommand_ = nullptr;
            TVRLogString(kErrorText, "WEDGE DH: RCSG CoCreateInstanceInit error: 0x%x\r\n", hr);
            return S_OK;
        }
        hr = readerCommand_->InitializeForPort(1, 0, 0, port);
        if (FAILED(hr)) {
            TVRLogString(kErrorText, "WEDGE DH: RCSG Init error: 0x%x\r\n", hr);
            return S_OK;
        }
        return hr;
    }

    // One label into the packet; the body length, 0 without data.
    DWORD readLabel(BYTE* buffer, DWORD size) {
        TVRLogString(kInfoText, "WEDGEDH::ReadLabel Entry");
        DecodedTethTrigger& t = *trigger_;
        DWORD body = 0;
        // Goes round again as long as reading is suspended, dropping bytes that arrived meanwhile.
        // It leaves with a label, or with 0 when the read ended empty while not suspended, as
        // after a disable.
        for (;;) {
            body = 0;
            WaitForSingleObject(readEvent_, INFINITE);
            DWORD read = 0;
            // With the port disabled or the trigger off the serial port is left alone, so a
            // wake-up by a disable passes straight through with no bytes.
            if (t.portEnabled && t.hwTriggerEnabled) {
                const DWORD ambles = ambles_->preambleLength() + ambles_->postambleLength();
                const DWORD room = size - DWORD(packet::kHeaderSize);
                const DWORD want = room > ambles ? room - ambles : 0;
                serial_->Read(buffer + packet::kHeaderSize, want, &read);
                TVRLogString(kInfoText, "CWedgeDh::ReadLabel reads %d bytes", read);
            }
            if (read > 0 && !t.readingSuspended) {
                AdcPacket packet(buffer, size);
                packet.set(packet::kBodyLength, read);
                SYSTEMTIME now{};
                GetLocalTime(&now);
                packet.setReadTime(now);
                body = ambles_->AddAmbles(buffer, read);
            }
            if (!t.readingSuspended) break;
        }
        TVRLogString(kInfoText, "WEGDEDH::ReadLabel Exit. *pnBytesReturned:%d", body);
        return body;
    }

    HRESULT write(WORD sequence, const DhRequestView& view, BYTE* response, DWORD size, DWORD* returned,
                  DhResponseWriter& answer) {
        switch (view.type()) {
        // These requests have no counterpart on a device that just sends bytes. Both the response
        // and the return value say E_NOTIMPL.
        case kDhRequestTrigger:
        case kDhRequestLed:
        case kDhRequestSetGoodReadLed:
        case kDhRequestGetGoodReadLed:
        case kDhRequestStatus:
            answer.acknowledge(E_NOTIMPL);
            return E_NOTIMPL;
        case kDhRequestKwal: {
            // Checked before the engine runs, so a caller without room for a response header does
            // not change a setting unawares.
            if (size < kDhResponseHeader) return kStatusBufferTooSmall;
            BYTE area[kDhResponseMaxData];
            DWORD bytes = 0;
            HRESULT status;
            {
                // Shared with DeviceEnable, because a port setting may reconfigure the line while
                // the other path opens or closes it.
                std::lock_guard held(requestLock_);
                status = static_cast<HRESULT>(
                    engine_->ProcessRequest(sequence, view.data(), view.length(), area, sizeof area, &bytes));
            }
            return answer.kwal(status, area, bytes) == S_OK ? status : kStatusBufferTooSmall;
        }
        case kDhRequestSetScannerEnable: {
            if (view.length() < 4) return E_INVALIDARG;
            {
                // Opens and closes the port: one at a time with the enable path.
                std::lock_guard held(requestLock_);
                engine_->ApplyHwTriggerSetting(readLe32(view.data()) != 0 ? 1 : 0);
            }
            if (size < kDhResponseHeader) return kStatusBufferTooSmall;
            *returned = DWORD(kDhResponseHeader);
            return S_OK;
        }
        case kDhRequestGetScannerEnable: {
            const DWORD flag = trigger_->hwTriggerEnabled;
            TVRLogString(kInfoText, "CWedgeDh::Write. GetHwTrigger():%d", flag);
            if (size < kDhResponseHeader + 4) return kStatusBufferTooSmall;
            writeLe32(response, kDhResponseScannerEnable);
            writeLe32(response + 8, 0);
            writeLe32(response + 12, flag);
            *returned = DWORD(kDhResponseHeader) + 4;
            return S_OK;
        }
        // An unknown type is refused in the response, while the call itself returns S_OK; the
        // caller has to read the acknowledged status.
        default:
            TVRLogEvent(static_cast<DWORD>(kUnknownRequest), view.type(), 0);
            answer.acknowledge(kUnknownRequest);
            return S_OK;
        }
    }

    // Tells the scan manager first, then switches the port. An enable returns the port's status
    // and does not report a scan manager failure; a disable returns the scan manager's status,
    // since the port side reports none. disabled_ changes just when the reported step succeeded.
    HRESULT DeviceEnable(DWORD enable) {
        std::lock_guard held(requestLock_);
        TVRLogEvent(0x41640014, enable, 0);
        HRESULT hr = guarded([&]() -> HRESULT {
            HRESULT scm = S_OK;
            if (scm_.open()) {
                scm = scm_.Enable(enable ? 1 : 0);
                if (scm == E_FAIL) {
                    TVRLogString(kErrorText, "WEDGEDH::DeviceEnable ScanMgr return is invalid");
                    // The replacement value is still a failure code, so a disable that ends with
                    // it does not set disabled_.
                    scm = static_cast<HRESULT>(0xFFFFFFFF);
                }
            }
            if (enable) {
                const HRESULT status = handleHwTriggerForDeviceEnable(1);
                if (SUCCEEDED(status)) disabled_ = 0;
                return status;
            }
            handleHwTriggerForDeviceEnable(0);
            if (SUCCEEDED(scm)) disabled_ = 1;
            return scm;
        });
        TVRLogEvent(0x41640015, static_cast<DWORD>(hr), 0);
        return hr;
    }

    // Enabling turns the trigger on and opens the port in either case. If the trigger setting is
    // off, the port is then closed again and reading is parked until the setting changes; the port
    // still counts as enabled.
    HRESULT handleHwTriggerForDeviceEnable(DWORD enable) {
        TVRLogString(kInfoText, "WEDGEDH::HandleHwTriggerForDeviceEnable Entry");
        DecodedTethTrigger& t = *trigger_;
        HRESULT status = S_OK;
        if (enable) {
            TVRLogString(kInfoText, "HandleHwTriggerForDeviceEnable::fPortEnable=TRUE");
            status = t.SetHwTrigger(1);
            if (SUCCEEDED(status)) status = static_cast<HRESULT>(serial_->Open(true));
            if (SUCCEEDED(status)) {
                if (t.hwTriggerEnabled) {
                    // The flags are written before the event is set: a reader that wakes looks at
                    // them at once and would otherwise return without a label.
                    t.portEnabled = 1;
                    t.readingSuspended = 0;
                    SetEvent(readEvent_);
                } else {
                    t.portEnabled = 1;
                    t.readingSuspended = 1;
                    // Reset before the close. A reader blocked in the port then wakes with no
                    // bytes, finds reading suspended and goes back to wait on an unset event,
                    // instead of spinning or returning without data.
                    ResetEvent(readEvent_);
                    serial_->Close();
                    Sleep(100);
                    status = t.SetHwTrigger(0);
                }
            }
        } else {
            // Both flags are cleared before the reader is woken. With readingSuspended left at 1
            // it would go back to waiting and its Read would not end.
            t.portEnabled = 0;
            t.readingSuspended = 0;
            // Where the reader is blocked depends on the setting: with the trigger on it sits in
            // the serial read, which the close ends; with it off it waits on the event, which has
            // to be set.
            if (t.hwTriggerEnabled) {
                TVRLogString(kInfoText, "WEDGEDH::HandleHwTriggerForDeviceEnable. Disable. HwTrigger=Enable");
                serial_->Close();
            } else {
                TVRLogString(kInfoText, "WEDGEDH::HandleHwTriggerForDeviceEnable. Disable. HwTrigger=Disabled");
                SetEvent(readEvent_);
            }
            TVRLogString(kInfoText, "WEDGEDH::HandleHwTriggerForDeviceEnable. Restoring System Power");
            t.RestoreSystemPowerState();
        }
        TVRLogString(kInfoText, "WEDGEDH::HandleHwTriggerForDeviceEnable Exit");
        return status;
    }

    DWORD port_ = 0, deviceType_ = 0;
    std::u16string deviceKey_, portKey_, comPort_, storePath_;
    HANDLE readEvent_ = nullptr;
    std::mutex requestLock_;
    ScanManagerPort scm_;
    IReaderCommand* readerCommand_ = nullptr;
    std::unique_ptr<WedgeSerialPort> serial_;
    std::unique_ptr<WedgeAmbles> ambles_;
    std::unique_ptr<WedgeRequestEngine> engine_;
    std::unique_ptr<DecodedTethTrigger> trigger_;
    // Needs g_server.objects(), which is why g_server is declared ahead of the class and defined
    // after it.
    tvr::com::LiveObject live_{g_server.objects()};
};

// Aggregation is refused, so an outer object cannot take the handler in as part of itself.
HRESULT createWedgeDh(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new CWedgeDh;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_WedgeDh, createWedgeDh, u"WedgeDh Class", kWedgeProgId, kWedgeVersionIndependentProgId, u"Free",
     kTypeLibraryId},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);
HMODULE g_self = nullptr;

constexpr tvr::com::TypeLibraryInfo kTypeLibrary{&LIBID_TAPWEDGEDHLib, u"1.0", u"TapWedgeDh 1.0 Type Library"};

// Keeps the module handle at process attach, as registering the type library needs it later; other
// events change nothing.
void moduleHook(HMODULE self, tvr::plat::ModuleEvent event) {
    if (event != tvr::plat::ModuleEvent::ProcessAttach) return;
    g_server.setModule(self);
    g_self = self;
}

}  // namespace

extern const char kTypeLibraryText[];

}  // namespace wedge

TVR_MODULE_HOOK(wedge::moduleHook)

// The module's type library (its strings are in TapWedgeDH.rc).
TVR_TYPE_LIBRARY(wedge::kTypeLibraryText)

TVR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return wedge::g_server.getClassObject(clsid, iid, object);
}
TVR_EXPORT HRESULT DllCanUnloadNow() { return wedge::g_server.canUnloadNow(); }
// The class, then the type library.
TVR_EXPORT HRESULT DllRegisterServer() {
    // Both registrations are tried even when the first fails. A class error is returned as it is,
    // a failure of the library alone as SELFREG_E_TYPELIB.
    const HRESULT classes = wedge::g_server.registerServer();
    const HRESULT library = tvr::com::registerTypeLibrary(wedge::kTypeLibrary, wedge::g_self);
    if (FAILED(classes)) return classes;
    return FAILED(library) ? SELFREG_E_TYPELIB : S_OK;
}
TVR_EXPORT HRESULT DllUnregisterServer() {
    // Removal of the library is attempted even if the classes could not be removed; the class
    // error then takes precedence.
    const HRESULT classes = wedge::g_server.unregisterServer();
    const HRESULT library = tvr::com::unregisterTypeLibrary(wedge::kTypeLibrary);
    return FAILED(classes) ? classes : library;
}
