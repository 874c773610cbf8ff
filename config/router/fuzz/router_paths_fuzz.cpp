// The settings router's text parsing over any input: the first byte picks
// the parser, the rest is UTF-16 text (pairs of bytes). Checks the
// invariants each parser promises besides not crashing.
#include "router_text.h"

#include "RegPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvr::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t op = data[0];
    // An odd last byte is dropped: size 6 leaves 5 bytes after the first, which make 2 characters,
    // and the copy below takes 4 bytes and stays inside data.
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * 2);
    const std::u16string terminated(text.c_str());  // what a NUL-terminated argument holds

    switch (op % 6) {
    case 0: {
        const Road road = RouteOf(terminated.c_str());
        if (auto c = CrackConfiglet(terminated)) {
            if (c->field.empty()) std::abort();
            // An id can be cracked without being plain, so only ids that pass as plain must be
            // free of path characters.
            if (IsPlainConfigletId(c->id) && c->id.find_first_of(u"./\\:") != std::u16string::npos) std::abort();
        }
        // Checked one way only: text that starts with cfg| may still take another road.
        if (road == Road::Configlet && terminated.rfind(u"cfg|", 0) != 0) std::abort();
        break;
    }
    case 1: {
        if (auto parts = SplitRegistryPath(terminated)) {
            if (parts->value.find(u'\\') != std::u16string_view::npos) std::abort();
            (void)RegPathRoot(parts->key.substr(0, parts->key.find(u'\\')));
        }
        break;
    }
    case 2: (void)ApplyManValueType(terminated.c_str()); break;
    case 3: {
        BYTE bytes[64];
        const int n = HexTextToBytes(terminated, bytes, sizeof bytes);
        if (n >= 0) {
            // Two digits make one byte, so n of 3 needs exactly 6 characters; a negative n is a
            // refusal. The way back is compared by length only.
            if (static_cast<std::size_t>(n) * 2 != terminated.size()) std::abort();
            const auto back = BytesToHexText(bytes, static_cast<std::size_t>(n));
            if (!back || back->size() != terminated.size()) std::abort();
        }
        break;
    }
    case 4: {
        if (auto ip = IpAddressText(terminated)) {
            // Four single digits and three dots make 7 characters, four groups of three digits and
            // the dots make 15.
            if (ip->size() < 7 || ip->size() > 15) std::abort();
        }
        break;
    }
    // The results are dropped: these parsers only have to return on any text.
    case 5: {
        (void)ParseSigned32(terminated);
        (void)ParseUnsigned32(terminated);
        (void)RegistryNumber(terminated);
        break;
    }
    }
    return 0;
}
