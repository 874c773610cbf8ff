// libFuzzer target for the compact decoder: lines through the decode
// driver and records through the settings operations, against state that
// keeps what earlier runs set.
//
// Input: byte 0 the operation (low 2 bits: decode, set, get), bytes 1-2 a
// count or reply capacity (little-endian); the rest is the line or the
// records, on the heap at its exact size.
//
// Checked after every call: statuses are the ones the exports define, a
// label fits its record, the reply stays within its capacity, and every
// identifier record keeps a text of at most 4 bytes.
#include "config_table.h"
#include "driver.h"
#include "settings.h"
#include "status.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool loaded = [] {
        zel::ZelLoadDefaults();
        return true;
    }();
    if (!loaded || size < 3) return 0;
    const unsigned which = data[0] & 0x03;
    const std::uint32_t given = static_cast<std::uint32_t>(data[1] | data[2] << 8);
    const std::size_t length = size - 3;
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[length ? length : 1]);
    std::copy(data + 3, data + size, in.get());

    if (which == 0) {
        // The count never exceeds the values the buffer holds.
        const std::uint32_t count = std::min<std::uint32_t>(given, static_cast<std::uint32_t>(length / 2));
        constexpr std::size_t kTextBytes = 2 * (zel::kLabelCapacity + 2);
        std::unique_ptr<std::uint8_t[]> text(new std::uint8_t[kTextBytes]);
        const zel::ZelStatus s = zel::ZelDecodeWidths(in.get(), count, text.get());
        check(s == zel::kDecoded || zel::IsNoLabel(s));
        if (s == zel::kDecoded) {
            const zel::ZelLabel& label = zel::OutputLabel();
            check(label.length >= 0 && label.length <= zel::kLabelCapacity);
        }
    } else if (which == 1) {
        const std::int32_t s = zel::SetConfig(in.get(), static_cast<std::uint32_t>(length));
        check(s == 1 || s == -2);
    } else {
        const std::uint32_t cap = given & 0x3FF;
        std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[cap ? cap : 1]);
        std::uint32_t bytes = 0xFFFFFFFFu;
        const std::int32_t s = zel::GetConfig(in.get(), static_cast<std::uint32_t>(length), reply.get(), cap, &bytes);
        check(s == 1 || s == -2);
        check(bytes <= cap);
    }
    for (std::size_t r = 0; r < zel::kIdRecordCount; ++r) {
        const std::size_t at = zel::field::kIdentifiers + r * zel::kIdRecordBytes;
        check(zel::SettingWord(zel::SavedSettings(), at + 2) <= zel::kIdTextMax);
        check(zel::SettingWord(zel::WorkingSettings(), at + 2) <= zel::kIdTextMax);
    }
    return 0;
}
