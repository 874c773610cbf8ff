// The WEP record's scrambler: a key-seeded XOR stream and a 6-bit text form.
#include "CWvLanRegistry.h"

#include "netreg_internal.h"
#include "wep_scrambler.h"

#include <cstring>
#include <mutex>

using namespace tvr::netreg;

namespace {

BYTE scramblerSeed(LPCWSTR keyText) {
    unsigned s = 0;
    for (unsigned i = 0; keyText != nullptr && i < kScramblerKeyChars && keyText[i] != u'\0'; ++i) {
        const unsigned c = keyText[i];
        s = (c + (s ^ c)) & 0xFF;
    }
    return static_cast<BYTE>(s);
}

void putWord(BYTE* at, WORD v) {
    at[0] = static_cast<BYTE>(v);
    at[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

DWORD CWvLanRegistry::WEPEncode(LPCWSTR keyText, LPWSTR out, const BYTE* record, DWORD n) {
    if (out == nullptr) return 0;
    const BYTE s = scramblerSeed(keyText);
    DWORD chars = 0;
    unsigned bits = 0;
    unsigned pending = 0;
    for (DWORD i = 0; record != nullptr && i < n; ++i) {
        pending = (pending << 8) | static_cast<BYTE>(record[i] ^ static_cast<BYTE>(s + i));
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out[chars++] = static_cast<char16_t>(kScramblerBase + ((pending >> bits) & 0x3F));
        }
        pending &= (1u << bits) - 1;
    }
    // A last incomplete group: its bits at the top, zeros below.
    if (bits > 0) out[chars++] = static_cast<char16_t>(kScramblerBase + ((pending << (6 - bits)) & 0x3F));
    out[chars] = u'\0';
    return chars;
}

DWORD CWvLanRegistry::WEPDecode(LPCWSTR keyText, BYTE* out, DWORD capacity, LPCWSTR text) {
    if (out == nullptr || text == nullptr) return 0;
    DWORD length = 0;
    while (text[length] != u'\0') {
        const char16_t c = text[length];
        if (c < kScramblerBase || c > kScramblerBase + 63) return 0;
        // Stops before the count could outgrow the record.
        if ((static_cast<unsigned long long>(length) + 1) * 3 / 4 > capacity) return 0;
        ++length;
    }
    const BYTE s = scramblerSeed(keyText);
    const DWORD bytes = static_cast<DWORD>(static_cast<unsigned long long>(length) * 3 / 4);
    unsigned bits = 0;
    unsigned pending = 0;
    DWORD made = 0;
    for (DWORD i = 0; i < length && made < bytes; ++i) {
        pending = (pending << 6) | static_cast<unsigned>(text[i] - kScramblerBase);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[made] = static_cast<BYTE>(((pending >> bits) & 0xFF) ^ static_cast<BYTE>(s + made));
            ++made;
            pending &= (1u << bits) - 1;
        }
    }
    return made;
}

void CWvLanRegistry::InitializeEncryption(BYTE* record) {
    if (record == nullptr) return;
    std::memset(record, 0, NETREG_WEP_RECORD_BYTES);
    const DWORD tag = NETREG_WEP_TAG;
    for (int i = 0; i < 4; ++i) record[i] = static_cast<BYTE>(tag >> (8 * i));
    putWord(record + 8, NETREG_WEP_HEADER_A);
    putWord(record + 10, NETREG_WEP_HEADER_B);
}

LPCWSTR CWvLanRegistry::ScramblerKey() {
    static std::once_flag once;
    static WCHAR key[kScramblerKeyChars + 1];
    std::call_once(once, [] {
        copyText(key, kScramblerKeyChars + 1, kBuiltInScramblerKey);
        CVqeRegistry registry;
        registry.SetThrowMode(false);
        bool found = false;
        registry.Open(HKEY_LOCAL_MACHINE, kScramblerKeyKey, &found);
        if (!found) return;
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(registry.GetKey(), kScramblerKeyValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return;
        // Exactly 12 characters, with or without the terminator stored.
        WCHAR text[kScramblerKeyChars + 2] = {};
        DWORD got = sizeof text;
        const bool fits = size <= sizeof text &&
                          RegQueryValueExW(registry.GetKey(), kScramblerKeyValue, nullptr, &type,
                                           reinterpret_cast<BYTE*>(text), &got) == ERROR_SUCCESS;
        const std::u16string_view value = fits ? boundedText(text, got / sizeof(WCHAR)) : std::u16string_view{};
        if (type != REG_SZ || value.size() != kScramblerKeyChars) {
            // The value's type and size only: never its text.
            TVRLogEvent(NETREG_W_SCRAMBLER_KEY, type, size);
            return;
        }
        copyText(key, kScramblerKeyChars + 1, value);
    });
    return key;
}
