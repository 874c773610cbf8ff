// The module's four exports.
#include "class_factory.h"
#include "class_table.h"
#include "module_events.h"
#include "module_state.h"
#include "registration.h"

#include "TVREventLog.h"

#include <new>

TVR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    using namespace tvrcom;
    // The body runs inside guardedCall, as do the two registration exports, while DllCanUnloadNow
    // does without it.
    return guardedCall([&]() -> HRESULT {
        TVRLogEvent(EVT_GET_CLASS_OBJECT, 0, 0);
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Tested before the class lookup, so an interface other than these two gives E_NOINTERFACE
        // even for an unknown class id.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        for (std::size_t row = 0; row < kClassTable.size(); ++row) {
            if (!IsEqualCLSID(*kClassTable[row].clsid, clsid)) continue;
            // The factory is tied to its table row, so one ClassFactory type serves each class in
            // the table.
            auto* factory = new (std::nothrow) ClassFactory(kClassTable[row]);
            if (factory == nullptr) {
                TVRLogEvent(EVT_FACTORY_NOT_ALLOCATED, static_cast<DWORD>(row), 0);
                return E_OUTOFMEMORY;
            }
            *object = static_cast<IClassFactory*>(factory);
            return S_OK;
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    });
}

TVR_EXPORT HRESULT DllCanUnloadNow() {
    // The conditional binds more loosely than ||, so either a live object or a held lock yields
    // S_FALSE and keeps the module loaded.
    return tvrcom::objectCount().value() > 0 || tvrcom::lockCount().load() > 0 ? S_FALSE : S_OK;
}

TVR_EXPORT HRESULT DllRegisterServer() {
    return tvrcom::guardedCall([] { return tvrcom::registerClasses(); });
}

TVR_EXPORT HRESULT DllUnregisterServer() {
    return tvrcom::guardedCall([] { return tvrcom::unregisterClasses(); });
}
