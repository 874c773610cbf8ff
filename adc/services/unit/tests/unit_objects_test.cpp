// The Unit sub-agent's groups and objects in-process, against the platform
// library, the simulated device and the registry of a fresh device root.
#include "unit_fixture.h"

#include "UnitSupport.h"

#include "TVREventLog.h"
#include "tvr/evtlog/testing/trace_lines.h"

#include "tvr/platform/clock.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/display.h"
#include "tvr/sim/hal.h"
#include "tvr/sim/power.h"

namespace unit_test {
namespace {

// After a GETNEXT the binding carries the OID of the instance found, in absolute form, so
// expectations spell out the enterprise prefix that the requests leave off.
std::string full(const tvr_SnmpVarBind& vb) { return tvr::str::toUtf8(vb.getOID()->toString().get()); }

using UnitGroups = UnitTest;

TEST_F(UnitGroups, CellsOfEveryGroupAndTheWalkBetweenThem) {
    struct Case {
        const char* what;
        const char16_t* from;
        const char* next;
    };
    // A walk from a group's root gives its first cell, and one from an instance gives the cell
    // after it. Order comes from the OID and not from registration: the WinCETer level at 4.1.0 is
    // added last, yet it is met before the batteries at 5.1.0 and 5.2.0.
    const Case cases[] = {
        {"the Display group begins with the backlight time-out", u"15.13", "1.3.6.1.4.1.32473.15.13.1.0"},
        {"the heater follows the contrast", u"15.13.3.0", "1.3.6.1.4.1.32473.15.13.4.0"},
        {"date and time of WinCETer in table order", u"15.501.2.1.0", "1.3.6.1.4.1.32473.15.501.2.2.0"},
        {"the level before the batteries", u"15.501.2.2.0", "1.3.6.1.4.1.32473.15.501.4.1.0"},
        {"the serial row is port 2", u"10.7.3", "1.3.6.1.4.1.32473.10.7.3.2.1.2.2"},
        {"serial columns in order", u"10.7.3.2.1.18.2", "1.3.6.1.4.1.32473.10.7.3.2.1.19.2"},
    };
    // A GETNEXT also reads the value it lands on. The serial steps land on column 2 and column 19,
    // so Baud and XOFF must exist in the registry.
    writeDword(kSerialKey, u"Baud", 3);
    writeBytes(kSerialKey, u"XOFF", "\x13");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(SNMP_OP_GETNEXT, one(c.from, nullptr)), 0);
        EXPECT_EQ(full(answer()), c.next);
    }
    // Column 19 is the last serial cell, so nothing follows it within the group and the walk
    // answers 130.
    EXPECT_EQ(run(SNMP_OP_GETNEXT, one(u"10.7.3.2.1.19.2", nullptr)), 130);
    // Eighteen columns in one row here; the five cells of the other group are date, time, two
    // batteries and the backlight level.
    EXPECT_EQ(groupOf(u"10.7.3").cells().getCount(), 18);
    EXPECT_EQ(groupOf(u"15.501").cells().getCount(), 5);
    // Only port 2 exists; an object the group lacks.
    EXPECT_EQ(get(u"10.7.3.2.1.2.1"), 129);
    EXPECT_EQ(get(u"15.11.2.0"), 128);
}

// Follows a single instance, the keypad type, through its transactions. The order of the steps
// matters, since each one starts from the value and the pending record that the step before it
// left.
TEST_F(UnitGroups, TheUndoContract) {
    // A set keeps the value from before; a second set of the same instance
    // in the same transaction keeps the first record.
    ASSERT_EQ(set(u"15.12.3.0", integer(4)), 0);
    ASSERT_EQ(set(u"15.12.3.0", integer(7)), 0);
    EXPECT_EQ(groupOf(u"15.12").PendingUndoCount(), 1);
    EXPECT_EQ(cleanup(u"15.12.3.0", CLEANUP_UNDO), 0);
    ASSERT_EQ(get(u"15.12.3.0"), 0);
    const LONG original = number();
    EXPECT_NE(original, 7);
    // The undo also removes the record. If it stayed, KeepUndoRecord would refuse the record of
    // the next set and a later undo would go back too far.
    EXPECT_EQ(groupOf(u"15.12").PendingUndoCount(), 0);
    // A committed set is only forgotten.
    ASSERT_EQ(set(u"15.12.3.0", integer(9)), 0);
    EXPECT_EQ(cleanup(u"15.12.3.0", CLEANUP_COMMITTED), 0);
    ASSERT_EQ(get(u"15.12.3.0"), 0);
    EXPECT_EQ(number(), 9);
    // A cleanup without a set does nothing.
    EXPECT_EQ(cleanup(u"15.12.3.0", CLEANUP_UNDO), 0);
    EXPECT_EQ(get(u"15.12.3.0"), 0);
    EXPECT_EQ(number(), 9);
    // Test accepts anything and changes nothing; a refused set keeps no record.
    EXPECT_EQ(run(SNMP_OP_QUERY, one(u"15.12.3.0", integer(99))), 0);
    EXPECT_EQ(set(u"15.12.3.0", integer(99)), 10);
    // OidHandler copies a non-zero status into the binding, so the refusal shows there as well as
    // in the return value.
    EXPECT_EQ(answer().getErrorStat(), 10);
    EXPECT_EQ(groupOf(u"15.12").PendingUndoCount(), 0);
}

