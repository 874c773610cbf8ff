// LoadKVZPAL: the debug build first, the release build otherwise, and
// E_NOTIMPL for a missing library or function.
#include "pal_fixture.h"

namespace tvr::pal::test {
namespace {

using Loader = PalTest;

// The stubs tell the builds apart by their answer: PalStubWhich returns 2 from the debug library
// and 1 from the release one. Each runProbe starts a new process, so the library is chosen afresh
// after every change to the install.
TEST_F(Loader, PrefersTheDebugBuildAndReportsWhatIsMissing) {
    StagedInstall install;
    install.replaceLibrary("TVRKVZPAL.so", "pal_stub_release.so");
    install.replaceLibrary("TVRKVZPALdebug.so", "pal_stub_debug.so");
    // The warning is logged once per process, however many look-ups follow.
    EXPECT_EQ(install.runProbe({"call", "PalStubWhich", "PalStubWhich"}),
              "PalStubWhich hr=0x00000002\nPalStubWhich hr=0x00000002\nwarnings=1 failures=0\n");
    install.removeLibrary("TVRKVZPALdebug.so");
    // The release stub has no PALBEEPGoodRead, so that look-up alone counts as a failure, and
    // without the debug build there is no warning.
    EXPECT_EQ(install.runProbe({"call", "PalStubWhich", "PALBEEPGoodRead"}),
              "PalStubWhich hr=0x00000001\nPALBEEPGoodRead hr=0x80004001\nwarnings=0 failures=1\n");
    install.removeLibrary("TVRKVZPAL.so");
    // Unlike the warning, a failure is logged for every look-up: two calls, two records.
    EXPECT_EQ(install.runProbe({"call", "PalStubWhich", "PalStubWhich"}),
              "PalStubWhich hr=0x80004001\nPalStubWhich hr=0x80004001\nwarnings=0 failures=2\n");
}

TEST_F(Loader, MissingFunctionLeavesThePointerAlone) {
    // Any valid function address serves as a marker here, showing that a failed look-up writes
    // nothing and a successful one replaces it.
    FARPROC fn = reinterpret_cast<FARPROC>(&TVRGetQueueSize);
    EXPECT_EQ(LoadKVZPAL(u"PALNoSuchFunction", &fn), E_NOTIMPL);
    EXPECT_EQ(fn, reinterpret_cast<FARPROC>(&TVRGetQueueSize));
    EXPECT_EQ(LoadKVZPAL(u"PALBEEPGoodRead", &fn), 0);
    EXPECT_NE(fn, reinterpret_cast<FARPROC>(&TVRGetQueueSize));
}

TEST_F(Loader, BeepTableBindsTheFourBeeps) {
    PalBeepTable table{};
    BindPalBeepFunctions(table);
    ASSERT_NE(table.goodRead, nullptr);
    ASSERT_NE(table.keyClick, nullptr);
    ASSERT_NE(table.changeConfig, nullptr);
    ASSERT_NE(table.badRead, nullptr);
    table.goodRead();
    table.keyClick();
    table.changeConfig();
    table.badRead();
    // The journal keeps call order, so this also proves that each table entry is bound to its own
    // beep and not to a neighbour's.
    EXPECT_EQ(journal("beep"), (std::vector<std::string>{"GoodReadBeep", "Click", "ConfigurationBeep", "ErrorBeep"}));
}

TEST_F(Loader, LibraryExportsAnswerZero) {
    for (const char16_t* name : {u"_InitializeKVZRegistry", u"DllRegisterServer", u"DllUnregisterServer",
                                 u"PALCOMxPwr_Init", u"PALCOMxPwr_Term", u"PALSysio_Open", u"PALSysio_Close"}) {
        EXPECT_EQ(pal<Call0>(name)(), 0);
    }
}

}  // namespace
}  // namespace tvr::pal::test

namespace tvr::pal::test {
namespace {

// A new process: the library entry initialises every family it can; power
// waits for its time-outs and answers "not initialised" until then.
TEST_F(Loader, LibraryEntryInitialisesWhatItCan) {
    StagedInstall install;
    EXPECT_EQ(install.runProbe({"call", "PALPWRSetDefaultAutoShutoff", "PALBEEPSetKeyClick", "PALLEDStatLampOn",
                                "PALKEYCapsLockOn"}),
              "PALPWRSetDefaultAutoShutoff hr=0x83EF0001\nPALBEEPSetKeyClick hr=0x00000000\n"
              "PALLEDStatLampOn hr=0x00000000\nPALKEYCapsLockOn hr=0x00000000\nwarnings=0 failures=0\n");
    // The first probe ran without this value and power answered 0x83EF0001. The library entry of
    // the next process finds it and initialises the family, so the same call now answers 0.
    writeDword(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattSystemIdle", 54);
    EXPECT_EQ(install.runProbe({"call", "PALPWRSetDefaultAutoShutoff"}),
              "PALPWRSetDefaultAutoShutoff hr=0x00000000\nwarnings=0 failures=0\n");
}

}  // namespace
}  // namespace tvr::pal::test
