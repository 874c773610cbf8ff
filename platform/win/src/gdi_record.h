// The recording side of a DC: every GDI call made through a watched DC is
// noted as one line, objects described by what they are (not by handle),
// so that listings compare across runs.
#pragma once

#include "gdi_internal.h"

#include <string>
#include <vector>

namespace tvr::win::gdi {

class Recorder {
public:
    struct Call {
        HWND window;
        std::string text;
    };
    void note(const Dc& dc, std::string text) { calls.push_back(Call{dc.window, std::move(text)}); }
    // "pen solid 1 000000", "brush 00ff00", "font \"Tahoma\" -13 400", ...
    std::string name(HGDIOBJ object) const;

    std::vector<Call> calls;
    bool watchNew = false;
    std::vector<HDC> dcs;  // the DCs pointing here, forgotten when the recording ends
};

// Recorders that watch every DC made while they live (lock held).
std::vector<Recorder*>& recorders();
std::string describeRect(const RECT& r);
std::string describeBrush(HBRUSH brush);

}  // namespace tvr::win::gdi
