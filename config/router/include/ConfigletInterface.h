// The configuration plug-in contract: a shared library the settings router
// loads by name for paths "cfg|<id>|<field>[#<instance>]", exporting these
// five functions by their plain names. Text is NUL-terminated UTF-16.
#pragma once

#include "tvr/platform/types.h"

// The buffer given to GetField is too small; *needed holds the characters
// the value needs, and the router asks again with a larger buffer.
inline constexpr HRESULT CONFIGLET_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0x822B0001);
// The value is not valid for the field.
inline constexpr HRESULT CONFIGLET_E_BAD_VALUE = static_cast<HRESULT>(0x822B0002);

// The router accepts versions 1 to 65536.
using PFN_ConfigletGetInterfaceVersion = DWORD (*)();
// A negative result refuses the load.
using PFN_ConfigletInitialize = HRESULT (*)();
using PFN_ConfigletUninitialize = HRESULT (*)();
// instance is null when the path has none.
using PFN_ConfigletSetField = HRESULT (*)(LPCWSTR field, LPCWSTR instance, LPCWSTR value);
// capacity: characters of buffer, its terminator included; *needed: the
// characters of the value without the terminator.
using PFN_ConfigletGetField = HRESULT (*)(LPCWSTR field, LPCWSTR instance, DWORD capacity, LPWSTR buffer,
                                          DWORD* needed);

inline constexpr DWORD CONFIGLET_MIN_VERSION = 1;
inline constexpr DWORD CONFIGLET_MAX_VERSION = 65536;
