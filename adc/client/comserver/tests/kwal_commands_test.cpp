// The KWAL rows and "CY" through the interpreter, seen in the recording
// router's journal: (entry point, input, router answers) -> (status,
// router calls, reply), on port 3.
#include "reader_command_fixture.h"

namespace tvr::comserver::test {
namespace {

// The last arc of each OID is the port, 3, so a test for another port needs its own strings. kCY00
// and kCA_USER sit in a different subtree (3.4.1) from the rest (3.3.1).
const std::string kCA = "1.3.6.1.4.1.32473.15.3.3.1.1.23.3";
const std::string kCB = "1.3.6.1.4.1.32473.15.3.3.1.1.3.3";
const std::string kCE = "1.3.6.1.4.1.32473.15.3.3.1.1.6.3";
const std::string kCH = "1.3.6.1.4.1.32473.15.3.3.1.1.20.3";
const std::string kCN = "1.3.6.1.4.1.32473.15.3.3.1.1.15.3";
const std::string kCY00 = "1.3.6.1.4.1.32473.15.3.3.4.1.22.3";
const std::string kCA_USER = "1.3.6.1.4.1.32473.15.3.3.4.1.10.3";

// Builds one expected journal entry: tab-separated, with the value last and no newline. The
// round-trip test below relies on the value being the text after the last tab.
std::string setOctets(const std::string& oid, const std::string& value) {
    return "SET\t" + oid + "\tOctet String\t" + value;
}
std::string getOctets(const std::string& oid) { return "GET\t" + oid + "\tOctet String"; }
// One line of the router's script. The closing newline lets two answers be joined with +, as the
// "CY06 query" rows do for kCA and kCA_USER.
std::string answer(const std::string& oid, const std::string& value) { return "answer\t" + oid + "\t" + value + "\n"; }

// The codes have the top bit set, so they do not fit a signed 32-bit HRESULT; without the cast,
// the braces of kCases would reject them as narrowing.
HRESULT code(DWORD value) { return static_cast<HRESULT>(value); }

// The N-string of "CY" with character c at position.
std::string cyNString(std::size_t position, char c) {
    // position counts from 1, as N-string positions do, and must lie in 1 to 21: cyNString(15,
    // '2') is 14 N, a 2, then 6 N.
    std::string s(21, 'N');
    s[position - 1] = c;
    return s;
}

// Rows are filled by field order, and the defaults let a refused set stop after its status.
struct Case {
    const char* name;
    bool query;
    std::string input;
    HRESULT status;
    // Compared whole and in order, so an empty list demands that the router was not called at all.
    std::vector<std::string> calls = {};
    std::string reply = {};
    std::string control = {};
    // The room the query is told it has. With 2, "CB" fits but the answer's "2" does not; with 8,
    // "CY0623ABC" is one byte too long.
    DWORD replySize = 64;
};

// Must stay below the OID strings, which have to be constructed before these rows copy them. As a
// worked row, CY0623ABC stores the 2 at position 15 of kCA, takes 3 as the count and sends ABC to
// kCA_USER; CY0624AB promises 4 characters, has 2, and sets nothing. Failed queries list a reply
// too: the part already written when the call gave up.
const Case kCases[] = {
    // Sets.
    {"CA0", false, "CA0", S_OK, {setOctets(kCA, "0NNNNNNNNNNNNN")}},
    {"CA00", false, "CA00", S_OK, {setOctets(kCA, "0NNNNNNNNNNNNN")}},
    {"CA02", false, "CA02", S_OK, {setOctets(kCA, "1NNN002NNNNNN1")}},
    {"CA5", false, "CA5", code(0xC147002D)},
    {"CA021", false, "CA021", code(0xC147002D)},
    {"CA then nothing", false, "CA", code(0xC147002A)},
    {"CA quoted", false, "CA\"02\"", S_OK, {setOctets(kCA, "1NNN002NNNNNN1")}},
    {"CA over-long", false, "CA" + std::string(30, '0'), code(0xC147002D)},
    {"CH801", false, "CH801", S_OK, {setOctets(kCH, "10N12NNNN0")}},
    {"CE1", false, "CE1", S_OK, {setOctets(kCE, "1NN1NNNNNNNNNN")}},
    {"CA02 then CN21", false, "CA02CN21", S_OK, {setOctets(kCA, "1NNN002NNNNNN1"), setOctets(kCN, "111")}},
    {"router refuses the set", false, "CA02", code(0x80004005), {setOctets(kCA, "1NNN002NNNNNN1")}, {},
     "fail-set\t80004005\n"},
    // Queries.
    {"CB of 1NNN1N", true, "CB", S_OK, {getOctets(kCB)}, "CB2", answer(kCB, "1NNN1N")},
    {"CA of 1NNN002NNNNNN1", true, "CA", S_OK, {getOctets(kCA)}, "CA02", answer(kCA, "1NNN002NNNNNN1")},
    {"CA of 0NNNNNNNNNNNNN", true, "CA", S_OK, {getOctets(kCA)}, "CA00", answer(kCA, "0NNNNNNNNNNNNN")},
    {"positions 1 and 3 but not 2", true, "CB", code(0xC147002E), {getOctets(kCB)}, "CB", answer(kCB, "11NN4N")},
    {"no value", true, "CB", code(0xC147002B), {getOctets(kCB)}, "CB"},
    {"only N", true, "CB", code(0xC147002C), {getOctets(kCB)}, "CB", answer(kCB, "NNNNNN")},
    {"bytes outside the tables", true, "CB", code(0xC147002E), {getOctets(kCB)}, "CB", answer(kCB, "\x7f\x01zz")},
    {"41 characters fit the work buffer", true, "CE", S_OK, {getOctets(kCE)}, "CE1112111",
     answer(kCE, std::string(41, '1'))},
    {"42 characters do not", true, "CE", code(0xC1470017), {getOctets(kCE)}, "CE", answer(kCE, std::string(42, '1'))},
    {"reply without room for the answer", true, "CB", code(0xC147003A), {getOctets(kCB)}, "CB",
     answer(kCB, "1NNN1N"), 2},
    // "CY".
    {"CY18", false, "CY18", code(0xC1470031)},
    {"CY19", false, "CY19", code(0xC1470031)},
    {"CY07", false, "CY07", code(0xC1470030)},
    {"CY20", false, "CY20", code(0xC147002F)},
    {"CYx1", false, "CYx1", code(0xC147002F)},
    {"CY2 at the end", false, "CY2", code(0xC147003B)},
    {"CY06 without its character", false, "CY06", code(0xC147003B)},
    {"CY0623ABC", false, "CY0623ABC", S_OK, {setOctets(kCA, cyNString(15, '2')), setOctets(kCA_USER, "ABC")}},
    {"CY061", false, "CY061", S_OK, {setOctets(kCA, cyNString(15, '1'))}},
    {"CY0625", false, "CY0625", code(0xC1470038)},
    {"CY063", false, "CY063", code(0xC1470039)},
    // The input is read to its end before anything is set.
    {"CY0624AB cut short", false, "CY0624AB", code(0xC147003B)},
    {"CY001", false, "CY001", S_OK, {"SET\t" + kCY00 + "\tInteger\t2"}},
    {"CY000", false, "CY000", S_OK, {"SET\t" + kCY00 + "\tInteger\t0"}},
    {"CY0012", false, "CY0012", code(0xC1470036)},
    {"CY003", false, "CY003", code(0xC1470039)},
    {"CY06 query", true, "CY06", S_OK, {getOctets(kCA), getOctets(kCA_USER)}, "CY0623ABC",
     answer(kCA, cyNString(15, '2')) + answer(kCA_USER, "ABC")},
    {"CY06 query of 1", true, "CY06", S_OK, {getOctets(kCA)}, "CY061", answer(kCA, cyNString(15, '1'))},
    {"CY06 query of a short value", true, "CY06", code(0xC1470034), {getOctets(kCA)}, "CY06", answer(kCA, "NNN")},
    {"CY06 query of 5 user characters", true, "CY06", code(0xC1470035), {getOctets(kCA), getOctets(kCA_USER)},
     "CY062ABCDE", answer(kCA, cyNString(15, '2')) + answer(kCA_USER, "ABCDE")},
    {"CY06 query of 3", true, "CY06", code(0xC1470037), {getOctets(kCA)}, "CY063", answer(kCA, cyNString(15, '3'))},
    {"CY00 query of 2", true, "CY00", S_OK, {"GET\t" + kCY00 + "\tInteger"}, "CY001", answer(kCY00, "2")},
    {"CY00 query of two characters", true, "CY00", code(0xC1470036), {"GET\t" + kCY00 + "\tInteger"}, "CY001",
     answer(kCY00, "12")},
    {"CY06 query into a full reply", true, "CY06", code(0xC147003A), {getOctets(kCA), getOctets(kCA_USER)},
     "CY062ABC", answer(kCA, cyNString(15, '2')) + answer(kCA_USER, "ABC"), 8},
};

class KwalCommands : public ReaderCommandFixture {};

// Every row gets its own object and an emptied journal, so rows can be added or reordered freely.
TEST_F(KwalCommands, EachInputGivesItsStatusRouterCallsAndReply) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        control(c.control);
        // Cleared before the object is made, so a router call during set-up would also show up
        // against c.calls.
        clearJournal();
        IReaderCommand* object = initialized(1);
        ASSERT_NE(object, nullptr);
        std::vector<BYTE> input = bytes(c.input);
        // One byte more than the call is told about; the spare 0xEE at index replySize must
        // survive.
        std::vector<BYTE> reply(c.replySize + 1, 0xEE);
        DWORD consumed = 0;
        DWORD replyLength = 0;
        const DWORD length = static_cast<DWORD>(input.size());
        const HRESULT status =
            c.query ? object->QueryReaderConfig(input.data(), length, &consumed, reply.data(), c.replySize, &replyLength)
                    : object->SetReaderConfig(input.data(), length, &consumed);
        EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(c.status));
        EXPECT_EQ(journal(), c.calls);
        if (c.query) {
            // Has to stop the test here, because the next line builds a string from replyLength
            // bytes of the buffer.
            ASSERT_LE(replyLength, c.replySize);
            // Checked on failure as well, which pins the partial replies.
            EXPECT_EQ(std::string(reply.begin(), reply.begin() + replyLength), c.reply);
            EXPECT_EQ(reply[c.replySize], 0xEE) << "written past the reply";
        }
        // Zero means the test held the last reference, so neither entry point kept one.
        EXPECT_EQ(object->Release(), 0u);
    }
}

