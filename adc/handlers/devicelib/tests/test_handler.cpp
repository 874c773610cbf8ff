// TestDeviceHandler: a device handler for the tests of dhharness (and of
// whatever drives handlers before the label broker exists), built on
// DeviceLib as the real handlers are.
//
// Once enabled it delivers one label naming what Initialize received,
// then the labels listed in the REG_SZ value "TestLabels" of its device key
// ("|" between labels), each formatted by the on-board message format with
// AIM identifiers recognised; then Read blocks until the device is
// disabled. The label "!badlength" comes back with one byte too many in
// the byte count, for the packet checks to catch. Write keeps KWAL setup
// writes in the port's DevConfig store and answers setup reads from it,
// acknowledges the status request (12) and refuses other types.
#include "DeviceBusyCount.h"
#include "IADCDevice.h"
#include "KwalRegHelper.h"
#include "MsgFormat.h"


#include "tvr/platform/com_server.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace devicelib;

// {6A1C2F40-9B3E-4D7A-8E21-5C4B3A2F1E90}
constexpr CLSID CLSID_TestDeviceHandler = {0x6A1C2F40, 0x9B3E, 0x4D7A, {0x8E, 0x21, 0x5C, 0x4B, 0x3A, 0x2F, 0x1E, 0x90}};
constexpr HRESULT kDisabled = static_cast<HRESULT>(0xC162F001);
constexpr HRESULT kBadKwalCode = static_cast<HRESULT>(0xC162F002);
constexpr HRESULT kUnsupported = static_cast<HRESULT>(0xC162F003);
constexpr char kBadLength[] = "!badlength";

// Declared ahead of its definition at the end of the file because TestHandler's live_ member needs
// it, while the definition needs kClasses, which in turn needs createHandler and TestHandler.
extern tvr::com::ServerModule g_server;

// A null pointer becomes the text "(null)", so the first label can show that Initialize got no
// comm argument; its two keys are known to be non-null by then.
std::string narrow(LPCWSTR text) { return text != nullptr ? tvr::str::toUtf8(text) : std::string("(null)"); }

// Calls may come from several threads: lock_ guards enabled_, labels_ and store_, and changed_
// tells a waiting Read that enabled_ has changed. Methods that touch this state also hold a
// BusyCall, which the destructor relies on.
class TestHandler final : public tvr::com::SingleInterfaceObject<IADCDevice, IID_IADCDevice> {
public:
    TestHandler() : format_(&marks_) {
        marks_.SetTransmitMode(2);
        for (const SymbologyRow& r : kSymbologyTable) {
            const BYTE item[3] = {r.group, r.enableFunction, 1};
            marks_.SetSymbologyEnable(item, 3);
        }
    }

