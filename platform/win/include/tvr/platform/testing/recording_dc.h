// A recording of GDI calls for tests that check what is drawn without
// comparing pixels (a thin client's text output, a terminal's paint runs,
// which windows repaint what): every call made through a watched DC is
// listed in order, one line each, e.g.
//   ExtTextOutW 4,20 ETO_OPAQUE 0,8,240,21 font "Courier New" 13x7 400 text 000000 bk ffffff "AB" dx 7,7
//   FillRect 0,0,240,320 ffffff
//   LineTo 0,0 10,10 pen solid 1 000000
// Objects are described by what they are, never by handle value.
#pragma once

#include "tvr/platform/gdi.h"

#include <string>
#include <vector>

namespace tvr::testing {

struct GdiCall {
    HWND window;  // the DC's window (null for memory and screen DCs)
    std::string text;
};

class GdiRecording {
public:
    GdiRecording();
    ~GdiRecording();
    GdiRecording(const GdiRecording&) = delete;
    GdiRecording& operator=(const GdiRecording&) = delete;

    // Records the calls made through `dc` from now on (until it is freed
    // or this recording ends).
    void watch(HDC dc);
    // Also records every DC opened from now on (the paint DCs of windows).
    void watchNewDcs(bool on);
    std::vector<GdiCall> calls() const;
    // One call a line.
    std::string listing() const;
    void clear();

private:
    void* recorder_;
};

// A white 24-bit memory bitmap of that size in a memory DC whose calls are
// recorded; the pixels stay readable (GetPixel, BitBlt out of dc()).
class RecordingDc {
public:
    RecordingDc(int width, int height);
    ~RecordingDc();
    RecordingDc(const RecordingDc&) = delete;
    RecordingDc& operator=(const RecordingDc&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    std::vector<GdiCall> calls() const { return recording_.calls(); }
    std::string listing() const { return recording_.listing(); }
    void clear() { recording_.clear(); }

private:
    GdiRecording recording_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace tvr::testing
