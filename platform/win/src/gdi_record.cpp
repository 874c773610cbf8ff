// Recordings of GDI calls (tvr/platform/testing/recording_dc.h).
#include "gdi_record.h"

#include "tvr/platform/testing/recording_dc.h"

#include <algorithm>

namespace tvr::win::gdi {

// The list is allocated once and never freed, so a recording that ends during static destruction
// can still take itself out of it.
std::vector<Recorder*>& recorders() {
    static std::vector<Recorder*>* r = new std::vector<Recorder*>;
    return *r;
}

// Gives "none" for a handle that find() does not know. No handle value enters the text.
std::string Recorder::name(HGDIOBJ object) const {
    const Object* o = find(object);
    if (o == nullptr) return "none";
    switch (o->kind) {
    case Kind::Pen: {
        const auto* p = static_cast<const Pen*>(o);
        // Any style other than PS_NULL and PS_DASH reads as solid.
        const char* style = p->style == PS_NULL ? "null" : p->style == PS_DASH ? "dash" : "solid";
        return std::string("pen ") + style + " " + std::to_string(p->width) + " " + describe(p->colour);
    }
    case Kind::Brush: return "brush " + describeBrush(static_cast<HBRUSH>(object));
    case Kind::Font: {
        const LOGFONTW& f = static_cast<const Font*>(o)->log;
        std::string face;
        // Bounded by LF_FACESIZE, so a name without a terminator is not overrun.
        for (int i = 0; i < LF_FACESIZE && f.lfFaceName[i] != 0; ++i)
            face.push_back(f.lfFaceName[i] < 0x80 ? static_cast<char>(f.lfFaceName[i]) : '?');
        std::string text = "font \"" + face + "\" " + std::to_string(f.lfHeight);
        // A zero width is left out: height -13 and weight 400 give "-13 400", and with width 5
        // "-13x5 400".
        if (f.lfWidth != 0) text += "x" + std::to_string(f.lfWidth);
        text += " " + std::to_string(f.lfWeight);
        if (f.lfItalic) text += " italic";
        if (f.lfUnderline) text += " underline";
        if (f.lfStrikeOut) text += " strikeout";
        return text;
    }
    case Kind::Bitmap: {
        const auto* b = static_cast<const Bitmap*>(o);
        return "bitmap " + std::to_string(b->width) + "x" + std::to_string(b->height) + "x" + std::to_string(b->bitsPixel);
    }
    case Kind::Region: return "region " + describeRect(bounds(static_cast<const Region*>(o)->rects));
    case Kind::Dc: return "dc";
    }
    return "none";
}


}  // namespace tvr::win::gdi

namespace tvr::testing {

using namespace tvr::win::gdi;

GdiRecording::GdiRecording() : recorder_(new Recorder) {}

GdiRecording::~GdiRecording() {
    auto* r = static_cast<Recorder*>(recorder_);
    {
        // Unlisting and unhooking happen under one lock, so no GDI call can note into the recorder
        // once it is released. A DC since handed to another recording keeps that one.
        std::lock_guard<std::mutex> g(lock());
        auto& all = recorders();
        all.erase(std::remove(all.begin(), all.end(), r), all.end());
        // Forgotten on every DC that still points here.
        for (HDC dc : r->dcs)
            if (Dc* d = findDc(dc); d != nullptr && d->recorder == r) d->recorder = nullptr;
    }
    // Nothing in the list or on the DCs it watched points here any more.
    delete r;
}

void GdiRecording::watch(HDC dc) {
    auto* r = static_cast<Recorder*>(recorder_);
    std::lock_guard<std::mutex> g(lock());
    // A value that is no DC is ignored. A recorder already on the DC is replaced.
    if (Dc* d = findDc(dc)) {
        d->recorder = r;
        r->dcs.push_back(dc);
    }
}

void GdiRecording::watchNewDcs(bool on) {
    auto* r = static_cast<Recorder*>(recorder_);
    std::lock_guard<std::mutex> g(lock());
    r->watchNew = on;
    auto& all = recorders();
    // Erasing first keeps the recorder in the list once, even when switched on twice. DCs already
    // watched stay watched when switched off.
    all.erase(std::remove(all.begin(), all.end(), r), all.end());
    if (on) all.push_back(r);
}

std::vector<GdiCall> GdiRecording::calls() const {
    auto* r = static_cast<Recorder*>(recorder_);
    std::lock_guard<std::mutex> g(lock());
    // A copy, so the caller can read it without the lock while drawing goes on.
    std::vector<GdiCall> out;
    for (const auto& c : r->calls) out.push_back(GdiCall{c.window, c.text});
    return out;
}

std::string GdiRecording::listing() const {
    std::string out;
    // calls() takes the lock itself, so none is taken here.
    for (const GdiCall& c : calls()) out += c.text + "\n";
    return out;
}

void GdiRecording::clear() {
    auto* r = static_cast<Recorder*>(recorder_);
    std::lock_guard<std::mutex> g(lock());
    // Drops the lines only; the watched DCs and watchNew stay as they are.
    r->calls.clear();
}

RecordingDc::RecordingDc(int width, int height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateBitmap(width, height, 1, 24, nullptr);
    previous_ = SelectObject(dc_, bitmap_);
    const RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Watched last, so the setup calls above do not appear in the listing.
    recording_.watch(dc_);
}

RecordingDc::~RecordingDc() {
    // The bitmap has to leave the DC before it can be deleted.
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
}

}  // namespace tvr::testing
