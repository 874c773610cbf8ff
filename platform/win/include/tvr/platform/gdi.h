// The drawing interface of the windowing stand-in: device contexts, the
// objects selected into them (pens, brushes, fonts, bitmaps, regions), the
// system colours, drawing, text and its metrics, as the device's GDI offers
// them to programs.
//
// Pixels are 24-bit colour. Text is drawn by FreeType without
// anti-aliasing from DejaVu faces (fallback faces for CJK and Thai), so a
// picture is the same on every run. Handles are checked on every call: a
// value that is no live object of the kind asked gives the documented
// error (0 or FALSE with the last error set, GDI_ERROR where the device
// answers that), never a crash. Handles are per process.
//
// The screen DC (GetDC(nullptr)) measures text, answers GetDeviceCaps and
// carries the display driver's escapes (ExtEscape); what is drawn on it is
// not shown: the screen is composed from the windows' own surfaces, so no
// program paints over another's windows.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

#include <cstdint>

struct tvr_dc;
using HDC = tvr_dc*;
using HGDIOBJ = void*;
struct tvr_pen;
using HPEN = tvr_pen*;
struct tvr_font;
using HFONT = tvr_font*;
struct tvr_bitmap;
using HBITMAP = tvr_bitmap*;
struct tvr_region;
using HRGN = tvr_region*;
// HBRUSH is declared with the window classes (tvr/platform/window.h): a
// class brush may be a brush or COLOR_x + 1, and so may FillRect's.

using COLORREF = DWORD;  // 0x00BBGGRR
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// SelectObject's answer for a region it could not select, GetTextAlign's
// and SetTextAlign's for a bad DC.
inline const HGDIOBJ HGDI_ERROR = reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(-1));
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// ---- Records ----------------------------------------------------------------

inline constexpr int LF_FACESIZE = 32;

// Every field starts at 0, so a description names only what it asks for:
//   LOGFONTW f{.lfHeight = 13, .lfWeight = FW_BOLD, .lfFaceName = u"Tahoma"};
struct LOGFONTW {
    LONG lfHeight = 0;  // < 0: character height; > 0: cell height; 0: the default
    LONG lfWidth = 0;   // > 0: the average advance asked for; 0: the face's own
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;  // >= 600 draws the bold face
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;  // FIXED_PITCH in the low bits asks for the fixed-pitch face
    WCHAR lfFaceName[LF_FACESIZE] = {};
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    std::uintptr_t lbHatch;
};

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;  // x is the width
    COLORREF lopnColor;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

// ---- Constants --------------------------------------------------------------

// Weights.
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_EXTRALIGHT = 200;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_EXTRABOLD = 800;
inline constexpr LONG FW_HEAVY = 900;

// Pitch and family, character sets, precisions and qualities are kept as
// given; only the pitch decides anything here.
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE NONANTIALIASED_QUALITY = 3;
inline constexpr BYTE ANTIALIASED_QUALITY = 4;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;

// System colours.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_STATIC = 25;
inline constexpr int COLOR_STATICTEXT = 26;
inline constexpr int COLOR_MAX = 26;  // the highest index kept

// Brush and pen styles.
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_NULL = 5;

// Object types (GetObjectType).
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD DSTINVERT = 0x00550009;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Text alignment.
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;

// ExtTextOutW.
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

// DrawTextW.
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;

// Region answers (SelectClipRgn, IntersectClipRect, ExcludeClipRect, ...).
inline constexpr int ERROR_REGION = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// GetDeviceCaps.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// ScrollWindowEx.
inline constexpr UINT SW_SCROLLCHILDREN = 0x0001;
inline constexpr UINT SW_INVALIDATE = 0x0002;
inline constexpr UINT SW_ERASE = 0x0004;

// ---- Device contexts --------------------------------------------------------

