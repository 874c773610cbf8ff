// The interpreter through its three entry points: one table of (origin,
// entry point, input, router answers) -> (status, consumed, input after
// the call, router calls, reply), then the object's life cycle.
#include "reader_command_fixture.h"

#include "tvr/platform/window.h"

#include <optional>

namespace tvr::comserver::test {
namespace {

// Selects the method that the table's loop calls. Ex and Process read the same commands but report
// input that is no command differently: "AB" gives RC_E_NOT_COMMAND from Process, while a label
// gives S_FALSE from Ex.
enum class Entry { Ex, Process, Set, Query };

// Builds a line as the fake router writes it to its journal, fields parted by tabs. An empty value
// still leaves the tab before it, which tells SET with an empty value from a line without one.
std::string set(const std::string& oid, const std::string& type, const std::string& value) {
    return "SET\t" + oid + "\t" + type + "\t" + value;
}
std::string get(const std::string& oid, const std::string& type) { return "GET\t" + oid + "\t" + type; }

// Objects the commands address. Where an identifier belongs to a port, its last number is the
// port, 3 by default in initialized(); without a port that number is absent. These strings have to
// stay above kCases, because namespace-scope objects in one file are initialised in the order they
// are defined and the table copies their text.
const std::string kBeam = "1.3.6.1.4.1.32473.15.3.3.3.1.1.4.3";
// The digit is optional: "%.5" stores 5, while "%." stores 2, also when another command follows
// directly as in "%./.".
const std::string kBacklight = "1.3.6.1.4.1.32473.15.13.2.0";
// Takes exactly 14 characters. With 13 the command fails with RC_E_ACTION and no router call; what
// follows the fourteenth is parsed as the next command. Origin 8 may set it, origin 1 may not.
const std::string kClock = "1.3.6.1.4.1.32473.15.11.1.0";
const std::string kBv = "1.3.6.1.4.1.32473.15.3.1.3.0";
const std::string kKc = "1.3.6.1.4.1.32473.15.12.1.0";
// Takes free text, so quotes decide where it ends. "ADCA1" is an empty value followed by the
// command CA1, whereas AD"CA1" stores the text CA1.
const std::string kAd = "1.3.6.1.4.1.32473.15.3.3.4.1.29.3";
// Stored inverted: SB1 writes 0 and SB0 writes 1. A query turns it back, so a stored 0 is answered
// as "SB1".
const std::string kSb = "1.3.6.1.4.1.32473.15.3.3.3.1.1.17.3";
const std::string kNdSwitch = "1.3.6.1.4.1.32473.5.15.5.2.1.1.2";
const std::string kNdAddress = "1.3.6.1.4.1.32473.5.15.5.2.1.2.2";
// Preset for the counts before a call. It is distinct from 0, so a row can tell a count set to
// zero from one the method never wrote.
constexpr DWORD kUnwritten = 0xDEADu;

// One row of the table. The members from calls on have defaults, so a row lists only as much as
// differs from a call with no router traffic, no reply and untouched input.
struct Case {
    const char* name;
    DWORD origin;
    Entry entry;
    std::string input;
    HRESULT status;
    // Bytes taken when the call returned, on failure too. For "BV1KC0" with a refused set it is 3:
    // BV1 was read and tried, KC0 never reached.
    DWORD consumed;
    std::vector<std::string> calls = {};
    std::string reply = {};
    std::string control = {};  // router answers and failures
    // The size decides how far a query gets. For the answer "BV7", 0 and 1 bytes give
    // RC_E_REPLY_FULL before the router is asked, 2 give RC_E_GET_FAILED after the GET, and 3
    // succeed without a closing NUL.
    DWORD replySize = 64;
    // Needed where a doubled quote is reduced inside the caller's buffer. AD"a""b" has 8 bytes;
    // the pair becomes one quote, the tail moves left, 7 are consumed and the last byte stays
    // behind as a second quote.
    std::optional<std::string> inputAfter = {};  // unchanged when not given
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// A full date and time of 14 digits; the clock rows cut it to 13 to test the lower limit.
const std::string k14 = "20261215213000";

// Commands take effect one by one as they are read, so calls made before an error stay in the
// expected journal: "/.XY" switches the beam on and then fails with 2 bytes consumed. Size is
// checked before content: 601 bytes are parsed, while 602 are data even though they begin with
// "$+AD", and the count is then not written at all. A NUL in a literal needs the string
// constructor with a length, or the text would end there.
const Case kCases[] = {
    // The data decision.
    {"empty input, Ex", 1, Entry::Ex, "", S_OK, 0},
    {"empty input, Process", 1, Entry::Process, "", S_OK, 0},
    {"one byte is data", 1, Entry::Ex, "$", S_FALSE, 0},
    {"one byte, Process", 1, Entry::Process, "$", RC_E_NOT_COMMAND, 0},
    {"a label is data", 1, Entry::Ex, "0123456789ABCDEFGHIJ", S_FALSE, 0},
    {"a label, Process", 1, Entry::Process, "AB", RC_E_NOT_COMMAND, 0},
    {"602 bytes are data without lookup", 1, Entry::Ex, "$+AD" + repeat('x', 598), S_FALSE, kUnwritten},
    {"601 bytes are parsed", 1, Entry::Ex, "$+AD" + repeat('x', 597), S_OK, 601, {set(kAd, "Octet String", repeat('x', 597))}},
    {"bytes after a reader command", 1, Entry::Ex, "/.XY", RC_E_NOT_COMMAND, 2, {set(kBeam, "Integer", "1")}},
    {"a NUL after a reader command", 1, Entry::Ex, std::string("/.\0", 3), RC_E_NOT_COMMAND, 2, {set(kBeam, "Integer", "1")}},
    // Reader commands.
    {"beam on", 1, Entry::Ex, "/.", S_OK, 2, {set(kBeam, "Integer", "1")}},
    {"beam off then on", 16, Entry::Process, "/%/.", S_OK, 4, {set(kBeam, "Integer", "0"), set(kBeam, "Integer", "1")}},
    {"origin 16 runs no program", 16, Entry::Ex, "//x", RC_E_ORIGIN, 2},
    {"clock from 13 bytes", 8, Entry::Ex, "/+" + k14.substr(0, 13), RC_E_ACTION, 2},
    {"clock from 14 bytes", 8, Entry::Ex, "/+" + k14, S_OK, 16, {set(kClock, "Octet String", k14)}},
    {"clock then beam", 8, Entry::Ex, "/+" + k14 + "/.", S_OK, 18,
     {set(kClock, "Octet String", k14), set(kBeam, "Integer", "1")}},
    {"clock then no command", 8, Entry::Ex, "/+" + k14 + "ZZ", RC_E_NOT_COMMAND, 16, {set(kClock, "Octet String", k14)}},
    {"origin 1 sets no clock", 1, Entry::Ex, "/+" + k14, RC_E_ORIGIN, 2},
    {"restart with a bad kind", 1, Entry::Ex, "-.0", RC_E_NOT_COMMAND, 3},
    {"backlight at the end", 1, Entry::Ex, "%.", S_OK, 2, {set(kBacklight, "Integer", "2")}},
    {"backlight 5", 1, Entry::Ex, "%.5", S_OK, 3, {set(kBacklight, "Integer", "5")}},
    {"backlight before beam on", 1, Entry::Ex, "%./.", S_OK, 4, {set(kBacklight, "Integer", "2"), set(kBeam, "Integer", "1")}},
    {"file transfer with a bad port", 1, Entry::Ex, "%%X9,f", RC_E_NOT_COMMAND, 4},
    {"file transfer without comma", 1, Entry::Ex, "%%X1file", RC_E_NOT_COMMAND, 5},
    {"file transfer with a bad protocol", 1, Entry::Ex, ".%Q1,f", RC_E_NOT_COMMAND, 3},
    {"file transfer cut after the protocol", 1, Entry::Ex, "%%X", RC_E_NOT_COMMAND, 3},
    {"file transfer without parameter", 1, Entry::Ex, "%%", RC_E_NOT_COMMAND, 2},
    {"file path with a quote", 1, Entry::Ex, "%%X1,a\" /t:1", RC_E_NOT_COMMAND, 5},
    {"save or restore with a bad digit", 1, Entry::Ex, ".+2", RC_E_NOT_COMMAND, 2},
    {"no foreground window", 1, Entry::Ex, "/$", static_cast<HRESULT>(0x80070578), 2},
    {"$+ then configuration", 1, Entry::Ex, "$+BV1KC0", S_OK, 8, {set(kBv, "Integer", "1"), set(kKc, "Integer", "0")}},
    {"$+ then a reader command", 1, Entry::Ex, "$+BV1/.", RC_E_ACTION, 5, {set(kBv, "Integer", "1")}},
    {"$+ alone", 1, Entry::Ex, "$+", S_OK, 2},
    {"$+ with an unknown code", 1, Entry::Ex, "$+ZZ", RC_E_ACTION, 2},
    // Configuration sets.
    {"BV without value", 1, Entry::Set, "BV", S_OK, 2, {set(kBv, "Integer", "")}},
    {"BV1 KC0", 1, Entry::Set, "BV1KC0", S_OK, 6, {set(kBv, "Integer", "1"), set(kKc, "Integer", "0")}},
    {"SB1 stores 0", 1, Entry::Set, "SB1", S_OK, 3, {set(kSb, "Integer", "0")}},
    {"SB0 stores 1", 1, Entry::Set, "SB0", S_OK, 3, {set(kSb, "Integer", "1")}},
    {"SB2", 1, Entry::Set, "SB2", RC_E_NOT_COMMAND, 2},
    {"SB without value", 1, Entry::Set, "SB", RC_E_NOT_COMMAND, 2},
    {"DHCP on", 1, Entry::Set, "ND0.0.0.0", S_OK, 9, {set(kNdSwitch, "Integer", "1")}},
    {"DHCP off and an address", 1, Entry::Set, "ND10.0.0.5", S_OK, 10,
     {set(kNdSwitch, "Integer", "0"), set(kNdAddress, "IP Address", "10.0.0.5")}},
    {"ND without address sets nothing", 1, Entry::Set, "ND", S_OK, 2},
    {"ND with 63 characters", 1, Entry::Set, "ND" + repeat('1', 63), S_OK, 65,
     {set(kNdSwitch, "Integer", "0"), set(kNdAddress, "IP Address", repeat('1', 63))}},
    {"ND with 64 characters", 1, Entry::Set, "ND" + repeat('1', 64), RC_E_NOT_COMMAND, 66},
    {"ND with 601 characters", 1, Entry::Set, "ND" + repeat('1', 601), RC_E_NOT_COMMAND, 2},
    {"AD directly before CA1", 1, Entry::Set, "ADCA1", static_cast<HRESULT>(0xC147002D), 5, {set(kAd, "Octet String", "")}},
    {"AD quoted keeps CA1", 1, Entry::Set, "AD\"CA1\"", S_OK, 7, {set(kAd, "Octet String", "CA1")}},
    {"AD with a doubled quote", 1, Entry::Set, "AD\"a\"\"b\"", S_OK, 7, {set(kAd, "Octet String", "a\"b")}, {}, {}, 64,
     "AD\"a\"b\"\""},
    {"AD unquoted with a doubled quote", 1, Entry::Set, "ADa\"\"b", S_OK, 5, {set(kAd, "Octet String", "a\"b")}, {}, {}, 64,
     "ADa\"bb"},
    {"AD empty quotes", 1, Entry::Set, "AD\"\"BV1", S_OK, 7, {set(kAd, "Octet String", ""), set(kBv, "Integer", "1")}},
    {"unterminated quote", 1, Entry::Set, "AD\"abc", RC_E_NO_END_QUOTE, 6},
    {"lone quote in an unquoted value", 1, Entry::Set, "ADa\"b", RC_E_LONE_QUOTE, 4},
    {"lone quote at the end", 1, Entry::Set, "ADa\"", RC_E_LONE_QUOTE, 4},
    {"NUL bytes in a value", 1, Entry::Set, std::string("AD\0\0", 4), S_OK, 4, {set(kAd, "Octet String", "")}},
    {"a command cut after one byte", 1, Entry::Set, "B", RC_E_ONE_BYTE, 0},
    {"BV1 then one byte", 1, Entry::Set, "BV1KCK", S_OK, 6, {set(kBv, "Integer", "1"), set(kKc, "Integer", "K")}},
    {"no configuration command", 1, Entry::Set, "ZZ", RC_E_NOT_CFG_COMMAND, 0},
    {"a reader command is no configuration", 1, Entry::Set, "/.", RC_E_NOT_CFG_COMMAND, 0},
    {"a KWAL row without a rule for its text", 1, Entry::Set, "CA1", static_cast<HRESULT>(0xC147002D), 3},
    {"CY without its digits", 1, Entry::Set, "CY", RC_E_INPUT_ENDED, 2},
    {"origin 2 is no caller", 2, Entry::Set, "BV1", RC_E_ORIGIN, 2},
    // Queries.
    {"query into 1 byte", 1, Entry::Query, "BV", RC_E_REPLY_FULL, 2, {}, "B", "answer\t" + kBv + "\t7\n", 1},
    {"query into 0 bytes", 1, Entry::Query, "BV", RC_E_REPLY_FULL, 2, {}, "", "answer\t" + kBv + "\t7\n", 0},
    {"query into the two letters", 1, Entry::Query, "BV", RC_E_GET_FAILED, 2, {get(kBv, "Integer")}, "BV",
     "answer\t" + kBv + "\t7\n", 2},
    {"query with room for the value only", 1, Entry::Query, "BV", S_OK, 2, {get(kBv, "Integer")}, "BV7",
     "answer\t" + kBv + "\t7\n", 3},
    {"query of two settings", 16, Entry::Query, "BVKC", S_OK, 4, {get(kBv, "Integer"), get(kKc, "Integer")}, "BV7KC0",
     "answer\t" + kBv + "\t7\nanswer\t" + kKc + "\t0\n"},
    {"query without answer", 8, Entry::Query, "NC", S_OK, 2, {get("1.3.6.1.4.1.32473.5.15.20.1.1.1.11.1", "IP Address")},
     "NC"},
    {"query of SB answers the value as set", 1, Entry::Query, "SB", S_OK, 2, {get(kSb, "Integer")}, "SB1",
     "answer\t" + kSb + "\t0\n"},
    {"query of ND answers nothing", 1, Entry::Query, "ND", S_OK, 2},
    {"query of ND never sets", 1, Entry::Query, "ND10.0.0.5", RC_E_NOT_CFG_COMMAND, 2},
    {"query cut after one byte", 1, Entry::Query, "BVK", RC_E_ONE_BYTE, 2, {get(kBv, "Integer")}, "BV7",
     "answer\t" + kBv + "\t7\n"},
    // The router's answers count.
    {"a refused set ends the command", 1, Entry::Set, "BV1KC0", static_cast<HRESULT>(0x80004005), 3,
     {set(kBv, "Integer", "1")}, {}, "fail-set\t80004005\n"},
    {"a refused set of a reader command", 1, Entry::Ex, "/.", static_cast<HRESULT>(0x80004005), 2,
     {set(kBeam, "Integer", "1")}, {}, "fail-set\t80004005\n"},
    {"a refused get", 1, Entry::Query, "BV", static_cast<HRESULT>(0x8000FFFF), 2, {get(kBv, "Integer")}, "BV",
     "fail-get\t8000FFFF\n"},
    {"no router: a set fails with the creation status", 1, Entry::Set, "BV1", static_cast<HRESULT>(0x80004005), 3, {}, {},
     "fail-create\t80004005\n"},
    {"no router: a query too", 1, Entry::Query, "BV", static_cast<HRESULT>(0x80004005), 2, {}, "BV",
     "fail-create\t80004005\n"},
    {"no router: labels are data", 1, Entry::Ex, "0123456789", S_FALSE, 0, {}, {}, "fail-create\t80004005\n"},
};

class ReaderCommandCases : public ReaderCommandFixture {};

// Runs each row on an object of its own, so neither a status nor a router kept from one row can
// affect the next.
TEST_F(ReaderCommandCases, EachInputGivesItsStatusConsumedCountRouterCallsAndReply) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Must come before the object is made, since the router reads this file when it is
        // created. A row with no control text writes an empty file and so removes the answers of
        // the row before.
        control(c.control);
        clearJournal();
        IReaderCommand* object = initialized(c.origin);
        ASSERT_NE(object, nullptr);
        std::vector<BYTE> input = bytes(c.input);
        // Filled with 0xEE so that bytes the call wrote, a NUL among them, differ from untouched
        // ones.
        std::vector<BYTE> reply(c.replySize, 0xEE);
        DWORD consumed = kUnwritten;
        DWORD replyLength = kUnwritten;
        HRESULT status = E_FAIL;
        // Empty input is passed as a null pointer with length 0, which makes the rows for empty
        // input cover null as well. The reply buffer of size 0 is handled the same way below.
        BYTE* data = input.empty() ? nullptr : input.data();
        const DWORD length = static_cast<DWORD>(input.size());
        switch (c.entry) {
        case Entry::Ex: status = object->ProcessReaderCommandEx(data, length, &consumed); break;
        case Entry::Process: status = object->ProcessReaderCommand(data, length, &consumed); break;
        case Entry::Set: status = object->SetReaderConfig(data, length, &consumed); break;
        case Entry::Query:
            status = object->QueryReaderConfig(data, length, &consumed, reply.empty() ? nullptr : reply.data(),
                                               c.replySize, &replyLength);
            break;
        }
        // Compared unsigned so that a failure prints the code as a positive number and not as a
        // negative HRESULT.
        EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(c.status));
        EXPECT_EQ(consumed, c.consumed);
        // Checks the whole buffer, not just the consumed part, so a write beyond the command would
        // be noticed.
        EXPECT_EQ(std::string(input.begin(), input.end()), c.inputAfter.value_or(c.input));
        // Compares order and number of calls as well as their text; an empty list demands that the
        // router was not called.
        EXPECT_EQ(journal(), c.calls);
        if (c.entry == Entry::Query) {
            // Guards the range built next: a reply length left at kUnwritten would run past the
            // buffer.
            ASSERT_LE(replyLength, c.replySize);
            EXPECT_EQ(std::string(reply.begin(), reply.begin() + replyLength), c.reply);
            // A NUL follows a value where there is room.
            if (replyLength < c.replySize && c.reply.size() > 2 && c.status == S_OK) {
                // Looked at only when the reply has more than its two letters, so a value was
                // answered, and a byte is free after it. "BV7" in 3 bytes has no such room.
                EXPECT_EQ(reply[replyLength], 0);
            }
        }
        // Zero shows that the calls kept no reference to the object. The fixture also expects no
        // live router objects at the end, so each row has to let go of its own.
        EXPECT_EQ(object->Release(), 0u);
    }
}