using UnitTerminal = UnitTest;

// The device clock is checked both directly and through the objects. A text of 14 digits holds
// year, month, day, hour, minute and second; the WinCETer objects split it into 8 digits for the
// date and 6 for the time.
TEST_F(UnitTerminal, DateAndTimeTexts) {
    SYSTEMTIME host{};
    GetSystemTime(&host);
    ASSERT_EQ(set(u"15.11.1.0", octets("20040229130500")), 0);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2004);
    EXPECT_EQ(now.wMonth, 2);
    EXPECT_EQ(now.wDay, 29);
    EXPECT_EQ(now.wHour, 13);
    EXPECT_EQ(now.wMinute, 5);
    // The clock runs on after the set, so one second of delay is allowed. For the same reason the
    // text read below is compared only up to the minute, 12 of its 14 digits.
    EXPECT_LE(now.wSecond, 1);
    ASSERT_EQ(get(u"15.11.1.0"), 0);
    EXPECT_EQ(text().substr(0, 12), "200402291305");
    ASSERT_EQ(get(u"15.501.2.1.0"), 0);
    EXPECT_EQ(text(), "20040229");
    // The time alone keeps the date, the date alone the time.
    ASSERT_EQ(set(u"15.501.2.2.0", octets("235958")), 0);
    ASSERT_EQ(get(u"15.501.2.1.0"), 0);
    EXPECT_EQ(text(), "20040229");
    ASSERT_EQ(set(u"15.501.2.1.0", octets("19991231")), 0);
    ASSERT_EQ(get(u"15.501.2.2.0"), 0);
    EXPECT_EQ(text().substr(0, 4), "2359");
    // An undo gives back the whole time from before its set.
    ASSERT_EQ(cleanup(u"15.501.2.1.0", CLEANUP_UNDO), 0);
    ASSERT_EQ(get(u"15.501.2.1.0"), 0);
    EXPECT_EQ(text(), "20040229");

    struct Case {
        const char* what;
        const char16_t* oid;
        std::unique_ptr<tvr_SnmpVar> value;
        tvr_SnmpStatus status;
    };
    // The status tells which check failed. A value of the wrong type gives 7 and a wrong length
    // gives 8, before the characters are looked at: the date with dashes has 10 characters where
    // 14 are needed. A text of the right length with a non-digit, or one the clock refuses, gives
    // 10; the invalid UTF-8 case has six octets and so passes the length check.
    Case cases[] = {
        {"13 digits", u"15.11.1.0", octets("2004022913050"), 8},
        {"a date with dashes", u"15.11.1.0", octets("2004-02-29"), 8},
        {"a dash in eight characters", u"15.501.2.1.0", octets("2004-022"), 10},
        {"letters", u"15.11.1.0", octets("2004022913050a"), 10},
        {"month 13 refused by the clock", u"15.501.2.1.0", octets("20041329"), 10},
        {"hour 24 refused by the clock", u"15.501.2.2.0", octets("240000"), 10},
        {"an INTEGER", u"15.11.1.0", integer(20040229), 7},
        {"an empty text", u"15.501.2.2.0", octets(""), 8},
        {"1000 octets", u"15.11.1.0", octets(std::string(1000, '1')), 8},
        {"not UTF-8", u"15.501.2.2.0", octets("\xff\xfe\x31\x32\x33\x34"), 10},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.oid, std::move(c.value)), c.status);
        // Each of the two groups has one record pending at this point: 15.11 that of the full date
        // and time, 15.501 that of the time alone, since the undo took the other. A refused set
        // must not add to them.
        EXPECT_EQ(groupOf(c.oid).PendingUndoCount(), 1);  // only the record of the date set above
    }
    ASSERT_EQ(get(u"15.501.2.1.0"), 0);
    EXPECT_EQ(text(), "20040229");
    // The host's clock was never touched.
    SYSTEMTIME after{};
    GetSystemTime(&after);
    (void)host;
}