// Through the router: what a set stores, a query answers, and setting the
// answer stores the same N-string again.
TEST_F(KwalCommands, SetQuerySetStoresTheSameNString) {
    // Each must be a parameter CA accepts, since a refused one ends the test. "0" and "00" both
    // store 0NNNNNNNNNNNNN and both query as 00, which is why N-strings are compared and not
    // parameters.
    const char* const params[] = {"0", "00", "2", "02", "32", "95", "96", "97", "98", "99", "8"};
    for (const char* param : params) {
        SCOPED_TRACE(param);
        control("");
        clearJournal();
        IReaderCommand* object = initialized(1);
        ASSERT_NE(object, nullptr);
        std::vector<BYTE> input = bytes(std::string("CA") + param);
        DWORD consumed = 0;
        ASSERT_EQ(object->SetReaderConfig(input.data(), static_cast<DWORD>(input.size()), &consumed), S_OK);
        const std::vector<std::string> first = journal();
        // One set gives exactly one router call; the next line indexes it.
        ASSERT_EQ(first.size(), 1u);
        const std::string stored = first[0].substr(first[0].rfind('\t') + 1);
        EXPECT_EQ(object->Release(), 0u);

        // The stored value becomes the router's answer, the only link between the two halves.
        control(answer(kCA, stored));
        clearJournal();
        // A new object, so the query cannot be answered from anything the first one remembered.
        object = initialized(1);
        ASSERT_NE(object, nullptr);
        std::vector<BYTE> query = bytes("CA");
        BYTE reply[32] = {};
        DWORD replyLength = 0;
        ASSERT_EQ(object->QueryReaderConfig(query.data(), 2, &consumed, reply, sizeof(reply), &replyLength), S_OK);
        // The reply keeps its command letters, such as CA02, so it serves unchanged as set input.
        std::vector<BYTE> again(reply, reply + replyLength);
        // Drops the query's GET, leaving only the second SET to compare.
        clearJournal();
        ASSERT_EQ(object->SetReaderConfig(again.data(), static_cast<DWORD>(again.size()), &consumed), S_OK);
        EXPECT_EQ(journal(), std::vector<std::string>{setOctets(kCA, stored)});
        EXPECT_EQ(object->Release(), 0u);
    }
}

}  // namespace
}  // namespace tvr::comserver::test
