// The gateway's handlers on their own: the refusals with their exception
// parameters, and round trips between parameter text and agent values.
#include "gateway_handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tvrcom::gateway {
namespace {

// Checks each handler's two directions without a gateway object: parse turns parameter text into
// values, and format turns values into reply text. Two tables pin single results, including the
// exact parameters of each refusal. Two exhaustive searches then chain the directions, one
// starting from value tuples and one from short texts, and require the values to survive the round
// trip. Tests look a handler up by its command. An unknown command is recorded as a failure and
// yields the first handler, since a reference has to be returned.
const Handler& handler(std::string_view command) {
    for (const Handler& h : handlers())
        if (command == h.command) return h;
    ADD_FAILURE() << "no handler " << command;
    return handlers()[0];
}

// Keeps just the first count entries, so whatever lies in the rest of the fixed array can't affect
// a comparison.
std::vector<std::uintptr_t> params(const Refusal& r) { return {r.params.begin(), r.params.begin() + r.count}; }

TEST(GatewayHandlers, NineteenIdsHaveAHandlerAndOthersNone) {
    std::set<std::uint32_t> ids;
    for (const Handler& h : handlers()) {
        // Comparing addresses also catches a duplicate id: findHandler gives one entry for an id,
        // so the second holder of it would fail here, although the set below would hide it.
        EXPECT_EQ(findHandler(h.id), &h);
        ids.insert(h.id);
    }
    EXPECT_EQ(ids, (std::set<std::uint32_t>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 25, 27, 28, 29, 30, 32, 45}));
    for (std::uint32_t id : {0u, 6u, 20u, 33u, 47u, 80u, 82u}) EXPECT_EQ(findHandler(id), nullptr) << id;
}

// One row of text for parse. A code of 0 means the text is accepted, and that decides how the last
// field is read.
struct ParseCase {
    const char* command;
    std::string param;
    DWORD code;
    std::vector<std::uintptr_t> params;  // of the refusal; the values when accepted
};

// A refused character gives its position from 1, then the character or number, then the handler's
// id: "5x" for "BB" gives 2, 'x', 8. A 0 in the middle can mean the text ended early, as in "101"
// for "CE" with 4, 0, 16. A number is reported at its first digit, so "133" for "CC" gives 2, 33,
// and a huge one is reported as 1000000. A bad length gives the first and last position of the
// incomplete group, the length found and the id: "1001" gives 4, 7, 4, 19. A bad combination gives
// the id alone.
const ParseCase kParseCases[] = {
    {"BB", "00", kBadCharacter, {1, 0, 8}},
    {"BB", "5x", kBadCharacter, {2, 'x', 8}},
    {"BB", "5000", 0, {5000}},
    {"BB", "60000", 0, {60000}},
    {"BB", "60001", kBadCharacter, {1, 60001, 8}},
    {"BB", "99999999999", kBadCharacter, {1, 1000000, 8}},
    {"BG", "19", kBadCharacter, {1, 19, 10}},
    {"BH", "20000", 0, {20000}},
    {"CA", "00", 0, {0, 0}},
    {"CA", "02", 0, {2, 2}},
    {"CA", "99", 0, {99, 0}},
    {"CA", "96", kBadCharacter, {1, 96, 12}},
    {"CA", "3", kBadCharacter, {1, 3, 12}},
    {"CB", "30", kBadCombination, {13}},
    {"CB", "0", 0, {0, 2, 3}},
    {"CB", "3", 0, {3, 1, 0}},
    {"CB", "02", kBadCharacter, {2, '2', 13}},
    {"CB", "0123", kBadCharacter, {4, '3', 13}},
    {"CC", "1", kBadCharacter, {2, 0, 14}},
    {"CC", "1x", kBadCharacter, {2, 'x', 14}},
    {"CC", "12x", kBadCharacter, {3, 'x', 14}},
    {"CC", "133", kBadCharacter, {2, 33, 14}},
    {"CC", "100", 0, {1, 0, 0}},
    {"CC", "109", 0, {1, 1, 9}},
    {"CD", "11", kBadCombination, {15}},
    {"CD", "3", kBadCharacter, {2, 0, 15}},
    {"CE", "1011", 0, {1, 0, 1, 1, 1, 1, 1}},
    {"CE", "101", kBadCharacter, {4, 0, 16}},
    {"CE", "1011012", kBadCharacter, {7, '2', 16}},
    {"CF", "2", kBadCharacter, {1, '2', 17}},
    {"CF", "11", kBadCharacter, {2, '1', 17}},
    {"SR", "3", 0, {3}},
    {"CN", "1", 0, {1, 2}},
    {"SA", "61", kBadCharacter, {1, 61, 27}},
    {"SA", "05", 0, {1, 5}},
    {"CH", "1001", kBadFieldLength, {4, 7, 4, 19}},
    {"CH", "100=A=", kBadFieldLength, {4, 7, 6, 19}},
    {"CH", "100=A=%0", kBadFieldLength, {8, 10, 8, 19}},
    {"CH", "100=A=%01", kBadFieldLength, {8, 10, 9, 19}},
    {"CH", "", kBadCharacter, {1, 0, 19}},
    {"CH", "7", kBadCharacter, {1, '7', 19}},
    {"CH", "12", kBadCharacter, {2, '2', 19}},
    {"CH", "10", 0, {1, 0, 2, 7, 0, 2, 0, 2}},
    {"CH", "100x<=>", kBadCharacter, {4, 'x', 19}},
    {"CH", "100&x=>", kBadCharacter, {5, 'x', 19}},
    {"CH", "100=<x>", kBadCharacter, {6, 'x', 19}},
    {"CH", "100=<=x", kBadCharacter, {7, 'x', 19}},
    {"CH", "100=a=%", kBadCharacter, {5, 'a', 19}},
    {"CH", "100=Ax%", kBadCharacter, {6, 'x', 19}},
    {"CH", "100=A&x", kBadCharacter, {7, 'x', 19}},
    {"CH", "100&<=>", 0, {1, 0, 0, 5, 0, 2, 0, 2}},
    {"CH", "100=<&>", 0, {1, 0, 0, 4, 0, 2, 0, 2}},
    // Positions the row's length never lets through: the number and the
    // letter of the full layout.
    {"CH", "100=A=%000", 0, {1, 0, 0, 0, 'A', 0, 0, 2}},
    {"CH", "100=A=%120t", 0, {1, 0, 0, 0, 'A', 1, 120, 1}},
    {"CH", "100=A=%12xd", kBadCharacter, {10, 'x', 19}},
    {"CH", "100=A=%120x", kBadCharacter, {11, 'x', 19}},
    {"CH", "100=A=%120dd", kBadCharacter, {12, 'd', 19}},
};