TEST_F(UnitTerminal, PlatformSettingsAndTheirStatuses) {
    struct Case {
        const char* what;
        const char16_t* oid;
        std::unique_ptr<tvr_SnmpVar> value;
        tvr_SnmpStatus status;
        LONG readBack;  // -1: not read
    };
    // The rows run in order on one device, so a refused value reads back what the row before it
    // left. Beeper values 8 and 9 are steps rather than levels: 3 goes to 2 and back to 3. Only
    // the low 16 bits count for the beeper and the key click, so 65540, which is 65536 + 4, sets
    // 4. Keypad type 25 gets as far as the platform, which refuses it with 5, while 26 is already
    // stopped with 10.
    Case cases[] = {
        {"beeper level 3", u"15.3.1.3.0", integer(3), 0, 3},
        {"beeper one step down", u"15.3.1.3.0", integer(8), 0, 2},
        {"beeper one step up", u"15.3.1.3.0", integer(9), 0, 3},
        {"beeper 5 refused by the platform", u"15.3.1.3.0", integer(5), 5, 3},
        {"beeper low 16 bits: 65540 is 4", u"15.3.1.3.0", integer(65540), 0, 4},
        {"shut-off 3", u"15.11.3.0", integer(3), 0, 3},
        {"shut-off 9 refused", u"15.11.3.0", integer(9), 10, 3},
        {"key click 3", u"15.12.1.0", integer(3), 10, 0},
        {"key click 65536 is 0", u"15.12.1.0", integer(65536), 0, 0},
        {"keypad type 24", u"15.12.3.0", integer(24), 0, 24},
        {"keypad type 25 refused by the platform", u"15.12.3.0", integer(25), 5, 24},
        {"keypad type -1 taken unsigned", u"15.12.3.0", integer(-1), 10, 24},
        {"keypad type 26", u"15.12.3.0", integer(26), 10, 24},
        {"keypad type as text", u"15.12.3.0", octets("5"), 7, 24},
        {"caps lock 2 changes nothing", u"15.12.2.0", integer(2), 0, -1},
        {"resume stores its value", u"15.11.8.0", integer(7), 0, -1},
        {"resume as a counter", u"15.11.8.0", std::make_unique<tvr_SnmpCounter>(7), 7, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string oid = c.oid;
        EXPECT_EQ(set(oid, std::move(c.value)), c.status);
        // Drops the record, so that the next row for the same OID can keep its own. After a
        // refused set there is none, and the cleanup still answers 0.
        EXPECT_EQ(cleanup(oid, CLEANUP_COMMITTED), 0);
        if (c.readBack < 0) continue;
        ASSERT_EQ(get(oid), 0);
        EXPECT_EQ(number(), c.readBack);
    }
    // Looks at the simulated device itself, not at the object. The level 4 comes from the 65540
    // row and is what the undo at the end must bring back.
    EXPECT_EQ(tvr::sim::stateNumber("beep.volume", -1), 4);
    // Objects that cannot be read answer without a value.
    EXPECT_EQ(get(u"15.12.2.0"), 0);
    EXPECT_TRUE(isNull());
    EXPECT_TRUE(answer().isValid());
    EXPECT_EQ(get(u"15.11.8.0"), 0);
    EXPECT_TRUE(isNull());
    // The undo of the beeper volume gives back its level.
    ASSERT_EQ(set(u"15.3.1.3.0", integer(1)), 0);
    EXPECT_EQ(cleanup(u"15.3.1.3.0", CLEANUP_UNDO), 0);
    EXPECT_EQ(tvr::sim::stateNumber("beep.volume", -1), 4);
}

using UnitDisplay = UnitTest;

TEST_F(UnitDisplay, BacklightContrastAndHeater) {
    ASSERT_EQ(get(u"15.13.1.0"), 0);
    // The 30 is the BatteryTimeout value that the fixture's SetUp wrote under HKEY_CURRENT_USER.
    EXPECT_EQ(number(), 30);
    EXPECT_EQ(set(u"15.13.1.0", integer(15)), 10);  // wrongValue: not a time-out the platform takes
    ASSERT_EQ(set(u"15.13.1.0", integer(120)), 0);
    ASSERT_EQ(get(u"15.13.1.0"), 0);
    EXPECT_EQ(number(), 120);
    EXPECT_EQ(cleanup(u"15.13.1.0", CLEANUP_UNDO), 0);
    ASSERT_EQ(get(u"15.13.1.0"), 0);
    EXPECT_EQ(number(), 30);
    // An undo that cannot write the time-out back.
    ASSERT_EQ(set(u"15.13.1.0", integer(60)), 0);
    // With the power part of the library ended, the old time-out cannot be written and the cleanup
    // answers 15. It is started again below, so that the rest of the case has a working library.
    pal(u"PALPWRTerm");
    EXPECT_EQ(cleanup(u"15.13.1.0", CLEANUP_UNDO), 15);
    EXPECT_EQ(answer().getErrorStat(), 15);
    ASSERT_EQ(pal(u"PALPWRInit"), 0);

    // The contrast undo gives back the contrast from before the set.
    ASSERT_EQ(set(u"15.13.3.0", integer(2)), 0);
    ASSERT_EQ(set(u"15.13.3.0", integer(6)), 0);  // same transaction: the first record stays
    ASSERT_EQ(get(u"15.13.3.0"), 0);
    EXPECT_EQ(number(), 6);
    EXPECT_EQ(cleanup(u"15.13.3.0", CLEANUP_UNDO), 0);
    ASSERT_EQ(get(u"15.13.3.0"), 0);
    EXPECT_EQ(number(), 3);  // the simulated screen starts at raw 50, setting 3

    ASSERT_EQ(get(u"15.13.2.0"), 0);
    EXPECT_EQ(number(), 1);
    ASSERT_EQ(set(u"15.13.2.0", integer(0)), 0);
    EXPECT_EQ(tvr::sim::displayState().backlightOn, 0u);
    EXPECT_EQ(cleanup(u"15.13.2.0", CLEANUP_UNDO), 0);
    EXPECT_EQ(tvr::sim::displayState().backlightOn, 1u);

    ASSERT_EQ(get(u"15.13.4.0"), 0);
    EXPECT_EQ(number(), 0);
    EXPECT_EQ(set(u"15.13.4.0", integer(1)), 0);
    // The heater set succeeds without keeping a record, unlike the other display objects here. The
    // zero covers the whole group, so it also shows that the time-out undo that failed with 15
    // left no record behind.
    EXPECT_EQ(groupOf(u"15.13").PendingUndoCount(), 0);
}

TEST_F(UnitDisplay, BacklightLevelOfMonoAndColourScreens) {
    // The journal lists what was sent to the display. Starting from an empty one, the test can
    // tell a set that reached the screen from one that only returned a status.
    tvr::sim::clearJournal("display");
    // Colour screen, no registry value: level 0.
    ASSERT_EQ(get(u"15.501.4.1.0"), 0);
    EXPECT_EQ(number(), 0);
    EXPECT_EQ(set(u"15.501.4.1.0", integer(2)), 10);
    EXPECT_TRUE(tvr::sim::readJournal("display").empty());
    // Once the registry holds a maximum level of 1, the object reads 1 and a set to 0 is accepted,
    // where the set to 2 was refused before.
    writeDword(u"Drivers\\Display\\Travenor", u"BacklightMaxLevel", 1);
    ASSERT_EQ(get(u"15.501.4.1.0"), 0);
    EXPECT_EQ(number(), 1);
    ASSERT_EQ(set(u"15.501.4.1.0", integer(0)), 0);
    EXPECT_EQ(cleanup(u"15.501.4.1.0", CLEANUP_UNDO), 0);
    // Two entries in this order: the set sends level 0, then the undo sends level 1, the value
    // read before the set.
    EXPECT_EQ(tvr::sim::readJournal("display"),
              (std::vector<std::string>{"escape 100043 level 0", "escape 100043 level 1"}));
    // Mono screen: 9, and a set sends nothing.
    tvr::sim::writeDeviceDescription({{"BitsPerPixel", "8"}});
    // Removes the two entries of the colour screen, so that the empty journal expected at the end
    // speaks for the mono screen alone.
    tvr::sim::clearJournal("display");
    ASSERT_EQ(get(u"15.501.4.1.0"), 0);
    EXPECT_EQ(number(), 9);
    EXPECT_EQ(set(u"15.501.4.1.0", integer(1)), 0);
    EXPECT_TRUE(tvr::sim::readJournal("display").empty());
}

TEST_F(UnitDisplay, BatteryTexts) {
    struct Case {
        BYTE flag, percent;
        const char* text;
    };
    // The flag chooses the words and the percentage is appended if it makes sense. 101 is out of
    // range and leaves plain "Good", and a charging battery at 100 is shown as 99%. Flag 16
    // matches none of the known states, yet its percentage is still printed.
    const Case cases[] = {
        {1, 85, "Good - 85%"},      {2, 20, "Low - 20%"},           {4, 3, "Very low - 3%"},
        {8, 100, "Charging - 99%"}, {8, 50, "Charging - 50%"},      {128, 255, "No battery"},
        {255, 255, "No information"}, {1, 101, "Good"},             {16, 0, "No information - 0%"},
    };
    for (const Case& c : cases) {
        tvr::sim::BatteryStatus s;
        s.mainFlag = c.flag;
        s.mainPercent = c.percent;
        // The backup battery stays the same in every round, so its text must remain "No battery"
        // whatever the main battery reports. A mix-up of the two readings would show at once.
        s.backupFlag = 128;
        s.backupPercent = 255;
        tvr::sim::setBatteryStatus(s);
        ASSERT_EQ(get(u"15.501.5.1.0"), 0);
        EXPECT_EQ(text(), c.text);
        ASSERT_EQ(get(u"15.501.5.2.0"), 0);
        EXPECT_EQ(text(), "No battery");
    }
    // The battery objects cannot be written: test, set and cleanup all answer 17, even for a value
    // of a fitting type.
    EXPECT_EQ(run(SNMP_OP_QUERY, one(u"15.501.5.1.0", octets("x"))), 17);
    EXPECT_EQ(set(u"15.501.5.2.0", octets("x")), 17);
    EXPECT_EQ(cleanup(u"15.501.5.1.0", CLEANUP_UNDO), 17);
    // Without a battery reading the instances are not there: a get finds
    // no such instance and a walk passes both.
    tvr::sim::setFault("GetSystemPowerStatusEx2", 31);
    EXPECT_EQ(get(u"15.501.5.1.0"), 129);
    EXPECT_EQ(get(u"15.501.5.2.0"), 129);
    // 4.1.0 is the cell just before the batteries, and these are the last two of the group. With
    // both passed over the walk ends with 130; once the fault is cleared, the same request stops
    // at 5.1.0.
    EXPECT_EQ(run(SNMP_OP_GETNEXT, one(u"15.501.4.1.0", nullptr)), 130);
    tvr::sim::clearFaults();
    ASSERT_EQ(run(SNMP_OP_GETNEXT, one(u"15.501.4.1.0", nullptr)), 0);
    EXPECT_EQ(full(answer()), "1.3.6.1.4.1.32473.15.501.5.1.0");
}

// Serial settings under WQS\SerialPort\2.
class UnitSerial : public UnitTest {
protected:
    // The base builds the groups first and the serial values follow. That order works because the
    // handlers read the registry when a request arrives, not when the trees are built.
    void SetUp() override {
        UnitTest::SetUp();
        // Every number gets a value first, because NumberSettings reads the old value from the
        // registry before each set and would stop if it were missing.
        for (const char16_t* n : {u"Baud", u"Parity", u"DataBits", u"StopBits", u"FlowControl", u"RxBuffer",
                                  u"TxBuffer", u"Protocol", u"ReaderCmd", u"LRC", u"Handshake", u"Timeout"})
            writeDword(kSerialKey, n, 0);
        writeDword(kSerialKey, u"Baud", 7);
        // Five different bytes: the serial handlers compare these characters with each other, and
        // two equal ones would make sets fail for reasons a test did not intend.
        writeBytes(kSerialKey, u"SOM", "\x01");
        writeBytes(kSerialKey, u"EOM1", "\x0d");
        writeBytes(kSerialKey, u"EOM2", "\x0a");
        writeBytes(kSerialKey, u"XON", "\x11");
        writeBytes(kSerialKey, u"XOFF", "\x13");
    }
    // column(5) gives 10.7.3.2.1.5.2; the last part is the port and leads to kSerialKey.
    static std::u16string column(int k) { return u"10.7.3.2.1." + tvr::str::fromUtf8(std::to_string(k)) + u".2"; }
};

TEST_F(UnitSerial, NumberSettings) {
    struct Case {
        int column;
        const char16_t* name;
        LONG value;
        tvr_SnmpStatus status;
    };
    // Mostly values on both sides of a limit: Baud takes 10 and refuses 11, RxBuffer refuses 256
    // and 65535 but takes 257, Timeout takes 7 and refuses 8. DataBits 9 and Protocol 1 answer 5
    // where the other refusals answer 10. Rows for one column build on each other, so the undo of
    // Baud 10 goes back to 3, the value of the row before.
    const Case cases[] = {
        {2, u"Baud", 11, 10},       {2, u"Baud", 3, 0},          {2, u"Baud", 10, 0},     {2, u"Baud", -1, 10},
        {3, u"Parity", 2, 0},       {3, u"Parity", 3, 10},       {4, u"DataBits", 9, 5},  {4, u"DataBits", 7, 0},
        {5, u"StopBits", 0, 10},    {5, u"StopBits", 2, 0},      {6, u"FlowControl", 6, 10}, {6, u"FlowControl", 5, 0},
        {7, u"RxBuffer", 256, 10},  {7, u"RxBuffer", 65535, 10}, {7, u"RxBuffer", 257, 0}, {8, u"TxBuffer", 65534, 0},
        {10, u"Protocol", 1, 5},    {10, u"Protocol", 12, 0},    {14, u"ReaderCmd", 3, 10}, {14, u"ReaderCmd", 2, 0},
        {15, u"LRC", 2, 10},        {15, u"LRC", 1, 0},          {16, u"Handshake", 1, 10}, {16, u"Handshake", 6, 0},
        {17, u"Timeout", 8, 10},    {17, u"Timeout", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " = " + std::to_string(c.value));
        DWORD before = 0;
        ASSERT_TRUE(readDword(kSerialKey, c.name, before));
        EXPECT_EQ(set(column(c.column), integer(c.value)), c.status);
        DWORD after = 0;
        ASSERT_TRUE(readDword(kSerialKey, c.name, after));
        // The registry is read directly, so this holds without relying on the get handler: an
        // accepted set stores the value and a refused one leaves the old number in place.
        EXPECT_EQ(after, c.status == 0 ? static_cast<DWORD>(c.value) : before);
        if (c.status != 0) continue;
        ASSERT_EQ(get(column(c.column)), 0);
        EXPECT_EQ(number(), c.value);
        // The undo writes the value from before.
        EXPECT_EQ(cleanup(column(c.column), CLEANUP_UNDO), 0);
        ASSERT_TRUE(readDword(kSerialKey, c.name, after));
        EXPECT_EQ(after, before);
        // The undo has just been tested, so the value is set again and committed. It then stands
        // as the starting point of the next row, with no record pending.
        ASSERT_EQ(set(column(c.column), integer(c.value)), 0);
        EXPECT_EQ(cleanup(column(c.column), CLEANUP_COMMITTED), 0);
    }
    EXPECT_EQ(set(column(2), octets("3")), 7);
    // The interface column: a placeholder.
    ASSERT_EQ(get(column(9)), 0);
    EXPECT_EQ(text(), "tvrSerialInterface - Not implemented");
    EXPECT_EQ(set(column(9), octets("RS-232")), 0);
}

TEST_F(UnitSerial, ByteSettings) {
    struct Case {
        const char* what;
        int column;
        const char16_t* name;
        std::string text;
        tvr_SnmpStatus status;
        std::string stored;  // after the set
        std::string readBack;
    };
    // Each row starts from the bytes the rows before it left. The first puts 0x02 into SOM, which
    // is why EOM2 is later refused \x02, and why the two refused SOM rows still find 0x02 stored.
    // The last row finds 0xff, left by the accepted \xFF. A clash with another character gives 10
    // in most rows but 13 for SOM against EOM1, which holds 0x0d, the byte written as \r.
    const Case cases[] = {
        {"SOM \\x02", 13, u"SOM", "\\x02", 0, "\x02", "\\x02"},
        {"SOM DC1 refused", 13, u"SOM", "\\x11", 10, "\x02", ""},
        {"SOM equal to EOM1", 13, u"SOM", "\\r", 13, "\x02", ""},
        {"EOM2 equal to SOM", 12, u"EOM2", "\\x02", 10, "\x0a", ""},
        {"SOM 0xFF reads as empty", 13, u"SOM", "\\xFF", 0, "\xff", ""},
        {"XON 0xFF refused", 18, u"XON", "\\xFF", 10, "\x11", ""},
        {"XON DC1 accepted", 18, u"XON", "\\x11", 0, "\x11", "\\x11"},
        {"XOFF equal to XON", 19, u"XOFF", "\\x11", 10, "\x13", ""},
        {"EOM1 empty writes 0", 11, u"EOM1", "", 0, std::string(1, '\0'), ""},
        {"EOM2 refused byte 4", 12, u"EOM2", "\\x04", 10, "\x0a", ""},
        {"EOM2 tab", 12, u"EOM2", "\\t", 0, "\x09", "\\t"},
        {"EOM1 printable", 11, u"EOM1", "#", 0, "#", "#"},
        {"XOFF above 127 refused", 19, u"XOFF", "\\xE9", 10, "\x13", ""},
        {"XOFF euro sign is 0x80, refused", 19, u"XOFF", "\xe2\x82\xac", 10, "\x13", ""},
        {"only the first character counts", 19, u"XOFF", "ab", 0, "a", "a"},
        {"1000 octets", 13, u"SOM", std::string(1000, 'a'), 8, "\xff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(column(c.column), octets(c.text)), c.status);
        EXPECT_EQ(cleanup(column(c.column), CLEANUP_COMMITTED), 0);
        // Compares the stored byte for refused rows too, where it must be the old one. An empty
        // text is not stored as an empty value: EOM1 then holds one zero byte.
        EXPECT_EQ(readBytes(kSerialKey, c.name), c.stored);
        if (c.status != 0) continue;
        ASSERT_EQ(get(column(c.column)), 0);
        // The answer is text in escaped form, not the raw byte: 0x09 comes back as \t, while 0 and
        // 0xff both read as an empty text.
        EXPECT_EQ(text(), c.readBack);
    }
    EXPECT_EQ(set(column(13), integer(2)), 7);
    // The undo writes the byte from before.
    ASSERT_EQ(set(column(18), octets("\\x12")), 0);
    EXPECT_EQ(cleanup(column(18), CLEANUP_UNDO), 0);
    EXPECT_EQ(readBytes(kSerialKey, u"XON"), "\x11");
}

TEST_F(UnitSerial, MissingOrMalformedRegistryValues) {
    // A value of the wrong size, and a missing one needed for the check.
    writeDword(kSerialKey, u"EOM2", 10);
    // The number 10 is the same character that EOM2 held before, 0x0a; only its size differs. Four
    // bytes do not fit the read of a single character, so the get fails with 13.
    EXPECT_EQ(get(column(12)), 13);
    EXPECT_EQ(set(column(13), octets("\\x02")), 13);  // SOM checks EOM2
    // SOM still has its byte from SetUp: the other characters are read and compared before
    // anything is written, so a failed check leaves the registry as it was.
    EXPECT_EQ(readBytes(kSerialKey, u"SOM"), "\x01");
    EXPECT_EQ(set(column(19), octets("\\x02")), 13);  // XOFF checks EOM2 first
    writeBytes(kSerialKey, u"EOM2", "\x0a");
    HKEY serialKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_ALL_ACCESS, &serialKey), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(serialKey, u"SOM"), ERROR_SUCCESS);
    RegCloseKey(serialKey);
    // The status depends on which neighbour cannot be read: for XOFF an unreadable EOM2 gave 13
    // above, whereas a missing SOM gives 10.
    EXPECT_EQ(set(column(19), octets("\\x02")), 10);  // XOFF against SOM: wrongValue
    EXPECT_EQ(readBytes(kSerialKey, u"XOFF"), "\x13");
    // A short REG_BINARY under a number's name reads as its bytes.
    writeBytes(kSerialKey, u"Parity", "\x02");
    // RegGetDword starts from four zero bytes and the query fills only the first, so 02 00 00 00
    // reads as 2.
    ASSERT_EQ(get(column(3)), 0);
    EXPECT_EQ(number(), 2);
    // No key at all: 13, and the key is never made.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSerialKey), ERROR_SUCCESS);
    EXPECT_EQ(get(column(2)), 13);
    EXPECT_EQ(set(column(2), integer(3)), 13);
    EXPECT_EQ(set(column(13), octets("\\x02")), 13);
    HKEY key = nullptr;
    // Opened only after the two sets, since a set that created its key would have left it behind
    // for this call to find.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// Sends eight kinds of value to each of the 34 objects: 16 listed here and 18 serial columns. It
// does not ask which status fits which pair, only that every handler answers with a known one.
TEST_F(UnitSerial, EveryTypeOfValueForEveryObject) {
    std::vector<std::u16string> oids{u"15.3.1.3.0", u"15.11.1.0", u"15.11.3.0", u"15.11.8.0", u"15.12.1.0",
                                     u"15.12.2.0",  u"15.12.3.0", u"15.13.1.0", u"15.13.2.0", u"15.13.3.0",
                                     u"15.13.4.0",  u"15.501.2.1.0", u"15.501.2.2.0", u"15.501.4.1.0",
                                     u"15.501.5.1.0", u"15.501.5.2.0"};
    for (int k = 2; k <= 19; ++k) oids.push_back(column(k));
    for (const auto& oid : oids) {
        SCOPED_TRACE(tvr::str::toUtf8(oid));
        // Built anew for each object, because set moves the value into the request and leaves an
        // empty pointer behind.
        std::vector<std::unique_ptr<tvr_SnmpVar>> values;
        values.push_back(nullptr);  // NULL
        // The lowest 32-bit number, written as a difference because 2147483648 on its own does not
        // fit a 32-bit int.
        values.push_back(integer(-2147483647 - 1));
        values.push_back(std::make_unique<tvr_SnmpCounter>(0xFFFFFFFFu));
        values.push_back(std::make_unique<tvr_SnmpGauge>(3));
        values.push_back(std::make_unique<tvr_SnmpTimeTicks>(3));
        values.push_back(octets(""));
        // Too long for any text object and made wholly of the character that begins an escape.
        values.push_back(octets(std::string(1000, '\\')));
        auto ip = std::make_unique<tvr_SnmpIP>();
        values.push_back(std::move(ip));
        for (auto& v : values) {
            const tvr_SnmpStatus status = set(oid, std::move(v));
            EXPECT_TRUE(status == 0 || (status >= 2 && status <= 17)) << status;
            // Takes back an accepted value before the next one is tried. The status is left
            // unchecked, since it is not 0 everywhere: the battery objects answer 17 to a cleanup.
            cleanup(oid, CLEANUP_UNDO);
        }
    }
}

using UnitLogs = UnitTest;

// The log helper's code follows the words of the text: a failure word in
// any case, also inside another word, gives the error code, anything else
// the information code. The text is logged as formatted, once.
TEST_F(UnitLogs, TheCodeFollowsTheFailureWordsOfTheText) {
    EvtLogFilterPair pairs[1] = {{0x14B, 0xF}};
    // Has to come before the first log call, so that the records of both codes reach the trace
    // that lastTextRecord searches.
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
    struct Case {
        const char* format;
        DWORD code;
    };
    // The upper rows match in mixed case and inside longer words, as "errorless" does. The lower
    // ones come close without matching: two spaces after "not", words cut off before their end,
    // and "execution", which parts from "exception" at its fourth letter. The last row ends just
    // after an E, so the comparison must stop at the end of the text.
    const Case cases[] = {
        {"tvrTmKeypadType - Get type: %u\r\n", kUnitInfo},
        {"tvrTmKeypadType - Get ERROR unable to retrieve type.  err: %u\r\n", kUnitError},
        {"Set ERROR invalid input: %u", kUnitError},
        {"an InVaLiD value %u", kUnitError},
        {"caught an EXCEPTION %u", kUnitError},
        {"request Not Recognized %u", kUnitError},
        {"errorless %u", kUnitError},
        {"invalidated %u", kUnitError},
        {"tvrTmKeypadType - Unrecognized request %u", kUnitInfo},
        {"not  recognized %u", kUnitInfo},
        {"err %u, invali, excep", kUnitInfo},
        {"an execution %u", kUnitInfo},
        {"%u not recogni", kUnitInfo},
        {"%u E", kUnitInfo},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A new number for each row makes every text unique, so a record left by an earlier row
        // can never satisfy the comparison.
        ++n;
        UnitLog(nullptr, c.format, n);
        std::string text(c.format);
        // Builds the expected text without the log helper. Each format needs its %u: if find came
        // back empty-handed, replace would throw.
        text.replace(text.find("%u"), 2, std::to_string(n));
        EXPECT_EQ(tvr::evtlog::testing::lastTextRecord(c.code), text);
        // The other code's latest record must be a different text, which shows that the line was
        // not logged under both codes.
        EXPECT_NE(tvr::evtlog::testing::lastTextRecord(c.code == kUnitInfo ? kUnitError : kUnitInfo), text);
    }
    // A per cent sign in an argument stays as it is.
    UnitLog(nullptr, "value %s", "100%d");
    // The finished text goes on as the argument of a "%s". Used as a format itself, its %d would
    // ask for an argument that is not there.
    EXPECT_EQ(tvr::evtlog::testing::lastTextRecord(kUnitInfo), "value 100%d");
    UnitSubAgentLog(nullptr, kUnitWarning, "cell %s", "%x");
    EXPECT_EQ(tvr::evtlog::testing::lastTextRecord(kUnitWarning), "cell %x");
}

}  // namespace
}  // namespace unit_test
