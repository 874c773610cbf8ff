// K7PDeviceHandler, the device handler of a serial K7P scanner: its class
// and names. Devices that use it name the ProgID in their registry value DH.
#pragma once

#include "IADCDevice.h"

namespace k7pdh {

// {954FC31F-A081-11D4-81E7-00500462DFFE}
inline constexpr CLSID CLSID_K7PDH = {0x954FC31F, 0xA081, 0x11D4, {0x81, 0xE7, 0x00, 0x50, 0x04, 0x62, 0xDF, 0xFE}};
inline constexpr char16_t kK7PProgId[] = u"Travenor.K7PDeviceHandler.1";
inline constexpr char16_t kK7PVersionIndependentProgId[] = u"Travenor.K7PDeviceHandler";
inline constexpr char16_t kK7PTypeLibrary[] = u"{954FC313-A081-11D4-81E7-00500462DFFE}";

inline constexpr HRESULT kStatusNoLabel = static_cast<HRESULT>(0xC14C003B);     // Read ended without a label
inline constexpr HRESULT kStatusUnknownRequest = static_cast<HRESULT>(0xC14C0010);

}  // namespace k7pdh
