// The class factory that DllGetClassObject hands out, one per request.
#pragma once

#include "class_table.h"

#include <atomic>

namespace tvrcom {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const ClassTableEntry& entry) : entry_(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // An outer unknown needs IID_IUnknown (CLASS_E_NOAGGREGATION else);
    // create, InitInstance, QueryInterface, then the creation reference
    // is dropped, which destroys an object whose QueryInterface failed.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~ClassFactory() = default;

    std::atomic<LONG> refs_{1};
    const ClassTableEntry& entry_;
};

}  // namespace tvrcom
