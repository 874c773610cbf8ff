// K7PDeviceHandler: the device handler of a K7P scanner on a serial port
// ("Travenor.K7PDeviceHandler"). Read delivers one label per call, taken
// apart by the message format and first offered to the reader-command
// object; Write carries KWAL requests and the scanner-enable setting; the
// enable attribute brings the scanner into service and out of it.
#include "K7PDeviceHandler.h"

#include "AdcDataPacket.h"
#include "CRegistry.h"
#include "DeviceBusyCount.h"
#include "IReaderCommand.h"
#include "KwalRegHelper.h"
#include "K7PRequestEngine.h"
#include "LoadKVZPAL.h"
#include "SerialDhFrame.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/guid.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace k7pdh {

namespace {

using namespace devicelib;
using k7p::kErrorText;
using k7p::kInfoText;

// Declared ahead because live_ in the class refers to it, while the definition at the end needs
// the class table, the factory and so the class itself.
extern tvr::com::ServerModule g_server;

constexpr DWORD kReaderCommandText = 0x014C0000;

std::string labelText(const BYTE* data, DWORD length) {
    std::string s;
    for (DWORD i = 0; i < length && i < 64; ++i) s += data[i] >= 0x20 && data[i] < 0x7F ? char(data[i]) : '.';
    return s;
}

// What one ReadLabel gave.
struct LabelResult {
    DWORD body = 0;       // body bytes of a delivered label, 0 none
    HRESULT status = 0;   // kStatusBufferTooSmall: needed holds the packet size
    DWORD needed = 0;
};

class CK7PDH final : public SerialDhFrame<0x414C0000, DWORD> {
public:
    CK7PDH() {
        // Manual reset, so a wait that succeeds does not clear the event. The trigger object,
        // which is given the handle, and the destructor share it with readLabel.
        readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    HRESULT Initialize(DWORD port, DWORD deviceType, LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey) override {
        BusyCall call(busy_);
        TVRLogEvent(0x414C0000, port, 0);
        // Names that do not fit the link's fields are refused, not cut.
        if (!k7p::NameFits(comPort) || !k7p::NameFits(deviceKey) || !k7p::NameFits(portKey)) {
            TVRLogString(kInfoText, "CK7PDH::Initialize Exit. hrStatus:0x%08X", E_INVALIDARG);
            return E_INVALIDARG;
        }
        // A second call succeeds without doing anything; new names are not taken over.
        if (engine_ != nullptr) return S_OK;
        TVRLogString(kInfoText, "CK7PDH::Initialize(%ls, %ls)", comPort, deviceKey);
        const HRESULT hr = guarded([&] { return initialize(port, deviceType, comPort, deviceKey, portKey); });
        // The engine's constructor raises an exception if its registry values are missing, and
        // then there is nothing to work with. A failure that comes once the engine exists leaves
        // the members in place.
        if (FAILED(hr) && engine_ == nullptr) {
            // Without an engine the handler only waits to be released.
            trigger_.reset();
            link_.reset();
        }
        TVRLogString(kInfoText, "CK7PDH::Initialize Exit. hrStatus:0x%08X", hr);
        return hr;
    }

    HRESULT Read(WORD* sequence, DWORD* client, DWORD* dataClass, BYTE* buffer, DWORD size,
                 DWORD* returned) override {
        BusyCall call(busy_);
        TVRLogEvent(0x414C0001, size, 0);
        if (returned == nullptr || buffer == nullptr || !AdcPacket::fits(size)) return E_INVALIDARG;
        *returned = 0;
        if (engine_ == nullptr) return E_FAIL;
        AdcPacket packet(buffer, size);
        packet.initialise();
        LabelResult label;
        HRESULT hr = guarded([&] {
            label = readLabel(packet);
            return label.status;
        });
        if (sequence != nullptr) *sequence = 0;
        if (client != nullptr) *client = 0;
        if (dataClass != nullptr) *dataClass = 0xFFFFFFFF;
        // The label that did not fit is held in pending_. *returned gives the packet size it
        // takes, so the caller can repeat the Read with a larger buffer.
        if (hr == kStatusBufferTooSmall) {
            *returned = label.needed;
        } else {
            if (hr == S_OK) {
                if (label.body > 0) {
                    using ResetFn = HRESULT();
                    // A delivered label counts as activity, so the system's idle timer is reset;
                    // where the function cannot be loaded, this is skipped.
                    ResetFn* reset = nullptr;
                    if (LoadKVZPAL(u"PALIdleTimer_ResetSystemIdleTimer", &reset) == 0) reset();
                } else {
                    // No label is a status of its own, so an empty Read cannot be mistaken for a
                    // delivered one. *returned still covers the packet header.
                    hr = kStatusNoLabel;
                }
            }
            *returned = label.body + DWORD(packet::kHeaderSize);
        }
        TVRLogEvent(0x414C0003, static_cast<DWORD>(hr), *returned);
        return hr;
    }

    HRESULT Write(WORD sequence, DWORD, const BYTE* request, DWORD length, BYTE* response, DWORD size,
                  DWORD* returned) override {
        BusyCall call(busy_);
        if (returned == nullptr) return E_INVALIDARG;
        *returned = 0;
        const DhRequestView view(request, length);
        DhResponseWriter answer(response, size, returned);
        if (!view.valid() || response == nullptr || size < kDhResponseHeader) return E_INVALIDARG;
        TVRLogString(kInfoText, "CK7PDH::Write Entry: dwBytesWrite:%d, CmdType():%d ", length, view.type());
        if (engine_ == nullptr) return E_FAIL;
        HRESULT hr = S_OK;
        // write() sets this while it holds writeLock_ for a setup write. If a structured exception
        // ends it in between, the flag is still set and the lock is freed below; otherwise later
        // setup writes and enables would wait forever.
        bool locked = false;
        const DWORD code = tvr::plat::callGuarded(
            [&] { hr = write(sequence, view, response, size, returned, answer, locked); },
            [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
        if (locked) writeLock_.unlock();
        if (code != 0) {
            hr = static_cast<HRESULT>(code);
            answer.acknowledge(hr);
            *returned = DWORD(kDhResponseHeader);
        }
        if (*returned == 0) *returned = DWORD(kDhResponseHeader);
        TVRLogEvent(0x414C000A, static_cast<DWORD>(hr), *returned);
        return hr;
    }

    HRESULT SetAttribute(WORD, tagDeviceAttributes attribute, const BYTE* data) override {
        BusyCall call(busy_);
        TVRLogEvent(0x414C0034, attribute, 0);
        HRESULT hr = S_OK;
        // Other attributes are accepted with S_OK and ignored. The enable value is read as 4
        // little-endian bytes, so data must point to that many.
        if (attribute == TVR_DHATTR_DEVICE_ENABLE) {
            if (data == nullptr) return E_INVALIDARG;
            if (engine_ == nullptr) return E_FAIL;
            hr = DeviceEnable(readLe32(data));
        }
        TVRLogEvent(0x414C0033, static_cast<DWORD>(hr), 0);
        return hr;
    }

private:
    ~CK7PDH() override {
        // The order matters: the device goes out of service, destroyed_ is set before the event
        // wakes a waiting readLabel, and the objects are released only after the wait for running
        // calls. The engine goes before the trigger and the link because it refers to both; the
        // event handle is closed last because the trigger was given it.
        if (engine_ != nullptr) DeviceEnable(0);
        destroyed_ = true;
        if (readEvent_ != nullptr) SetEvent(readEvent_);
        busy_.releaseAndWait(0xC14C0000, "K7PDH: Thread exit error in CK7PDH::~CK7PDH");
        if (readerCommand_ != nullptr) readerCommand_->Release();
        engine_.reset();
        trigger_.reset();
        link_.reset();
        if (readEvent_ != nullptr) CloseHandle(readEvent_);
    }

    HRESULT initialize(DWORD port, DWORD deviceType, LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey) {
        port_ = port;
        deviceType_ = deviceType;
        comPort_ = comPort;
        deviceKey_ = deviceKey;
        portKey_ = portKey;
        // The engine keeps a reference to the link, so the link has to exist first and outlive it.
        // The trigger follows and is handed to the engine through SetTrigger.
        link_ = std::make_unique<k7p::CK7PProtocol>(comPort, deviceKey, portKey);
        engine_ = std::make_unique<K7PRequestEngine>(portKey, *link_);
        engine_->m_fOnline = 0;
        if (scm_.Register(port, deviceType, comPort) == 0 && scm_.open())
            TVRLogString(kInfoText, " K7PDH: Success creating SCM1:");
        trigger_ = std::make_unique<DecodedTethTrigger>(readEvent_, HwTriggerRecord{1, port}, comPort, portKey,
                                                        kDevConfigSubkey);
        engine_->SetTrigger(trigger_.get());

        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"Travenor.ReaderCommand", &clsid);
        // A system without the reader-command object is no failure: Initialize succeeds,
        // readerCommand_ stays null and labels are delivered without being offered.
        if (FAILED(hr)) {
            TVRLogString(kErrorText, "K7PDH: RCSG CLSIDFromProgID error: 0x%x\r\n", hr);
            return S_OK;
        }
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                              reinterpret_cast<void**>(&readerCommand_));
        if (FAILED(hr)) {
            readerCommand_ = nullptr;
            TVRLogString(kErrorText, "K7PDH: RCSG CoCreateInstanceInit error: 0x%x\r\n", hr);
            return S_OK;
        }
        hr = readerCommand_->InitializeForPort(1, 0, 0, port);
        if (FAILED(hr)) {
            TVRLogString(kErrorText, "K7PDH: RCSG Init error: 0x%x\r\n", hr);
            // A failed interpreter would consume labels: it is let go.
            readerCommand_->Release();
            readerCommand_ = nullptr;
        }
        return hr;
    }

    bool enabled() const { return !disabled_ && !destroyed_; }

    // Reads one burst from the port into the body; a serial read error while
    // the device is enabled is cleared, logged and the read repeated.
    DWORD readPort(BYTE* body, DWORD room) {
        for (;;) {
            DWORD read = 0;
            const DWORD code = tvr::plat::callGuarded(
                [&] { link_->ReadPacket(body, room, &read); },
                [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
            if (code == 0) return read;
            // Only a read error on an enabled device with its port switched on is repeated. Any
            // other code, or a disable that came in meanwhile, gives 0 bytes, which lets a disable
            // end the loop.
            if (code != k7p::kStatusRead || !enabled() || !trigger_->portEnabled) return 0;
            TVRLogString(kErrorText, "K7PDH::ReadLabel: port error 0x%08X cleared, reading again", code);
            DWORD errors = 0;
            HANDLE h = link_->handle();
            // The serial driver can refuse further reads until ClearCommError has been called. The
            // purge then discards what both queues hold, so leftover bytes of a damaged label are
            // not taken for the start of the next one.
            ClearCommError(h, &errors, nullptr);
            PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        }
    }

    LabelResult readLabel(AdcPacket& packet) {
        TVRLogString(kInfoText, "K7PDH::ReadLabel Entry");
        DecodedTethTrigger& t = *trigger_;
        LabelResult result;
        for (;;) {
            result = {};
            DWORD bytes = 0;
            const DWORD room = packet.size() - DWORD(packet::kHeaderSize);
            // A held label is served before the event is waited for, so the repeated Read gets it
            // even if no new label comes.
            if (!pending_.empty()) {
                // The lengthened label the last Read could not hold.
                if (pending_.size() > room) {
                    result.status = kStatusBufferTooSmall;
                    result.needed = pendingNeeded_;
                    break;
                }
                std::memcpy(packet.body(), pending_.data(), pending_.size());
                bytes = DWORD(pending_.size());
                pending_.clear();
            } else {
                TVRLogString(kInfoText, "K7PDH::ReadLabel before: WaitForSingleObject.");
                WaitForSingleObject(readEvent_, INFINITE);
                TVRLogString(kInfoText, "K7PDH::ReadLabel m_hReadCommPortEvent is signaled.");
                if (destroyed_) break;
                // The event alone does not allow a read: port and hardware trigger must both be
                // on, otherwise the pass yields 0 bytes.
                if (t.portEnabled && t.hwTriggerEnabled) bytes = readPort(packet.body(), room);
            }
            // Bytes that turn up while reading is suspended are dropped, and the loop goes round
            // again as long as the device is enabled.
            if (bytes > 0 && !t.readingSuspended) {
                TVRLogBinary(kInfoText, static_cast<WORD>(bytes), 1, packet.body(), "ReadLabel:");
                packet.set(packet::kBodyLength, bytes);
                SYSTEMTIME now{};
                GetLocalTime(&now);
                packet.setReadTime(now);
                // A copy of the bytes as received. FormatLabel runs on them again in the next
                // Read, so pending_ must hold the raw label, never a formatted one. If that Read
                // is too small as well, they are stored once more.
                std::vector<BYTE> raw(packet.body(), packet.body() + bytes);
                DWORD needed = 0;
                const DWORD body = engine_->msgFormat().FormatLabel(packet, bytes, &needed);
                if (body == packet::kBodyOverflow) {
                    pending_ = std::move(raw);
                    pendingNeeded_ = needed;
                    result.status = kStatusBufferTooSmall;
                    result.needed = needed;
                    break;
                }
                result.body = body;
                if (readerCommand_ != nullptr && offerToReaderCommand(packet)) {
                    TVRLogString(kInfoText, "Test***ReadLabel: BadLabel():%d", DWORD(t.readingSuspended));
                    continue;
                }
            }
            TVRLogString(kInfoText, "Test***ReadLabel: BadLabel():%d", DWORD(t.readingSuspended));
            if (!t.readingSuspended || !enabled()) break;
        }
        TVRLogString(kInfoText, "K7PDH::ReadLabel Exit. *pnBytesReturned:%d", result.body);
        return result;
    }

    // True when the label was a reader command (executed or failed).
    bool offerToReaderCommand(AdcPacket& packet) {
        const DWORD at = packet.get(packet::kDataPosition), length = packet.get(packet::kDataLength);
        std::vector<BYTE> data;
        // Position and length from the packet header are checked against the packet before the
        // copy. The sum is taken in 64 bits, because 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32
        // bits and pass the test.
        if (at >= packet::kHeaderSize && std::uint64_t(at) + length <= packet.size())
            data.assign(packet.bytes() + at, packet.bytes() + at + length);
        if (data.empty()) return false;
        TVRLogBinary(kInfoText, static_cast<WORD>(data.size()), 1, data.data(), "To RCSG:");
        DWORD consumed = 0;
        const std::string text = labelText(data.data(), DWORD(data.size()));
        const HRESULT rc = readerCommand_->ProcessReaderCommandEx(data.data(), DWORD(data.size()), &consumed);
        // Three outcomes: a failure means a command that could not be executed, S_OK one that was,
        // and any other success code, such as S_FALSE, an ordinary label that Read delivers.
        if (FAILED(rc)) {
            TVRLogString(kErrorText, "RCSG return error. cmd: %s, len: %d", text.c_str(), DWORD(data.size()));
            indicator_.BadReadBeep();
            return true;
        }
        if (rc == S_OK) {
            TVRLogString(kReaderCommandText, "RCSG return S_OK. cmd: %s, len: %d", text.c_str(), DWORD(data.size()));
            indicator_.ConfigChangeBeep();
            return true;
        }
        return false;
    }

    HRESULT write(WORD sequence, const DhRequestView& view, BYTE* response, DWORD size, DWORD* returned,
                  DhResponseWriter& answer, bool& locked) {
        switch (view.type()) {
        case kDhRequestTrigger:
        case kDhRequestLed:
        case kDhRequestSetGoodReadLed:
        case kDhRequestGetGoodReadLed:
        case 9:
        case 10:
            answer.acknowledge(E_NOTIMPL);
            return E_NOTIMPL;
        case kDhRequestKwal: {
            BYTE area[kDhResponseMaxData];
            DWORD bytes = 0;
            // Only setup writes take the lock, so a setup read can be answered while an enable or
            // another write is running.
            if (K7PRequestEngine::IsSetupWrite(view.data(), view.length())) {
                writeLock_.lock();
                locked = true;
            }
            // Runs before the size of the response is tested, so a setup write has been processed
            // even when the call returns kStatusBufferTooSmall.
            const DWORD status =
                engine_->ProcessRequest(sequence, view.data(), view.length(), area, sizeof area, &bytes);
            if (locked) {
                locked = false;
                writeLock_.unlock();
            }
            // A response area too small for the answer gets nothing written.
            if (answer.kwal(static_cast<HRESULT>(status), area, bytes) != S_OK) return kStatusBufferTooSmall;
            return static_cast<HRESULT>(status);
        }
        // Here the call succeeds and just the answer says E_NOTIMPL, so a caller has to look at
        // the status in the response. Unknown request types below are answered in the same way.
        case kDhRequestStatus:
            TVRLogEvent(0x414C0025, 0, 0);
            answer.acknowledge(E_NOTIMPL);
            TVRLogEvent(0x414C0024, 0, 0);
            return S_OK;
        case kDhRequestSetScannerEnable: {
            if (view.length() < 4) return E_INVALIDARG;
            std::lock_guard held(writeLock_);
            engine_->HandleHwTrigger(readLe32(view.data()));
            *returned = DWORD(kDhResponseHeader);
            return S_OK;
        }
        case kDhRequestGetScannerEnable: {
            std::lock_guard held(writeLock_);
            const DWORD flag = trigger_->hwTriggerEnabled;
            TVRLogString(kInfoText, "CK7PDH::Write. GetHwTrigger():%d", flag);
            if (size < kDhResponseHeader + 4) return kStatusBufferTooSmall;
            writeLe32(response, kDhResponseScannerEnable);
            writeLe32(response + 8, 0);
            writeLe32(response + 12, flag);
            *returned = DWORD(kDhResponseHeader) + 4;
            return S_OK;
        }
        default:
            TVRLogEvent(static_cast<DWORD>(kStatusUnknownRequest), view.type(), 0);
            answer.acknowledge(kStatusUnknownRequest);
            return S_OK;
        }
    }

    HRESULT DeviceEnable(DWORD enable) {
        const DWORD started = GetTickCount();
        // std::mutex is not recursive: nothing called from here may come back into DeviceEnable or
        // into a Write that locks.
        std::lock_guard held(writeLock_);
        TVRLogEvent(0x414C0031, enable, 0);
        HRESULT hr = guarded([&]() -> HRESULT {
            HRESULT scm = S_OK;
            if (scm_.open()) {
                scm = scm_.Enable(enable ? 1 : 0);
                // E_FAIL is passed on as 0xFFFFFFFF. On disable the scan manager's result is what
                // the caller gets; on enable the engine's status is returned instead.
                if (scm == E_FAIL) {
                    TVRLogString(kErrorText, "K7PDH::DeviceEnable ScanMgr return is invalid");
                    scm = static_cast<HRESULT>(0xFFFFFFFF);
                }
            }
            if (enable) {
                const HRESULT status = static_cast<HRESULT>(engine_->HandleHwTriggerForDeviceEnable(1));
                // A negative status leaves disabled_ as it was, so a device that did not come into
                // service is not marked as enabled.
                if (status >= 0) disabled_ = 0;
                return status;
            }
            // Set before the engine switches the trigger off, so that a Read that wakes up
            // meanwhile sees the device as disabled and ends.
            disabled_ = 1;
            engine_->HandleHwTriggerForDeviceEnable(0);
            return scm;
        });
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20, 32 ms.
        const DWORD used = GetTickCount() - started;
        TVRLogString(kInfoText, "K7PDH::DeviceEnable Exit. Last %ld ms in this function", used);
        char text[80];
        std::snprintf(text, sizeof text, "K7PDH::DeviceEnable Exit. Last %lu ms in this function\r\n",
                      static_cast<unsigned long>(used));
        OutputDebugStringA(text);
        TVRLogEvent(0x414C0032, static_cast<DWORD>(hr), 0);
        return hr;
    }

    DWORD port_ = 0, deviceType_ = 0;
    std::atomic<bool> destroyed_{false};
    std::u16string deviceKey_, portKey_, comPort_;
    HANDLE readEvent_ = nullptr;
    // Serialises setup writes, the scanner-enable requests and DeviceEnable. Read does not take
    // it, so a waiting Read blocks none of them.
    std::mutex writeLock_;
    ScanManagerPort scm_;
    IReaderCommand* readerCommand_ = nullptr;
    CSysIO sysio_;
    // Holds the address of sysio_, which therefore has to be declared before it.
    CReadIndicator indicator_{&sysio_};
    std::unique_ptr<k7p::CK7PProtocol> link_;
    std::unique_ptr<K7PRequestEngine> engine_;
    std::unique_ptr<DecodedTethTrigger> trigger_;
    // Used by readLabel without a lock, so Reads must not overlap. Empty means that no label is
    // waiting.
    std::vector<BYTE> pending_;
    DWORD pendingNeeded_ = 0;
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createK7PDH(IUnknown* outer, IUnknown** object) {
    // Aggregation is refused, and *object is left untouched then.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new CK7PDH;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_K7PDH, createK7PDH, u"K7PDH Class", kK7PProgId, kK7PVersionIndependentProgId, u"Free", kK7PTypeLibrary},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

}  // namespace k7pdh

TVR_COM_SERVER_EXPORTS(k7pdh::g_server)
