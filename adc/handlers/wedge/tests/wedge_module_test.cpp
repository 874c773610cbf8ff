// What TapWedgeDH carries beside its class: the string table of its .rc
// (100 holds the project name) and the type library, registered under
// HKCR\TypeLib by DllRegisterServer and removed by DllUnregisterServer.
#include "IADCDevice.h"
#include "WedgeDh.h"

#include "k7p_fixture.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/com_typelib.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace wedge::test {
namespace {

using namespace devicelib;

constexpr char16_t kLibraryKey[] = u"TypeLib\\{4535D8A0-12B6-40F0-856F-6F7C3CE571AD}";

// Each test loads the module by name and reaches it from outside, through its exported functions
// and its resources, so what is checked is the built DLL and not classes linked into the test.
class WedgeModule : public k7p::test::K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        module_ = LoadLibraryW(u"TapWedgeDH.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no module
        // to free.
        if (module_ != nullptr) FreeLibrary(module_);
        K7PFixture::TearDown();
    }
    // Both registration exports take no argument and return an HRESULT, so one function type
    // serves for either name. A missing export gives E_NOTIMPL, which fails the caller's
    // comparison instead of calling through a null pointer.
    HRESULT call(const char* name) {
        auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module_, name));
        return fn != nullptr ? fn() : E_NOTIMPL;
    }
    // The default (or named) text value of a classes-root key; "(missing)"
    // when it cannot be read.
    static std::string classesText(const std::u16string& key, const char16_t* name = nullptr) {
        std::vector<char16_t> buffer(600, 0);
        // RegGetValueW counts in bytes, so the 600 characters are passed as 1200.
        DWORD size = DWORD(buffer.size() * 2), type = 0;
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, &type, buffer.data(), &size) != 0)
            return "(missing)";
        return tvr::str::toUtf8(buffer.data());
    }
    // Any failure to open the key counts as absent, not only a key that does not exist.
    static bool classesKeyExists(const std::u16string& key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        RegCloseKey(opened);
        return true;
    }
    HMODULE module_ = nullptr;
};

TEST_F(WedgeModule, StringTableHoldsTheProjectName) {
    char16_t buffer[64];
    // The returned count leaves out the terminator: the project name has 10 characters.
    EXPECT_EQ(LoadStringW(module_, kProjectNameString, buffer, 64), 10);
    EXPECT_EQ(std::u16string(buffer), u"TapWedgeDh");
    struct Case {
        const char* what;
        HMODULE module;
        UINT id;
        int size;
        int copied;
        std::u16string text;
        DWORD error;  // when nothing is copied
    };
    const HMODULE noTable = LoadLibraryW(u"TVRKVZPAL.dll");
    ASSERT_NE(noTable, nullptr);
    // The size includes room for the terminator, so 4 yields the three characters of "Tap" and 1
    // yields an empty text. Both are successes, and their error of 0 means that the last error is
    // not checked. The two failures differ: a table without the id reports a missing name, a
    // module without a table a missing type.
    const Case cases[] = {
        {"cut to the buffer", module_, 100, 4, 3, u"Tap", 0},
        {"only the terminator fits", module_, 100, 1, 0, u"", 0},
        {"an id the table lacks", module_, 101, 64, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a module without a table", noTable, 100, 64, 0, u"", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the buffer full of '#', the text compares equal only if this call wrote both the
        // characters and the terminator; nothing can be left over from the row before.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Cleared so that an error left by an earlier row cannot satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.module, c.id, buffer, c.size), c.copied);
        if (c.size > 0) {
            EXPECT_EQ(std::u16string(buffer), c.text);
        }
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_EQ(LoadStringW(module_, 100, nullptr, 64), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No buffer size: a read-only pointer to the text in the module.
    const char16_t* text = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, hence the cast. The
    // text in the resource need not end in a null, so the string below is built from the returned
    // length of 10.
    EXPECT_EQ(LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&text), 0), 10);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 10), u"TapWedgeDh");
    FreeLibrary(noTable);
}

