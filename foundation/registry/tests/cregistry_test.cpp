// CRegistry: every failing operation in both error modes, with the registry
// failing as it is asked to, against the code raised or stored and the text
// logged; then the searches, the static helpers and the stored error's life.
#include "CRegistry.h"

#include "log_fixture.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/registry_faults.h"

#include <functional>

namespace tvr::evtlog::test {
namespace {

constexpr char16_t kKey[] = u"Software\\Travenor\\Test";

// Gives a test a known key under kKey, with three values and one subkey, and a log position that
// starts after the set-up. Tests compare what logged() returns, so they see their own records and
// not those written while the key was built.
class RegistryWrapper : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        load();
        // Let the wrapper's store-mode texts (information) through.
        const EvtLogFilterPair pass[] = {{0x12E, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        // One value of each type the table reads wrongly on purpose. The type numbers in the
        // expected texts come from here: Text is REG_SZ (1), Blob is REG_BINARY (3), Number is
        // REG_DWORD (4). The 300 bytes of Blob also overflow the 8-byte and 16-character buffers
        // used there.
        const char16_t text[] = u"hello";
        const DWORD number = 7;
        const BYTE blob[300] = {1, 2, 3};
        RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, sizeof blob);
        HKEY sub = nullptr;
        RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition);
        RegCloseKey(sub);
        RegCloseKey(key);
        // Reads through the records the set-up has left and keeps the position reached, so that
        // the first logged() call of a test starts behind them.
        LONG c = -1;
        readAll(c);
        cursor_ = c;
    }
    // Texts and events logged since the last call.
    std::vector<EvtLogReadRecord> logged() { return readAll(cursor_).records; }
    LONG cursor_ = -1;
};

// Why the call fails. Registry makes the loop inject ERROR_ACCESS_DENIED; None and Missing inject
// nothing and run alike, the failure coming from the stored data (wrong type or size) or from a
// name that does not exist.
enum class Fault { None, Registry, Missing };

// What one run produced. A raised exception fills code and parameter from the exception; a call
// that comes back fills code from GetError, so the same field is compared in both modes.
struct Outcome {
    DWORD code = 0;            // raised, or stored (GetError)
    DWORD parameter = 0;       // of a raised exception
    DWORD returned = 0;        // the call's result
    bool raised = false;
};

// One row of the failure table, run once in throw mode and once in store mode. A null text or an
// event of 0 means that nothing is looked for in the log, not that the log must be silent. With
// neverFails set, code is not compared with the outcome, which must be 0.
struct OperationCase {
    const char* what;
    Fault fault;
    std::function<DWORD(CRegistry&)> call;
    DWORD code;           // raised in throw mode, stored in store mode
    const char* text;     // logged text, or null
    DWORD event = 0;      // an event logged with this code, or 0
    bool raisesAlways = false;  // raises in store mode too
    bool neverFails = false;    // neither raises nor stores in any mode
};

