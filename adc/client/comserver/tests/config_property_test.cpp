// ConfigProperty: values read through link chains, the failures of each
// step, links made, and the two bounds of the walk: 16 links, and text
// stored without its terminator.
#include "comserver_fixture.h"

#include "CRegistry.h"

#include "tvr/platform/testing/registry_faults.h"

namespace tvr::comserver::test {
namespace {

// Writes keys below one base path in HKEY_LOCAL_MACHINE and reads them back through
// ConfigProperty. The default value of a key can name another key, relative to the same base;
// GetProperty follows such links to a key without one and reads the named value there. The fixture
// registers the server and holds one object per test, while link(), value() and get() keep the
// base path and the freeing of returned text out of the test bodies.
constexpr char16_t kBase[] = u"Software\\Travenor\\";

class ConfigPropertyTest : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        // Creation looks the class up in the registry, so registration has to come first.
        ASSERT_EQ(registerServer(), S_OK);
        property_ = createConfigProperty();
        ASSERT_NE(property_, nullptr);
    }
    void TearDown() override {
        // The object must go before the base TearDown, which expects no live objects and then
        // unloads the module.
        if (property_ != nullptr) property_->Release();
        ComServerFixture::TearDown();
    }
    // The null name selects the key's default value, the place where a link is stored. The target
    // is written without kBase.
    static void link(const std::u16string& key, const std::u16string& target) {
        ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, kBase + key, nullptr, target), ERROR_SUCCESS);
    }
    static void value(const std::u16string& key, const char16_t* name, const std::u16string& text) {
        ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, kBase + key, name, text), ERROR_SUCCESS);
    }
    // The status and, on success, the text (the block freed here).
    std::pair<HRESULT, std::u16string> get(const std::u16string& key, const char16_t* name) {
        LPWSTR block = nullptr;
        const HRESULT hr = property_->GetProperty(key.c_str(), name, &block);
        std::u16string text;
        if (SUCCEEDED(hr)) {
            EXPECT_NE(block, nullptr);
            if (block != nullptr) text = block;
        } else {
            // A failed call must leave the caller's pointer null. CoTaskMemFree accepts null, so
            // both branches can share the call below.
            EXPECT_EQ(block, nullptr);
        }
        CoTaskMemFree(block);
        return {hr, text};
    }

    IConfigProperty* property_ = nullptr;
};

