// BSTRs (lengths, embedded NULs, null) and the VARIANT's init, clear, copy
// and type changes, as tables.
#include "tvr/platform/oleauto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises BSTR allocation and VARIANT handling through their public functions, with the wider
// checks written as case tables whose loop names the current row through SCOPED_TRACE. make builds
// a source variant from a VariantValue, and CountedUnknown takes the place of a COM object so that
// reference changes can be read as numbers. The copy test clears the original and then reads the
// copy, which shows that the two share no text.
TEST(Bstr, LengthsCountEveryCharacterAndTheTextEndsInANul) {
    struct Case {
        const char* what;
        std::u16string text;
        // SysAllocString measures up to the first NUL, so rows with NULs inside have to pass their
        // length.
        bool useLen;  // SysAllocStringLen with the text's size
    };
    // The embedded row holds six characters, a, NUL, b, NUL, NUL and c, and so 12 bytes. The 6 is
    // spelled out because a u16string built from the bare literal would stop at the first NUL.
    const Case cases[] = {
        {"plain", u"Travenor", false},
        {"empty", u"", false},
        {"embedded NULs", std::u16string(u"a\0b\0\0c", 6), true},
        {"only NULs", std::u16string(3, u'\0'), true},
        {"non-ASCII", u"Gr\u00FC\u00DFe \u20AC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BSTR b = c.useLen ? SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()))
                          : SysAllocString(c.text.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(SysStringLen(b), c.text.size());
        EXPECT_EQ(SysStringByteLen(b), c.text.size() * 2);
        EXPECT_EQ(std::u16string(b, SysStringLen(b)), c.text);
        EXPECT_EQ(b[c.text.size()], u'\0');
        std::uint32_t prefix = 0;
        // Reads the four bytes in front of the text directly, so the memory layout is checked
        // apart from SysStringByteLen.
        std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
        EXPECT_EQ(prefix, c.text.size() * 2) << "the byte length precedes the text";
        SysFreeString(b);
    }
}

TEST(Bstr, NullIsTheEmptyStringAndFreesSafely) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    // There is no result to compare; the call only has to return.
    SysFreeString(nullptr);
    // A null source with a length gives that many NULs.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    // The bound is inclusive: indexes 0 to 3 are the text and 4 is the terminator.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], u'\0');
    SysFreeString(zeros);
    // A length whose byte count does not fit the prefix is refused.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// ---- VARIANT

struct VariantValue {
    VARTYPE vt;
    // One signed field carries every numeric type. A UI4 above the LONG range is written as its
    // bit pattern and cast back in make: 0xFFFFFFFF is stored as -1 and becomes 4294967295 again.
    LONG number;            // I2, I4, UI4 (as bits), BOOL
    const char16_t* text;   // BSTR
};

// Sets the tag as given, even an unsupported one, and fills only the matching member. A VT_BSTR
// allocates its text, so the caller has to clear the result.
VARIANT make(const VariantValue& v) {
    VARIANT out;
    VariantInit(&out);
    out.vt = v.vt;
    switch (v.vt) {
        case VT_I2: out.iVal = static_cast<SHORT>(v.number); break;
        case VT_I4: out.lVal = v.number; break;
        case VT_UI4: out.ulVal = static_cast<ULONG>(v.number); break;
        case VT_BOOL: out.boolVal = static_cast<VARIANT_BOOL>(v.number); break;
        case VT_BSTR: out.bstrVal = SysAllocString(v.text); break;
        default: break;
    }
    return out;
}

TEST(Variant, ChangeTypeAmongNumbersBooleansAndText) {
    struct Case {
        const char* what;
        VariantValue from;
        VARTYPE to;
        USHORT flags;
        HRESULT hr;
        LONG number;             // expected I4 or BOOL
        const char16_t* text;    // expected BSTR
    };
    // The rows around the LONG range take different paths: -2147483648 fits, 2147483648 is stopped
    // by the range check in the conversion, and the long run of nines already while its digits are
    // read. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // before the minus is applied.
    const Case cases[] = {
        {"I4 to BSTR", {VT_I4, -42, nullptr}, VT_BSTR, 0, S_OK, 0, u"-42"},
        {"I4 to BOOL", {VT_I4, 7, nullptr}, VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"zero to BOOL", {VT_I4, 0, nullptr}, VT_BOOL, 0, S_OK, VARIANT_FALSE, nullptr},
        {"BOOL to I4", {VT_BOOL, VARIANT_TRUE, nullptr}, VT_I4, 0, S_OK, -1, nullptr},
        {"BOOL to BSTR", {VT_BOOL, VARIANT_TRUE, nullptr}, VT_BSTR, 0, S_OK, 0, u"-1"},
        {"BOOL to BSTR, words", {VT_BOOL, VARIANT_FALSE, nullptr}, VT_BSTR, VARIANT_ALPHABOOL, S_OK, 0, u"False"},
        {"BSTR to I4", {VT_BSTR, 0, u"  +1234 "}, VT_I4, 0, S_OK, 1234, nullptr},
        {"BSTR to I4, lowest", {VT_BSTR, 0, u"-2147483648"}, VT_I4, 0, S_OK, -2147483647 - 1, nullptr},
        {"BSTR beyond I4", {VT_BSTR, 0, u"2147483648"}, VT_I4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"BSTR far beyond I4", {VT_BSTR, 0, u"99999999999999999999999"}, VT_I4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"BSTR not a number", {VT_BSTR, 0, u"12a"}, VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"BSTR only a sign", {VT_BSTR, 0, u"-"}, VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"empty BSTR", {VT_BSTR, 0, u""}, VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"BSTR True", {VT_BSTR, 0, u"tRuE"}, VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"BSTR False to I4", {VT_BSTR, 0, u"False"}, VT_I4, 0, S_OK, 0, nullptr},
        {"BSTR number to BOOL", {VT_BSTR, 0, u"-3"}, VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"I2 to I4", {VT_I2, -5, nullptr}, VT_I4, 0, S_OK, -5, nullptr},
        {"UI4 beyond I4", {VT_UI4, static_cast<LONG>(0x80000000u), nullptr}, VT_I4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"UI4 to BSTR", {VT_UI4, static_cast<LONG>(0xFFFFFFFFu), nullptr}, VT_BSTR, 0, S_OK, 0, u"4294967295"},
        {"empty to I4", {VT_EMPTY, 0, nullptr}, VT_I4, 0, S_OK, 0, nullptr},
        {"empty to BSTR", {VT_EMPTY, 0, nullptr}, VT_BSTR, 0, S_OK, 0, u""},
        {"null to I4", {VT_NULL, 0, nullptr}, VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"to another type", {VT_I4, 1, nullptr}, VT_UI4, 0, DISP_E_BADVARTYPE, 0, nullptr},
        {"from an unknown type", {static_cast<VARTYPE>(5), 0, nullptr}, VT_I4, 0, DISP_E_BADVARTYPE, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT src = make(c.from);
        VARIANT dest;
        VariantInit(&dest);
        EXPECT_EQ(VariantChangeType(&dest, &src, c.flags, c.to), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(dest.vt, c.to);
            if (c.to == VT_I4) {
                EXPECT_EQ(dest.lVal, c.number);
            } else if (c.to == VT_BOOL) {
                EXPECT_EQ(dest.boolVal, c.number);
            } else {
                EXPECT_EQ(std::u16string(dest.bstrVal, SysStringLen(dest.bstrVal)), c.text);
            }
        } else {
            EXPECT_EQ(dest.vt, VT_EMPTY) << "a failed change leaves dest alone";
        }
        // Tag 5 is outside the supported set: VariantClear would refuse it, and make allocated
        // nothing for it.
        if (src.vt != 5) VariantClear(&src);
        VariantClear(&dest);
    }
}

TEST(Variant, ChangeInPlaceReplacesTheText) {
    VARIANT v = make({VT_BSTR, 0, u"17"});
    // Source and destination are the same variant, which works because the new value is complete
    // before the old text is freed.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 17);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"17");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// Counts its references, for copies and clears of VT_UNKNOWN.
class CountedUnknown final : public IUnknown {
public:
    // Refuses every interface, since copying and clearing a variant should need only AddRef and
    // Release.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Does not delete at zero, because the test keeps the object on the stack and reads refs
    // afterwards.
    ULONG Release() override { return --refs; }
    // Starts at 1 for the test's own reference.
    ULONG refs = 1;
};

TEST(Variant, CopyDuplicatesTextAndReferencesUnknowns) {
    // Text with an embedded NUL survives the copy whole.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(u"x\0y", 3);
    VARIANT copy = make({VT_I4, 5, nullptr});
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // Different pointers show that the text was duplicated; with a shared one, clearing the
    // original below would leave copy pointing at freed memory.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), std::u16string(u"x\0y", 3));
    VariantClear(&text);
    EXPECT_EQ(SysStringLen(copy.bstrVal), 3u) << "the copy outlives the original";

    CountedUnknown unknown;
    VARIANT held;
    VariantInit(&held);
    held.vt = VT_UNKNOWN;
    held.punkVal = &unknown;
    ASSERT_EQ(VariantCopy(&copy, &held), S_OK);  // frees the text copy
    // held was filled by hand without an AddRef, so the count is 1 for the test plus 1 for the
    // copy. For the same reason held is not cleared at the end.
    EXPECT_EQ(unknown.refs, 2u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(unknown.refs, 1u);
    // copy is VT_EMPTY by now, and copying a variant onto itself returns early with S_OK.
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);

    // A null BSTR and a null unknown copy and clear as they are.
    VARIANT nulls[2];
    VariantInit(&nulls[0]);
    nulls[0].vt = VT_BSTR;
    VariantInit(&nulls[1]);
    nulls[1].vt = VT_UNKNOWN;
    for (auto& n : nulls) {
        ASSERT_EQ(VariantCopy(&copy, &n), S_OK);
        // The text and interface pointers share the union's storage, so this one check covers both
        // rows.
        EXPECT_EQ(copy.punkVal, nullptr);
        EXPECT_EQ(VariantClear(&copy), S_OK);
    }
}

TEST(Variant, UnknownTypesAreRefusedAndLeftAlone) {
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x4003;  // by-reference I4: not held by this VARIANT
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    // A variant that had been cleared would show VT_EMPTY here, so the kept tag proves that the
    // refusal changed nothing.
    EXPECT_EQ(odd.vt, 0x4003);
    VARIANT dest = make({VT_I4, 1, nullptr});
    // The source's type is checked before dest is touched, so dest is still a VT_I4 afterwards.
    EXPECT_EQ(VariantCopy(&dest, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(nullptr, &dest, 0, VT_I4), E_INVALIDARG);
}

}  // namespace