// Runs the table against a wrapper opened on kKey. The same code is expected in both modes, raised
// in one and stored in the other, so a new row needs the code just once; raisesAlways and
// neverFails mark the calls that depart from this.
TEST_F(RegistryWrapper, FailuresByOperationModeAndFault) {
    const DWORD denied = ERROR_ACCESS_DENIED;
    const std::vector<OperationCase> cases = {
        {"Create", Fault::Registry, [](CRegistry& r) { return r.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test\\New"); },
         CREG_E_CREATE, "CRegistry::Create Error: 0x5 Key name: Software\\Travenor\\Test\\New\r\n"},
        {"Open missing", Fault::Missing, [](CRegistry& r) { return r.Open(HKEY_LOCAL_MACHINE, u"Software\\Nope"); },
         CREG_E_OPEN, "CRegistry::Open Error; Subkey: Software\\Nope\r\n"},
        {"Open missing, found flag", Fault::Missing,
         [](CRegistry& r) {
             // Passing a found flag turns a missing key into an answer instead of a failure:
             // nothing is raised or stored in either mode. The Open text is still logged, as in
             // the row above without the flag.
             bool found = true;
             r.Open(HKEY_LOCAL_MACHINE, u"Software\\Nope", &found);
             return static_cast<DWORD>(found);
         },
         0, "CRegistry::Open Error; Subkey: Software\\Nope\r\n", 0, false, true},
        {"OpenSubKey denied", Fault::Registry,
         [](CRegistry& r) { return r.OpenSubKey(HKEY_LOCAL_MACHINE, u"Software", u"Travenor", u"Test"); },
         CREG_E_OPEN, "CRegistry::Open Error; Subkey: Software\\Travenor\\Test\r\n"},
        {"SetValue text", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"S", u"x"); }, CREG_E_SET,
         "CRegistry::SetValue Error: 0x00000005 Value Name: S\r\n"},
        {"SetValue text, log only", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"S", u"x", true); }, 0,
         "CRegistry::SetValue Error: 0x00000005 Value Name: S\r\n", CREG_E_SET, false, true},
        {"SetValue integer", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"N", 5u); }, CREG_E_SET,
         "CRegistry::SetValue (integer) Err: 0x5 Value Name: N\r\n"},
        {"SetValue integer, log only", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"N", 5u, true); }, 0,
         nullptr, CREG_E_SET, false, true},
        {"SetValue typed", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"T", REG_BINARY, "ab", 2u); },
         CREG_E_SET, "CRegistry::SetValue Error Value name: T\r\n"},
        {"SetValue typed, log only", Fault::Registry,
         [](CRegistry& r) { return r.SetValue(u"T", REG_BINARY, "ab", 2u, true); }, 0, nullptr, CREG_E_SET, false, true},
        {"SetValue binary", Fault::Registry, [](CRegistry& r) { return r.SetValue(u"B", static_cast<const void*>("ab"), 2u); },
         CREG_E_SET, nullptr},
        {"QueryValue text of a DWORD", Fault::None,
         [](CRegistry& r) {
             char16_t buf[16];
             return r.QueryValue(u"Number", buf, 16u);
         },
         CREG_E_TYPE, "QueryValue Error - unexpected type 4, value name: Number\r\n"},
        {"QueryValue text of a long binary", Fault::None,
         [](CRegistry& r) {
             // Blob has 300 bytes and the buffer holds 32, so the read could fail for its size as
             // well. The row fixes which reason wins: the type error, with type 3 in the text.
             char16_t buf[16];
             return r.QueryValue(u"Blob", buf, 16u);
         },
         CREG_E_TYPE, "QueryValue Error - unexpected type 3, value name: Blob\r\n"},
        {"QueryValue text missing", Fault::Missing,
         [](CRegistry& r) {
             char16_t buf[16];
             return r.QueryValue(u"Missing", buf, 16u);
         },
         CREG_E_QUERY, "QueryValue Error. Value name: Missing\r\n"},
        {"QueryValue DWORD of a text", Fault::None,
         [](CRegistry& r) {
             // The text "hello" takes 12 bytes with its NUL and does not fit a DWORD of 4. As with
             // Blob above, the wrong type must be reported rather than the size.
             DWORD v = 0;
             return r.QueryValue(u"Text", &v);
         },
         CREG_E_TYPE, "QueryValue Error - unexpected type 1, value name: Text\r\n"},
        {"QueryValue DWORD denied", Fault::Registry,
         [](CRegistry& r) {
             DWORD v = 0;
             return r.QueryValue(u"Number", &v);
         },
         CREG_E_QUERY, "QueryValue Error. Value name: Number\r\n"},
        {"QueryValue DWORD, found flag, missing", Fault::Missing,
         [](CRegistry& r) {
             DWORD v = 3;
             bool found = true;
             r.QueryValue(u"Missing", &v, &found);
             return static_cast<DWORD>(found) + v;
         },
         0, nullptr, 0, false, true},
        {"QueryValue DWORD, found flag, denied", Fault::Registry,
         [](CRegistry& r) {
             // The counterpart of the row before: the found flag excuses a value that is missing,
             // but not a registry that refuses the read. Access denied still ends in CREG_E_QUERY.
             DWORD v = 0;
             bool found = true;
             return r.QueryValue(u"Number", &v, &found);
         },
         CREG_E_QUERY, "CRegistry::QueryValue Error; Value name: Number\r\n"},
        {"QueryValue any type, no raise", Fault::Missing,
         [](CRegistry& r) {
             // The last argument false keeps the failure out of both the exception and the stored
             // error, whatever the mode. It still leaves a trace, the text and an event with
             // CREG_E_QUERY. The next row passes true and follows the mode again.
             DWORD type = 0, size = 8;
             BYTE buf[8];
             return r.QueryValue(u"Missing", &type, buf, &size, false);
         },
         0, "CRegistry::QueryValue Error. Value name: Missing\r\n", CREG_E_QUERY, false, true},
        {"QueryValue any type, may raise", Fault::Missing,
         [](CRegistry& r) {
             DWORD type = 0, size = 8;
             BYTE buf[8];
             return r.QueryValue(u"Missing", &type, buf, &size, true);
         },
         CREG_E_QUERY, "CRegistry::QueryValue Error. Value name: Missing\r\n"},
        {"QueryValue of a given size", Fault::Missing,
         [](CRegistry& r) {
             DWORD type = 0;
             BYTE buf[8];
             return r.QueryValue(u"Missing", &type, buf, 8u);
         },
         CREG_E_QUERY, "CRegistry::QueryValue Error Value name: Missing\r\n"},
        {"QueryValue data, may raise in either mode", Fault::Missing,
         [](CRegistry& r) {
             // The one row with raisesAlways: with true as its last argument, this overload raises
             // even on a wrapper in store mode, so a caller there still has to catch.
             DWORD size = 8;
             BYTE buf[8];
             return r.QueryValue(u"Missing", static_cast<void*>(buf), &size, true);
         },
         CREG_E_QUERY, "QueryValue Error. Value name: Missing\r\n", 0, true},
        {"QueryValue binary, buffer too small", Fault::None,
         [](CRegistry& r) {
             // No fault is needed here, since 300 bytes of Blob cannot go into 8. This overload
             // accepts any type, so the failure is CREG_E_QUERY and not CREG_E_TYPE.
             DWORD type = 0, size = 8;
             BYTE buf[8];
             r.QueryValue(u"Blob", &type, buf, &size);
             return size;
         },
         CREG_E_QUERY, nullptr},
        {"QueryValueSize missing", Fault::Missing, [](CRegistry& r) { return r.QueryValueSize(u"Missing"); },
         CREG_E_QUERY, nullptr},
        {"QueryMultiString of a text", Fault::None,
         [](CRegistry& r) {
             // A plain REG_SZ is refused although its characters would fit the buffer: a
             // multi-string read insists on the type, and the text names type 1.
             char16_t buf[16];
             return r.QueryMultiString(u"Text", buf, 16u);
         },
         CREG_E_TYPE, "QueryValue Error - unexpected type 1, value name: Text\r\n"},
        {"EnumValue denied", Fault::Registry,
         [](CRegistry& r) {
             char16_t name[32];
             DWORD length = 32, type = 0;
             return static_cast<DWORD>(r.EnumValue(0, name, &length, &type, nullptr, nullptr));
         },
         CREG_E_QUERY, "CRegistry::EnumValue Error. Index: 0\r\n"},
        {"EnumValue denied, quiet", Fault::Registry,
         [](CRegistry& r) {
             // The trailing true is the quiet form. The same denied call as in the row above must
             // then neither raise nor store an error.
             char16_t name[32];
             DWORD length = 32, type = 0;
             r.EnumValue(0, name, &length, &type, nullptr, nullptr, true);
             return 0u;
         },
         0, nullptr, 0, false, true},
        {"EnumKey denied", Fault::Registry,
         [](CRegistry& r) {
             DWORD index = 0, length = 32;
             char16_t name[32];
             return static_cast<DWORD>(r.EnumKey(&index, name, &length));
         },
         CREG_E_ENUM, nullptr},
        {"FindValueOfType denied", Fault::Registry,
         [](CRegistry& r) {
             DWORD index = 0, size = 64, capacity = 32;
             char16_t name[32];
             BYTE data[64];
             return static_cast<DWORD>(r.FindValueOfType(&index, name, data, &size, &capacity));
         },
         CREG_E_ENUM, nullptr},
        {"FindDwordValue denied", Fault::Registry,
         [](CRegistry& r) {
             // Unlike FindValueOfType in the row above, this search reports a denied registry just
             // as an event with CREG_E_ENUM. A caller in throw mode gets no exception from it, and
             // GetError stays 0.
             DWORD index = 0, length = 32, value = 0;
             char16_t name[32];
             return static_cast<DWORD>(r.FindDwordValue(&index, name, &length, &value));
         },
         0, nullptr, CREG_E_ENUM, false, true},
        {"GetSubKeyCount denied", Fault::Registry, [](CRegistry& r) { return r.GetSubKeyCount(); },
         CREG_E_SUBKEY_COUNT, nullptr},
        {"GetValueCount denied", Fault::Registry, [](CRegistry& r) { return r.GetValueCount(); },
         CREG_E_VALUE_COUNT, nullptr},
    };

    for (const OperationCase& c : cases) {
        for (const bool throwMode : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (throwMode ? " (throw mode)" : " (store mode)"));
            // A new wrapper for each run, because a stored error survives later successes and
            // would otherwise be taken for the result of the next row.
            CRegistry reg;
            reg.SetThrowMode(throwMode);
            ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kKey), 0u);
            // Drops the records made so far, so that the search below sees what this one call has
            // logged.
            logged();
            if (c.fault == Fault::Registry) {
                // Injected after Open has succeeded; any earlier, the fault would hit Open and the
                // operation under test would run undisturbed.
                ASSERT_EQ(tvr::plat::testing::injectRegistryFault(denied, 1), 0u);
            }
            Outcome out;
            try {
                out.returned = c.call(reg);
                // Reached when the call has not raised. In throw mode that is the case for the
                // neverFails rows, whose stored error must be 0 too.
                out.code = reg.GetError();
            } catch (const tvr::plat::StructuredException& e) {
                out.raised = true;
                out.code = e.code();
                out.parameter = static_cast<DWORD>(e.parameter(0));
            }
            // Done before anything else touches the registry, so that a fault the call did not use
            // up cannot fail the Open of the next run.
            tvr::plat::testing::clearRegistryFaults();

            if (c.neverFails) {
                EXPECT_FALSE(out.raised);
                EXPECT_EQ(out.code, 0u);
            } else {
                // For example, "QueryValue data" raises in both modes through raisesAlways, while
                // "GetValueCount denied" raises in throw mode and returns with the same code
                // stored in store mode.
                EXPECT_EQ(out.raised, throwMode || c.raisesAlways);
                EXPECT_EQ(out.code, c.code);
                // The Win32 error travels as the first exception parameter. It is compared for
                // injected faults, where the value is known to be ERROR_ACCESS_DENIED; store mode
                // keeps no such parameter.
                if (out.raised && c.fault == Fault::Registry) {
                    EXPECT_EQ(out.parameter, denied);
                }
            }
            bool sawText = false, sawEvent = false;
            for (const auto& r : logged()) {
                if (r.type == EVTLOG_RECORD_TEXT && c.text != nullptr && text(r) == c.text) {
                    sawText = true;
                    // The text is the same in both modes, but it is filed under a different code,
                    // which tells a reader of the log whether the wrapper was throwing or storing.
                    EXPECT_EQ(code(r), throwMode ? CREG_LOG_THROW : CREG_LOG_STORE);
                }
                if (r.type == EVTLOG_RECORD_EVENT && c.event != 0 && code(r) == c.event) sawEvent = true;
            }
            EXPECT_EQ(sawText, c.text != nullptr);
            EXPECT_EQ(sawEvent, c.event != 0);
        }
    }
}

