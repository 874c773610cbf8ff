// Class-id helpers of the registry wrapper.
#include "CRegistry.h"

#include "tvr/platform/errors.h"

#include <cstdint>

void CRegistry::ClsidToString(const CLSID* clsid, LPWSTR buffer, DWORD capacity) {
    constexpr DWORD kTextCapacity = 40;
    if (capacity > kTextCapacity) RaiseException(CREG_E_CLSID_CAPACITY, 0, 0, nullptr);
    char16_t text[kTextCapacity] = {};
    if (clsid == nullptr || StringFromGUID2(*clsid, text, static_cast<int>(kTextCapacity)) == 0) {
        const std::uintptr_t hr = static_cast<DWORD>(E_INVALIDARG);
        RaiseException(CREG_E_CLSID_CONVERSION, 0, 1, &hr);
    }
    if (buffer == nullptr || capacity == 0) return;
    // A short buffer gets as much of the text as fits and still ends in a
    // NUL, so that no reader runs past it.
    DWORD i = 0;
    for (; i + 1 < capacity && text[i] != 0; ++i) buffer[i] = text[i];
    buffer[i] = 0;
}

void CRegistry::ProgIdToClsid(LPCWSTR progId, CLSID* clsid) {
    const HRESULT hr = CLSIDFromProgID(progId, clsid);
    if (FAILED(hr)) RaiseException(static_cast<DWORD>(hr), 0, 0, nullptr);
}
