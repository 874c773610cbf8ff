// ConfigProperty over CRegistry in its storing mode.
#include "config_property.h"

#include "module_state.h"

#include "CRegistry.h"

#include <new>
#include <string>

namespace tvrcom {
namespace {

constexpr char16_t kBase[] = u"Software\\Travenor\\";
// A link's text: at most 260 characters.
constexpr DWORD kMaxLinkCharacters = 260;

}  // namespace

HRESULT ConfigProperty::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) ConfigProperty(outer);
    return S_OK;
}

IUnknown* ConfigProperty::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IConfigProperty)) return static_cast<IConfigProperty*>(this);
    return nullptr;
}

HRESULT ConfigProperty::GetProperty(LPCWSTR key, LPCWSTR name, LPWSTR* value) {
    return guardedCall([&]() -> HRESULT {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        if (key == nullptr) return E_INVALIDARG;
        CRegistry reg;
        reg.SetThrowMode(false);
        std::u16string path = key;
        for (int links = 0;; ++links) {
            bool found = false;
            reg.Open(HKEY_LOCAL_MACHINE, (kBase + path).c_str(), &found);
            if (!found) return E_FAIL;
            // One character more than a link may have, to tell a too long
            // text from one that just fits.
            char16_t link[kMaxLinkCharacters + 2] = {};
            if (reg.QueryValue(nullptr, link, kMaxLinkCharacters + 2) != 0 ||
                std::char_traits<char16_t>::length(link) > kMaxLinkCharacters) {
                reg.ResetError();
                break;  // no text default value: this key holds the settings
            }
            if (links == kMaxLinks) return E_FAIL;
            path = link;
        }
        const DWORD size = reg.QueryValueSize(name);
        if (const DWORD status = reg.GetError(); status != 0) return static_cast<HRESULT>(status);
        // Room for a terminator the stored text may lack.
        const std::size_t characters = size / sizeof(char16_t) + 1;
        auto* block = static_cast<char16_t*>(CoTaskMemAlloc(characters * sizeof(char16_t)));
        if (block == nullptr) return E_FAIL;
        std::char_traits<char16_t>::assign(block, characters, u'\0');
        DWORD type = REG_NONE;
        if (reg.QueryValue(name, &type, block, size) != 0 || type != REG_SZ) {
            CoTaskMemFree(block);
            return E_FAIL;
        }
        block[size / sizeof(char16_t)] = u'\0';  // also drops half a character
        *value = block;
        return S_OK;
    });
}

HRESULT ConfigProperty::SetPropertyLink(LPCWSTR target, LPCWSTR key) {
    return guardedCall([&]() -> HRESULT {
        if (target == nullptr || key == nullptr) return E_INVALIDARG;
        CRegistry reg;
        reg.SetThrowMode(false);
        if (const DWORD status = reg.Create(HKEY_LOCAL_MACHINE, (kBase + std::u16string(key)).c_str()); status != 0)
            return static_cast<HRESULT>(status);
        return static_cast<HRESULT>(reg.SetValue(nullptr, target));
    });
}

}  // namespace tvrcom
