// ConfigProperty: settings read through ConfigPropsLink chains, and links
// made. The object keeps no state of its own.
#pragma once

#include "com_object_base.h"

#include "TVRComServer.h"

namespace tvrcom {

class ConfigProperty final : public ComObjectBase, public Delegating<IConfigProperty> {
public:
    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT GetProperty(LPCWSTR key, LPCWSTR name, LPWSTR* value) override;
    HRESULT SetPropertyLink(LPCWSTR target, LPCWSTR key) override;

    // Links followed at most: a chain that loops, or is longer, fails.
    static constexpr int kMaxLinks = 16;

private:
    explicit ConfigProperty(IUnknown* outer) : ComObjectBase(outer), Delegating(controllingUnknown()) {}
    ~ConfigProperty() override = default;

    IUnknown* findInterface(REFIID iid) override;
};

}  // namespace tvrcom
