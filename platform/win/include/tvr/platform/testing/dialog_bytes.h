// Dialog templates written in memory as windres lays them out (the plain
// and the extended form), for tests that hand templates to the indirect
// dialog calls.
#pragma once

#include "tvr/platform/dialog.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvr::win::testing {

class DialogBytes {
public:
    DialogBytes(DWORD style, short x, short y, short cx, short cy, std::u16string caption, bool extended = false)
        : style_(style), x_(x), y_(y), cx_(cx), cy_(cy), caption_(std::move(caption)), extended_(extended) {}

    // DS_SETFONT with the face and point size.
    DialogBytes& font(WORD points, std::u16string face, WORD weight = 400) {
        style_ |= DS_SETFONT;
        points_ = points;
        weight_ = weight;
        face_ = std::move(face);
        return *this;
    }
    // The dialog's own window class (registered over DefDlgProcW).
    DialogBytes& dialogClass(std::u16string cls) {
        cls_ = std::move(cls);
        return *this;
    }
    // An item of a class named by atom (0x80 BUTTON ... 0x85 COMBOBOX).
    DialogBytes& item(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy, std::u16string text = {}) {
        items_.push_back({atom, {}, id, style, x, y, cx, cy, std::move(text), 0});
        return *this;
    }
    // An item of a class named by a string.
    DialogBytes& item(std::u16string cls, WORD id, DWORD style, short x, short y, short cx, short cy,
                      std::u16string text = {}) {
        items_.push_back({0, std::move(cls), id, style, x, y, cx, cy, std::move(text), 0});
        return *this;
    }
    // The last item's text is a resource id instead (a static's bitmap).
    DialogBytes& textId(WORD id) {
        items_.back().textId = id;
        return *this;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b;
        if (extended_) {
            word(b, 1);
            word(b, 0xFFFF);
            dword(b, 0);
            dword(b, 0);
            dword(b, style_);
        } else {
            dword(b, style_);
            dword(b, 0);
        }
        word(b, static_cast<WORD>(items_.size()));
        for (short v : {x_, y_, cx_, cy_}) word(b, static_cast<WORD>(v));
        word(b, 0);  // no menu
        if (cls_.empty()) word(b, 0);  // the dialog class
        else text(b, cls_);
        text(b, caption_);
        if ((style_ & DS_SETFONT) != 0) {
            word(b, points_);
            if (extended_) {
                word(b, weight_);
                b.push_back(0);
                b.push_back(0);
            }
            text(b, face_);
        }
        for (const Item& i : items_) {
            while (b.size() % 4 != 0) b.push_back(0);
            if (extended_) {
                dword(b, 0);
                dword(b, 0);
                dword(b, i.style);
            } else {
                dword(b, i.style);
                dword(b, 0);
            }
            for (short v : {i.x, i.y, i.cx, i.cy}) word(b, static_cast<WORD>(v));
            if (extended_) dword(b, i.id);
            else word(b, i.id);
            if (i.atom != 0) {
                word(b, 0xFFFF);
                word(b, i.atom);
            } else {
                text(b, i.cls);
            }
            if (i.textId != 0) {
                word(b, 0xFFFF);
                word(b, i.textId);
            } else {
                text(b, i.text);
            }
            word(b, 0);  // no creation data
        }
        return b;
    }

private:
    struct Item {
        WORD atom;
        std::u16string cls;
        WORD id;
        DWORD style;
        short x, y, cx, cy;
        std::u16string text;
        WORD textId;
    };
    static void word(std::vector<std::uint8_t>& b, WORD v) {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void dword(std::vector<std::uint8_t>& b, DWORD v) {
        word(b, static_cast<WORD>(v & 0xFFFF));
        word(b, static_cast<WORD>(v >> 16));
    }
    static void text(std::vector<std::uint8_t>& b, const std::u16string& s) {
        for (char16_t c : s) word(b, static_cast<WORD>(c));
        word(b, 0);
    }

    DWORD style_;
    short x_, y_, cx_, cy_;
    std::u16string caption_;
    std::u16string cls_;
    bool extended_;
    WORD points_ = 0, weight_ = 400;
    std::u16string face_;
    std::vector<Item> items_;
};

// The template of a byte vector, for the indirect calls.
inline LPCDLGTEMPLATEW asTemplate(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data());
}

}  // namespace tvr::win::testing
