// A small server for the runtime's tests, built on the table-driven server:
// one working class and one whose creation fails.
#include "test_server.h"

#include "tvr/platform/com_server.h"

#include <atomic>

namespace {

// Serves two classes from one table: a counter, and a class whose creation always returns
// TEST_E_BROKEN. The module object is declared ahead of its definition because the pieces form a
// circle: each Counter registers itself with it, the create function needs Counter, the table
// needs the create function, and the module is built from the table.
extern tvr::com::ServerModule g_server;

class Counter final : public tvr::com::SingleInterfaceObject<ICounter, IID_ICounter> {
public:
    LONG Increment() override { return ++value_; }

private:
    ~Counter() override = default;
    // Starts at zero and is incremented before it is returned, so the first call gives 1.
    std::atomic<LONG> value_{0};
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createCounter(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new Counter;
    return S_OK;
}

HRESULT createBroken(IUnknown*, IUnknown**) { return TEST_E_BROKEN; }

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_TestCounter, createCounter, u"Test Counter", u"Travenor.TestCounter.1", u"Travenor.TestCounter", u"Both",
     u"{3E4B7A1F-6C2D-4F1E-9A57-0B8C1D2E3F40}"},
    {&CLSID_TestBroken, createBroken, u"Test Broken", u"Travenor.TestBroken.1", u"Travenor.TestBroken", u"Free",
     nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
