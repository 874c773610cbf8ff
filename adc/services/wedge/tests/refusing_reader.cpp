// A stand-in for the ADC connection class ("Travenor.ADCConnection") whose
// readers can refuse the read filter, which the broker's readers never do.
// Every call goes on to the real connection class and its readers, except a
// SetAttribute of the read filter (71) while refusing is on: that answers
// E_INVALIDARG. Exports for the test: RefusingReaderSet(refuse), on at load,
// and RefusingReaderFilterCalls(), the filter sets seen.
#include "IADCConnection.h"
#include "TVRComServer.h"

#include "tvr/platform/com_server.h"

#include <atomic>

namespace {

// Puts a thin layer between the wedge and the real connection. A look-up by ProgID leads to
// createConnection, which wraps a real connection; its OpenDevice in turn wraps each IADC reader
// it hands out, and SetAttribute on that reader counts and, if told to, refuses the filter. The
// flag and the counter are shared by every reader of the module and are atomic, because the test
// may touch them while other threads use readers.
constexpr CLSID CLSID_RefusingConnection = {0x3C0B9D41, 0x5E2A, 0x4F7B, {0x9A, 0x11, 0x62, 0x0D, 0x4E, 0x8C, 0x21, 0x57}};

std::atomic<bool> refusing{true};
// Never reset, so a test compares the count before and after a step.
std::atomic<LONG> filterCalls{0};

HRESULT createConnection(IUnknown* outer, IUnknown** object);

// Registered under the version-independent ProgID of the real class, so
// that a look-up by that name finds this one.
constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_RefusingConnection, createConnection, u"Refusing ADC Connection", u"Travenor.RefusingADCConnection.1",
     u"Travenor.ADCConnection", u"Free", nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

// Takes over the caller's reference to the real reader and releases it in the destructor. The
// private destructor keeps instances on the heap, where their reference count ends them.
class RefusingReader final : public tvr::com::SingleInterfaceObject<IADC, IID_IADC> {
public:
    explicit RefusingReader(IADC* real) : real_(real) {}
    HRESULT Initialize(LPCWSTR device, DWORD flags) override { return real_->Initialize(device, flags); }
    HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, void* time, DWORD timeoutMs) override {
        return real_->Read(buffer, size, bytesReturned, time, timeoutMs);
    }
    HRESULT CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) override {
        return real_->CancelReadRequest(flush, messages, bytes);
    }
    HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) override {
        if (id == TVR_ATTR_READ_FILTER_EX) {
            // Counted before the refusal is decided, so refused and forwarded filters both show in
            // the count.
            ++filterCalls;
            if (refusing.load()) return E_INVALIDARG;
        }
        return real_->SetAttribute(id, data, size);
    }
    HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) override {
        return real_->QueryAttribute(id, buffer, size, bytesReturned);
    }
    // The clone comes from the real reader without a wrapper, so filters set on it are neither
    // counted nor refused.
    HRESULT Clone(void** object) override { return real_->Clone(object); }
    HRESULT QueryData(DWORD* totalBytes, WORD* messages, DWORD* nextSize) override {
        return real_->QueryData(totalBytes, messages, nextSize);
    }

private:
    ~RefusingReader() override { real_->Release(); }
    IADC* real_;
    tvr::com::LiveObject live_{g_server.objects()};
};

// Owns one reference to the real connection, as RefusingReader does to its reader. Ports, states
// and subscriptions pass straight through; OpenDevice is the one call that changes its result.
class RefusingConnection final : public tvr::com::SingleInterfaceObject<IADCConnection, IID_IADCConnection> {
public:
    explicit RefusingConnection(IADCConnection* real) : real_(real) {}
    HRESULT Initialize() override { return real_->Initialize(); }
    HRESULT GetPortCount(DWORD* count) override { return real_->GetPortCount(count); }
    HRESULT GetFirstPort(DWORD* port) override { return real_->GetFirstPort(port); }
    HRESULT GetNextPort(DWORD* port) override { return real_->GetNextPort(port); }
    HRESULT GetPortState(DWORD port, DWORD* state) override { return real_->GetPortState(port, state); }
    HRESULT SetPortState(DWORD port, DWORD state) override { return real_->SetPortState(port, state); }
    HRESULT GetPortDeviceType(DWORD port, LPWSTR buffer, DWORD size) override {
        return real_->GetPortDeviceType(port, buffer, size);
    }
    HRESULT SetPortDeviceType(DWORD port, LPCWSTR device) override { return real_->SetPortDeviceType(port, device); }
    HRESULT GetPortDescription(DWORD port, LPWSTR buffer, DWORD size) override {
        return real_->GetPortDescription(port, buffer, size);
    }
    HRESULT GetFirstDeviceType(DWORD port, LPWSTR buffer, DWORD size) override {
        return real_->GetFirstDeviceType(port, buffer, size);
    }
    HRESULT GetNextDeviceType(DWORD port, LPWSTR buffer, DWORD size) override {
        return real_->GetNextDeviceType(port, buffer, size);
    }
    HRESULT Subscribe(IADCPortSink* sink) override { return real_->Subscribe(sink); }
    HRESULT Unsubscribe(IADCPortSink* sink) override { return real_->Unsubscribe(sink); }
    HRESULT OpenDevice(REFIID iid, DWORD port, LPCWSTR device, DWORD flags, void** object) override {
        const HRESULT hr = real_->OpenDevice(iid, port, device, flags, object);
        // Wrapped just when the caller asked for IADC, since the cast would be wrong for another
        // interface. The wrapper takes the reference that OpenDevice returned, so the caller still
        // has exactly one to release.
        if (SUCCEEDED(hr) && object != nullptr && *object != nullptr && IsEqualIID(iid, IID_IADC))
            *object = static_cast<IADC*>(new RefusingReader(static_cast<IADC*>(*object)));
        return hr;
    }

private:
    ~RefusingConnection() override { real_->Release(); }
    IADCConnection* real_;
    tvr::com::LiveObject live_{g_server.objects()};
};

// Created by CLSID and not by ProgID, because the ProgID now leads back to this class and would
// call this function again without end. The new wrapper takes over the reference to the real
// connection.
HRESULT createConnection(IUnknown* outer, IUnknown** object) {
    // The wrapper cannot be part of an outer object, so aggregation is declined before anything is
    // created.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IADCConnection* real = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                        reinterpret_cast<void**>(&real));
    if (FAILED(hr)) return hr;
    *object = new RefusingConnection(real);
    return S_OK;
}

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)

TVR_EXPORT void RefusingReaderSet(BOOL refuse) { refusing.store(refuse != 0); }
// A plain snapshot: calls on other threads may raise the count right after it is read.
TVR_EXPORT LONG RefusingReaderFilterCalls() { return filterCalls.load(); }