// Writes every kind of value through one key and reads it back, through the object and through the
// static helpers that take a key handle. The wrapper is left in its initial throw mode until the
// last step, which EXPECT_THROW relies on.
TEST_F(RegistryWrapper, ReadsAndWritesEveryForm) {
    CRegistry reg;
    ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test\\Forms"), 0u);
    EXPECT_TRUE(reg.IsOpen());
    // A null name stands for the key's default value, in writing and in reading.
    EXPECT_EQ(reg.SetValue(nullptr, u"default text"), 0u);
    EXPECT_EQ(reg.SetValue(u"Count", 42), 0u);
    // Two strings and the closing empty one: the literal spells 8 characters and the compiler adds
    // a NUL, so 9 characters or 18 bytes are stored. That is the size QueryValueSize must report
    // further down.
    const char16_t list[] = u"one\0two\0";
    EXPECT_EQ(reg.SetValue(u"List", REG_MULTI_SZ, list, sizeof list), 0u);
    const BYTE bytes[] = {9, 8, 7};
    EXPECT_EQ(reg.SetValue(u"Raw", bytes, 3u), 0u);

    char16_t text[32] = {};
    EXPECT_EQ(reg.QueryValue(nullptr, text, 32u), 0u);
    EXPECT_EQ(std::u16string(text), u"default text");
    // "default text" needs 13 characters with its NUL. A buffer of 5 must raise rather than return
    // a shortened text.
    EXPECT_THROW(reg.QueryValue(nullptr, text, 5u), tvr::plat::StructuredException) << "too long for the buffer";
    DWORD count = 0;
    EXPECT_EQ(reg.QueryValue(u"Count", &count), 0u);
    EXPECT_EQ(count, 42u);
    char16_t got[16] = {};
    EXPECT_EQ(reg.QueryMultiString(u"List", got, 16u), 0u);
    EXPECT_EQ(std::u16string(got, 8), std::u16string(list, 8));
    EXPECT_EQ(reg.QueryValueSize(u"Raw"), 3u);
    // The static helpers get the address of a handle the wrapper still owns, so the test must not
    // close it. They return their result instead of raising, even though reg itself is in throw
    // mode.
    HKEY key = reg.GetKey();
    DWORD size = 0;
    EXPECT_EQ(CRegistry::QueryValueSize(&key, u"List", &size), 0u);
    EXPECT_EQ(size, sizeof list);
    EXPECT_EQ(CRegistry::QueryValueSize(&key, u"Nope", &size), CREG_E_QUERY);
    DWORD type = 0;
    BYTE raw[8] = {};
    EXPECT_EQ(CRegistry::QueryValueType(&key, u"Raw", sizeof raw, &type, raw), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(raw[2], 7);
    bool found = true;
    EXPECT_NE(CRegistry::QueryValueIfPresent(&key, u"Nope", &type, text, 32, &found), ERROR_SUCCESS);
    EXPECT_FALSE(found);
    EXPECT_EQ(reg.SetValue(u"Raw", nullptr, 0u), 0u) << "size 0 deletes";
    EXPECT_EQ(CRegistry::QueryValueIfPresent(&key, u"Raw", &type, raw, 4, &found), ERROR_FILE_NOT_FOUND);

    // A failed read leaves the caller's text alone.
    char16_t keep[8] = u"keep";
    reg.SetThrowMode(false);
    bool present = true;
    EXPECT_EQ(reg.QueryValue(u"Missing", keep, 8u, &present), 0u);
    EXPECT_FALSE(present);
    EXPECT_EQ(std::u16string(keep), u"keep");
}

// The stored error is sticky, so a caller in store mode can make several calls and ask once at the
// end. It is cleared by ResetError or by Close, not by a call that succeeds.
TEST_F(RegistryWrapper, StoredErrorStaysUntilResetOrClose) {
    CRegistry reg;
    reg.SetThrowMode(false);
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kKey), 0u);
    DWORD v = 0;
    EXPECT_EQ(reg.QueryValue(u"Missing", &v), CREG_E_QUERY);
    EXPECT_EQ(reg.QueryValue(u"Number", &v), 0u);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(reg.GetError(), CREG_E_QUERY) << "a later success keeps it";
    reg.ResetError();
    EXPECT_EQ(reg.GetError(), 0u);
    // The failure comes from the name itself, without an injected fault. The wrapper was open on
    // kKey until then, so the checks also show that a failed Create does not leave the former key
    // open.
    const std::u16string tooLong(300, u'k');  // one component past 255 characters
    EXPECT_EQ(reg.Create(HKEY_LOCAL_MACHINE, tooLong.c_str()), CREG_E_CREATE);
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_EQ(reg.GetError(), CREG_E_CREATE);
    reg.Close();
    EXPECT_EQ(reg.GetError(), 0u);
}

