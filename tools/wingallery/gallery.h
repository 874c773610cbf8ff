// The control gallery's dialog: the one for the screen profile the device
// root gives, run modally. The program and its tests share it.
#pragma once

#include "tvr/platform/dialog.h"

namespace tvr::gallery {

// IDD_GALLERY_160 on a screen narrower than 240 pixels, else IDD_GALLERY_240.
int galleryDialogFor(int screenWidth);

// The dialog procedure (WM_INITDIALOG's parameter: the module of the
// gallery's resources): fills the controls, answers the message box button
// with a nested MessageBoxW, and shows the last command in the status line
// (where the profile's dialog has one).
INT_PTR galleryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The gallery of this screen, modal over `owner` (null: none) from the
// resources of `module`; DialogBoxParamW's result.
INT_PTR runGallery(HINSTANCE module, HWND owner);

// The texts the gallery puts into its controls when it starts (list rows
// "Row 1" .. "Row 12").
inline constexpr char16_t kPassword[] = u"secret";
inline constexpr char16_t kMultiText[] = u"Wraps at the edge";
inline constexpr int kListRows = 12;

}  // namespace tvr::gallery
