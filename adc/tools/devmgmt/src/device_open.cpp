// TVRDeviceOpen and TVRDeviceClose over the ADC connection class.
#include "TVRAdcDevMgmt.h"

#include "IADCConnection.h"

namespace {

bool isExtScanner(LPCWSTR device) {
    // A null device is not the external scanner, so it goes on to OpenDevice unchanged.
    if (device == nullptr) return false;
    static constexpr char16_t kName[] = u"extscanner";
    std::size_t i = 0;
    for (; kName[i] != 0; ++i) {
        char16_t c = device[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        // The terminator of a shorter name differs from every letter of kName, so the loop stops
        // there and reads nothing behind it.
        if (c != kName[i]) return false;
    }
    // The name must end here too: "ExtScanners" passes all ten letters and is refused at its final
    // "s".
    return device[i] == 0;
}

}  // namespace

TVR_EXPORT HRESULT TVRDeviceOpen(LPCWSTR device, REFIID iid, DWORD flags, void** object) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Travenor.ADCConnection", &clsid);
    if (FAILED(hr)) return hr;
    IADCConnection* connection = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                          reinterpret_cast<void**>(&connection));
    if (FAILED(hr)) return hr;
    if (connection == nullptr) return E_NOINTERFACE;
    if (!isExtScanner(device)) {
        hr = connection->OpenDevice(iid, 0, device, flags, object);
        connection->Release();
        return hr;
    }
    // Past the last port the connection answers S_FALSE, not a failure.
    DWORD port = 0;
    // Both calls write the same variable, so with ports 1 and 3 it ends as 3. Testing with
    // SUCCEEDED would let S_FALSE through and open a port that does not exist.
    if (connection->GetFirstPort(&port) == S_OK && connection->GetNextPort(&port) == S_OK) {
        hr = connection->OpenDevice(iid, port, u"any", flags, object);
        connection->Release();
        return hr;
    }
    connection->Release();
    // *object has not been written on this path.
    return DEVMGMT_E_NO_SECOND_PORT;
}

TVR_EXPORT HRESULT TVRDeviceClose(IUnknown** object) {
    if (object != nullptr && *object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
    return S_OK;
}