// GetDC(nullptr) is a new screen DC; ReleaseDC(_, it) frees it and returns 1.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HWND WindowFromDC(HDC dc);
// A memory DC with a 1 x 1 monochrome bitmap selected; `like` may be null
// (the screen).
HDC CreateCompatibleDC(HDC like);
// A memory DC or one of openTargetDc's; FALSE with ERROR_INVALID_HANDLE
// for anything else (a screen or window DC is released, not deleted).
BOOL DeleteDC(HDC dc);
// The DC state (objects, colours, modes, alignment, position, clip) pushed;
// the new depth, 0 on error. RestoreDC with a negative level counts back
// from the top (-1: the last saved).
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int savedDc);
int GetDeviceCaps(HDC dc, int index);
// > 0 when the driver accepted the escape; 0 or below with the last error
// set when it refused (unknown escape, short buffers, a fault). Only a
// screen DC reaches the display driver.
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

// ---- Objects ----------------------------------------------------------------

HGDIOBJ GetStockObject(int object);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
// Null with ERROR_INVALID_PARAMETER for a null record or a height or width
// beyond 1000 pixels either way.
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face);
// 1 or 24 bits a pixel (16 and 32 are read from `bits` and kept as 24);
// `bits` rows are padded to 16 bits, as the device's are. Null with
// ERROR_INVALID_PARAMETER for sizes below 0 or above 4096.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// The previous object of that kind, null (ERROR_INVALID_HANDLE) for a bad
// DC or object. A region is copied in as the clip and answers its region
// type; a bitmap is selected into memory DCs only and into one at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE for a stock object (left alone, as the device does), a selected
// object (kept until it is deselected; ERROR_BUSY) or a bad handle.
BOOL DeleteObject(HGDIOBJ object);
// The object's record (LOGPEN, LOGBRUSH, LOGFONTW, BITMAP): bytes written,
// or the size needed when `buffer` is null; 0 for a bad handle or a short buffer.
int GetObjectW(HGDIOBJ object, int size, void* buffer);
DWORD GetObjectType(HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

DWORD GetSysColor(int index);
// The brush of a system colour; it follows SetSysColors, is never freed
// and is ignored by DeleteObject.
HBRUSH GetSysColorBrush(int index);
// Changes this process's system colours (the ones drawn from then on).
BOOL SetSysColors(int count, const int* indexes, const COLORREF* colours);

// ---- Clipping ---------------------------------------------------------------

// In logical coordinates of the DC; the answer is the new clip's type.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
// Null drops the user's clip.
int SelectClipRgn(HDC dc, HRGN region);
int GetClipBox(HDC dc, RECT* box);

// ---- Drawing ----------------------------------------------------------------

// `brush` may be COLOR_x + 1.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
BOOL DrawFocusRect(HDC dc, const RECT* rect);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Polygon(HDC dc, const POINT* points, int count);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
// CLR_INVALID outside the DC's pixels or its clip.
COLORREF GetPixel(HDC dc, int x, int y);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// Only the part of the source that lies on its pixels is copied.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// Scrolls the pixels of `scroll` (all the DC when null) inside `clip`; the
// uncovered area goes to `update` (a region) and `updateRect`.
BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect);

// ---- Text -------------------------------------------------------------------

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
// `advances` (may be null) holds one advance a UTF-16 unit, as the
// terminal's paint runs hand them; a pair of surrogates is one character
// whose advance is the sum of its two entries. A code point no face has is
// drawn as an empty box; an unpaired surrogate too.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* advances);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// `count` -1: up to the terminating 0. The height of the text drawn (with
// DT_VCENTER or DT_BOTTOM: from the rectangle's top to the text's bottom);
// 0 on error.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// How many UTF-16 units fit in `maxExtent` (into `fit`, when not null;
// never splitting a surrogate pair); `partial` (may be null) gets the
// extent up to each unit.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* partial, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, int* widths);
int GetTextFaceW(HDC dc, int count, LPWSTR face);
