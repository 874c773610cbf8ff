// The symbology-identifier prefix every decoder puts in front of its label.
#include "decoders.h"
#include "settings.h"

namespace zel {

void ApplyIdentifier(ZelLabel& label, std::size_t recordOffset, std::string_view aim) {
    const ZelSettings& s = WorkingSettings();
    const std::uint8_t mode = s[recordOffset];
    if (mode == kIdModeAim) {
        LabelInsertText(label, aim, 1);
    } else if (mode == kIdModeText) {
        const std::size_t length = std::min<std::size_t>(SettingWord(s, recordOffset + 2), kIdTextMax);
        const std::string_view text(reinterpret_cast<const char*>(s.data() + recordOffset + 4), length);
        LabelInsertText(label, text, 1);
    }
}

}  // namespace zel