TEST(GatewayHandlers, ParametersGiveTheirValuesOrTheirRefusal) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.param);
        const Handler& h = handler(c.command);
        Values values{};
        const Refusal r = h.parse(c.param, h.id, values);
        EXPECT_EQ(r.code, c.code) << std::hex << r.code;
        if (c.code != 0) {
            EXPECT_EQ(params(r), c.params);
        } else {
            // Compares as many leading values as the row lists. Values beyond those go unchecked,
            // so a row must list each one it cares about.
            EXPECT_EQ(std::vector<std::uintptr_t>(values.begin(), values.begin() + c.params.size()), c.params);
        }
    }
}

// One row of agent values for format. The params default lets accepted rows leave the field out.
struct FormatCase {
    const char* command;
    Values values;
    DWORD code;
    std::string text;                    // when accepted
    std::vector<std::uintptr_t> params = {};  // of the refusal
};

// Here the id comes first, the reverse of a parse refusal: then the position of the value, counted
// from 1, and the value itself. "CB" with 0, 2, 0 gives 13, 2, 2. Positions count values, not
// characters: in "CC" the number is value 3, and 1, 1, 9 is written as "109". A bad combination
// again carries the id alone.
const FormatCase kFormatCases[] = {
    {"BB", {60000}, 0, "60000"},
    {"BB", {0}, kBadAgentValue, "", {8, 1, 0}},
    {"BG", {19}, kBadAgentValue, "", {10, 1, 19}},
    {"CA", {2, 8}, 0, "8"},
    {"CA", {1, 0}, kBadAgentValue, "", {12, 1, 1}},
    {"CA", {97, 1}, kBadAgentValue, "", {12, 2, 1}},
    {"CB", {0, 2, 0}, kBadAgentValue, "", {13, 2, 2}},
    {"CB", {0, 0, 3}, kBadAgentValue, "", {13, 3, 3}},
    {"CB", {3, 1, 1}, kBadAgentCombination, "", {13}},
    {"CB", {4, 0, 2}, 0, "402"},
    {"CC", {1, 1, 9}, 0, "109"},
    {"CC", {1, 0, 9}, kBadAgentValue, "", {14, 3, 9}},
    {"CC", {1, 2, 9}, kBadAgentValue, "", {14, 2, 2}},
    {"CD", {1, 1}, kBadAgentCombination, "", {15}},
    {"CE", {2, 1, 0, 1, 0, 1, 0}, 0, "2101010"},
    {"CE", {3, 1, 0, 1, 0, 1, 0}, kBadAgentValue, "", {16, 1, 3}},
    {"CE", {1, 1, 0, 1, 0, 1, 2}, kBadAgentValue, "", {16, 7, 2}},
    {"CN", {0, 2}, kBadAgentValue, "", {25, 2, 2}},
    {"SA", {1, 60}, 0, "60"},
    {"SA", {0, 5}, kBadAgentValue, "", {27, 2, 5}},
    {"SR", {4}, kBadAgentValue, "", {30, 1, 4}},
    {"CH", {2, 0, 1, 1, '9', 1, 999, 0}, 0, "201=9&;999d"},
    {"CH", {8, 1, 1, 6, 0, 0, 0, 1}, 0, "811&<&>000t"},
    {"CH", {3, 1, 1, 6, 0, 0, 0, 1}, kBadAgentValue, "", {19, 1, 3}},
    {"CH", {1, 1, 1, 7, 0, 0, 0, 1}, kBadAgentValue, "", {19, 4, 7}},
    {"CH", {1, 1, 1, 2, 'a', 0, 0, 1}, kBadAgentValue, "", {19, 5, 'a'}},
    {"CH", {1, 1, 1, 2, 'A', 2, 0, 1}, kBadAgentValue, "", {19, 6, 2}},
    {"CH", {1, 1, 1, 2, 'A', 1, 1000, 1}, kBadAgentValue, "", {19, 7, 1000}},
};

