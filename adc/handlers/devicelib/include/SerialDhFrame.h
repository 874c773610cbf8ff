// The IADCDevice calls a serial device handler answers without work of its
// own, shared by the handlers of scanners on COM ports. Each call runs
// inside the handler's busy-count frame and logs the handler's own events:
// its facility with the codes 4 and 5 (Open), 6 (Close), 7 (ReadDataClass)
// and 8 (CancelRequest). QueryAttribute reports the enable state.
#pragma once

#include "DeviceBusyCount.h"
#include "IADCDevice.h"
#include "TVREventLog.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/seh.h"

#include <atomic>

namespace devicelib {

// Runs a handler call with structured exceptions caught: one is logged and
// its code becomes the call's result.
HRESULT guarded(const auto& body) {
    HRESULT result = S_OK;
    const DWORD code = tvr::plat::callGuarded([&] { result = body(); },
                                              [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    return code != 0 ? static_cast<HRESULT>(code) : result;
}

template <DWORD kFacility, class ClientNumber>
class SerialDhFrame : public tvr::com::SingleInterfaceObject<IADCDevice, IID_IADCDevice> {
public:
    HRESULT Open(WORD, tagDeviceFlags, DWORD* handle) override {
        BusyCall call(busy_);
        TVRLogEvent(kFacility | 0x0004, 0, 0);
        if (handle != nullptr && *handle == 0xFFFFFFFF) *handle = nextClient_++;
        TVRLogEvent(kFacility | 0x0005, handle != nullptr ? *handle : 0, 0);
        return S_OK;
    }

    HRESULT Close(WORD, DWORD) override {
        BusyCall call(busy_);
        TVRLogEvent(kFacility | 0x0006, 0, 0);
        return S_OK;
    }

    HRESULT ReadDataClass(WORD, DWORD, DWORD, LONG) override {
        BusyCall call(busy_);
        TVRLogEvent(kFacility | 0x0007, 0, 0);
        return S_OK;
    }

    HRESULT CancelRequest(WORD, DWORD client) override {
        BusyCall call(busy_);
        TVRLogEvent(kFacility | 0x0008, client, 0);
        return S_OK;
    }

    HRESULT QueryAttribute(WORD, tagDeviceAttributes attribute, BYTE* buffer, DWORD size, DWORD* bytes) override {
        BusyCall call(busy_);
        if (bytes != nullptr) *bytes = 0;
        if (attribute != TVR_DHATTR_DEVICE_ENABLE) return S_OK;
        if (buffer == nullptr || size < 4 || bytes == nullptr) return E_INVALIDARG;
        writeLe32(buffer, disabled_ ? 0 : 1);
        *bytes = 4;
        return S_OK;
    }

protected:
    DeviceBusyCount busy_;
    std::atomic<DWORD> disabled_{1};

private:
    ClientNumber nextClient_ = 1;  // the next number Open hands out
};

}  // namespace devicelib
