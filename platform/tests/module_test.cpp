/*
 * Checks how modules are loaded, named, searched for exports and freed. The test module writes
 * lines such as attach:ok and detach to the debug output; DebugCapture collects them, and counting
 * them shows when a module really came and went, which handles alone cannot. Load counts belong to
 * the whole process, so each test has to free what it loaded: a module left over from one test
 * would not attach again in the next, and the counts there would be wrong.
 */
#include "tvr/platform/module.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>
#include <string>

namespace fs = std::filesystem;
using tvr::plat::DebugCapture;

namespace {

using AddFn = int (*)(int, int);

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int countOf(const std::u16string& text, std::u16string_view what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::u16string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The string is built from the returned length, so a failed call, which returns 0, gives an empty
// string. A null module asks for the program's own file.
std::u16string fileNameOf(HMODULE module) {
    char16_t buffer[260] = {};
    const DWORD n = GetModuleFileNameW(module, buffer, 260);
    return std::u16string(buffer, n);
}

}  // namespace

TEST(Modules, WindowsStyleNamesFindOneModuleAndCountLoads) {
    DebugCapture capture;
    // The spellings differ in case, in the kind of slash, in having a directory and in having an
    // extension; all four must lead to the same file.
    const char16_t* names[] = {u"TVRTESTMODULE.DLL", u"\\Windows\\tvrtestmodule.dll", u"TvrTestModule",
                               u"/windows/TvrTestModule.Dll"};
    HMODULE first = nullptr;
    for (const char16_t* name : names) {
        // Each pass adds one to the load count, so the module ends the loop with four loads to be
        // matched.
        HMODULE m = LoadLibraryW(name);
        ASSERT_NE(m, nullptr) << tvr::str::toUtf8(name);
        if (first == nullptr) first = m;
        EXPECT_EQ(m, first);
    }
    // One attach, after static initialisation, with the module's handle.
    EXPECT_EQ(countOf(capture.text(), u"attach:ok\n"), 1);
    EXPECT_EQ(countOf(capture.text(), u"self:set\n"), 1);
    // Looking a module up does not add a load: four frees are still enough to detach it below.
    EXPECT_EQ(GetModuleHandleW(u"tvrtestmodule.dll"), first);

    // Three of the four loads are given back here, which leaves a count of one.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(first));
    // Still loaded: one LoadLibraryW is not yet matched.
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 0);
    auto add = reinterpret_cast<AddFn>(GetProcAddress(first, "TvrTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 1);
    // Clearing the last error first proves that the code read afterwards was set by the call under
    // test.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(u"TvrTestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetLastError(0);
    // The handle is stale now. Freeing it must fail with an error and must not disturb anything.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Loaded again, it is attached again.
    HMODULE again = LoadLibraryW(u"TvrTestModule.dll");
    ASSERT_NE(again, nullptr);
    // The capture has run since the start of the test, so this is a running total: one attach from
    // the first round and one from this load.
    EXPECT_EQ(countOf(capture.text(), u"attach:ok\n"), 2);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 2);
}

TEST(Modules, MissingModulesAndBadNames) {
    // The last entry names a module that does exist, but in another directory. A full path is
    // taken at its word and does not fall back to the installed file of the same name.
    const char16_t* missing[] = {u"NoSuchModule.dll", u"\\Windows\\", u"\\Windows\\NoSuch.dll",
                                 u"\\Program Files\\TvrTestModule.dll"};
    for (const char16_t* name : missing) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << tvr::str::toUtf8(name);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FreeLibrary(nullptr));
    // A non-null address that no load ever returned, so a check for null alone would not reject
    // it.
    int notAModule = 0;
    EXPECT_FALSE(FreeLibrary(&notAModule));
    EXPECT_EQ(GetProcAddress(&notAModule, "TvrTestAdd"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Modules, ExportsByPlainAndDecoratedNames) {
    HMODULE m = LoadLibraryW(u"TvrTestModule.dll");
    ASSERT_NE(m, nullptr);
    auto plain = GetProcAddress(m, "TvrTestAdd");
    ASSERT_NE(plain, nullptr);
    // This is the C++ decorated form of int TvrTestAdd(int, int). It has to resolve to the same
    // address as the plain name.
    EXPECT_EQ(GetProcAddress(m, "?TvrTestAdd@@YAHHH@Z"), plain);
    EXPECT_EQ(GetProcAddressW(m, u"TvrTestAdd"), plain);
    EXPECT_EQ(GetProcAddressW(m, u"?TvrTestAdd@@YAHHH@Z"), plain);
    // The module sees itself under its device name.
    auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(m, "TvrTestSelf"));
    ASSERT_NE(self, nullptr);
    // The module looks up its own handle from inside, and it must be the one the loader gave to
    // this test.
    EXPECT_EQ(self(), m);

    struct Missing {
        const char* name;
        DWORD error;
    };
    const Missing cases[] = {
        {"NoSuchExport", ERROR_PROC_NOT_FOUND},
        {"?NoSuchExport@@YAXXZ", ERROR_PROC_NOT_FOUND},
        {"malloc", ERROR_PROC_NOT_FOUND},  // the C library's, not this module's
        {"", ERROR_PROC_NOT_FOUND},
        {"?", ERROR_PROC_NOT_FOUND},
        {reinterpret_cast<const char*>(std::uintptr_t{7}), ERROR_PROC_NOT_FOUND},  // an ordinal
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Wide names: ASCII ones up to 127 characters are copied, longer and
    // other ones converted; both ways answer alike.
    const std::u16string names[] = {u"Missing", std::u16string(127, u'x'), std::u16string(128, u'x'),
                                    std::u16string(300, u'x'), u"TvrTestAdd\u00e9", u"\u00e9TvrTestAdd"};
    // Lengths 127 and 128 sit on either side of the copying limit. The two accented names would
    // match the real TvrTestAdd if the conversion dropped characters it could not map to ASCII.
    for (const std::u16string& name : names) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddressW(m, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddressW(m, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Modules, FileNamesInDeviceForm) {
    HMODULE m = LoadLibraryW(u"tvrtestmodule.DLL");
    ASSERT_NE(m, nullptr);
    // The reported name has the spelling of the file, not the one passed to LoadLibraryW.
    EXPECT_EQ(fileNameOf(m), u"\\Windows\\TvrTestModule.dll");
    EXPECT_EQ(fileNameOf(nullptr), u"\\Windows\\platform_core_tests.exe");
    EXPECT_EQ(fileNameOf(GetModuleHandleW(nullptr)), u"\\Windows\\platform_core_tests.exe");

    // Too small: cut, still terminated, ERROR_INSUFFICIENT_BUFFER.
    char16_t small[5];
    SetLastError(0);
    // The result is the buffer size, 5, and not the number of characters kept: four of them, \Win,
    // plus the terminator fill the buffer.
    EXPECT_EQ(GetModuleFileNameW(m, small, 5), 5u);
    EXPECT_EQ(std::u16string(small), u"\\Win");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    SetLastError(0);
    // With a size of 0 there is no room even for a terminator, so the result is 0, though the
    // error is the same.
    EXPECT_EQ(GetModuleFileNameW(m, small, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(FreeLibrary(m));
    SetLastError(0);
    // After the last free the handle names no module, and the error says so instead of complaining
    // about the buffer.
    EXPECT_EQ(GetModuleFileNameW(m, small, 5), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, ExplicitDevicePathOutsideWindows) {
    tvr::plat::testing::ScopedDeviceRoot root;
    const fs::path dir = tvr::plat::toHostPath(u"\\Program Files\\Plug");
    fs::create_directories(dir);
    // The copy has the same contents as the installed module but is a file of its own with another
    // name, so the test can tell whether modules are told apart by file or by content.
    fs::copy_file(tvr::plat::installDir() / "lib" / "TvrTestModule.so", dir / "Plugin.dll");

    DebugCapture capture;
    HMODULE installed = LoadLibraryW(u"TvrTestModule.dll");
    // Case differs from the directory and file on disk in every part of the path, and the lookup
    // must still find them.
    HMODULE plugin = LoadLibraryW(u"\\program files\\PLUG\\plugin.DLL");
    ASSERT_NE(installed, nullptr);
    ASSERT_NE(plugin, nullptr);
    EXPECT_NE(plugin, installed);  // another file, another module
    // Each of the two modules runs its own attach, although their code is identical.
    EXPECT_EQ(countOf(capture.text(), u"attach:ok\n"), 2);
    EXPECT_EQ(fileNameOf(plugin), u"\\Program Files\\Plug\\Plugin.dll");
    auto add = reinterpret_cast<AddFn>(GetProcAddress(plugin, "TvrTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2), 42);
    EXPECT_TRUE(FreeLibrary(plugin));
    EXPECT_TRUE(FreeLibrary(installed));
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 2);
}

TEST(Modules, LibPrefixedFilesAnswerToTheirDeviceName) {
    // The platform itself is libtvrplatform.so beside the modules.
    HMODULE m = LoadLibraryW(u"TVRPLATFORM.DLL");
    ASSERT_NE(m, nullptr);
    // The device name drops the lib prefix and has .dll in place of .so.
    EXPECT_EQ(fileNameOf(m), u"\\Windows\\tvrplatform.dll");
    EXPECT_EQ(GetModuleHandleW(u"\\Windows\\TvrPlatform"), m);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Modules, FailedAttachFailsTheLoad) {
    ::setenv("TVR_TEST_MODULE_FAIL_ATTACH", "1", 1);
    SetLastError(0);
    // The variable is set for this one load and removed before the checks, so that the second load
    // below can attach normally.
    HMODULE m = LoadLibraryW(u"TvrTestModule.dll");
    ::unsetenv("TVR_TEST_MODULE_FAIL_ATTACH");
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    // A failed attach must leave no half-loaded module behind that a later lookup could find.
    EXPECT_EQ(GetModuleHandleW(u"TvrTestModule.dll"), nullptr);
    m = LoadLibraryW(u"TvrTestModule.dll");
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

// A library that a module links is attached when the module's load maps
// it and detached when the module is freed, as the device's loader runs
// the entry points of a library's imports.
TEST(Modules, ALinkedLibraryIsAttachedAndDetachedWithItsModule) {
    DebugCapture capture;
    HMODULE dependent = LoadLibraryW(u"TvrTestDependent.dll");
    ASSERT_NE(dependent, nullptr);
    EXPECT_EQ(countOf(capture.text(), u"attach:ok\n"), 1);
    // Nothing in this test has loaded this module by name yet; it is present only because the
    // dependent one links it.
    HMODULE linked = GetModuleHandleW(u"TvrTestModule.dll");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(fileNameOf(linked), u"\\Windows\\TvrTestModule.dll");
    EXPECT_TRUE(FreeLibrary(dependent));
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 1);
    EXPECT_EQ(GetModuleHandleW(u"TvrTestModule.dll"), nullptr);

    // Loaded by name as well, it stays attached until both are freed.
    dependent = LoadLibraryW(u"TvrTestDependent.dll");
    ASSERT_NE(dependent, nullptr);
    // This load gives the linked module a count of its own. It is already attached through the
    // dependent, so the total becomes 2 and not 3: one from the first half of the test and one
    // from the reload.
    EXPECT_EQ(LoadLibraryW(u"TvrTestModule.dll"), GetModuleHandleW(u"TvrTestModule.dll"));
    EXPECT_EQ(countOf(capture.text(), u"attach:ok\n"), 2);
    EXPECT_TRUE(FreeLibrary(dependent));
    // Still the single detach from the first half: the load by name holds the module.
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 1);
    HMODULE stillThere = GetModuleHandleW(u"TvrTestModule.dll");
    ASSERT_NE(stillThere, nullptr);
    auto add = reinterpret_cast<AddFn>(GetProcAddress(stillThere, "TvrTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(1, 2), 3);
    // This gives back the load made by name above; the lookup returned the same handle without
    // adding a load.
    EXPECT_TRUE(FreeLibrary(stillThere));
    EXPECT_EQ(countOf(capture.text(), u"detach\n"), 2);
    EXPECT_EQ(GetModuleHandleW(u"TvrTestModule.dll"), nullptr);
}

TEST(Modules, ConcurrentLoadsPairEveryAttachWithADetach) {
    DebugCapture capture;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&failures] {
            // Loads that overlap in time share one attach, so 4 x 50 = 200 loads may give any
            // number of attaches from 1 to 200. Only the balance with the detaches can be checked.
            for (int k = 0; k < 50; ++k) {
                HMODULE m = LoadLibraryW(u"TvrTestModule.dll");
                if (m == nullptr || GetProcAddress(m, "TvrTestAdd") == nullptr || !FreeLibrary(m)) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Taken once, after all threads are joined, so both counts come from the same finished text.
    const std::u16string text = capture.text();
    EXPECT_GE(countOf(text, u"attach:ok\n"), 1);
    EXPECT_EQ(countOf(text, u"attach:ok\n"), countOf(text, u"detach\n"));
    EXPECT_EQ(GetModuleHandleW(u"TvrTestModule.dll"), nullptr);
}
