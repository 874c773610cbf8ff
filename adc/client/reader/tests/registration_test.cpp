// K7PKWALPH's registration: the class key and both ProgIDs as the server
// writes them, creation through the registry, and their removal.
#include "K7PKWALPH.h"

#include "com_fixture.h"

namespace k7p::test {
namespace {

// Takes the reader server through one whole registration cycle in a single test, because each step
// depends on the one before. DllRegisterServer writes the keys, the test compares them with a
// table of expected values and creates the object from the ProgID just registered, and
// DllUnregisterServer then removes the keys. The module stays loaded throughout, since both
// exports are called through its handle.
class ReaderRegistration : public tvr::com::test::ComFixture {};

TEST_F(ReaderRegistration, KeysCreationAndRemoval) {
    HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
    const std::u16string clsid = clsidText(CLSID_KWALPH);
    // The rows below are built from clsid, so this literal is what ties them to a fixed class id.
    EXPECT_EQ(clsid, u"{A13C2A65-4145-47E0-81F8-F74949E2DF7A}");
    const std::u16string key = u"CLSID\\" + clsid;
    struct Row {
        std::u16string key;
        const char16_t* name;
        std::u16string value;
    };
    // A null name reads the key's default value, where COM keeps descriptions and class links;
    // ThreadingModel is a named value.
    const Row rows[] = {
        {u"Travenor.BarCodeReader.2", nullptr, u"ADC Class"},
        {u"Travenor.BarCodeReader.2\\CLSID", nullptr, clsid},
        {u"Travenor.BarCodeReader", nullptr, u"ADC Class"},
        {u"Travenor.BarCodeReader\\CLSID", nullptr, clsid},
        {u"Travenor.BarCodeReader\\CurVer", nullptr, u"Travenor.BarCodeReader.2"},
        {key, nullptr, u"ADC Class"},
        {key + u"\\ProgID", nullptr, u"Travenor.K7PKWALPH.1"},
        {key + u"\\VersionIndependentProgID", nullptr, u"Travenor.BarCodeReader"},
        {key + u"\\InprocServer32", u"ThreadingModel", u"Free"},
        {key + u"\\TypeLib", nullptr, u"{45AF9691-7A56-492B-8CEC-3B5F6BE6F637}"},
    };
    for (const Row& r : rows) EXPECT_EQ(text(HKEY_CLASSES_ROOT, r.key, r.name), r.value) << tvr::str::toUtf8(r.key);
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key + u"\\Programmable"));
    const auto path = text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr);
    ASSERT_TRUE(path.has_value());
    // Only the module name is checked, since the directory depends on where the DLL lies.
    EXPECT_NE(tvr::str::toUtf8(*path).find("K7PKWALPH"), std::string::npos);

    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"Travenor.BarCodeReader", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_KWALPH));
    IADC* adc = nullptr;
    ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IADC, reinterpret_cast<void**>(&adc)), S_OK);
    IK7PImager* imager = nullptr;
    ASSERT_EQ(adc->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&imager)), S_OK);
    // Aggregation is refused.
    IUnknown* inner = nullptr;
    // IID_IUnknown is the interface COM requires of an aggregating caller, so the refusal concerns
    // the outer object and not the interface asked for.
    EXPECT_EQ(CoCreateInstance(CLSID_KWALPH, adc, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    imager->Release();
    adc->Release();

    ASSERT_EQ(tvr::com::test::callExport(m, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, u"Travenor.BarCodeReader"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, u"Travenor.BarCodeReader.2"));
    // Unregistering with the keys already gone must still succeed.
    EXPECT_EQ(tvr::com::test::callExport(m, "DllUnregisterServer"), S_OK);
    FreeLibrary(m);
}

}  // namespace
}  // namespace k7p::test
