// The class of the runtime's test server module (TvrComTestServer.dll),
// shared by the module and the tests.
#pragma once

#include "tvr/platform/com.h"

// {3E4B7A10-6C2D-4F1E-9A57-0B8C1D2E3F40}
inline constexpr CLSID CLSID_TestCounter = {0x3E4B7A10, 0x6C2D, 0x4F1E, {0x9A, 0x57, 0x0B, 0x8C, 0x1D, 0x2E, 0x3F, 0x40}};
// {3E4B7A11-6C2D-4F1E-9A57-0B8C1D2E3F40}: registered, but its create fails.
inline constexpr CLSID CLSID_TestBroken = {0x3E4B7A11, 0x6C2D, 0x4F1E, {0x9A, 0x57, 0x0B, 0x8C, 0x1D, 0x2E, 0x3F, 0x40}};
// {3E4B7A12-6C2D-4F1E-9A57-0B8C1D2E3F40}
inline constexpr IID IID_ICounter = {0x3E4B7A12, 0x6C2D, 0x4F1E, {0x9A, 0x57, 0x0B, 0x8C, 0x1D, 0x2E, 0x3F, 0x40}};

struct ICounter : IUnknown {
    virtual LONG Increment() = 0;

protected:
    ~ICounter() = default;
};

inline constexpr HRESULT TEST_E_BROKEN = static_cast<HRESULT>(0x80041234u);