TEST_F(ConfigPropertyTest, ValuesAreFoundThroughTheirLinks) {
    value(u"ADCDevices\\Imager\\ConfigProps", u"Beeper", u"loud");
    value(u"ADCDevices\\Imager\\ConfigProps", u"Empty", u"");
    setDword(HKEY_LOCAL_MACHINE, kBase + std::u16string(u"ADCDevices\\Imager\\ConfigProps"), u"Count", 3);
    link(u"ADCPorts\\1\\ConfigProps", u"ADCDevices\\Imager\\ConfigProps");
    // This makes two steps: Decodes\Engine leads to ADCPorts\1, and that leads to
    // ADCDevices\Imager, where the values are.
    link(u"Decodes\\Engine\\ConfigProps", u"ADCPorts\\1\\ConfigProps");
    // A settings key whose default value is not text is no link.
    setDword(HKEY_LOCAL_MACHINE, kBase + std::u16string(u"ADCDevices\\Laser\\ConfigProps"), nullptr, 9);
    value(u"ADCDevices\\Laser\\ConfigProps", u"Beeper", u"soft");
    // Nor is one whose text is longer than a key path may be.
    value(u"Long", nullptr, std::u16string(261, u'x'));
    // Since the 261 characters are not followed as a link, Beeper is read from Long itself.
    value(u"Long", u"Beeper", u"long");
    link(u"ToMissing", u"ADCDevices\\Nowhere");

    struct Case {
        const char* what;
        const char16_t* key;
        const char16_t* name;
        HRESULT hr;
        const char16_t* text;
    };
    // One row asks for "beeper" in lower case, as registry value names ignore case. A value of the
    // wrong type gives E_FAIL and a missing value CREG_E_QUERY, but a missing key gives E_FAIL
    // too, whether named directly or reached by a link.
    const Case cases[] = {
        {"direct", u"ADCDevices\\Imager\\ConfigProps", u"Beeper", S_OK, u"loud"},
        {"a port linked to its device", u"ADCPorts\\1\\ConfigProps", u"beeper", S_OK, u"loud"},
        {"two links in a row", u"Decodes\\Engine\\ConfigProps", u"Beeper", S_OK, u"loud"},
        {"empty text", u"ADCPorts\\1\\ConfigProps", u"Empty", S_OK, u""},
        {"a DWORD default value", u"ADCDevices\\Laser\\ConfigProps", u"Beeper", S_OK, u"soft"},
        {"a default value too long for a link", u"Long", u"Beeper", S_OK, u"long"},
        {"a DWORD value", u"ADCPorts\\1\\ConfigProps", u"Count", E_FAIL, nullptr},
        {"a missing value", u"ADCPorts\\1\\ConfigProps", u"Volume", static_cast<HRESULT>(CREG_E_QUERY), nullptr},
        {"a missing key", u"ADCDevices\\Nowhere", u"Beeper", E_FAIL, nullptr},
        {"a link to a missing key", u"ToMissing", u"Beeper", E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [hr, text] = get(c.key, c.name);
        EXPECT_EQ(hr, c.hr);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST_F(ConfigPropertyTest, TheWalkEndsAfterSixteenLinks) {
    // A loop of two, and one key that links to itself.
    link(u"LoopA", u"LoopB");
    link(u"LoopB", u"LoopA");
    link(u"Self", u"Self");
    // Neither loop ever reaches a settings key, so only the limit on links lets these calls
    // return.
    EXPECT_EQ(get(u"LoopA", u"Any").first, E_FAIL);
    EXPECT_EQ(get(u"Self", u"Any").first, E_FAIL);

    // Chain0 -> Chain1 -> ... -> Chain16, the settings key: 16 links.
    for (int i = 0; i < 16; ++i)
        link(u"Chain" + str::fromUtf8(std::to_string(i)), u"Chain" + str::fromUtf8(std::to_string(i + 1)));
    // Chain16 gets a named value but no default value, so the walk stops there.
    value(u"Chain16", u"End", u"reached");
    EXPECT_EQ(get(u"Chain0", u"End"), std::make_pair(S_OK, std::u16string(u"reached")));
    // One more in front is one too many.
    link(u"ChainStart", u"Chain0");
    // ChainStart to Chain0 is one link and Chain0 to Chain16 another 16, which makes 17.
    EXPECT_EQ(get(u"ChainStart", u"End").first, E_FAIL);
}

TEST_F(ConfigPropertyTest, TextStoredWithoutItsTerminatorComesBackTerminated) {
    // setValue is given exact byte counts here: "RawTarget" is 9 characters, stored as 18 bytes,
    // and "abcdef" is 6, stored as 12. A reader that relied on a stored NUL would run past the end
    // of either.
    const std::u16string key = kBase + std::u16string(u"Raw");
    const std::u16string target = u"RawTarget";
    // The link and the value, each stored without its NUL.
    ASSERT_EQ(setValue(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, target.data(), static_cast<DWORD>(target.size() * 2)),
              ERROR_SUCCESS);
    const std::u16string text = u"abcdef";
    ASSERT_EQ(setValue(HKEY_LOCAL_MACHINE, kBase + target, u"Odd", REG_SZ, text.data(),
                       static_cast<DWORD>(text.size() * 2)),
              ERROR_SUCCESS);
    LPWSTR block = nullptr;
    // Success needs both texts ended correctly: the link to open RawTarget, and the value to be
    // returned.
    ASSERT_EQ(property_->GetProperty(u"Raw", u"Odd", &block), S_OK);
    EXPECT_EQ(std::u16string(block), u"abcdef");
    CoTaskMemFree(block);
}

TEST_F(ConfigPropertyTest, SetPropertyLinkMakesTheKeyALink) {
    value(u"ADCDevices\\Wedge\\ConfigProps", u"Prefix", u"]E0");
    // The target comes first and the key that becomes the link second.
    ASSERT_EQ(property_->SetPropertyLink(u"ADCDevices\\Wedge\\ConfigProps", u"ADCPorts\\3\\ConfigProps"), S_OK);
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kBase + std::u16string(u"ADCPorts\\3\\ConfigProps"), nullptr),
              u"ADCDevices\\Wedge\\ConfigProps");
    EXPECT_EQ(get(u"ADCPorts\\3\\ConfigProps", u"Prefix"), std::make_pair(S_OK, std::u16string(u"]E0")));

    // The registry refusing the key, then the value.
    ASSERT_EQ(plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 1, true), ERROR_SUCCESS);
    EXPECT_EQ(property_->SetPropertyLink(u"X", u"ADCPorts\\4\\ConfigProps"), static_cast<HRESULT>(CREG_E_CREATE));
    // The extra last argument lets one registry call through, so the key is created and the fault
    // hits the write of its value.
    ASSERT_EQ(plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 1, true, 1), ERROR_SUCCESS);
    EXPECT_EQ(property_->SetPropertyLink(u"X", u"ADCPorts\\4\\ConfigProps"), static_cast<HRESULT>(CREG_E_SET));
    // Faults still in place would also hit the registry calls of the checks that follow.
    plat::testing::clearRegistryFaults();

    EXPECT_EQ(property_->SetPropertyLink(nullptr, u"ADCPorts\\4"), E_INVALIDARG);
    EXPECT_EQ(property_->SetPropertyLink(u"X", nullptr), E_INVALIDARG);
    // Both the key and the output pointer are null here, and E_POINTER shows that the output
    // pointer is judged first. With a valid pointer the null key is reported, as checked below.
    EXPECT_EQ(property_->GetProperty(nullptr, u"X", nullptr), E_POINTER);
    LPWSTR block = nullptr;
    EXPECT_EQ(property_->GetProperty(nullptr, u"X", &block), E_INVALIDARG);
}

}  // namespace
}  // namespace tvr::comserver::test
