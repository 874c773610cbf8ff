// Dialog templates as windres writes them: the plain DLGTEMPLATE form with
// DLGITEMTEMPLATE items and the extended form (signature 0xFFFF, version 1).
// Every field is read by explicit little-endian access from the caller's
// bytes, and nothing is read past the size the caller gives.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::win::dlg {

// A name that a template gives by number (0xFFFF then the number) or as a string.
struct NameOrId {
    bool isId = false;
    WORD id = 0;
    std::u16string name;
    bool empty() const { return !isId && name.empty(); }
};

struct ItemTemplate {
    DWORD helpId = 0, style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD id = 0;                        // WORD in the plain form
    NameOrId cls;                        // atoms 0x80..0x85 are BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR, COMBOBOX
    NameOrId text;                       // text, or a resource id (a STATIC's bitmap or icon)
    std::vector<std::uint8_t> creationData;
};

struct DialogTemplateData {
    bool extended = false;               // DLGTEMPLATEEX (signature 0xFFFF, version 1)
    DWORD helpId = 0, style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    NameOrId menu, cls;
    std::u16string caption;
    bool hasFont = false;                // DS_SETFONT (or DS_SHELLFONT)
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::u16string face;
    std::vector<ItemTemplate> items;
};

// Parses a template of `size` bytes (both forms, DWORD alignment of items
// as windres writes them); nullopt with a reason in *error for anything that
// runs past `size`, an item count that does not fit, or an unknown version.
// `error` may be null.
std::optional<DialogTemplateData> parseDialogTemplate(const void* data, std::size_t size, std::string* error);

// The RT_DIALOG resource `name` of the module (null: the main program),
// parsed; nullopt with the reason (the resource lookup's, or the parser's).
std::optional<DialogTemplateData> loadDialogTemplate(HMODULE module, LPCWSTR name, std::string* error);

// The class name of an ordinal atom (0x80 -> u"BUTTON", ...), empty for others.
std::u16string_view atomClassName(WORD atom);

}  // namespace tvr::win::dlg