TEST_F(WedgeModule, RegistrationWritesTheTypeLibraryAndUnregistrationRemovesIt) {
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    char16_t path[260] = {};
    const DWORD length = GetModuleFileNameW(module_, path, 260);
    ASSERT_GT(length, 0u);
    const std::string modulePath = tvr::str::toUtf8(path);
    const std::u16string version = std::u16string(kLibraryKey) + u"\\1.0";
    EXPECT_EQ(classesText(version), "TapWedgeDh 1.0 Type Library");
    // The 0 in this path is the neutral language, and win32 names the platform whose library file
    // the value gives.
    EXPECT_EQ(classesText(version + u"\\0\\win32"), modulePath);
    EXPECT_EQ(classesText(version + u"\\FLAGS"), "0");
    // The help directory is the module's path up to its last backslash and without it:
    // C:\\a\\b.dll would give C:\\a.
    EXPECT_EQ(classesText(version + u"\\HELPDIR"), modulePath.substr(0, modulePath.rfind('\\')));
    const std::u16string classKey = u"CLSID\\{FDFCED65-9E32-48A4-B9EE-A9F7F411830C}";
    EXPECT_EQ(classesText(classKey + u"\\TypeLib"), "{4535D8A0-12B6-40F0-856F-6F7C3CE571AD}");
    // Registering twice changes nothing.
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    EXPECT_EQ(classesText(version), "TapWedgeDh 1.0 Type Library");

    ASSERT_EQ(call("DllUnregisterServer"), S_OK);
    // The key of the whole library must go, not just its 1.0 subkey, and the class key with it.
    EXPECT_FALSE(classesKeyExists(kLibraryKey));
    EXPECT_FALSE(classesKeyExists(classKey));
    // A second unregistration finds nothing to remove and is no failure.
    EXPECT_EQ(call("DllUnregisterServer"), S_OK);
}

