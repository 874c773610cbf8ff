// The three stream-driver accesses and the handler's choice among them,
// against the test driver in tvrdevhost and loaded into this process.
#include "onboard_fixture.h"

#include "StreamDriverAccess.h"

#include <atomic>
#include <thread>

namespace onboard::test {
namespace {

// Exercises the three ways to reach the stream driver, both singly and through OpenDevice, which
// tries the open by name, then the direct load, then the activation. The tests prepare registry
// keys so that a chosen access succeeds or fails, and compare the access kind, the log text and
// the driver's journal. An access owns what it opened: dropping the reference or calling
// CloseHandle gives it back, and the tests look for activations, libraries and entry points left
// behind.
class StreamAccess : public OnboardFixture {};

TEST_F(StreamAccess, OpensByNameFirstAndNeverTriesTheOthers) {
    activateDriver();
    setString(kDirectKey, u"Dll", u"NoSuchDriver.dll");  // would fail if tried
    clearJournal();
    DriverRef d = OpenDevice(u"IMD1:");
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->Kind(), "native");
    EXPECT_FALSE(loggedText("CDirectAccessDriver::CreateFile entry"));
    queue(record(1, ascii("]A0ONE")));
    std::vector<BYTE> buffer(256);
    DWORD got = 0;
    ASSERT_TRUE(d->ReadFile(buffer.data(), DWORD(buffer.size()), &got));
    // The text "]A0ONE" has 6 bytes and the record adds 12 and 16 around it, 34 in all.
    EXPECT_EQ(got, 12u + 6 + 16);
    // The access must be gone before the journal is compared, since CLOSE is written when it lets
    // go of the device.
    d.reset();
    EXPECT_EQ(journal(), (std::vector<std::string>{"OPEN", "READ 256", "CLOSE"}));
}

TEST_F(StreamAccess, ASecondCreateFileOnAnOpenNativeAccessOpensNothing) {
    activateDriver();
    clearJournal();
    CNativeDriver native;
    ASSERT_TRUE(native.CreateFile(u"IMD1:"));
    logged();
    // A repeated CreateFile reports success but reaches no driver entry, so the journal below
    // holds one OPEN for two calls and a single CloseHandle is enough.
    EXPECT_TRUE(native.CreateFile(u"IMD1:"));
    EXPECT_TRUE(loggedText("CNativeDriver IMD1: already opened"));
    native.CloseHandle();
    EXPECT_FALSE(native.IsOpen());
    EXPECT_EQ(journal(), (std::vector<std::string>{"OPEN", "CLOSE"}));
}

TEST_F(StreamAccess, ActivatesTheDriverFromItsKeyWhenNothingElseOpens) {
    driverKey(kActivateKey);
    DriverRef d = OpenDevice(u"IMD1:");
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->Kind(), "activated");
    // The log shows that the direct load was tried and failed for lack of its key before the
    // driver was activated.
    EXPECT_TRUE(loggedText("CDirectAccessDriver: Unable to open HKLM\\Software\\Travenor\\Drivers\\IMD"));
    EXPECT_EQ(journal(), (std::vector<std::string>{"INIT", "OPEN"}));
    // The activation goes with the access.
    d.reset();
    // An open by name fails again, which shows that the device itself went away and not just the
    // handle to it.
    EXPECT_EQ(CreateFileW(u"IMD1:", 0, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

    CActivateDeviceDriver activated;
    ASSERT_TRUE(activated.CreateFile(u"IMD1:"));
    // Unlike the native access, which accepts a second CreateFile, this one refuses it while its
    // activation is held.
    EXPECT_FALSE(activated.CreateFile(u"IMD1:"));  // still holds its activation
    activated.CloseHandle();
    EXPECT_FALSE(activated.HoldsActivation());
    // A key that names no loadable driver.
    setString(kActivateKey, u"Dll", u"NoSuchDriver.dll");
    logged();
    EXPECT_FALSE(OpenDevice(u"IMD1:"));
    EXPECT_TRUE(loggedText("OBD DH: Unable to activate HKLM\\Drivers\\Travenor\\IMD. Err: 0x"));
}

TEST_F(StreamAccess, LoadsTheDriverDirectlyAndReadsThroughItsEntryPoints) {
    driverKey(kDirectKey);
    ASSERT_NE(directModule(), nullptr);
    DriverRef d = OpenDevice(u"IMD1:");
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->Kind(), "direct");
    EXPECT_TRUE(loggedText("GetProcAddress( IMD_Write ) success"));
    queue(record(1, ascii("]A0TWO")));
    std::vector<BYTE> buffer(256);
    DWORD got = 0;
    ASSERT_TRUE(d->ReadFile(buffer.data(), DWORD(buffer.size()), &got));
    EXPECT_EQ(got, 12u + 6 + 16);
    // A record that does not fit stays with the driver: a failed read, no byte count.
    queue(record(1, ascii(std::string(100, 'x'))));
    // The record needs 12 + 100 + 16 = 128 bytes and 64 are offered. The 7 put in beforehand
    // proves that the failed read sets the count to 0; the next read, with 256 bytes, still gets
    // the whole record.
    got = 7;
    EXPECT_FALSE(d->ReadFile(buffer.data(), 64, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(d->ReadFile(buffer.data(), DWORD(buffer.size()), &got));
    EXPECT_EQ(got, 12u + 100 + 16);
    // A read that waits ends when the access is interrupted.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The 9 is there to be overwritten: an interrupted read succeeds with a count of 0, unlike
        // the failed read of a record that does not fit.
        DWORD n = 9;
        EXPECT_TRUE(d->ReadFile(buffer.data(), DWORD(buffer.size()), &n));
        EXPECT_EQ(n, 0u);
        done = true;
    });
    // Lets the reader thread get into its wait first; with nothing queued it must still be there
    // when done is checked.
    Sleep(100);
    EXPECT_FALSE(done.load());
    d->Interrupt();
    reader.join();
    EXPECT_FALSE(d->ReadFile(buffer.data(), DWORD(buffer.size()), &got));  // no open context any more
}

TEST_F(StreamAccess, ADirectLoadStopsAtTheFirstMissingEntryPoint) {
    // The names stand in the order in which the direct load looks them up. Prefix Q0X fails at
    // Init, Q3X at IOControl with "GetProcAddress( Q3X_IOControl ) failed" in the log, so the
    // index gives both the prefix and the expected name.
    const char* names[] = {"Init", "Close", "Deinit", "IOControl", "Open", "Read", "Write"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        const std::u16string prefix = u"Q" + std::u16string(1, char16_t(u'0' + i)) + u"X";
        driverKey(kDirectKey, prefix);
        logged();
        CDirectAccessDriver direct;
        EXPECT_FALSE(direct.CreateFile(u"IMD1:"));
        EXPECT_TRUE(loggedText(std::string("GetProcAddress( Q") + char('0' + i) + "X_" + names[i] + " ) failed"));
        // After a missing entry point the library stays loaded until CloseHandle, whereas a
        // refusal by Init or Open unloads it within CreateFile, as the next test checks.
        EXPECT_TRUE(direct.Loaded());  // until CloseHandle
        direct.CloseHandle();
        EXPECT_FALSE(direct.Loaded());
        EXPECT_FALSE(direct.AnySlotSet());
    }
}

TEST_F(StreamAccess, ADirectLoadThatInitOrOpenRefusesLeavesNothingLoaded) {
    struct Case {
        const char* name;
        const char16_t* value;
    };
    for (const Case c : {Case{"Init returns 0", u"FailInit"}, Case{"Open returns 0", u"FailOpen"}}) {
        SCOPED_TRACE(c.name);
        driverKey(kDirectKey);
        // Both switches are cleared because the cases share one key: FailInit left at 1 by the
        // first case would stop the second before it reached Open.
        setDword(kDirectKey, u"FailInit", 0);
        setDword(kDirectKey, u"FailOpen", 0);
        setDword(kDirectKey, c.value, 1);
        CDirectAccessDriver direct;
        EXPECT_FALSE(direct.CreateFile(u"IMD1:"));
        EXPECT_FALSE(direct.Loaded());
        EXPECT_FALSE(direct.AnySlotSet());
    }
}

TEST_F(StreamAccess, RegistryValuesOfTheWrongTypeOrMissingFailTheDirectLoad) {
    struct Case {
        const char* name;
        void (*set)();
    };
    const Case cases[] = {
        {"Dll a DWORD", [] { setDword(kDirectKey, u"Dll", 5); setString(kDirectKey, u"Prefix", u"IMD"); }},
        {"no Prefix", [] { setString(kDirectKey, u"Dll", u"TvrHdiTestDriver.dll"); }},
        {"Prefix a DWORD", [] { setString(kDirectKey, u"Dll", u"TvrHdiTestDriver.dll"); setDword(kDirectKey, u"Prefix", 1); }},
        {"Prefix too short", [] { setString(kDirectKey, u"Dll", u"TvrHdiTestDriver.dll"); setString(kDirectKey, u"Prefix", u"IM"); }},
        {"no such library", [] { setString(kDirectKey, u"Dll", u"NoSuchDriver.dll"); setString(kDirectKey, u"Prefix", u"IMD"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty key, so that "no Prefix" does not find the Prefix written
        // by the case before it.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDirectKey);
        c.set();
        CDirectAccessDriver direct;
        EXPECT_FALSE(direct.CreateFile(u"IMD1:"));
        direct.CloseHandle();
        EXPECT_FALSE(direct.Loaded());
    }
    // The key still holds the last case, a library that does not exist, so the choice among the
    // accesses has to end without a driver as well.
    EXPECT_FALSE(OpenDevice(u"IMD1:"));
}

}  // namespace
}  // namespace onboard::test
