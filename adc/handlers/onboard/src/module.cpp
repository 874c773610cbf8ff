// OnboardDecodeDH as an in-process COM server with its one class.
#include "kwaldh.h"

#include "tvr/platform/com_server.h"

namespace onboard {
namespace {

HRESULT createHandler(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new CKWALDH;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_OnboardDecodeDH, createHandler, u"InternalHostDecode Class", kProgId, kVersionIndependentProgId, u"Both",
     kTypeLib},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

tvr::com::ObjectCount& ModuleObjects() { return g_server.objects(); }

}  // namespace onboard

TVR_COM_SERVER_EXPORTS(onboard::g_server)
