// Status codes and log events of the COM module (facility 0x12F). The
// events are bare: code, then two parameters.
#pragma once

#include "tvr/platform/types.h"

namespace tvrcom {

inline constexpr DWORD EVT_OBJECT_CREATED = 0x412F0000;             // object address
inline constexpr DWORD EVT_OBJECT_CREATED_AGGREGATED = 0x412F0001;  // object address
inline constexpr DWORD EVT_QUERY_UNKNOWN = 0x412F0002;
inline constexpr DWORD EVT_RELEASE = 0x412F0003;                    // object address, count left
inline constexpr DWORD EVT_CREATE_INSTANCE = 0x412F0004;
inline constexpr DWORD EVT_GET_CLASS_OBJECT = 0x412F0009;

inline constexpr DWORD COMSRV_E_MODULE_PATH = 0xC12F0000;           // raised, system error
inline constexpr DWORD EVT_QUERY_REFUSED = 0xC12F0001;
inline constexpr DWORD EVT_FACTORY_NOT_ALLOCATED = 0xC12F0002;      // row index

}  // namespace tvrcom
