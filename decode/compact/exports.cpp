// The four exports of ZelDecode, bound by name by the stream drivers'
// engine wrapper and by zeltool.
#include "config_table.h"
#include "driver.h"
#include "zel/zel_decode.h"

#include "tvr/platform/module.h"

#include <cstdint>

namespace {

void writeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void onModuleEvent(HMODULE, tvr::plat::ModuleEvent event) {
    if (event == tvr::plat::ModuleEvent::ProcessAttach) zel::ZelLoadDefaults();
}

}  // namespace

TVR_MODULE_HOOK(onModuleEvent)

TVR_EXPORT std::int32_t ZelInitialize() {
    zel::ZelLoadDefaults();
    return 1;
}

// lines and textCapacity are not used: the line is one row, and a label
// never needs more than the 2004 text bytes of the drivers' record.
TVR_EXPORT std::int32_t ZelDecodeBuffer(const std::uint16_t* widths, std::uint16_t count, std::uint16_t /*lines*/,
                                        std::uint8_t* out, std::uint32_t /*textCapacity*/) {
    if (out == nullptr) return -1;
    if (widths == nullptr) count = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(widths);
    if (zel::ZelDecodeWidths(bytes, count, out + zel::result::kText) != zel::kDecoded) {
        writeLe32(out + zel::result::kCount, 0);
        return -1;
    }
    const zel::ZelLabel& label = zel::OutputLabel();
    const bool twoByte = label.form == zel::OutputForm::TwoByte;
    writeLe32(out + zel::result::kCount, 1);
    writeLe32(out + zel::result::kSymbology, label.decoder);
    writeLe32(out + zel::result::kFlag, twoByte ? 2 : 1);
    writeLe32(out + zel::result::kLength, static_cast<std::uint32_t>(label.length) * (twoByte ? 2 : 1));
    return 0;
}

TVR_EXPORT std::int32_t ZelSetConfig(const std::uint8_t* commands, std::uint32_t length) {
    return zel::SetConfig(commands, length);
}

TVR_EXPORT std::int32_t ZelGetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                     std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return zel::GetConfig(requests, length, reply, replyCapacity, replyBytes);
}
