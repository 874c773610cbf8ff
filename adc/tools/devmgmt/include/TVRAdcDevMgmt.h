// TVRAdcDevMgmt: one call to open a reader object for a named scanner and
// one to release it. Programs that bind these by their decorated names
// ("?TVRDeviceOpen@@YAJPBGABU_GUID@@W4tagDeviceFlags@@PAPAX@Z",
// "?TVRDeviceClose@@YAJPAPAUIUnknown@@@Z") find the plain exports through
// GetProcAddress.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"

// "ExtScanner" asked for and fewer than two ports are configured.
inline constexpr HRESULT DEVMGMT_E_NO_SECOND_PORT = static_cast<HRESULT>(0xC14E0000);

inline constexpr char kTVRDeviceOpenDecorated[] = "?TVRDeviceOpen@@YAJPBGABU_GUID@@W4tagDeviceFlags@@PAPAX@Z";
inline constexpr char kTVRDeviceCloseDecorated[] = "?TVRDeviceClose@@YAJPAPAUIUnknown@@@Z";

// Opens the device (null, "any", "default", a name or alias, "name@port",
// or "ExtScanner" for "any" on the second configured port) through
// Travenor.ADCConnection and returns the reader's interface iid; flags are
// the tagDeviceFlags of the open.
TVR_EXPORT HRESULT TVRDeviceOpen(LPCWSTR device, REFIID iid, DWORD flags, void** object);
// Releases *object when it is not null and sets it to null; S_OK.
TVR_EXPORT HRESULT TVRDeviceClose(IUnknown** object);

using PFN_TVRDeviceOpen = HRESULT (*)(LPCWSTR, REFIID, DWORD, void**);
using PFN_TVRDeviceClose = HRESULT (*)(IUnknown**);
