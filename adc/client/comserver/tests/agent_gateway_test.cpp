// The agent gateway through SetConfig against the recording fake agent:
// one table of (input, agent answers, reply size) -> (status, agent calls,
// reply), then attaching, the slot numbers and every configuration row.
#include "config_rows.h"
#include "gateway_fixture.h"

#include "TVREventLog.h"

#include <cstring>
#include <map>

namespace tvr::comserver::test {
namespace {

// The codes have their top bit set, so as literals they are unsigned; the signed HRESULT needs an
// explicit conversion, above all inside the braces of the table.
HRESULT code(DWORD value) { return static_cast<HRESULT>(value); }

// The defaults stand for no agent call, no reply, a fake without instructions and 32 bytes of
// reply room, so a row spells out only what differs.
struct Case {
    const char* name;
    std::string input;
    HRESULT status;
    // The agent's journal, one line a call with tabs between the parts: SET or GET, the slot, the
    // command and, for a set, the values. "SET\t3\tBB\t5000" is slot 3 called with 5000.
    std::vector<std::string> calls = {};
    std::string reply = {};
    std::string control = {};  // agent answers and failures
    // The size told to the gateway. Where a row's value is too long for it the reply is cut: "BG"
    // with 5 bytes and the answer 20000 ends as "BG200" and a failure.
    DWORD replySize = 32;
};

// The codes are written as numbers, so a change of a value in the gateway's own header makes the
// rows below fail.
const HRESULT kBadCharacter = code(0xC147001A);
const HRESULT kTooShort = code(0xC147001B);
const HRESULT kTooLong = code(0xC147001C);
const HRESULT kNoHandler = code(0xC147001D);
const HRESULT kGetFailed = code(0xC147001E);
const HRESULT kSetFailed = code(0xC147001F);
const HRESULT kBadAgentValue = code(0xC1470020);
const HRESULT kBadCombination = code(0xC1470021);
const HRESULT kBadAgentCombination = code(0xC1470025);
const HRESULT kBadFieldLength = code(0xC1470026);
const HRESULT kNoRoom = code(0xC1470019);

// Builds one control line telling the fake what to answer to a get. The values are separated by
// blanks, and each line ends in a newline, so answers for several commands can be joined, as the
// row with two queries does.
std::string answer(const std::string& command, const std::string& values) {
    return "answer\t" + command + "\t" + values + "\n";
}

// Sets refused for characters, length or combination leave no agent call. A query writes its two
// letters before asking the agent, so a bad answer still leaves "BB" in the reply. Room is checked
// earlier: with 6 bytes "BB" is refused without an agent call, although "BB5000" would fit, while
// 7 bytes are enough for "BC60000". In "CH801=A=%" the digits give 8 0 1, the field gives mode 0
// with 65, the code of A, and the two pairs "2 0" mark the number and the letter as not given.
const Case kCases[] = {
    // "BB" and "BC": 1 to 60000, two to four characters.
    {"BB00 is the value 0", "BB00", kBadCharacter},
    {"BB0 is shorter than two", "BB0", kTooShort},
    {"BB60001 is longer than four", "BB60001", kTooLong},
    {"BB5000", "BB5000", S_OK, {"SET\t3\tBB\t5000"}},
    {"BB quoted", "BB\"5000\"", S_OK, {"SET\t3\tBB\t5000"}},
    {"BB with a letter", "BB5x", kBadCharacter},
    {"BB with a NUL", std::string("BB5\0", 4), kBadCharacter},
    {"BC10", "BC10", S_OK, {"SET\t5\tBC\t10"}},
    {"BB query", "BB", S_OK, {"GET\t4\tBB"}, "BB5000", answer("BB", "5000")},
    {"BC query of 60000 fills seven bytes", "BC", S_OK, {"GET\t6\tBC"}, "BC60000", answer("BC", "60000"), 7},
    {"BB query without room for the row", "BB", kNoRoom, {}, "", answer("BB", "5000"), 6},
    {"BB query of 0", "BB", kBadAgentValue, {"GET\t4\tBB"}, "BB", answer("BB", "0")},
    {"BB query of 60001", "BB", kBadAgentValue, {"GET\t4\tBB"}, "BB", answer("BB", "60001")},
    // "BG" and "BH": 20 to 20000, at most two characters; answers of five
    // digits meet the bounded writer.
    {"BG20", "BG20", S_OK, {"SET\t7\tBG\t20"}},
    {"BG19", "BG19", kBadCharacter},
    {"BG5", "BG5", kBadCharacter},
    {"BH99", "BH99", S_OK, {"SET\t9\tBH\t99"}},
    {"BH query", "BH", S_OK, {"GET\t10\tBH"}, "BH20000", answer("BH", "20000")},
    {"BG query of 20000 into five bytes", "BG", code(0xC147003A), {"GET\t8\tBG"}, "BG200", answer("BG", "20000"), 5},
    // "CA".
    {"CA0", "CA0", S_OK, {"SET\t11\tCA\t0 0"}},
    {"CA02", "CA02", S_OK, {"SET\t11\tCA\t2 2"}},
    {"CA32", "CA32", S_OK, {"SET\t11\tCA\t2 32"}},
    {"CA97", "CA97", S_OK, {"SET\t11\tCA\t97 0"}},
    {"CA5", "CA5", kBadCharacter},
    {"CA34", "CA34", kBadCharacter},
    {"CA021", "CA021", kTooLong},
    {"CA query of (2, 16)", "CA", S_OK, {"GET\t12\tCA"}, "CA16", answer("CA", "2 16")},
    {"CA query of (0, 0)", "CA", S_OK, {"GET\t12\tCA"}, "CA0", answer("CA", "0 0")},
    {"CA query of (98, 0)", "CA", S_OK, {"GET\t12\tCA"}, "CA98", answer("CA", "98 0")},
    {"CA query of kind 5", "CA", kBadAgentValue, {"GET\t12\tCA"}, "CA", answer("CA", "5 0")},
    {"CA query of (2, 3)", "CA", kBadAgentValue, {"GET\t12\tCA"}, "CA", answer("CA", "2 3")},
    {"CA query of (0, 4)", "CA", kBadAgentValue, {"GET\t12\tCA"}, "CA", answer("CA", "0 4")},
    // "CB": absent positions take their defaults.
    {"CB3", "CB3", S_OK, {"SET\t13\tCB\t3 1 0"}},
    {"CB0", "CB0", S_OK, {"SET\t13\tCB\t0 2 3"}},
    {"CB01", "CB01", S_OK, {"SET\t13\tCB\t0 1 3"}},
    {"CB412", "CB412", S_OK, {"SET\t13\tCB\t4 1 2"}},
    {"CB30", "CB30", kBadCombination},
    {"CB311", "CB311", kBadCombination},
    {"CB5", "CB5", kBadCharacter},
    {"CB013", "CB013", kBadCharacter},
    {"CB query of (3, 1, 0)", "CB", S_OK, {"GET\t14\tCB"}, "CB310", answer("CB", "3 1 0")},
    {"CB query of flag 2", "CB", kBadAgentValue, {"GET\t14\tCB"}, "CB", answer("CB", "0 2 1")},
    {"CB query of option 3", "CB", kBadAgentValue, {"GET\t14\tCB"}, "CB", answer("CB", "0 1 3")},
    {"CB query of (3, 0, 0)", "CB", kBadAgentCombination, {"GET\t14\tCB"}, "CB", answer("CB", "3 0 0")},
    // "CC".
    {"CC10", "CC10", S_OK, {"SET\t15\tCC\t1 0 0"}},
    {"CC132", "CC132", S_OK, {"SET\t15\tCC\t1 1 32"}},
    {"CC105 counts as 5", "CC105", S_OK, {"SET\t15\tCC\t1 1 5"}},
    {"CC05", "CC05", S_OK, {"SET\t15\tCC\t0 1 5"}},
    {"CC133", "CC133", kBadCharacter},
    {"CC1", "CC1", kTooShort},
    {"CC2x", "CC2x", kBadCharacter},
    {"CC1x", "CC1x", kBadCharacter},
    {"CC query of (1, 1, 5)", "CC", S_OK, {"GET\t16\tCC"}, "CC105", answer("CC", "1 1 5")},
    {"CC query of (0, 0, 0)", "CC", S_OK, {"GET\t16\tCC"}, "CC000", answer("CC", "0 0 0")},
    {"CC query of (1, 0, 3)", "CC", kBadAgentValue, {"GET\t16\tCC"}, "CC", answer("CC", "1 0 3")},
    {"CC query of (1, 1, 33)", "CC", kBadAgentValue, {"GET\t16\tCC"}, "CC", answer("CC", "1 1 33")},
    // "CD".
    {"CD11", "CD11", kBadCombination},
    {"CD10", "CD10", S_OK, {"SET\t17\tCD\t1 0"}},
    {"CD32", "CD32", S_OK, {"SET\t17\tCD\t3 2"}},
    {"CD23", "CD23", kBadCharacter},
    {"CD2", "CD2", kTooShort},
    {"CD query of (1, 2)", "CD", kBadAgentCombination, {"GET\t18\tCD"}, "CD", answer("CD", "1 2")},
    {"CD query of (3, 2)", "CD", S_OK, {"GET\t18\tCD"}, "CD32", answer("CD", "3 2")},
    // "CE": positions 5 to 7 default to 1.
    {"CE1011", "CE1011", S_OK, {"SET\t19\tCE\t1 0 1 1 1 1 1"}},
    {"CE2010010", "CE2010010", S_OK, {"SET\t19\tCE\t2 0 1 0 0 1 0"}},
    {"CE3000", "CE3000", kBadCharacter},
    {"CE10102", "CE10102", kBadCharacter},
    {"CE101", "CE101", kTooShort},
    {"CE query of 2 at position 5", "CE", kBadAgentValue, {"GET\t20\tCE"}, "CE", answer("CE", "1 0 1 1 2 1 1")},
    {"CE query", "CE", S_OK, {"GET\t20\tCE"}, "CE2111000", answer("CE", "2 1 1 1 0 0 0")},
    // One character.
    {"CF1", "CF1", S_OK, {"SET\t21\tCF\t1"}},
    {"CF2", "CF2", kBadCharacter},
    {"CF with 0xFF", "CF\xff", kBadCharacter},
    {"CG2", "CG2", S_OK, {"SET\t23\tCG\t2"}},
    {"CQ0", "CQ0", S_OK, {"SET\t43\tCQ\t0"}},
    {"CS2", "CS2", S_OK, {"SET\t45\tCS\t2"}},
    {"CS3", "CS3", kBadCharacter},
    {"SB1", "SB1", S_OK, {"SET\t49\tSB\t1"}},
    {"SC0", "SC0", S_OK, {"SET\t51\tSC\t0"}},
    {"SR3", "SR3", S_OK, {"SET\t53\tSR\t3"}},
    {"SR4", "SR4", kBadCharacter},
    {"CF query of 2", "CF", kBadAgentValue, {"GET\t22\tCF"}, "CF", answer("CF", "2")},
    {"CS query", "CS", S_OK, {"GET\t46\tCS"}, "CS2", answer("CS", "2")},
    {"SR query", "SR", S_OK, {"GET\t54\tSR"}, "SR3", answer("SR", "3")},
    // "CN".
    {"CN2", "CN2", S_OK, {"SET\t39\tCN\t2 2"}},
    {"CN31", "CN31", S_OK, {"SET\t39\tCN\t3 1"}},
    {"CN4", "CN4", kBadCharacter},
    {"CN query of flag 2", "CN", kBadAgentValue, {"GET\t40\tCN"}, "CN", answer("CN", "1 2")},
    {"CN query", "CN", S_OK, {"GET\t40\tCN"}, "CN30", answer("CN", "3 0")},
    // "SA".
    {"SA61", "SA61", kBadCharacter},
    {"SA0", "SA0", S_OK, {"SET\t47\tSA\t0 0"}},
    {"SA60", "SA60", S_OK, {"SET\t47\tSA\t1 60"}},
    {"SA query of (1, 5)", "SA", S_OK, {"GET\t48\tSA"}, "SA5", answer("SA", "1 5")},
    {"SA query of (0, 0)", "SA", S_OK, {"GET\t48\tSA"}, "SA0", answer("SA", "0 0")},
    {"SA query of flag 2", "SA", kBadAgentValue, {"GET\t48\tSA"}, "SA", answer("SA", "2 0")},
    {"SA query of (1, 61)", "SA", kBadAgentValue, {"GET\t48\tSA"}, "SA", answer("SA", "1 61")},
    // "CH": at most seven positions in a set; the number and the letter
    // are passed as not given.
    {"CH1", "CH1", S_OK, {"SET\t25\tCH\t1 2 2 7 0 2 0 2"}},
    {"CH810", "CH810", S_OK, {"SET\t25\tCH\t8 1 0 7 0 2 0 2"}},
    {"CH801=A=%", "CH801=A=%", S_OK, {"SET\t25\tCH\t8 0 1 0 65 2 0 2"}},
    {"CH100=7&;", "CH100=7&;", S_OK, {"SET\t25\tCH\t1 0 0 1 55 2 0 2"}},
    {"CH100=Z&!", "CH100=Z&!", S_OK, {"SET\t25\tCH\t1 0 0 2 90 2 0 2"}},
    {"CH000=<=>", "CH000=<=>", S_OK, {"SET\t25\tCH\t0 0 0 3 0 2 0 2"}},
    {"CH000&<&>", "CH000&<&>", S_OK, {"SET\t25\tCH\t0 0 0 6 0 2 0 2"}},
    {"CH with four characters", "CH1001", kBadFieldLength},
    {"CH with five characters", "CH1001=", kBadFieldLength},
    {"CH with six characters", "CH100=A=", kBadFieldLength},
    {"CH with eight characters", "CH100=A=%0", kBadFieldLength},
    {"CH with nine characters", "CH100=A=%01", kBadFieldLength},
    {"CH with ten characters", "CH100=A=%012", kTooLong},
    {"CH3", "CH3", kBadCharacter},
    {"CH with a lower-case field character", "CH100=a=%", kBadCharacter},
    {"CH with a field of no mode", "CH100=A=x", kBadCharacter},
    {"CH query", "CH", S_OK, {"GET\t26\tCH"}, "CH801=A=%012t", answer("CH", "8 0 1 0 65 1 12 1")},
    {"CH query of a fixed field, number off", "CH", S_OK, {"GET\t26\tCH"}, "CH111=<=>000d",
     answer("CH", "1 1 1 3 0 0 7 0")},
    {"CH query of mode 7", "CH", kBadAgentValue, {"GET\t26\tCH"}, "CH", answer("CH", "1 1 1 7 0 0 0 0")},
    {"CH query of flag 2", "CH", kBadAgentValue, {"GET\t26\tCH"}, "CH", answer("CH", "1 2 1 3 0 0 0 0")},
    {"CH query of field character %", "CH", kBadAgentValue, {"GET\t26\tCH"}, "CH", answer("CH", "1 1 1 0 37 0 0 0")},
    {"CH query of number 1000", "CH", kBadAgentValue, {"GET\t26\tCH"}, "CH", answer("CH", "1 1 1 3 0 1 1000 0")},
    {"CH query of letter flag 2", "CH", kBadAgentValue, {"GET\t26\tCH"}, "CH", answer("CH", "1 1 1 3 0 0 0 2")},
    {"CH query into twelve bytes", "CH", code(0xC147003A), {"GET\t26\tCH"}, "CH801=A=%012",
     answer("CH", "8 0 1 0 65 1 12 1"), 12},
    {"CH query without room for the row", "CH", kNoRoom, {}, "", answer("CH", "8 0 1 0 65 1 12 1"), 11},
    // Ids without handler: refused after the letters.
    {"CI query", "CI", kNoHandler, {}, "CI"},
    {"CI set", "CI12", kNoHandler},
    {"CY query", "CY", kNoHandler, {}, "CY"},
    {"BV query", "BV", kNoHandler, {}, "BV"},
    // Several commands; a failing one keeps the earlier ones applied.
    {"empty input", "", S_OK},
    {"a set, then a query", "BB5000BC", S_OK, {"SET\t3\tBB\t5000", "GET\t6\tBC"}, "BC10", answer("BC", "10")},
    {"two queries", "SRCF", S_OK, {"GET\t54\tSR", "GET\t22\tCF"}, "SR3CF1", answer("SR", "3") + answer("CF", "1")},
    {"a failing command after a set", "BB5000CD11CF1", kBadCombination, {"SET\t3\tBB\t5000"}},
    {"a failing query after a query", "SRCF", kBadAgentValue, {"GET\t54\tSR", "GET\t22\tCF"}, "SR3CF",
     answer("SR", "3") + answer("CF", "7")},
    {"no command", "ZZBB5000", code(0xC1470003)},
    {"one byte", "B", code(0xC1470002)},
    {"bytes after a parameter join it", "BB5000ZZ", kTooLong},
    {"one byte left joins the parameter", "CF1C", kTooLong},
    // The agent's own failures.
    {"agent refuses a set", "BB5000", kSetFailed, {"SET\t3\tBB\t5000"}, "", "fail-set\t80004005\n"},
    {"agent refuses a get", "BB", kGetFailed, {"GET\t4\tBB"}, "BB", "fail-get\t80004005\n"},
};

class AgentGateway : public GatewayFixture {};

TEST_F(AgentGateway, EachInputGivesItsStatusAgentCallsAndReply) {
    // Each row gets a gateway of its own, so the outcome of one row cannot depend on the commands
    // of an earlier one.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        agentControl(c.control);
        // Cleared before the gateway is attached, so an agent call made while attaching would also
        // show up in the comparison.
        clearAgentJournal();
        IReaderCommandGateway* gateway = attached();
        ASSERT_NE(gateway, nullptr);
        std::vector<BYTE> input = bytes(c.input);
        // One byte more than the gateway is told of, all filled with 0xEE: the last byte betrays a
        // write past the end, and a 0 found after the reply must have been written by the gateway.
        std::vector<BYTE> reply(c.replySize + 1, 0xEE);
        DWORD consumed = 0;
        DWORD replyLength = 0;
        // Empty input is passed as a null pointer with length 0, and the row for it expects S_OK.
        const HRESULT status = gateway->SetConfig(input.empty() ? nullptr : input.data(),
                                                  static_cast<DWORD>(input.size()), &consumed, reply.data(),
                                                  c.replySize, &replyLength);
        EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(c.status));
        EXPECT_EQ(agentJournal(), c.calls);
        // This has to stop the test: the next check reads replyLength bytes, and a larger value
        // would run past the buffer.
        ASSERT_LE(replyLength, c.replySize);
        EXPECT_EQ(std::string(reply.begin(), reply.begin() + replyLength), c.reply);
        // The NUL is expected only where there is room. "BB5000" in 32 bytes has it at index 6;
        // "BC60000" in 7 bytes fills the buffer and has none.
        if (replyLength < c.replySize && !c.reply.empty()) {
            EXPECT_EQ(reply[replyLength], 0) << "no NUL after the reply";
        }
        EXPECT_EQ(reply[c.replySize], 0xEE) << "written past the reply";
        // Only a bound, since the table has no column for it; the next test checks an exact count.
        EXPECT_LE(consumed, input.size());
        // A count of 0 shows that the test held the only reference, so neither attaching nor
        // SetConfig left one behind.
        EXPECT_EQ(gateway->Release(), 0u);
    }
}

