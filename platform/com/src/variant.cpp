// The minimal VARIANT: init, clear, copy and the conversions among VT_I4,
// VT_BOOL and VT_BSTR.
#include "tvr/platform/oleauto.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// Clears, copies and converts VARIANT values, with the type tag deciding how the union is read and
// what has to be released. Conversion widens the source to a 64-bit number plus a boolean mark,
// then builds the target from those. VariantCopy and VariantChangeType prepare the full result in
// a local before they clear the destination, so a failure leaves the destination as it was, and
// source and destination may be the same variant.
bool supported(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_UI4:
        case VT_BOOL:
        case VT_BSTR:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// The value of a number or boolean variant, widened.
std::optional<std::int64_t> numberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY: return 0;
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_UI4: return v.ulVal;
        // COM's true has all bits set, so True becomes -1 as a number and "-1" as plain text.
        case VT_BOOL: return v.boolVal != VARIANT_FALSE ? -1 : 0;
        default: return std::nullopt;
    }
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool equalsWordIgnoreCase(std::u16string_view text, std::u16string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[i]) return false;
    }
    return true;
}

enum class TextRead { Number, True, False, Overflow, NotANumber };

// Text as a decimal number (optional sign) or as True/False, blanks around.
TextRead readText(BSTR text, std::int64_t& number) {
    // A null BSTR reads as empty text, which ends as NotANumber. The length comes from the prefix,
    // so characters after an embedded NUL are examined too.
    std::u16string_view s(text != nullptr ? text : u"", SysStringLen(text));
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    if (equalsWordIgnoreCase(s, u"true")) return TextRead::True;
    if (equalsWordIgnoreCase(s, u"false")) return TextRead::False;
    bool negative = false;
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    if (s.empty()) return TextRead::NotANumber;
    std::int64_t value = 0;
    bool overflow = false;
    // Characters are still checked after an overflow, so a long run of digits that ends in a
    // letter is NotANumber, not Overflow.
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return TextRead::NotANumber;
        // The test comes before the multiplication, so value stays at about 10 * 2^40 at most,
        // well inside 64 bits. The text 2147483648 does not trip it and is refused later by the
        // VT_I4 range check.
        if (value > (std::int64_t{1} << 40)) overflow = true;  // far beyond any 32-bit target
        else value = value * 10 + (c - u'0');
    }
    if (overflow) return TextRead::Overflow;
    number = negative ? -value : value;
    return TextRead::Number;
}

BSTR textOf(std::int64_t number) {
    const std::string digits = std::to_string(number);
    return SysAllocStringLen(std::u16string(digits.begin(), digits.end()).c_str(), static_cast<UINT>(digits.size()));
}

// The converted value into out (a fresh variant); dest untouched.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    if (src.vt == VT_NULL || src.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (!supported(src.vt)) return DISP_E_BADVARTYPE;
    std::int64_t number = 0;
    bool isBool = false;
    if (src.vt == VT_BSTR) {
        switch (readText(src.bstrVal, number)) {
            case TextRead::True: number = -1; isBool = true; break;
            case TextRead::False: number = 0; isBool = true; break;
            case TextRead::Overflow: return DISP_E_OVERFLOW;
            case TextRead::NotANumber: return DISP_E_TYPEMISMATCH;
            case TextRead::Number: break;
        }
    } else {
        // The optional holds a value here: VT_NULL, VT_UNKNOWN and unsupported tags have returned
        // above, and VT_BSTR took the other branch.
        number = *numberOf(src);
        isBool = src.vt == VT_BOOL;
    }
    switch (vt) {
        case VT_I4:
            // A VT_UI4 of 0x80000000 widens to 2147483648, one above the largest LONG, and is
            // refused.
            if (number < std::numeric_limits<LONG>::min() || number > std::numeric_limits<LONG>::max())
                return DISP_E_OVERFLOW;
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(number);
            return S_OK;
        case VT_BOOL:
            out.vt = VT_BOOL;
            out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_BSTR: {
            if (src.vt == VT_BSTR) {
                out.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
            } else if (src.vt == VT_EMPTY) {
                out.bstrVal = SysAllocStringLen(nullptr, 0);
            } else if (isBool && (flags & VARIANT_ALPHABOOL) != 0) {
                out.bstrVal = SysAllocString(number != 0 ? u"True" : u"False");
            } else {
                out.bstrVal = textOf(number);
            }
            // The tag is set only after the allocation has succeeded, so on failure out is still
            // VT_EMPTY and the caller has nothing to clear.
            if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            return S_OK;
        }
        default:
            return DISP_E_BADVARTYPE;
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!supported(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    else if (v->vt == VT_UNKNOWN && v->punkVal != nullptr) v->punkVal->Release();
    // Resetting the tag drops the freed pointer, so clearing the same variant again releases
    // nothing twice.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!supported(src->vt)) return DISP_E_BADVARTYPE;
    if (dest == src) return S_OK;
    // The plain struct copy is enough for numbers; text and interfaces then get their own
    // allocation or reference below.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal != nullptr) {
        // The reference is taken before dest is cleared, so the object survives even if dest held
        // another reference to it that is now released.
        src->punkVal->AddRef();
    }
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&copy);
        return cleared;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    // An unchanged type goes through the copy, which also serves types that convert does not
    // produce, such as VT_UNKNOWN to VT_UNKNOWN.
    if (src->vt == vt && supported(vt)) return VariantCopy(dest, src);
    VARIANT out;
    const HRESULT hr = convert(*src, flags, vt, out);
    if (FAILED(hr)) return hr;
    // out no longer depends on src, so freeing the old text here is harmless when dest and src are
    // the same variant.
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&out);
        return cleared;
    }
    *dest = out;
    return S_OK;
}