    // Call this before enabling the device: queuing labels does not signal changed_, so a Read
    // already waiting would sleep on. A second call appends its labels to those still queued
    // instead of replacing them.
    HRESULT Initialize(DWORD port, DWORD type, LPCWSTR comm, LPCWSTR deviceKey, LPCWSTR portKey) override {
        BusyCall call(busy_);
        std::lock_guard guard(lock_);
        char16_t path[kKwalPathChars];
        // The null tests come first so that the path is built only from a real port key. Nothing
        // has been stored yet at this point, so a refusal leaves the handler as it was.
        if (portKey == nullptr || deviceKey == nullptr ||
            CKwalRegHelper::BuildDevConfigPath(path, portKey, nullptr)[0] == 0)
            return E_INVALIDARG;
        store_ = path;
        format_.SetDeviceKey(deviceKey);
        labels_.push_back("init port=" + std::to_string(port) + " type=" + std::to_string(type) + " comm=" +
                          narrow(comm) + " device=" + narrow(deviceKey) + " portkey=" + narrow(portKey));
        char16_t listed[1024] = {};
        // The size is in bytes: 2048 less 2 leaves the last character of the zeroed array as
        // terminator. A missing, differently typed or longer value makes the query fail; then only
        // the "init" label is queued and Initialize still succeeds.
        DWORD size = sizeof(listed) - 2, valueType = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, deviceKey, u"TestLabels", RRF_RT_REG_SZ, &valueType, listed, &size) == 0) {
            const std::string all = tvr::str::toUtf8(listed);
            // Without a further bar the search result is clamped to the text's length, which ends
            // the loop after the last label. Empty entries are skipped: "a||b" gives at=0, bar=1
            // ("a"), at=2, bar=2 (nothing), at=3, bar=4 ("b"), then at=5 stops.
            for (std::size_t at = 0; at <= all.size();) {
                const std::size_t bar = std::min(all.find('|', at), all.size());
                if (bar > at) labels_.push_back(all.substr(at, bar - at));
                at = bar + 1;
            }
        }
        return S_OK;
    }

    HRESULT Read(WORD* sequence, DWORD* client, DWORD* dataClass, BYTE* buffer, DWORD size, DWORD* returned) override {
        BusyCall call(busy_);
        if (returned == nullptr) return E_POINTER;
        *returned = 0;
        std::unique_lock lock(lock_);
        // The wait gives up lock_, so Write and SetAttribute can run while a Read blocks. The
        // predicate is also true when disabled, so a Read before the first enable returns at once.
        changed_.wait(lock, [&] { return !enabled_ || !labels_.empty(); });
        // Disabling wins over queued labels; they stay in the queue for the next enable.
        if (!enabled_) return kDisabled;
        if (sequence != nullptr) *sequence = 0;
        if (client != nullptr) *client = 0;
        if (dataClass != nullptr) *dataClass = 0xFFFFFFFF;
        const std::string& label = labels_.front();
        // The vector starts zeroed, so the header bytes not written below and the whole trailer
        // are zero. The kind goes to offset 4, the text length to offset 8 and the text directly
        // after the header.
        std::vector<BYTE> record(kHdiHeaderSize + label.size() + kHdiTrailerSize);
        writeLe32(record.data() + 4, kHdiKindText);
        writeLe32(record.data() + 8, DWORD(label.size()));
        std::copy(label.begin(), label.end(), record.begin() + kHdiHeaderSize);
        HdiLabelView view;
        parseHdiLabelRecord(record.data(), DWORD(record.size()), view);
        // The needed size is reported without taking the label off the queue, so the caller can
        // repeat the Read with a bigger buffer and get the same label.
        if (buffer == nullptr || !AdcPacket::fits(size)) {
            *returned = format_.MeasureMessage(view);
            return kStatusBufferTooSmall;
        }
        AdcPacket packet(buffer, size);
        packet.initialise();
        const DWORD body = format_.FormatMessage(packet, view);
        const HRESULT hr = CompleteLabelRead(packet, body, format_.MeasureMessage(view), returned);
        if (hr != S_OK) return hr;  // the label stays for the bigger buffer
        // label refers to the front element of the queue, so this comparison has to come before
        // pop_front destroys it.
        if (label == kBadLength) ++*returned;
        labels_.pop_front();
        return S_OK;
    }

    HRESULT Open(WORD, tagDeviceFlags, DWORD* client) override {
        if (client != nullptr) *client = 0;
        return S_OK;
    }
    HRESULT Close(WORD, DWORD) override { return S_OK; }

    HRESULT Write(WORD, DWORD, const BYTE* request, DWORD length, BYTE* response, DWORD responseSize,
                  DWORD* returned) override {
        BusyCall call(busy_);
        const DhRequestView view(request, length);
        DhResponseWriter answer(response, responseSize, returned);
        if (!view.valid()) return E_INVALIDARG;
        if (view.type() == kDhRequestStatus) return answer.acknowledge(S_OK);
        if (view.type() != kDhRequestKwal) return answer.acknowledge(kUnsupported);
        // Byte 1 is the setup code and the records start at byte 2. Without this test a one-byte
        // request would wrap recordBytes round to 0xFFFFFFFF.
        if (view.length() < 2) return answer.kwal(kBadKwalCode, nullptr, 0);
        const BYTE code = view.data()[1];
        const BYTE* records = view.data() + 2;
        const DWORD recordBytes = view.length() - 2;
        // Each setup answer starts with 0x00 and the request's code, hence the initial length of
        // 2; records found by a setup read follow from out + 2.
        BYTE out[kDhResponseMaxData] = {0x00, code};
        DWORD outLength = 2;
        HRESULT status = S_OK;
        std::lock_guard guard(lock_);
        // The lambda returns only S_OK and puts the outcome of the request in status. A failure in
        // stored therefore comes from guarded itself and takes precedence in the answer.
        const HRESULT stored = tvr::com::guarded([&]() -> HRESULT {
            if (code == kKwalSetupWrite) {
                CKwalRegHelper::SaveConfigToReg(store_.c_str(), records, recordBytes);
            } else if (code == kKwalSetupRead) {
                BYTE missing[kDhResponseMaxData];
                DWORD found = 0, missed = 0;
                // Only the found records go into the answer; the contents of missing and its count
                // are not passed on.
                status = HRESULT(CKwalRegHelper::GetConfigFromReg(store_.c_str(), records, recordBytes, out + 2,
                                                                  sizeof(out) - 2, &found, missing, sizeof missing,
                                                                  &missed));
                outLength += found;
            } else {
                status = kBadKwalCode;
            }
            return S_OK;
        });
        return answer.kwal(FAILED(stored) ? stored : status, out, outLength);
    }

    HRESULT ReadDataClass(WORD, DWORD, DWORD, LONG) override { return S_OK; }
    HRESULT CancelRequest(WORD, DWORD) override { return S_OK; }

    // There is no length argument, so the caller must supply four bytes, read as a little-endian
    // number; any nonzero value enables.
    HRESULT SetAttribute(WORD, tagDeviceAttributes id, const BYTE* data) override {
        BusyCall call(busy_);
        if (id != TVR_DHATTR_DEVICE_ENABLE || data == nullptr) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        enabled_ = readLe32(data) != 0;
        changed_.notify_all();
        return S_OK;
    }

    HRESULT QueryAttribute(WORD, tagDeviceAttributes id, BYTE* buffer, DWORD size, DWORD* returned) override {
        BusyCall call(busy_);
        if (id != TVR_DHATTR_DEVICE_ENABLE || buffer == nullptr || size < 4 || returned == nullptr)
            return E_INVALIDARG;
        std::lock_guard guard(lock_);
        writeLe32(buffer, enabled_ ? 1 : 0);
        *returned = 4;
        return S_OK;
    }

private:
    // Blocked Reads have to leave before the members go away: clearing enabled_ and notifying
    // makes them return kDisabled. The inner scope frees lock_ before the wait, because a woken
    // Read must take the lock again to get out.
    ~TestHandler() override {
        {
            std::lock_guard guard(lock_);
            enabled_ = false;
            changed_.notify_all();
        }
        busy_.releaseAndWait(0xC162F000, "TestDH: Thread exit error in ~TestHandler");
    }

    // The order of the members matters: format_ is constructed with the address of marks_, so
    // marks_ has to be declared before it.
    DeviceBusyCount busy_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool enabled_ = false;
    std::deque<std::string> labels_;
    std::u16string store_;
    CCodeMark marks_;
    CMsgFormat format_;
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createHandler(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new TestHandler;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_TestDeviceHandler, createHandler, u"Test Device Handler", u"Travenor.TestDeviceHandler.1",
     u"Travenor.TestDeviceHandler", u"Free", nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
