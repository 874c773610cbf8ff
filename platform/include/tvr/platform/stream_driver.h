// Entry points a stream driver exports, with "XXX" standing for its
// three-letter prefix: XXX_Init, XXX_Deinit, XXX_Open, XXX_Close, XXX_Read,
// XXX_Write, XXX_Seek, XXX_IOControl, XXX_PowerDown, XXX_PowerUp. Init and
// Deinit are required; a missing other entry point makes its call fail with
// ERROR_NOT_SUPPORTED. Contexts are pointer-sized so that a driver may hand
// out addresses of its own records. Entry points run on host threads, one
// per concurrent caller: a Read may block while other calls proceed, and
// Close of an open context may come while a Read on it is still blocked.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

using DRIVER_CONTEXT = std::uintptr_t;

// Device context, 0 on failure.
using PFN_XXX_Init = DRIVER_CONTEXT (*)(LPCWSTR activeKey, void* busContext);
using PFN_XXX_Deinit = BOOL (*)(DRIVER_CONTEXT device);
// Open context, 0 on failure (the driver's last error is passed to the caller).
using PFN_XXX_Open = DRIVER_CONTEXT (*)(DRIVER_CONTEXT device, DWORD access, DWORD shareMode);
using PFN_XXX_Close = BOOL (*)(DRIVER_CONTEXT open);
// Bytes transferred, or 0xFFFFFFFF on failure.
using PFN_XXX_Read = DWORD (*)(DRIVER_CONTEXT open, void* buffer, DWORD size);
using PFN_XXX_Write = DWORD (*)(DRIVER_CONTEXT open, const void* buffer, DWORD size);
using PFN_XXX_Seek = DWORD (*)(DRIVER_CONTEXT open, LONG amount, DWORD method);
using PFN_XXX_IOControl = BOOL (*)(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize,
                                   BYTE* out, DWORD outSize, DWORD* returned);
using PFN_XXX_PowerDown = void (*)(DRIVER_CONTEXT device);
using PFN_XXX_PowerUp = void (*)(DRIVER_CONTEXT device);

inline constexpr DWORD STREAM_DRIVER_FAILURE = 0xFFFFFFFFu;

// Drivers declare their entry points with C linkage and default visibility.
#define TVR_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