// The type library the module carries declares the library, the class and
// IADCDevice with its methods in slot order, their parameter names and
// both enums with the values the handlers use.
TEST_F(WedgeModule, TypeLibraryDeclaresTheInterfaceAndItsEnums) {
    const char* carried = tvr::plat::moduleTypeLibrary(module_);
    ASSERT_NE(carried, nullptr);
    const std::string idl = carried;
    // The patterns search the library's text and use \s* between its parts, so a change of layout
    // there does not fail the test while a change of content does.
    const auto has = [&](const std::string& pattern) { return std::regex_search(idl, std::regex(pattern)); };
    EXPECT_TRUE(has(R"(uuid\(4535D8A0-12B6-40F0-856F-6F7C3CE571AD\),\s*version\(1\.0\),\s*)"
                    R"(helpstring\("TapWedgeDh 1\.0 Type Library"\)\s*\]\s*library TAPWEDGEDHLib)"));
    EXPECT_TRUE(has(R"(uuid\(FDFCED65-9E32-48A4-B9EE-A9F7F411830C\),\s*helpstring\("WedgeDh Class"\)\s*\]\s*)"
                    R"(coclass WedgeDh\s*\{\s*\[default\] interface IADCDevice;)"));
    char16_t iid[40] = {};
    StringFromGUID2(IID_IADCDevice, iid, 40);
    // The text form has 38 characters with its braces; taking 36 from position 1 drops them. What
    // remains holds only hexadecimal digits and hyphens, so it can go into the pattern without
    // escaping.
    const std::string iidText = tvr::str::toUtf8(iid).substr(1, 36);
    EXPECT_TRUE(has(R"(uuid\()" + iidText + R"(\)[^\]]*\]\s*interface IADCDevice : IUnknown)")) << iidText;

    // The enum constants, exactly those of the interface header.
    const std::map<std::string, DWORD> expected = {
        {"TVR_DHDEVFLAG_NONREADAHEAD", TVR_DHDEVFLAG_NONREADAHEAD},
        {"TVR_DHDEVFLAG_READAHEAD", TVR_DHDEVFLAG_READAHEAD},
        {"TVR_DHDEVFLAG_NODATA", TVR_DHDEVFLAG_NODATA},
        {"TVR_DHDEVFLAG_READ_SOLO", TVR_DHDEVFLAG_READ_SOLO},
        {"TVR_DHATTR_DEVICE_ENABLE", TVR_DHATTR_DEVICE_ENABLE},
        {"TVR_DHATTR_READFILTER", TVR_DHATTR_READFILTER},
        {"TVR_DHATTR_LAST", TVR_DHATTR_LAST},
    };
    std::map<std::string, DWORD> declared;
    // This takes every TVR_ constant in the text, whichever enum it stands in. Because whole maps
    // are compared below, an extra constant fails the test just as a missing or renumbered one
    // does.
    const std::regex constant(R"((TVR_\w+)\s*=\s*(\d+))");
    for (auto it = std::sregex_iterator(idl.begin(), idl.end(), constant); it != std::sregex_iterator(); ++it)
        declared[(*it)[1]] = DWORD(std::stoul((*it)[2]));
    EXPECT_EQ(declared, expected);
    // The map does not keep which enum a constant belongs to, so these two patterns do. [^}]*
    // cannot run past the end of the enum, and the closing brace must follow the named constant,
    // which makes it the last one.
    EXPECT_TRUE(has(R"(enum tagDeviceFlags \{[^}]*TVR_DHDEVFLAG_READ_SOLO = 4\s*\} tagDeviceFlags;)"));
    EXPECT_TRUE(has(R"(enum tagDeviceAttributes \{[^}]*TVR_DHATTR_LAST = 64\s*\} tagDeviceAttributes;)"));

    // Methods in slot order with their parameter names.
    const std::vector<std::pair<std::string, std::vector<std::string>>> methods = {
        {"Initialize", {"dwPortID", "dwDeviceType", "pszCommPort", "pszDeviceSubKey", "pszPortSubKey"}},
        {"Read",
         {"pbSequenceNum", "pdwClientHandle", "pdwDataClass", "pBuffer", "dwBufferSize", "pnBytesReturned"}},
        {"Open", {"wSequenceNum", "stDevFlags", "pwClientHandle"}},
        {"Close", {"bSequenceNum", "dwClientHandle"}},
        {"Write",
         {"wSequenceNum", "dwClientHandle", "pWriteBuffer", "dwBytesWrite", "pWriteRspBuffer",
          "dwWriteRspBufferSize", "pdwBytesReturned"}},
        {"ReadDataClass", {"bSequenceNum", "dwClientHandle", "dwDataClass", "fDiscardQueuedData"}},
        {"CancelRequest", {"bSequenceNum", "dwClientHandle"}},
        {"SetAttribute", {"bSequenceNum", "eAttribID", "pbData"}},
        {"QueryAttribute", {"bSequenceNum", "eAttribID", "pbBuffer", "dwBufferSize", "pnBufferData"}},
    };
    // A vector and not a map, because the order matters: callers of a COM interface reach a method
    // by its slot, so two swapped methods must fail the comparison.
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    const std::regex method(R"(HRESULT (\w+)\(([^;]*)\);)");
    // A parameter's name is the word just before a comma or the end of the list: "DWORD dwPortID,
    // DWORD dwDeviceType" gives dwPortID and dwDeviceType. The attributes have to be removed
    // first, or the "in" of "[in, size_is(...)]" would count as a name.
    const std::regex parameter(R"((\w+)\s*(?:,|$))");
    for (auto it = std::sregex_iterator(idl.begin(), idl.end(), method); it != std::sregex_iterator(); ++it) {
        // The names without their attributes ([in, size_is(...)]).
        const std::string list = std::regex_replace(std::string((*it)[2]), std::regex(R"(\[[^\]]*\])"), "");
        std::vector<std::string> names;
        // The iterator points into list, so list has to be a named string that outlives the loop.
        for (auto p = std::sregex_iterator(list.begin(), list.end(), parameter); p != std::sregex_iterator(); ++p)
            names.push_back((*p)[1]);
        found.emplace_back((*it)[1], names);
    }
    EXPECT_EQ(found, methods);
}

TEST_F(WedgeModule, AModuleWithoutATypeLibraryHasNoneToRegister) {
    const HMODULE other = LoadLibraryW(u"TVRKVZPAL.dll");
    ASSERT_NE(other, nullptr);
    SetLastError(0);
    EXPECT_EQ(tvr::plat::moduleTypeLibrary(other), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // Nothing to register for it, and nothing is written.
    const tvr::com::TypeLibraryInfo library{&LIBID_TAPWEDGEDHLib, u"1.0", u"TapWedgeDh 1.0 Type Library"};
    // The library description is filled in and only the module is unsuitable, once for carrying no
    // type library and once for being null. Both calls must be refused before the library key is
    // created.
    EXPECT_EQ(tvr::com::registerTypeLibrary(library, other), E_INVALIDARG);
    EXPECT_EQ(tvr::com::registerTypeLibrary(library, nullptr), E_INVALIDARG);
    EXPECT_FALSE(classesKeyExists(kLibraryKey));
    FreeLibrary(other);
}

}  // namespace
}  // namespace wedge::test