TEST_F(AgentGateway, ASetNeedsNoReplyBuffer) {
    clearAgentJournal();
    IReaderCommandGateway* gateway = attached();
    ASSERT_NE(gateway, nullptr);
    std::vector<BYTE> input = bytes("BB5000SR2");
    DWORD consumed = 0;
    // Starts at 7 so that the 0 expected below shows the gateway resetting it, even without a
    // reply buffer.
    DWORD replyLength = 7;
    // The 9 bytes hold two commands, "BB5000" and "SR2". The second begins where the digits of the
    // first end, and both are applied in that order.
    EXPECT_EQ(gateway->SetConfig(input.data(), 9, &consumed, nullptr, 0, &replyLength), S_OK);
    EXPECT_EQ(consumed, 9u);
    EXPECT_EQ(replyLength, 0u);
    EXPECT_EQ(agentJournal(), (std::vector<std::string>{"SET\t3\tBB\t5000", "SET\t53\tSR\t2"}));
    input = bytes("SR");
    // A query does need room, so the same null buffer is now refused. The two counts are optional:
    // null for both is accepted.
    EXPECT_EQ(gateway->SetConfig(input.data(), 2, nullptr, nullptr, 0, nullptr), kNoRoom);
    EXPECT_EQ(gateway->Release(), 0u);
}