// Four values give the indexes A 0, B 1, C 2 and D 3. Both searches start at the index passed in,
// step over values of other types and write back the index of the match, so the caller must add
// one before searching on.
TEST_F(RegistryWrapper, SearchesSkipOtherTypes) {
    CRegistry reg;
    ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test\\Search"), 0u);
    const BYTE big[400] = {};
    reg.SetValue(u"A", big, sizeof big);  // binary, larger than the search buffer
    reg.SetValue(u"B", 1u);
    reg.SetValue(u"C", u"text");
    reg.SetValue(u"D", 2u);
    DWORD index = 0, size = 64, capacity = 32;
    char16_t name[32];
    BYTE data[64];
    ASSERT_EQ(reg.FindValueOfType(&index, name, data, &size, &capacity), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(std::u16string(name), u"C");
    ++index;
    // Both lengths are set again before the next search because they are passed by address and may
    // hold the sizes of the last match instead of the room available.
    size = 64;
    capacity = 32;
    int result = 9;
    // From index 3 just D is left, a DWORD, so the text search ends with 0. Even in throw mode,
    // reaching the end is an ordinary result and no exception.
    EXPECT_EQ(reg.FindValueOfType(&index, name, data, &size, &capacity, &result), 0);
    EXPECT_EQ(result, 0);

    index = 0;
    DWORD length = 32, value = 0;
    ASSERT_EQ(reg.FindDwordValue(&index, name, &length, &value), 1);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(value, 1u);
    // Going on from 2, the search passes the text C and stops at D. Without the increment it would
    // find B at index 1 again.
    ++index;
    length = 32;
    ASSERT_EQ(reg.FindDwordValue(&index, name, &length, &value), 1);
    EXPECT_EQ(std::u16string(name), u"D");
    EXPECT_EQ(reg.GetValueCount(), 4u);

    DWORD keyIndex = 0;
    length = 32;
    CRegistry parent;
    ASSERT_EQ(parent.Open(HKEY_LOCAL_MACHINE, kKey), 0u);
    EXPECT_EQ(parent.EnumKey(&keyIndex, name, &length), 1);
    // The two subkeys are Child, made by the fixture, and Search, made at the top of this test.
    EXPECT_EQ(parent.GetSubKeyCount(), 2u);
    // Index 5 lies beyond the two subkeys. EnumKey answers 0 for that, in contrast to the denied
    // call in the table, which fails with CREG_E_ENUM.
    keyIndex = 5;
    length = 32;
    EXPECT_EQ(parent.EnumKey(&keyIndex, name, &length), 0);
}

TEST_F(RegistryWrapper, StaticHelpers) {
    struct Case {
        std::size_t keyChars, subkeyChars;
        DWORD raised;
        const char* text;
    };
    // The cases sit on both sides of the length limit. 200 + 55 = 255 characters pass and 200 + 56
    // = 256 raise, with the text for key and subkey together; a key of 256 is refused by itself,
    // with the other text.
    for (const Case c : {Case{200, 55, 0, nullptr}, Case{200, 56, CREG_E_KEY_TOO_LARGE, "CRegistry::SetKeyAndValue - KeyTooLarge2\r\n"},
                         Case{256, 0, CREG_E_KEY_TOO_LARGE, "CRegistry::SetKeyAndValue Error - KeyTooLarge1\r\n"}}) {
        SCOPED_TRACE(std::to_string(c.keyChars) + "+" + std::to_string(c.subkeyChars));
        logged();
        // Components of at most 255 characters: the key is split every 50.
        std::u16string key;
        for (std::size_t k = 0; k < c.keyChars; ++k) key += (k % 50 == 49) ? u'\\' : u'k';
        const std::u16string subkey(c.subkeyChars, u's');
        DWORD raised = 0;
        try {
            CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, key.c_str(), c.subkeyChars ? subkey.c_str() : nullptr, u"value");
        } catch (const tvr::plat::StructuredException& e) {
            raised = e.code();
        }
        EXPECT_EQ(raised, c.raised);
        bool sawText = false;
        // Being static, SetKeyAndValue has no object with a mode, so its text must carry the throw
        // code. A matching text under another code leaves sawText false and fails the check.
        for (const auto& r : logged())
            if (r.type == EVTLOG_RECORD_TEXT && c.text != nullptr && text(r) == c.text) sawText = code(r) == CREG_LOG_THROW;
        EXPECT_EQ(sawText, c.text != nullptr);
    }

    // The first call sets the default value of Tree\A, the second adds two more levels below it
    // without a value. DeleteKeyTree therefore has to remove nested keys, and its second call must
    // fail because nothing is left.
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, u"Tree", u"A", u"top");
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, u"Tree\\A\\B", u"C", nullptr);
    char16_t buffer[16] = {};
    EXPECT_EQ(std::u16string(CRegistry::ReadString(HKEY_CLASSES_ROOT, u"Tree\\A", nullptr, buffer, 16)), u"top");
    EXPECT_EQ(CRegistry::DeleteKeyTree(HKEY_CLASSES_ROOT, u"Tree"), ERROR_SUCCESS);
    EXPECT_NE(CRegistry::DeleteKeyTree(HKEY_CLASSES_ROOT, u"Tree"), ERROR_SUCCESS);
    EXPECT_THROW(CRegistry::ReadString(HKEY_CLASSES_ROOT, u"Tree\\A", nullptr, buffer, 16), tvr::plat::StructuredException);
}

