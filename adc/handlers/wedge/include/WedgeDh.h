// TapWedgeDH, the wedge device handler: its class and names. Devices that
// use it name the ProgID in their registry value DH.
#pragma once

#include "IADCDevice.h"
#include "WedgeDhResources.h"
#include "WedgeRequestEngine.h"

namespace wedge {

// {FDFCED65-9E32-48A4-B9EE-A9F7F411830C}
inline constexpr CLSID CLSID_WedgeDh = {0xFDFCED65, 0x9E32, 0x48A4, {0xB9, 0xEE, 0xA9, 0xF7, 0xF4, 0x11, 0x83, 0x0C}};
inline constexpr char16_t kWedgeProgId[] = u"Travenor.TapWedgeDh.1";
inline constexpr char16_t kWedgeVersionIndependentProgId[] = u"Travenor.TapWedgeDh";

// The type library TAPWEDGEDHLib ("TapWedgeDh 1.0 Type Library"), which the
// module carries and registers. {4535D8A0-12B6-40F0-856F-6F7C3CE571AD}
inline constexpr GUID LIBID_TAPWEDGEDHLib = {0x4535D8A0, 0x12B6, 0x40F0, {0x85, 0x6F, 0x6F, 0x7C, 0x3C, 0xE5, 0x71, 0xAD}};
inline constexpr char16_t kTypeLibraryId[] = u"{4535D8A0-12B6-40F0-856F-6F7C3CE571AD}";

// The module's string table: 100 holds the project name "TapWedgeDh".
inline constexpr UINT kProjectNameString = IDS_PROJNAME;

inline constexpr HRESULT kStatusNoData = static_cast<HRESULT>(0xC1640031);  // Read ended without a label

}  // namespace wedge