// The fake names each operation by the slot the Part gives it; calling
// through the raw table shows the interface puts them there.
TEST_F(AgentGateway, TheAgentInterfaceKeepsTheNumberedSlots) {
    clearAgentJournal();
    agentControl(answer("SR", "2"));
    IUnknown* unknown = createAgent();
    ASSERT_NE(unknown, nullptr);
    IReaderCommandAgent* agent = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IReaderCommandAgent, reinterpret_cast<void**>(&agent)), S_OK);
    // QueryInterface gave agent a reference of its own, so the first pointer can go; the Release
    // at the end then returns 0.
    unknown->Release();
    // A COM object begins with a pointer to its table of functions, so reading one pointer from
    // the object gives the table. Slots 0 to 2 belong to IUnknown, which makes 3 the first slot of
    // the interface itself.
    void* const* table = *reinterpret_cast<void* const* const*>(agent);
    using SetOne = HRESULT (*)(IReaderCommandAgent*, DWORD);
    using GetOne = HRESULT (*)(IReaderCommandAgent*, DWORD*);
    // These are the sets that take a single value and so match SetOne. The commands with several
    // values, such as CA at 11 or CH at 25, are left out because a call through this type would
    // pass the wrong arguments. The value 1 is accepted even for BG, which starts at 20: the range
    // is checked in the gateway and not in the fake.
    for (int slot : {3, 5, 7, 9, 21, 23, 43, 45, 49, 51, 53})
        EXPECT_EQ(reinterpret_cast<SetOne>(table[slot])(agent, 1), S_OK);
    DWORD value = 0;
    // A get sits one slot after its set, so SR, set at 53, is read at 54; the 2 comes from the
    // control line above.
    EXPECT_EQ(reinterpret_cast<GetOne>(table[54])(agent, &value), S_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(agentJournal(), (std::vector<std::string>{"SET\t3\tBB\t1", "SET\t5\tBC\t1", "SET\t7\tBG\t1",
                                                        "SET\t9\tBH\t1", "SET\t21\tCF\t1", "SET\t23\tCG\t1",
                                                        "SET\t43\tCQ\t1", "SET\t45\tCS\t1", "SET\t49\tSB\t1",
                                                        "SET\t51\tSC\t1", "SET\t53\tSR\t1", "GET\t54\tSR"}));
    EXPECT_EQ(agent->Release(), 0u);
}

