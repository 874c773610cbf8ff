// SettingsBroker: the settings router's in-process COM server, with the
// classes ApplyMan ("AtlApply.ApplyMan") and MibNxLMan
// ("AtlApply.MibNxLMan"), both free-threaded.
#include "apply_man.h"

#include "tvr/platform/com_server.h"

#include <new>

namespace {

extern tvr::com::ServerModule g_server;

HRESULT createApplyMan(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new (std::nothrow) tvr::router::CApplyMan(g_server.objects());
    return *object != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT createMibNxLMan(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new (std::nothrow) tvr::router::CMibNxLMan(g_server.objects());
    return *object != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The type library's id stays in the registration; the library itself is
// not shipped, since no caller goes through IDispatch.
constexpr char16_t kTypeLib[] = u"{B12CD325-AF57-11D2-A541-00C04F8F3EBB}";

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_ApplyMan, createApplyMan, u"ApplyMan Class", u"AtlApply.ApplyMan.1", u"AtlApply.ApplyMan", u"Free",
     kTypeLib},
    {&CLSID_MibNxLMan, createMibNxLMan, u"MibNxLMan Class", u"AtlApply.MibNxLMan.1", u"AtlApply.MibNxLMan", u"Free",
     kTypeLib},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
