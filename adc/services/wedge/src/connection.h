// The ADC connection both the wedge and its ports open their readers
// through.
#pragma once

#include "IADCConnection.h"

#include "tvr/platform/com.h"

// A created and initialised "Travenor.ADCConnection" in *connection, or its
// failure (with *connection left null).
inline HRESULT OpenAdcConnection(IADCConnection** connection) {
    *connection = nullptr;
    CLSID cls{};
    HRESULT hr = CLSIDFromProgID(u"Travenor.ADCConnection", &cls);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                              reinterpret_cast<void**>(connection));
    if (SUCCEEDED(hr) && *connection == nullptr) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = (*connection)->Initialize();
    if (FAILED(hr) && *connection != nullptr) {
        (*connection)->Release();
        *connection = nullptr;
    }
    return hr;
}
