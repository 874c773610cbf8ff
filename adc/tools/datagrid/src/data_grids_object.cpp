// The ADCDataGrids class and the module's server.
#include "IAdcFilterGrids.h"
#include "grid_engine.h"

#include "tvr/platform/com_server.h"

#include <mutex>

namespace datagrid {
namespace {

// Declared ahead because the class below uses it in a member initializer, while its definition
// needs the class table, which in turn needs createGrids.
extern tvr::com::ServerModule g_server;

// Free-threaded: one lock keeps a compile from replacing the grids under a
// match.
class ADCDataGrids final : public tvr::com::SingleInterfaceObject<IAdcFilterGrids, IID_IAdcFilterGrids> {
public:
    HRESULT MatchGrids(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength) override {
        // Checked before the engine runs, because it reads *outputLength at once and copies
        // through the other two.
        if (input == nullptr || output == nullptr || outputLength == nullptr) return E_POINTER;
        return tvr::com::guarded([&] {
            // Taken inside the lambda, so the lock is released however the engine call ends, by
            // return or by exception.
            std::lock_guard lock(mutex_);
            return engine_.matchGrids(std::span<const BYTE>(input, inputLength), output, outputLength);
        });
    }
    HRESULT CompileGrids(LPCWSTR gridText) override {
        if (gridText == nullptr) return E_POINTER;
        return tvr::com::guarded([&] {
            // Held for the whole compile, reading a grid file included, so matches on this object
            // wait until the new grids are complete.
            std::lock_guard lock(mutex_);
            return engine_.compileGrids(gridText);
        });
    }

private:
    ~ADCDataGrids() override = default;

    std::mutex mutex_;
    ADCDataGridsEngine engine_;
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createGrids(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new ADCDataGrids;
    return S_OK;
}

// A constant table, so it is ready before g_server's constructor receives it.
constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_ADCDataGrids, createGrids, u"ADCDataGrids Class", u"Travenor.ADCDataGrids.1", u"Travenor.ADCDataGrids",
     u"Free", u"{25F0561D-810D-4BC3-B588-041B2F4B5C49}"},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace
}  // namespace datagrid

TVR_COM_SERVER_EXPORTS(datagrid::g_server)