class ReaderCommandLife : public ReaderCommandFixture {};

// Global because a window procedure is a plain function and gets no pointer to the test.
int g_closes = 0;
// Counts the request and then passes it on. DefWindowProcW answers WM_CLOSE by destroying the
// window, which is what makes IsWindow false afterwards.
LRESULT closeCounter(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) ++g_closes;
    return DefWindowProcW(w, message, wParam, lParam);
}

TEST_F(ReaderCommandLife, AbortProgramClosesTheForegroundWindow) {
    WNDCLASSW c{};
    c.lpfnWndProc = closeCounter;
    c.lpszClassName = u"AbortTarget";
    ASSERT_NE(RegisterClassW(&c), 0);
    // A second window of the same class, left in the background, shows that only the foreground
    // one is closed.
    HWND other = CreateWindowExW(0, u"AbortTarget", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND front = CreateWindowExW(0, u"AbortTarget", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(SetForegroundWindow(front));
    IReaderCommand* object = initialized(RC_ORIGIN_LOCAL);
    ASSERT_NE(object, nullptr);
    std::vector<BYTE> input = bytes("/$");
    EXPECT_EQ(object->ProcessReaderCommandEx(input.data(), 2, nullptr), S_OK);
    // No message loop runs between the call and this check, so the close must have been handled
    // before the call returned.
    EXPECT_EQ(g_closes, 1);
    EXPECT_FALSE(IsWindow(front));  // closed by its default handling
    EXPECT_TRUE(IsWindow(other));
    EXPECT_EQ(object->Release(), 0u);
    // Only this window is left to destroy; the front one is already gone.
    DestroyWindow(other);
}

TEST_F(ReaderCommandLife, TheThreeInterfaceIdsGiveOnePointerAndTheGatewayItsOwn) {
    IReaderCommand* object = create(IID_IReaderCommand);
    ASSERT_NE(object, nullptr);
    // The later interfaces extend the first, so one pointer has to serve all three ids. That is
    // why create() may return any of them as IReaderCommand.
    for (const IID* iid : {&IID_IReaderCommand, &IID_IReaderCommand2, &IID_IReaderCommand3}) {
        void* other = nullptr;
        ASSERT_EQ(object->QueryInterface(*iid, &other), S_OK);
        EXPECT_EQ(other, object);
        // Each successful QueryInterface adds a reference. It has to be given back here for the
        // final Release to reach 0.
        static_cast<IUnknown*>(other)->Release();
    }
    IReaderCommandGateway* gateway = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IReaderCommandGateway, reinterpret_cast<void**>(&gateway)), S_OK);
    // The gateway is a separate interface with its own pointer, so it must be obtained by
    // QueryInterface; casting the object's pointer would call through the wrong table.
    EXPECT_NE(static_cast<void*>(gateway), static_cast<void*>(object));
    EXPECT_EQ(gateway->AttachAgent(nullptr, 0, 0), static_cast<HRESULT>(0xC1470024));  // no agent
    gateway->Release();
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ReaderCommandLife, EveryCallBeforeInitialisationAnswersNotInitialised) {
    // create() alone, without Initialize or InitializeForPort, which the other helper would call.
    IReaderCommand* object = create();
    ASSERT_NE(object, nullptr);
    std::vector<BYTE> input = bytes("/.BV1");
    BYTE reply[8] = {};
    DWORD consumed = kUnwritten;
    DWORD replyLength = kUnwritten;
    // Valid commands are used on purpose, so the refusal can only come from the missing
    // initialisation. The counts are set to 0 and not left alone, hence the preset before each
    // call.
    EXPECT_EQ(object->ProcessReaderCommandEx(input.data(), 2, &consumed), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(consumed, 0u);
    consumed = kUnwritten;
    EXPECT_EQ(object->ProcessReaderCommand(input.data(), 2, &consumed), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(consumed, 0u);
    consumed = kUnwritten;
    // The first two bytes are the reader command, the three from offset 2 are BV1; the query below
    // takes only the BV.
    EXPECT_EQ(object->SetReaderConfig(input.data() + 2, 3, &consumed), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(consumed, 0u);
    consumed = kUnwritten;
    EXPECT_EQ(object->QueryReaderConfig(input.data() + 2, 2, &consumed, reply, 8, &replyLength), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(replyLength, 0u);
    // Nothing may reach the router before initialisation, neither a set nor a get.
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ReaderCommandLife, ASecondInitialisationKeepsTheFirstOriginAndPort) {
    clearJournal();
    IReaderCommand* object = initialized(16, 3);
    ASSERT_NE(object, nullptr);
    // Both forms are tried with another origin, and the second with another port, so either one
    // overwriting the first would show below.
    EXPECT_EQ(object->Initialize(1, 0, 0), RC_W_ALREADY_INITIALIZED);
    EXPECT_EQ(object->InitializeForPort(1, 0, 0, 5), RC_W_ALREADY_INITIALIZED);
    std::vector<BYTE> input = bytes("//x");
    // Origin 16 may not start programs. Had the origin become 1, this would not be refused for its
    // origin.
    EXPECT_EQ(object->ProcessReaderCommandEx(input.data(), 3, nullptr), RC_E_ORIGIN);
    input = bytes("/.");
    EXPECT_EQ(object->ProcessReaderCommandEx(input.data(), 2, nullptr), S_OK);
    // kBeam ends in 3, so the first port still holds and not 5. The single entry also shows that
    // the refused command made no call.
    EXPECT_EQ(journal(), std::vector<std::string>{set(kBeam, "Integer", "1")});
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ReaderCommandLife, WithoutAPortTheOidHasNoInstance) {
    clearJournal();
    // A negative port makes the helper call Initialize, which takes no port.
    IReaderCommand* object = initialized(1, -1);
    ASSERT_NE(object, nullptr);
    // One buffer for two calls: the configuration command takes the first 3 bytes, the reader
    // command the 2 after them.
    std::vector<BYTE> input = bytes("CF1/.");
    EXPECT_EQ(object->SetReaderConfig(input.data(), 3, nullptr), S_OK);
    EXPECT_EQ(object->ProcessReaderCommand(input.data() + 3, 2, nullptr), S_OK);
    // Both identifiers end one number earlier than with a port; the second is kBeam without its
    // final 3.
    EXPECT_EQ(journal(), (std::vector<std::string>{set("1.3.6.1.4.1.32473.15.3.3.1.1.7", "Integer", "1"),
                                                   set("1.3.6.1.4.1.32473.15.3.3.3.1.1.4", "Integer", "1")}));
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ReaderCommandLife, NullCountsAreAllowed) {
    IReaderCommand* object = initialized(1);
    ASSERT_NE(object, nullptr);
    std::vector<BYTE> input = bytes("BV");
    BYTE reply[4] = {};
    // Both counts are null here. Four bytes are enough for the two letters, and no answer is set
    // up for the router, which a query accepts with S_OK.
    EXPECT_EQ(object->QueryReaderConfig(input.data(), 2, nullptr, reply, 4, nullptr), S_OK);
    // The same two letters are a configuration command to the query but plain data to the reader
    // command entry, hence S_FALSE.
    EXPECT_EQ(object->ProcessReaderCommandEx(input.data(), 2, nullptr), S_FALSE);
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
}  // namespace tvr::comserver::test
