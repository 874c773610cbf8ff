// DecoderPick: the dialog with which the user chooses the decoder engine
// that serves the imager: row 0 the second engine ("Zelmora Compatible",
// Selection 3), row 1 the main one ("KV915 Compatible", Selection 4). The
// choice is the value "Selection" of HKLM\Software\Travenor\Decodes and
// the link of ADCDevices\QV27\ConfigProps (made through the
// configuration-property object); a warm boot makes it effective.
#pragma once

#include "DecoderPickResources.h"

#include "tvr/platform/dialog.h"

namespace decoderpick {

inline constexpr int kDialogTemplate = IDD_DECODERPICK;
inline constexpr int kArrowBitmap = IDB_DP_ARROW;
inline constexpr int kHeading = IDC_DP_HEADING;
inline constexpr int kLabel = IDC_DP_LABEL;
inline constexpr int kNotice = IDC_DP_NOTICE;
inline constexpr int kList = IDC_DP_LIST;
inline constexpr int kArrow = IDC_DP_ARROW;
inline constexpr int kArrowRow0Y = 53;
inline constexpr int kArrowRow1Y = 66;

inline constexpr char16_t kDecodesKey[] = u"Software\\Travenor\\Decodes";
inline constexpr char16_t kSelectionValue[] = u"Selection";
inline constexpr char16_t kLinkKey[] = u"ADCDevices\\QV27\\ConfigProps";
inline constexpr char16_t kSecondEngineTarget[] = u"ADCDevices\\QV27\\ConfigPropsZelmora";
inline constexpr char16_t kMainEngineTarget[] = u"ADCDevices\\QV27\\ConfigPropsID1";

// Runs the dialog on the calling thread; its result (1).
INT_PTR run();

}  // namespace decoderpick