TEST(GatewayHandlers, AgentValuesGiveTheirReplyOrTheirRefusal) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.command);
        const Handler& h = handler(c.command);
        ReplyText reply;
        const Refusal r = h.format(c.values, h.id, reply);
        EXPECT_EQ(r.code, c.code) << std::hex << r.code;
        if (c.code == 0) {
            EXPECT_EQ(reply.view(), c.text);
        } else {
            EXPECT_EQ(params(r), c.params);
        }
    }
}

// Candidate values per position, wider than each documented set.
std::vector<std::vector<DWORD>> candidates(std::string_view command) {
    // Each inner list holds the candidates for one value position, and the caller tries the full
    // product. For "CH" that is 6*3*3*6*7*3*5*3 = 102060 tuples, so one more candidate in a list
    // is costly.
    const std::vector<DWORD> small = {0, 1, 2, 3, 4, 5, 8, 9};
    const std::vector<DWORD> count = {0, 1, 2, 5, 9, 10, 31, 32, 33, 97, 98, 99, 100};
    if (command == "CA") return {{0, 1, 2, 3, 96, 97, 98, 99, 100}, count};
    if (command == "CB" || command == "CC") return {small, small, command == "CC" ? count : small};
    if (command == "CD" || command == "CN") return {small, small};
    if (command == "CE") return {small, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    if (command == "SA") return {{0, 1, 2}, {0, 1, 5, 59, 60, 61}};
    if (command == "CH")
        return {{0, 1, 2, 3, 8, 9}, {0, 1, 2}, {0, 1, 2},  {0, 1, 2, 3, 6, 7}, {0, '0', '9', 'A', 'Z', 'a', '%'},
                {0, 1, 2},          {0, 1, 12, 999, 1000}, {0, 1, 2}};
    // These commands have a single value, so the whole range can be tried, from 0 to one past the
    // 60000 that "BB" accepts.
    if (command[0] == 'B') {
        std::vector<DWORD> all;
        for (DWORD v = 0; v <= 60001; ++v) all.push_back(v);
        return {all};
    }
    return {small};
}

// Every value tuple the reply form accepts reads back, as a set's
// parameter, to the same values; the refused ones are refused as agent
// values.
TEST(GatewayHandlers, EveryAnsweredReplySetsTheSameValuesAgain) {
    for (const Handler& h : handlers()) {
        SCOPED_TRACE(h.command);
        const auto lists = candidates(h.command);
        std::size_t answered = 0;
        Values values{};
        // Picks a candidate for position i, then recurses for the next. Once each list has
        // supplied a value, the tuple is complete and is tested. It is a std::function because the
        // lambda has to call itself by name. A failed ASSERT returns from the innermost call
        // alone, so the remaining tuples still run.
        std::function<void(std::size_t)> each = [&](std::size_t i) {
            if (i < lists.size()) {
                for (DWORD v : lists[i]) {
                    values[i] = v;
                    each(i + 1);
                }
                return;
            }
            ReplyText reply;
            const Refusal r = h.format(values, h.id, reply);
            if (r) {
                ASSERT_TRUE(r.code == kBadAgentValue || r.code == kBadAgentCombination) << std::hex << r.code;
                return;
            }
            ++answered;
            // Starts as zeros because the comparison below covers the whole array: positions a
            // command doesn't use are 0 in values too, and parse has to leave them so.
            Values again{};
            const Refusal back = h.parse(reply.view(), h.id, again);
            ASSERT_FALSE(back) << reply.view() << " refused " << std::hex << back.code;
            // A reply of "CH" turns the number off as 000 whatever the
            // number was.
            // "CH" writes 000 for a number that is off or 0 (both read back
            // as off) and no character for the fixed fields.
            Values expected = values;
            if (std::string_view(h.command) == "CH") {
                // Either value being 0 clears both: 1 with number 0 is expected back as 0 and 0.
                if (values[5] == 0 || values[6] == 0) expected[5] = expected[6] = 0;
                if (values[3] >= 3) expected[4] = 0;
            }
            ASSERT_EQ(again, expected) << reply.view();
        };
        each(0);
        // Without this count, a handler that refused each tuple would pass.
        EXPECT_GT(answered, 0u);
    }
}

// Every short text over the characters the forms use either sets values
// that a reply gives back as the same values, or is refused with a set's
// refusal naming the handler's id. "CH" positions 4 to 7 take the field
// characters.
TEST(GatewayHandlers, EveryShortTextIsSetConsistentlyOrRefused) {
    // The 'x' is there to be refused. Each further position multiplies the work by eight: five
    // positions make 37449 texts, seven make 2396745.
    const std::string digits = "0123489x";
    const std::string field = "=&<>%;!Ax";
    for (const Handler& h : handlers()) {
        SCOPED_TRACE(h.command);
        const std::string_view command = h.command;
        const std::size_t longest = command == "CH" || command == "CE" ? 7 : 5;
        std::size_t roundTrips = 0;
        std::string text;
        // Tests the current text, then each longer text that starts with it. The first call has an
        // empty text, so that case is covered as well. A refused text is extended all the same,
        // since more characters may complete it.
        std::function<void()> each = [&] {
            Values values{};
            const Refusal r = h.parse(text, h.id, values);
            if (r) {
                ASSERT_TRUE(r.code == kBadCharacter || r.code == kBadCombination || r.code == kBadFieldLength)
                    << text << " " << std::hex << r.code;
                // Has to come before the next check, which would index below 0 if count were 0.
                ASSERT_GE(r.count, 1u);
                ASSERT_EQ(r.params[r.count - 1], h.id) << text;
            } else {
                ReplyText reply;
                // Values that parse accepts may still be no valid reply, so a refusal here is not
                // a failure. "CB" with "0" sets 0, 2, 3, and format refuses a 2 in second place.
                if (!h.format(values, h.id, reply)) {
                    Values again{};
                    ASSERT_FALSE(h.parse(reply.view(), h.id, again)) << text << " -> " << reply.view();
                    // Values are compared, not text, because a reply may be spelled differently:
                    // "CA" reads "02" as 2 and 2 but writes its number without padding.
                    ASSERT_EQ(again, values) << text << " -> " << reply.view();
                    ++roundTrips;
                }
            }
            if (text.size() == longest) return;
            // The size is that of the text so far, so 3 means the fourth character is chosen next.
            for (char c : command == "CH" && text.size() >= 3 ? field : digits) {
                text.push_back(c);
                each();
                // Undone by the caller, so the text is restored even when an ASSERT made the inner
                // call return early.
                text.pop_back();
            }
        };
        each();
        // A set of "CH" carries at most seven positions: the number and the
        // letter stay not given, which no reply holds.
        if (command != "CH") {
            EXPECT_GT(roundTrips, 0u);
        }
    }
}

}  // namespace
}  // namespace tvrcom::gateway