// These tests follow the object's one chance to be initialised, either by Initialize or by
// AttachAgent, and what SetConfig answers before, after and when it failed.
class AgentGatewayLife : public GatewayFixture {};

TEST_F(AgentGatewayLife, InitializeThenAttachAgentIsAlreadyInitialisedAndSetConfigFails) {
    IReaderCommand* object = initialized(1);
    ASSERT_NE(object, nullptr);
    // The gateway pointer holds its own reference to the same object, so the other one can be
    // released at once and the final Release is expected to return 0.
    IReaderCommandGateway* gateway = gatewayOf(object);
    object->Release();
    ASSERT_NE(gateway, nullptr);
    std::vector<BYTE> input = bytes("BB5000");
    BYTE reply[8] = {};
    // Both counts start at 9 to show that even a refused call sets them to 0.
    DWORD consumed = 9;
    DWORD replyLength = 9;
    EXPECT_EQ(gateway->SetConfig(input.data(), 6, &consumed, reply, 8, &replyLength), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(replyLength, 0u);
    IUnknown* agent = createAgent();
    ASSERT_NE(agent, nullptr);
    // The attach is turned away and changes nothing: SetConfig fails as before, because an object
    // set up by Initialize has no agent to pass commands to.
    EXPECT_EQ(gateway->AttachAgent(agent, 0, 1), RC_W_ALREADY_INITIALIZED);
    EXPECT_EQ(gateway->SetConfig(input.data(), 6, &consumed, reply, 8, &replyLength), RC_E_NOT_INITIALIZED);
    // A count of 0 shows that the gateway kept no reference to the agent it turned away.
    EXPECT_EQ(agent->Release(), 0u);
    EXPECT_EQ(gateway->Release(), 0u);
}

TEST_F(AgentGatewayLife, SetConfigBeforeAnyInitialisationIsNotInitialised) {
    IReaderCommand* object = create();
    ASSERT_NE(object, nullptr);
    IReaderCommandGateway* gateway = gatewayOf(object);
    object->Release();
    std::vector<BYTE> input = bytes("BB");
    BYTE reply[8] = {};
    // Without any initialisation the answer is the same code as after Initialize, and null counts
    // are accepted here too.
    EXPECT_EQ(gateway->SetConfig(input.data(), 2, nullptr, reply, 8, nullptr), RC_E_NOT_INITIALIZED);
    EXPECT_EQ(gateway->Release(), 0u);
}

TEST_F(AgentGatewayLife, AfterAttachAgentOnlySetConfigIsMeaningful) {
    // Two journals are in play: this one must stay empty to the end, while the agent's must show
    // the one set sent through SetConfig.
    clearJournal();
    clearAgentJournal();
    IReaderCommandGateway* gateway = attached();
    ASSERT_NE(gateway, nullptr);
    IReaderCommand* object = nullptr;
    ASSERT_EQ(gateway->QueryInterface(IID_IReaderCommand, reinterpret_cast<void**>(&object)), S_OK);
    // Attaching an agent used up the initialisation, so Initialize is turned away just as a second
    // agent is.
    EXPECT_EQ(object->Initialize(1, 0, 0), RC_W_ALREADY_INITIALIZED);
    IUnknown* second = createAgent();
    EXPECT_EQ(gateway->AttachAgent(second, 0, 2), RC_W_ALREADY_INITIALIZED);
    EXPECT_EQ(second->Release(), 0u);
    // No origin was set: every command of the other entry points is
    // refused before it reaches a router or an OID.
    std::vector<BYTE> input = bytes("BV1");
    BYTE reply[8] = {};
    EXPECT_EQ(object->SetReaderConfig(input.data(), 3, nullptr), RC_E_ORIGIN);
    EXPECT_EQ(object->QueryReaderConfig(input.data(), 2, nullptr, reply, 8, nullptr), RC_E_ORIGIN);
    input = bytes("/.");
    EXPECT_EQ(object->ProcessReaderCommand(input.data(), 2, nullptr), RC_E_ORIGIN);
    EXPECT_TRUE(journal().empty());
    input = bytes("SR1");
    // The refusals above leave the attached agent usable: SetConfig still reaches it, and needs no
    // origin.
    EXPECT_EQ(gateway->SetConfig(input.data(), 3, nullptr, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(agentJournal(), std::vector<std::string>{"SET\t53\tSR\t1"});
    object->Release();
    EXPECT_EQ(gateway->Release(), 0u);
}

TEST_F(AgentGatewayLife, ANullAgentOrOneWithoutTheInterfaceFailsTheObject) {
    IReaderCommand* object = create();
    ASSERT_NE(object, nullptr);
    IReaderCommandGateway* gateway = gatewayOf(object);
    // A failed attach is final for the object: the valid agent offered next is refused with
    // RC_E_INIT_FAILED_BEFORE, and SetConfig then answers RC_E_INIT_EXCEPTION and not
    // RC_E_NOT_INITIALIZED.
    EXPECT_EQ(gateway->AttachAgent(nullptr, 0, 0), code(0xC1470024));
    IUnknown* agent = createAgent();
    EXPECT_EQ(gateway->AttachAgent(agent, 0, 0), RC_E_INIT_FAILED_BEFORE);
    EXPECT_EQ(agent->Release(), 0u);
    std::vector<BYTE> input = bytes("SR1");
    EXPECT_EQ(gateway->SetConfig(input.data(), 3, nullptr, nullptr, 0, nullptr), RC_E_INIT_EXCEPTION);
    // The object pointer is still held in this test, so the count reaches 0 only with the Release
    // after this one.
    gateway->Release();
    EXPECT_EQ(object->Release(), 0u);

    // Another reader-command object is no agent.
    object = create();
    gateway = gatewayOf(object);
    IReaderCommand* notAnAgent = create();
    // The pointer is valid but lacks IReaderCommandAgent, so the failure of QueryInterface comes
    // back as it is.
    EXPECT_EQ(gateway->AttachAgent(notAnAgent, 0, 0), E_NOINTERFACE);
    // The rejected object must not be held on to, so the test's reference is the last one.
    EXPECT_EQ(notAnAgent->Release(), 0u);
    EXPECT_EQ(gateway->SetConfig(input.data(), 3, nullptr, nullptr, 0, nullptr), RC_E_INIT_EXCEPTION);
    // The failed attach blocks Initialize as well, so the object cannot be rescued by the other
    // route.
    EXPECT_EQ(object->Initialize(1, 0, 0), RC_E_INIT_FAILED_BEFORE);
    gateway->Release();
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(AgentGatewayLife, TheObjectReleasesItsAgent) {
    IReaderCommand* object = create();
    IReaderCommandGateway* gateway = gatewayOf(object);
    object->Release();
    IUnknown* agent = createAgent();
    ASSERT_EQ(gateway->AttachAgent(agent, 0, 0), S_OK);
    // AddRef returns the new count, which is how the references held elsewhere are seen. The extra
    // one is given back on the next line.
    EXPECT_EQ(agent->AddRef(), 3u);  // ours, the object's and this one
    agent->Release();
    // The order matters: the gateway goes first and must drop its reference to the agent, or the
    // agent's own Release below would return 1.
    EXPECT_EQ(gateway->Release(), 0u);
    EXPECT_EQ(agent->Release(), 0u);
}

// Every configuration row: its gateway id (the step's event carries it),
// its handler (the agent's get) or the refusal of an id without one, and
// its length limits on a set.
class GatewayRows : public GatewayFixture, public ::testing::WithParamInterface<Row> {
protected:
    // The fixture's own set-up has to come first. The filter lets through the events the tests
    // read, and without it there is nothing to check, hence the ASSERT.
    void SetUp() override {
        GatewayFixture::SetUp();
        const EvtLogFilterPair pass[] = {{0x147, 15}};
        ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pass, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
        // Reads away what the log already holds and drops it, so the first real call returns only
        // events of the test's own commands.
        stepEvents();
    }
    // The (command, gateway id) of each gateway step since the last call.
    std::vector<std::pair<DWORD, DWORD>> stepEvents() {
        std::vector<std::pair<DWORD, DWORD>> out;
        // The loop normally ends when no record is left; the bound stops it if records keep
        // arriving.
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) != EVTLOG_S_OK) break;
            // Records of other types carry a different payload, so they are skipped before the
            // payload is read.
            if (r.type != EVTLOG_RECORD_EVENT) continue;
            DWORD e[3] = {};
            // Takes three DWORDs, 12 bytes, from offset 8 of the payload: the event's code, then
            // the command and the gateway id. Copying avoids reading DWORDs through a pointer that
            // may not be aligned.
            std::memcpy(e, r.payload + 8, sizeof e);
            // Other events can pass the filter too, so only those with the step's own code are
            // kept.
            if (e[0] == 0x41470027) out.emplace_back(e[1], e[2]);
        }
        return out;
    }
    // Moved on by each TVRGetEvent and kept between calls, so a later stepEvents goes on where the
    // last one stopped.
    LONG cursor_ = -1;
};

// The commands the handlers serve, with the slot of their get.
const std::map<std::string, int> kGetSlots = {
    {"BB", 4},  {"BC", 6},  {"BG", 8},  {"BH", 10}, {"CA", 12}, {"CB", 14}, {"CC", 16},
    {"CD", 18}, {"CE", 20}, {"CF", 22}, {"CG", 24}, {"CH", 26}, {"CN", 40}, {"CQ", 44},
    {"CS", 46}, {"SA", 48}, {"SB", 50}, {"SC", 52}, {"SR", 54}};

TEST_P(GatewayRows, TheRowsIdChoosesItsHandlerAndItsLengthsBoundASet) {
    const Row& row = GetParam();
    clearAgentJournal();
    IReaderCommandGateway* gateway = attached();
    ASSERT_NE(gateway, nullptr);
    // The two letters as one number with the first as the high byte: "BB" is 66 * 256 + 66 =
    // 16962. The cast to BYTE keeps a character above 127 from counting as negative.
    const DWORD value = static_cast<DWORD>(static_cast<BYTE>(row.command[0]) * 256 + static_cast<BYTE>(row.command[1]));

    std::vector<BYTE> input = bytes(row.command);
    BYTE reply[128] = {};  // room for the longest row
    DWORD replyLength = 0;
    // Two letters with nothing after them make a query, so this runs the row's get without
    // changing anything.
    const HRESULT queried = gateway->SetConfig(input.data(), 2, nullptr, reply, sizeof(reply), &replyLength);
    // Exactly one step is expected, and it must carry the id from the row; a second step or
    // another id fails the comparison.
    EXPECT_EQ(stepEvents(), (std::vector<std::pair<DWORD, DWORD>>{{value, row.gatewayId}}));
    const auto slot = kGetSlots.find(row.command);
    // A row without a get slot must be refused by the gateway itself, so the agent's journal stays
    // empty.
    if (slot == kGetSlots.end()) {
        EXPECT_EQ(queried, kNoHandler);
        EXPECT_TRUE(agentJournal().empty());
    } else {
        // The fake answers 0 for every value, which some commands refuse.
        EXPECT_TRUE(queried == S_OK || queried == kBadAgentValue) << std::hex << queried;
        // The slot in the journal shows that the id led to the handler of this very command, even
        // where the value 0 was then refused.
        EXPECT_EQ(agentJournal(), std::vector<std::string>{"GET\t" + std::to_string(slot->second) + "\t" + row.command});
    }
    // Holds for every row, also for the refused ones, because the letters are written before the
    // handler is looked up.
    EXPECT_EQ(std::string(reply, reply + 2), row.command);

    clearAgentJournal();
    // One character over the limit: with a maximum of 4, "BB" is followed by five digits. Rows
    // without a handler also answer kTooLong here, so the length is checked before the handler.
    input = bytes(row.command + std::string(row.maxLength + 1, '1'));
    EXPECT_EQ(gateway->SetConfig(input.data(), static_cast<DWORD>(input.size()), nullptr, nullptr, 0, nullptr),
              kTooLong);
    // With a minimum of 1, one character fewer would leave only the letters, which is a query and
    // not a short set. For "BB", whose minimum is 2, the input is "BB1".
    if (row.minLength > 1) {
        input = bytes(row.command + std::string(row.minLength - 1, '1'));
        EXPECT_EQ(gateway->SetConfig(input.data(), static_cast<DWORD>(input.size()), nullptr, nullptr, 0, nullptr),
                  kTooShort);
    }
    // Covers both sets above: a wrong length is refused before any agent call.
    EXPECT_TRUE(agentJournal().empty());
    EXPECT_EQ(gateway->Release(), 0u);
}

// Makes one test for each row, named by its label, so a failure names the command. The labels must
// be unique and made of characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Table, GatewayRows, ::testing::ValuesIn(loadRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.label; });

}  // namespace
}  // namespace tvr::comserver::test
