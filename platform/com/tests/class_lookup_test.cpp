// GUID texts, and class ids and ProgIDs in the classes root, with the
// malformed texts and wrongly typed keys a registry can hold.
#include "com_fixture.h"

#include <thread>

namespace tvr::com::test {
namespace {

// Checks how GUID texts, class ids and ProgIDs convert into one another, and which code each bad
// input gives. The text tests need no registry. The lookup tests write keys under
// HKEY_CLASSES_ROOT through the fixture's setters and then ask CLSIDFromProgID and ProgIDFromCLSID
// what they make of them. The last test needs neither: it counts initialization per thread and
// must leave its own thread back at zero.
constexpr CLSID kClass = {0x04569293, 0x5A4E, 0x11D2, {0xBD, 0xDE, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};

TEST(GuidText, ParsesOnlyTheBracedForm) {
    struct Case {
        const char16_t* text;
        bool valid;
    };
    // The rejected rows each break one thing: braces, a trailing character, a digit that is not
    // hexadecimal, a separator, or the place of a hyphen. The row starting with 0456929 still has
    // the full 38 characters, so a length check alone would let it through. Lower-case digits are
    // valid.
    const Case cases[] = {
        {u"{04569293-5A4E-11D2-BDDE-0060970791B6}", true},
        {u"{04569293-5a4e-11d2-bdde-0060970791b6}", true},
        {u"04569293-5A4E-11D2-BDDE-0060970791B6", false},
        {u"{04569293-5A4E-11D2-BDDE-0060970791B6", false},
        {u"{04569293-5A4E-11D2-BDDE-0060970791B6}x", false},
        {u"{04569293-5A4E-11D2-BDDE-0060970791BG}", false},
        {u"{04569293+5A4E-11D2-BDDE-0060970791B6}", false},
        {u"{0456929-35A4E-11D2-BDDE-0060970791B6}", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str::toUtf8(c.text));
        CLSID clsid{};
        IID iid{};
        // Both parsers take the same text and differ only in the code for a malformed one, so a
        // shared parser still has to map its failure per function.
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), c.valid ? S_OK : CO_E_CLASSSTRING);
        EXPECT_EQ(IIDFromString(c.text, &iid), c.valid ? S_OK : CO_E_IIDSTRING);
        if (c.valid) {
            EXPECT_TRUE(IsEqualGUID(clsid, kClass));
            EXPECT_TRUE(IsEqualIID(iid, kClass));
        }
    }
    IID iid{};
    // A null text is an argument error, unlike the empty text above, which counts as malformed.
    EXPECT_EQ(IIDFromString(nullptr, &iid), E_INVALIDARG);
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IClassFactory));
}

TEST(GuidText, StringFromClsidIsTaskMemory) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kClass, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{04569293-5A4E-11D2-BDDE-0060970791B6}");
    // The caller owns the returned text and gives it back with CoTaskMemFree, which accepts null
    // as a no-op.
    CoTaskMemFree(text);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(StringFromCLSID(kClass, nullptr), E_INVALIDARG);
}

class ClassLookup : public ComFixture {};

TEST_F(ClassLookup, BothProgIdsHaveTheirOwnClsidAndCurVerIsOnlyInformative) {
    const std::u16string clsid = clsidText(kClass);
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, u"Travenor.BufferService.1\\CLSID", nullptr, clsid), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, u"Travenor.BufferService\\CLSID", nullptr, clsid), ERROR_SUCCESS);
    // CurVer naming a ProgID that does not exist changes nothing.
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, u"Travenor.BufferService\\CurVer", nullptr, u"Travenor.Gone.9"),
              ERROR_SUCCESS);
    // This subkey is what the reverse lookup below has to answer with; the class id alone does not
    // say which of the two ProgIDs to prefer.
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\ProgID", nullptr, u"Travenor.BufferService.1"),
              ERROR_SUCCESS);
    // The lower-case name shows that lookup ignores case, and the last entry that a braced class
    // id is accepted where a ProgID is expected.
    for (const char16_t* progId : {u"Travenor.BufferService.1", u"travenor.bufferservice", clsid.c_str()}) {
        SCOPED_TRACE(str::toUtf8(progId));
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK);
        EXPECT_TRUE(IsEqualCLSID(found, kClass));
    }
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Travenor.BufferService.1");
    CoTaskMemFree(progId);
}

TEST_F(ClassLookup, MalformedRegistrationsGiveTheirCodes) {
    // ProgIDs whose CLSID subkey is missing, empty, of another type or no class id.
    setText(HKEY_CLASSES_ROOT, u"Bad.NoClsid", nullptr, u"name only");
    // Four bytes are one character and its terminator. They go into a named value, so the CLSID
    // key exists but has no default value.
    setValue(HKEY_CLASSES_ROOT, u"Bad.NoDefault\\CLSID", u"Other", REG_SZ, u"x", 4);
    setDword(HKEY_CLASSES_ROOT, u"Bad.Dword\\CLSID", nullptr, 7);
    setText(HKEY_CLASSES_ROOT, u"Bad.Text\\CLSID", nullptr, u"{not-a-class-id}");
    // Exactly a class id's length, stored without its terminator.
    const std::u16string unterminated = clsidText(kClass);
    // The size is 38 characters times 2, or 76 bytes, with no room for a terminator. The lookup
    // must still succeed, so it cannot rely on the stored data ending in zero.
    setValue(HKEY_CLASSES_ROOT, u"Bad.NoNul\\CLSID", nullptr, REG_SZ, unterminated.data(),
             static_cast<DWORD>(unterminated.size() * 2));
    struct Case {
        const char16_t* progId;
        HRESULT hr;
    };
    const Case cases[] = {
        {u"Bad.Missing", CO_E_CLASSSTRING}, {u"Bad.NoClsid", CO_E_CLASSSTRING}, {u"Bad.NoDefault", CO_E_CLASSSTRING},
        {u"Bad.Dword", CO_E_CLASSSTRING},   {u"Bad.Text", CO_E_CLASSSTRING},    {u"{bad", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},            {u"Bad.NoNul", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str::toUtf8(c.progId));
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(c.progId, &found), c.hr);
    }
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(nullptr, &found), E_INVALIDARG);

    // Class keys without a ProgID, or with one of another type.
    LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
    // The pointer starts as 1 so that the null check afterwards proves the failing call cleared
    // it.
    EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
    setDword(HKEY_CLASSES_ROOT, u"CLSID\\" + clsidText(kClass) + u"\\ProgID", nullptr, 1);
    EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), REGDB_E_CLASSNOTREG);
}

TEST(Apartment, CoInitializeCountsPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE is still a success that raises the count, so it needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    HRESULT other = E_FAIL;
    // The new thread starts from a count of its own and gets S_OK although this thread is already
    // initialized in another mode. The join must come before the result is read.
    std::thread([&] {
        other = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "back to zero";
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
}

}  // namespace
}  // namespace tvr::com::test