TEST_F(RegistryWrapper, ClassIdHelpers) {
    const CLSID id = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    const std::u16string braced = u"{12345678-9ABC-DEF0-0123-456789ABCDEF}";

    struct Case {
        DWORD capacity;
        DWORD raised;
        std::u16string text;
    };
    // The braced form has 38 characters, so 39 is the smallest capacity that holds it with its
    // NUL, and 40 is the largest one accepted. A capacity of 10 yields 9 characters and the NUL.
    // 41 raises before the buffer is written, which leaves it empty.
    for (const Case& c : {Case{40, 0, braced}, Case{39, 0, braced}, Case{10, 0, braced.substr(0, 9)},
                          Case{41, CREG_E_CLSID_CAPACITY, u""}}) {
        SCOPED_TRACE(c.capacity);
        char16_t buffer[64] = {};
        DWORD raised = 0;
        try {
            CRegistry::ClsidToString(&id, buffer, c.capacity);
        } catch (const tvr::plat::StructuredException& e) {
            raised = e.code();
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(std::u16string(buffer), c.text);
    }

    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, u"Travenor.Test", u"CLSID", braced.c_str());
    CLSID found{};
    // Registered as "Travenor.Test" and looked up in lower case: registry key names are matched
    // without regard to case.
    CRegistry::ProgIdToClsid(u"travenor.test", &found);
    EXPECT_TRUE(found == id);
    DWORD raised = 0;
    try {
        // Here the raised code is the HRESULT itself and not one of the CREG_E codes, and it comes
        // without parameters. A handler that reads parameter 0 must look at the count first.
        CRegistry::ProgIdToClsid(u"Travenor.Missing", &found);
    } catch (const tvr::plat::StructuredException& e) {
        raised = e.code();
        EXPECT_EQ(e.parameterCount(), 0u);
    }
    EXPECT_EQ(raised, static_cast<DWORD>(CO_E_CLASSSTRING));
    // The program id exists this time, but its CLSID text cannot be parsed. That failure must
    // raise as well, and not hand back a class id.
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, u"Travenor.Bad", u"CLSID", u"{not-a-class-id}");
    EXPECT_THROW(CRegistry::ProgIdToClsid(u"Travenor.Bad", &found), tvr::plat::StructuredException);
}

