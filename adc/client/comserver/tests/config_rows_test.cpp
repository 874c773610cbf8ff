// One case per configuration row of the fixture taken from the command
// table's description, with port suffix ".3" and without: the set and the
// query reach the router with the row's OID, instance and type.
#include "config_rows.h"
#include "reader_command_fixture.h"

#include <map>

namespace tvr::comserver::test {
namespace {

class ConfigRows : public ReaderCommandFixture, public ::testing::WithParamInterface<std::tuple<Row, bool>> {};

TEST(ConfigRowsFixture, HoldsSixtyFourRows) { EXPECT_EQ(loadRows().size(), 64u); }

TEST_P(ConfigRows, SetAndQueryReachTheRouterWithTheRowsOidInstanceAndType) {
    const auto& [row, withPort] = GetParam();
    const std::string suffix = withPort ? ".3" : "";
    std::string instance;
    if (row.rule == "port" || row.rule == "inverted" || row.rule == "kwal") instance = suffix;
    else if (row.rule == ".0" || row.rule == ".1" || row.rule == ".2") instance = row.rule;
    const std::string oid = row.oid + instance;

    control("answer\t" + oid + "\t1\n");
    clearJournal();
    IReaderCommand* object = initialized(1, withPort ? 3 : -1);
    ASSERT_NE(object, nullptr);

    std::vector<BYTE> input = bytes(row.command + "1");
    DWORD consumed = 0;
    const HRESULT status = object->SetReaderConfig(input.data(), static_cast<DWORD>(input.size()), &consumed);
    std::vector<std::string> expected;
    if (row.rule == "kwal") {
        // "1" through the row's conversion table (tested on its own): an
        // N-string to the row's OID with the port, or the refusal of a
        // parameter no rule uses; "CY" needs two digits.
        static const std::map<std::string, std::string> kNStrings = {
            {"CB", "1NNN0N"}, {"CC", "N1NNNNN"}, {"CE", "1NN1NNNNNNNNNN"}, {"CG", "11"}, {"CH", "10N0NNNNNN"},
            {"CN", "10N"}};
        const auto n = kNStrings.find(row.command);
        if (row.command == "CY") {
            EXPECT_EQ(status, RC_E_INPUT_ENDED);
        } else if (n == kNStrings.end()) {
            EXPECT_EQ(status, static_cast<HRESULT>(0xC147002D));
        } else {
            EXPECT_EQ(status, S_OK);
            expected = {"SET\t" + oid + "\tOctet String\t" + n->second};
        }
    } else {
        EXPECT_EQ(status, S_OK);
        EXPECT_EQ(consumed, 3u);
        if (row.rule == "dhcp") {
            expected = {"SET\t" + row.oid + ".1.2\tInteger\t0", "SET\t" + row.oid + ".2.2\tIP Address\t1"};
        } else {
            expected = {"SET\t" + oid + "\t" + row.type + "\t" + (row.rule == "inverted" ? "0" : "1")};
        }
    }
    EXPECT_EQ(journal(), expected);

    clearJournal();
    std::vector<BYTE> query = bytes(row.command);
    BYTE reply[16] = {};
    DWORD replyLength = 0;
    const HRESULT queried = object->QueryReaderConfig(query.data(), 2, &consumed, reply, sizeof(reply), &replyLength);
    if (row.rule == "kwal" && row.command == "CY") {
        EXPECT_EQ(queried, RC_E_INPUT_ENDED);
        EXPECT_TRUE(journal().empty());
    } else if (row.rule == "kwal") {
        // The current N-string "1" answers through the table or is refused
        // as incomplete; either way it was fetched from the row's OID.
        EXPECT_TRUE(queried == S_OK || queried == static_cast<HRESULT>(0xC147002E)) << std::hex << queried;
        EXPECT_EQ(journal(), std::vector<std::string>{"GET\t" + oid + "\tOctet String"});
    } else if (row.rule == "dhcp") {
        EXPECT_EQ(queried, S_OK);
        EXPECT_EQ(replyLength, 0u);
        EXPECT_TRUE(journal().empty());
    } else {
        EXPECT_EQ(queried, S_OK);
        EXPECT_EQ(journal(), std::vector<std::string>{"GET\t" + oid + "\t" + row.type});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), replyLength),
                  row.command + (row.rule == "inverted" ? "0" : "1"));
    }
    EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigRows, ::testing::Combine(::testing::ValuesIn(loadRows()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ConfigRows::ParamType>& info) {
                             return std::get<0>(info.param).label + (std::get<1>(info.param) ? "_port3" : "_noport");
                         });

}  // namespace
}  // namespace tvr::comserver::test
