// libFuzzer target for key scripts and binding files: byte 0 picks the
// path (low bit): 0, the rest is a key script parsed with a layout whose
// bindings came from the previous binding input, and each step's key
// events applied to a keyboard; 1, the rest is a binding file. Whatever the
// bytes, a script is refused whole or parsed into steps of known keys.
#include "tvr/win/key_layout.h"
#include "tvr/win/keyboard_state.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tvr::win::KeyLayout* layout = new tvr::win::KeyLayout;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) != 0) {
        tvr::win::KeyLayout fresh;
        const auto bad = fresh.addBindings(text);
        for (const auto& [name, vk] : fresh.bindings())
            if (vk == 0 || vk > 255 || name.empty() || name.size() > 32) std::abort();
        (void)bad;
        *layout = fresh;
        return 0;
    }
    std::vector<tvr::win::KeyStep> steps;
    tvr::win::KeyScriptError error;
    const bool ok = layout->parse(text, steps, &error);
    if (!ok && !steps.empty()) std::abort();
    if (!ok && error.offset > text.size()) std::abort();
    tvr::win::KeyboardState keys;
    for (const auto& step : steps) {
        if (step.kind == tvr::win::KeyStep::Kind::Press && (step.vk == 0 || step.vk > 255)) std::abort();
        for (const auto& e : tvr::win::eventsOfStep(step, keys)) {
            if (e.kind == tvr::win::KeyEvent::Kind::Character) continue;
            tvr::win::applyKey(keys, e.vk, e.kind == tvr::win::KeyEvent::Kind::Release);
            (void)tvr::win::characterOfKey(e.vk, keys.shift(), keys.ctrl(), keys.alt(), keys.capsLock());
        }
    }
    return 0;
}