// Two objects create the same name in turn. The first makes the mapping, the second gets
// ERROR_ALREADY_EXISTS and opens it, so both views show the same bytes: the 0x5A written through a
// is read through b.
TEST_F(RegistryWrapper, SharedMemoryCreatesOrOpens) {
    CSharedMemory first;
    CSharedMemory second;
    bool created = false;
    auto* a = static_cast<BYTE*>(first.Create(u"CRegistryTestMemory", 64, &created));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(created);
    auto* b = static_cast<BYTE*>(second.Create(u"CRegistryTestMemory", 64, &created));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(created);
    a[10] = 0x5A;
    EXPECT_EQ(b[10], 0x5A);
    // At least 64 and not exactly 64, since the system may round a mapping up to whole pages.
    EXPECT_GE(second.Size(), 64u);
    second.Close();
    EXPECT_EQ(second.View(), nullptr);
    CSharedMemory bad;
    try {
        // A mapping backed by the page file cannot have size 0, so CreateFileMappingW fails.
        // Create raises before it writes the created flag, and the Win32 error arrives as
        // parameter 0.
        bad.Create(u"CRegistryTestEmpty", 0, &created);
        ADD_FAILURE() << "a mapping of 0 bytes";
    } catch (const tvr::plat::StructuredException& e) {
        EXPECT_EQ(e.code(), CREG_E_MAPPING);
        EXPECT_EQ(e.parameter(0), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(RegistryWrapper, ExceptionFilterLogsCodeAndTwoParameters) {
    struct Case {
        std::vector<std::uintptr_t> params;
        DWORD p1, p2;
    };
    // From none to three parameters. Absent ones are logged as 0, and the second is logged when
    // there are exactly two, so the last case expects 0x11 and 0.
    for (const Case& c : {Case{{}, 0, 0}, Case{{0x11}, 0x11, 0}, Case{{0x11, 0x22}, 0x11, 0x22},
                          Case{{0x11, 0x22, 0x33}, 0x11, 0}}) {
        SCOPED_TRACE(c.params.size());
        logged();
        tvr::plat::DebugCapture debug;
        DWORD code = 0;
        int answer = 0;
        try {
            RaiseException(0xC12E0042, 0, static_cast<DWORD>(c.params.size()), c.params.data());
        } catch (const tvr::plat::StructuredException& e) {
            answer = TVRLogException(e, &code);
        }
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(code, 0xC12E0042u);
        const auto records = logged();
        // Exactly one record, the event: the formatted text goes to the debugger output, which
        // DebugCapture collects, and not into the log.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, EVTLOG_RECORD_EVENT);
        EXPECT_EQ(le32(records[0].payload + 12), c.p1);
        EXPECT_EQ(le32(records[0].payload + 16), c.p2);
        const std::string out = tvr::str::toUtf8(debug.text());
        char head[96];
        std::snprintf(head, sizeof head, "TVRLogException: 0xC12E0042; #Params: %zu; Params: 0x%08X 0x%08X\r\nTVRLogException Time: ",
                      c.params.size(), c.p1, c.p2);
        // rfind with position 0 tests for a prefix. The comparison stops before the time, which
        // differs from run to run; the next check covers just the end of that line.
        EXPECT_EQ(out.rfind(head, 0), 0u) << out;
        EXPECT_NE(out.find(".\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace tvr::evtlog::test
