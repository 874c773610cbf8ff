// GUID text forms and ProgID lookup.
#include "tvr/platform/guid.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <string>

namespace {

// Converts GUIDs to and from the 38-character braced text form and finds the CLSID behind a
// ProgID. CLSIDFromString is the one parser: IIDFromString only changes its error code, and
// CLSIDFromProgID feeds it either the argument itself or text read from the registry. Output
// parameters are written only once the whole text has parsed.
constexpr char16_t kHex[] = u"0123456789ABCDEF";

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false when one is not a hex digit.
bool readHex(LPCWSTR text, int pos, int digits, std::uint32_t* value) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        // v holds 8 digits at most; the callers ask for 8, 4 or 2.
        const int h = hexValue(text[pos + i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    *value = v;
    return true;
}

}  // namespace

// Needs room for 38 characters and the terminator. Returns that count, 39, or 0 with the buffer
// untouched.
int StringFromGUID2(const GUID& guid, LPWSTR buffer, int capacity) {
    if (buffer == nullptr || capacity < 39) return 0;
    std::u16string out = u"{";
    auto put = [&](std::uint32_t value, int digits) {
        // Highest digit first: 0x1A2B with 4 digits uses shifts 12, 8, 4 and 0.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
    };
    put(guid.Data1, 8);
    out += u'-';
    put(guid.Data2, 4);
    out += u'-';
    put(guid.Data3, 4);
    out += u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out += u'-';
    for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
    out += u'}';
    out.copy(buffer, out.size());
    buffer[out.size()] = 0;
    return static_cast<int>(out.size() + 1);
}

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
    if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    std::size_t length = 0;
    while (length < 39 && text[length] != 0) ++length;
    // The length test must come first: it makes the fixed positions below valid to read. The scan
    // stops at 39, enough to tell that a text is too long.
    if (length != 38 || text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
        text[24] != u'-' || text[37] != u'}')
        return CO_E_CLASSSTRING;
    GUID g{};
    std::uint32_t v = 0;
    if (!readHex(text, 1, 8, &v)) return CO_E_CLASSSTRING;
    g.Data1 = v;
    if (!readHex(text, 10, 4, &v)) return CO_E_CLASSSTRING;
    g.Data2 = static_cast<WORD>(v);
    if (!readHex(text, 15, 4, &v)) return CO_E_CLASSSTRING;
    g.Data3 = static_cast<WORD>(v);
    // Starts of the eight byte pairs; the jump from 22 to 25 steps over the dash at 24.
    const int bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, bytePos[i], 2, &v)) return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    *clsid = g;
    return S_OK;
}

HRESULT IIDFromString(LPCWSTR text, IID* iid) {
    const HRESULT hr = CLSIDFromString(text, iid);
    // Only the malformed-text code is translated; E_INVALIDARG passes through.
    return hr == CO_E_CLASSSTRING ? CO_E_IIDSTRING : hr;
}

HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    if (progId[0] == u'{') return CLSIDFromString(progId, clsid);
    std::u16string key = progId;
    key += u"\\CLSID";
    char16_t text[64] = {};
    // 126 of the 128 bytes are offered, so the last character stays zero and text is terminated
    // even if the stored value is not.
    DWORD size = sizeof(text) - sizeof(char16_t);
    DWORD type = 0;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    const LONG r = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // Closed before r is checked, so the failure path does not leak the key.
    RegCloseKey(opened);
    if (r != ERROR_SUCCESS || type != REG_SZ) return CO_E_CLASSSTRING;
    return CLSIDFromString(text, clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}
