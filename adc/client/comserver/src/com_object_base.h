// The object base of every class of the module: the reference count, the
// controlling unknown and the non-delegating IUnknown; and the forwarding
// of an interface's first three slots to the controlling unknown.
#pragma once

#include "tvr/platform/com.h"

#include <atomic>

namespace tvrcom {

class ComObjectBase : public IUnknown {
public:
    // The non-delegating unknown: what an aggregating outer object holds.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    // At zero: PinForDestroy, then DestroySelf(1).
    ULONG Release() override;

    // Runs the destructor chain; bit 0 of flags also frees the memory.
    virtual void DestroySelf(unsigned flags);
    // Second construction step, run by the class factory.
    virtual HRESULT InitInstance();
    // The count goes back to 1 so that a reference taken and dropped while
    // the object is destroyed cannot destroy it again.
    virtual void PinForDestroy();

    IUnknown* controllingUnknown() const { return controlling_; }

protected:
    // The outer unknown when created aggregated, else null.
    explicit ComObjectBase(IUnknown* outer);
    virtual ~ComObjectBase();

    // A class answers its own interface ids here (the interface pointer,
    // with no reference added); null passes the id on to the base, which
    // answers only IUnknown.
    virtual IUnknown* findInterface(REFIID iid);

private:
    std::atomic<LONG> refs_{1};
    IUnknown* controlling_;
};

// An interface table whose QueryInterface, AddRef and Release pass to the
// controlling unknown of the object that holds it.
template <typename Interface>
class Delegating : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override { return controlling_->QueryInterface(iid, object); }
    ULONG AddRef() override { return controlling_->AddRef(); }
    ULONG Release() override { return controlling_->Release(); }

protected:
    explicit Delegating(IUnknown* controlling) : controlling_(controlling) {}
    ~Delegating() = default;

private:
    IUnknown* controlling_;
};

}  // namespace tvrcom
