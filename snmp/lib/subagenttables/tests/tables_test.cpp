// The table-driven bases: cell tables built from rows and columns, the
// lookups of every operation, the ready handlers, the argument checks, the
// start of a sub-agent without access objects and the text converters.
#include "CSubAgent.h"
#include "CSubAgentAccess.h"
#include "SubAgentUnicode.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpPDU.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/raised.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include "TVREventLog.h"

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tvr::plat::testing::raised;

std::string text(const tvr_SnmpOID& o) { return tvr::str::toUtf8(o.toString().get()); }

// What a cell does when asked.
struct Cell {
    // Value binds the number on a get, Skip declines so that a walk moves on, Index hands over to
    // the ready integer-index handler, and Throw raises a C++ exception out of the handler.
    enum Kind { Value, Skip, Index, Throw } kind;
    LONG value = 0;
};

// An access object with one scalar, one integer-indexed table and one text-indexed table. The tree
// holds the addresses of the Cell members below, so the object must stay where it is once
// InitMibTree has run, and a test can change a cell's behaviour afterwards without rebuilding the
// tree.
class TestAccess final : public CSubAgentAccess {
public:
    TestAccess() : CSubAgentAccess(tvr_SnmpOID(u"1.3.6.1.4.1.32473.50")) {}

    void InitMibTree(const char16_t*) override {
        scalar = {Cell::Value, 11};
        m_cells.add(tvr_SnmpOID(u"1.1.0"), &scalar);
        const ULONG rows[] = {4, 9};
        void* columns[] = {&index, &second, &third};
        BuildMibTreeTable(2, 3, rows, columns, u"2.1.0.0", nullptr, 2);
        const char16_t* names[] = {u"3.97.98.99", u"1.122"};
        void* named[] = {&nameColumn};
        BuildMibTreeTableNonInteger(2, 1, names, named, u"3.1.0", nullptr, &indexOffset);
    }

    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& cellOid, ULONG id, tvr_SnmpCleanupType type) override {
        // Logged before the cell acts, so skipped and throwing cells leave an entry too. The OID
        // is relative to the subtree.
        calls.push_back(std::to_string(op) + " " + text(cellOid));
        // Valid because InitMibTree registers nothing but Cell addresses as handlers.
        const Cell& c = *static_cast<const Cell*>(cell.handler);
        switch (c.kind) {
        // The status goes both into the binding and back to the caller; the other refusals here do
        // the same.
        case Cell::Skip: vb.setErrorStat(SNMP_TRY_NEXT_CELL); return SNMP_TRY_NEXT_CELL;
        case Cell::Index: return GetIntegerIndex(op, msg, vb, cellOid, id, type);
        case Cell::Throw: throw std::runtime_error("cell failed");
        case Cell::Value: break;
        }
        // A get-next has to arrive here as SNMP_OP_GET as well, since the get-next cases below
        // expect a value from these cells and not 17.
        if (op != SNMP_OP_GET) {
            vb.setErrorStat(17);
            return 17;
        }
        vb.bindInt32(c.value);
        vb.setValid();
        return 0;
    }

    Cell scalar{Cell::Value, 11};
    Cell index{Cell::Index};
    Cell second{Cell::Value, 22};
    Cell third{Cell::Value, 33};
    Cell nameColumn{Cell::Value, 44};
    // Filled in by the text-table builder through the pointer InitMibTree passes;
    // GetNonIntegerIndex needs it later to find where the row index starts.
    int indexOffset = 0;
    std::vector<std::string> calls;
};

// A message of bindings of these OIDs (relative to the test subtree).
tvr_SnmpMsg message(std::initializer_list<const char16_t*> names) {
    tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>());
    const tvr_SnmpOID base(u"1.3.6.1.4.1.32473.50");
    // A name with no characters binds the subtree OID itself, which is where a walk over the whole
    // subtree begins. Bindings keep the order of the list and are fetched by position from 1.
    for (const char16_t* n : names)
        msg.getPDU()->addVarBind(std::make_unique<tvr_SnmpVarBind>(
            *n == 0 ? std::make_unique<tvr_SnmpOID>(base) : std::make_unique<tvr_SnmpOID>(base, tvr_SnmpOID(n))));
    return msg;
}

// The device root is declared before the access object, so it is in place while the tree is built
// and outlives the object.
class Tables : public ::testing::Test {
protected:
    Tables() { access.InitMibTree(nullptr); }
    tvr::plat::testing::ScopedDeviceRoot root;
    TestAccess access;
};

TEST_F(Tables, TheCellsOfBothKindsOfTable) {
    std::vector<std::string> cells;
    tvr_SnmpMibTree::Result r;
    // Starts at the empty OID and feeds each found OID back in as the next start, so the loop ends
    // only if getNext returns a cell strictly after the one given.
    for (tvr_SnmpOID at; access.cells().getNext(at, r) == tvr_SnmpMibTree::FOUND; at = r.oid) cells.push_back(text(r.oid));
    // Order is by sub-id from the left, so a table comes out column by column, with the rows
    // inside each column.
    const std::vector<std::string> expected{"1.1.0",   "2.1.1.4", "2.1.1.9", "2.1.2.4", "2.1.2.9",
                                            "2.1.3.4", "2.1.3.9", "3.1.1.1.122", "3.1.1.3.97.98.99"};
    EXPECT_EQ(cells, expected);
    // The row index of a text-indexed cell begins after the subtree (8
    // sub-ids) and the extended OID (3).
    EXPECT_EQ(access.indexOffset, 11);
    // This OID has 8 + 3 + 4 = 15 sub-ids; leaving out the first 11 leaves the four of the row
    // index.
    tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.50.3.1.1.3.97.98.99"));
    EXPECT_EQ(tvr::str::toUtf8(CSubAgentAccess::GetNonIntegerIndex(access.indexOffset, vb).get()), "3.97.98.99");
    const char16_t* names[] = {u"3.97.98.99"};
    // Takes the same start OID as the build call and just one of the two names, to show that the
    // other row survives.
    access.RemoveMibTreeTableNonInteger(1, 1, names, u"3.1.0", nullptr);
    EXPECT_FALSE(access.cells().exists(tvr_SnmpOID(u"3.1.1.3.97.98.99")));
    EXPECT_TRUE(access.cells().exists(tvr_SnmpOID(u"3.1.1.1.122")));
}

TEST_F(Tables, LookupsAnswerEachOperation) {
    struct Case {
        const char* what;
        int op;
        const char16_t* name;
        tvr_SnmpStatus status;
        std::string answeredAt;  // the binding's OID after a get-next
        LONG value;
    };
    const std::vector<Case> cases{
        {"a scalar", SNMP_OP_GET, u"1.1.0", 0, "", 11},
        {"no such object", SNMP_OP_GET, u"1.3.0", 128, "", 0},
        {"no such instance", SNMP_OP_GET, u"1.1.7", 129, "", 0},
        {"no such object, whatever the instance", SNMP_OP_GET, u"1.3.7", 128, "", 0},
        {"a row missing from a column", SNMP_OP_GET, u"2.1.2.5", 129, "", 0},
        {"a column missing from a table", SNMP_OP_GET, u"2.1.7.4", 128, "", 0},
        {"an index column", SNMP_OP_GET, u"2.1.1.9", 0, "", 9},
        {"an index column is not writable", SNMP_OP_QUERY, u"2.1.1.9", 17, "", 0},
        {"get-next from the subtree", SNMP_OP_GETNEXT, u"", 0, "1.3.6.1.4.1.32473.50.1.1.0", 11},
        {"get-next inside the table", SNMP_OP_GETNEXT, u"2.1.1.9", 0, "1.3.6.1.4.1.32473.50.2.1.2.4", 22},
        {"get-next past the end", SNMP_OP_GETNEXT, u"9", 130, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr_SnmpMsg msg = message({c.name});
        // The reference points into msg, so msg has to live as long as vb is used.
        tvr_SnmpVarBind& vb = *msg.getPDU()->getVarBind(1);
        const tvr_SnmpStatus status = c.op == SNMP_OP_GETNEXT ? access.getNext(msg, vb, tvr_SnmpOID(), 7)
                                      : c.op == SNMP_OP_QUERY ? access.query(msg, vb, tvr_SnmpOID(), 7)
                                                              : access.get(msg, vb, tvr_SnmpOID(), 7);
        EXPECT_EQ(status, c.status);
        // A refused request has no value to look at, but its status must be in the binding as well
        // as in the return value.
        if (c.status != 0) {
            EXPECT_EQ(vb.getErrorStat(), c.status);
            continue;
        }
        EXPECT_TRUE(vb.isValid());
        if (!c.answeredAt.empty()) {
            EXPECT_EQ(text(*vb.getOID()), c.answeredAt);
        }
        // The cast also checks the type: anything but a 32-bit integer gives null and stops the
        // test before it is dereferenced.
        auto* v = dynamic_cast<tvr_SnmpInt32*>(vb.getVar());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->getValue(), c.value);
    }
}

TEST_F(Tables, ACellThatHasNoInstanceSendsTheWalkToTheNextCell) {
    // Takes effect at once, because the tree refers to this very cell.
    access.scalar.kind = Cell::Skip;
    tvr_SnmpMsg msg = message({u""});
    tvr_SnmpVarBind& vb = *msg.getPDU()->getVarBind(1);
    EXPECT_EQ(access.getNext(msg, vb, tvr_SnmpOID(), 1), 0);
    EXPECT_EQ(text(*vb.getOID()), "1.3.6.1.4.1.32473.50.2.1.1.4");
    // The try-next status that the scalar left in the binding must be gone once the following cell
    // has answered.
    EXPECT_EQ(vb.getErrorStat(), 0);
    // Each cell is asked once, in tree order. The second is an index cell, so the walk's answer
    // comes from GetIntegerIndex.
    EXPECT_EQ(access.calls, (std::vector<std::string>{"1 1.1.0", "1 2.1.1.4"}));
}

TEST_F(Tables, OneCallAnswersEveryBindingUnderTheSubtree) {
    tvr_SnmpMsg msg = message({u"1.1.0", u"2.1.2.4", u"2.1.3.9"});
    // Just the first binding is passed, yet the call is expected to fill all three through the
    // message.
    EXPECT_EQ(access.get(msg, *msg.getPDU()->getVarBind(1), tvr_SnmpOID(), 1), 0);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(msg.getPDU()->getVarBind(i)->isValid()) << i;
    int found = 0;
    int answered = 0;
    const tvr_SnmpOID a(u"1.3.6.1.4.1.32473.50.2.1.2.4");
    const tvr_SnmpOID b(u"1.3.6.1.4.1.32473.50.9.9");
    // The results line up with this array: out[0] belongs to a, which the message contains, and
    // out[1] to b, which it does not and so stays null.
    const tvr_SnmpOID* oids[] = {&a, &b};
    std::unique_ptr<tvr_SnmpVarBind*[]> out;
    EXPECT_EQ(CSubAgentAccess::GetVarbindsProcessedCount(2, oids, msg, &out, &found, &answered), 3);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(out[0], msg.getPDU()->getVarBind(2));
    EXPECT_EQ(out[1], nullptr);
    // A missing instance among present ones is that binding's alone.
    tvr_SnmpMsg mixed = message({u"1.1.0", u"2.1.2.7", u"2.1.3.9"});
    // The return value speaks for the binding passed in, the first, so it is 0 although the second
    // ends with 129.
    EXPECT_EQ(access.get(mixed, *mixed.getPDU()->getVarBind(1), tvr_SnmpOID(), 1), 0);
    EXPECT_TRUE(mixed.getPDU()->getVarBind(1)->isValid());
    EXPECT_EQ(mixed.getPDU()->getVarBind(2)->getErrorStat(), 129);
    EXPECT_TRUE(mixed.getPDU()->getVarBind(3)->isValid());
    // A handler that throws: genErr for the binding asked about.
    access.third.kind = Cell::Throw;
    tvr_SnmpMsg failing = message({u"2.1.3.4"});
    EXPECT_EQ(access.get(failing, *failing.getPDU()->getVarBind(1), tvr_SnmpOID(), 1), 5);
    EXPECT_EQ(failing.getPDU()->getVarBind(1)->getErrorStat(), 5);
}

TEST_F(Tables, BadTableArgumentsRaiseTheirCodes) {
    // Valid arguments shared by the cases, so that each case spoils one thing and its code can be
    // traced to that check.
    const ULONG rows[] = {1};
    void* handlers[] = {&access.second};
    const char16_t* names[] = {u"1"};
    struct Case {
        const char* what;
        // Holds the call back until raised() runs it; the lambdas capture by reference, so the
        // arrays above must outlive the loop.
        std::function<void()> call;
        DWORD code;
    };
    const std::vector<Case> cases{
        {"no rows", [&] { access.BuildMibTreeTable(0, 1, rows, handlers, u"5.0.0", nullptr, 2); }, 0xC1480003},
        {"no row array", [&] { access.BuildMibTreeTable(1, 1, nullptr, handlers, u"5.0.0", nullptr, 2); }, 0xC1480003},
        {"no columns", [&] { access.BuildMibTreeTable(1, 0, rows, handlers, u"5.0.0", nullptr, 2); }, 0xC1480006},
        {"no handlers", [&] { access.BuildMibTreeTable(1, 1, rows, nullptr, u"5.0.0", nullptr, 2); }, 0xC1480009},
        {"no extended OID", [&] { access.BuildMibTreeTable(1, 1, rows, handlers, nullptr, nullptr, 2); }, 0xC148000B},
        {"a column offset past the OID", [&] { access.BuildMibTreeTable(1, 1, rows, handlers, u"5.0", nullptr, 3); }, 0xC148000B},
        {"text rows: none", [&] { access.BuildMibTreeTableNonInteger(0, 1, names, handlers, u"6.0", nullptr, nullptr); }, 0xC1480004},
        {"text rows: no columns", [&] { access.BuildMibTreeTableNonInteger(1, 0, names, handlers, u"6.0", nullptr, nullptr); }, 0xC1480007},
        {"text rows: no handlers", [&] { access.BuildMibTreeTableNonInteger(1, 1, names, nullptr, u"6.0", nullptr, nullptr); }, 0xC148000A},
        {"text rows: no OID", [&] { access.BuildMibTreeTableNonInteger(1, 1, names, handlers, nullptr, nullptr, nullptr); }, 0xC148000C},
        {"removal: no rows", [&] { access.RemoveMibTreeTableNonInteger(0, 1, names, u"6.0", nullptr); }, 0xC1480005},
        {"removal: no columns", [&] { access.RemoveMibTreeTableNonInteger(1, 0, names, u"6.0", nullptr); }, 0xC1480008},
        {"removal: no OID", [&] { access.RemoveMibTreeTableNonInteger(1, 1, names, nullptr, nullptr); }, 0xC148000D},
    };
    // An unchanged count afterwards shows that the checks come before the first cell is added or
    // removed.
    const int before = access.cells().getCount();
    for (const Case& c : cases) EXPECT_EQ(raised(c.call).code(), c.code) << c.what;
    EXPECT_EQ(access.cells().getCount(), before);
}

// The text records of the facility 0x148 written since `cursor`.
std::vector<std::string> textsSince(LONG& cursor) {
    std::vector<std::string> texts;
    // A bound on the reads, so that a log which never reports its end cannot hang the test.
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        std::uint32_t code;
        // Copied bytewise because the code sits at offset 8 of a byte payload, with no promise of
        // alignment; the text follows at offset 12.
        std::memcpy(&code, r.payload + 8, 4);
        // The facility is in bits 16 to 27: 0xC1480003 shifted by 16 is 0xC148, and the mask
        // leaves 0x148. Records of other facilities or kinds are passed over without ending the
        // loop.
        if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && ((code >> 16) & 0xFFF) == 0x148)
            texts.emplace_back(reinterpret_cast<const char*>(r.payload + 12));
    }
    return texts;
}

TEST_F(Tables, TheTableBuilderTracesItsStepsWithFixedLocations) {
    const EvtLogFilterPair pass[] = {{0x148, 15}};
    ASSERT_EQ(TVRSetEventFilter(1, pass, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
    LONG cursor = -1;
    // Drains what is already in the log, including the traces of the fixture's own table building,
    // so that the next call returns this test's records alone.
    textsSince(cursor);
    const ULONG rows[] = {4, 9};
    // Three columns need three handlers, but the same cell may serve two of them.
    void* handlers[] = {&access.second, &access.third, &access.second};
    access.BuildMibTreeTable(2, 3, rows, handlers, u"7.1.0.0", nullptr, 2);
    EXPECT_EQ(textsSince(cursor),
              (std::vector<std::string>{
                  "[227] SubAgentAccess:BuildMibTreeTable - Entry row_cnt: 2, col_cnt: 3, col_offset: 2, start_OID: 7.1.0.0",
                  "[284] SubAgentAccess:BuildMibTreeTable - offsets: row: 4, col: 3",
                  "[289] SubAgentAccess:BuildMibTreeTable - Construct table"}));
    raised([&] { access.BuildMibTreeTable(1, 0, rows, handlers, u"7.1.0.0", nullptr, 2); });
    const auto failed = textsSince(cursor);
    // The entry trace comes first, then the failed check. The size is asserted because failed[1]
    // is read next.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1], "[247] SubAgentAccess:BuildMibTreeTable - EXCEPTION col verify failed: col_cnt: 0 < 1");
}

// Registers no access object, which is the condition the test needs; Initialize merely forwards to
// the base.
class EmptySubAgent final : public CSubAgent {
public:
    EmptySubAgent() : CSubAgent(1000) {}
    void Initialize(const char16_t* mib, const char16_t* name, const char16_t* descr, DWORD timeout) override {
        CSubAgent::Initialize(mib, name, descr, timeout);
    }
};

TEST_F(Tables, ASubAgentWithoutAccessObjectsRaisesBeforeItStarts) {
    EmptySubAgent agent;
    EXPECT_EQ(raised([&] { agent.Initialize(nullptr, u"empty", u"no access", 1); }).code(), 0xC1480000u);
    // Id 0 and a null thread handle show that the check came before any session or thread was set
    // up.
    EXPECT_EQ(agent.session().getSessionId(), 0u);
    EXPECT_EQ(agent.session().getThreadHandle(), nullptr);
}

TEST(Unicode, Utf8ToUcs2AndBack) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> utf8;
        // Target capacity in char16_t units, not characters: a pair needs 2, so a room of 1 must
        // fail.
        std::size_t room;
        ConversionResult result;
        std::u16string units;
    };
    const std::vector<Case> cases{
        {"ASCII", {'a', 'b'}, 4, conversionOK, u"ab"},
        {"one two-byte character", {0xC3, 0xA9}, 4, conversionOK, u"\u00E9"},
        {"one three-byte character", {0xE2, 0x82, 0xAC}, 4, conversionOK, u"\u20AC"},
        {"above U+FFFF: a surrogate pair", {0xF0, 0x9F, 0x98, 0x80}, 4, conversionOK, u"\xD83D\xDE00"},
        {"no room for the pair", {0xF0, 0x9F, 0x98, 0x80}, 1, targetExhausted, u""},
        {"a cut sequence", {'a', 0xE2, 0x82}, 4, sourceExhausted, u""},
        {"a stray continuation byte", {0x80}, 4, sourceIllegal, u""},
        {"an overlong form", {0xC0, 0xAF}, 4, sourceIllegal, u""},
        {"an encoded surrogate", {0xED, 0xA0, 0x80}, 4, sourceIllegal, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string out(c.room, u'\0');
        const std::uint8_t* s = c.utf8.data();
        char16_t* t = out.data();
        EXPECT_EQ(ConvertUTF8toUCS2(&s, c.utf8.data() + c.utf8.size(), &t, out.data() + out.size()), c.result);
        if (c.result != conversionOK) {
            // The converter stores its position on success alone, so an unmoved t is the sign of
            // an untouched result.
            EXPECT_EQ(t, out.data()) << "nothing written";
            continue;
        }
        // t now points past the last unit written, and so gives the length of the result.
        EXPECT_EQ(std::u16string(out.data(), t), c.units);
        // And back to the same bytes.
        std::vector<std::uint8_t> back(8);
        // Feeds back exactly the units written; 8 bytes are enough, as no sample is longer than
        // four.
        const char16_t* from = out.data();
        std::uint8_t* to = back.data();
        EXPECT_EQ(ConvertUCS2toUTF8(&from, t, &to, back.data() + back.size()), conversionOK);
        EXPECT_EQ(std::vector<std::uint8_t>(back.data(), to), c.utf8);
    }
    // A low half with nothing before it is illegal at once, unlike a high half at the end of the
    // input, which counts as exhausted.
    const char16_t lone[] = {0xDC00};
    const char16_t* from = lone;
    std::uint8_t buf[8];
    std::uint8_t* to = buf;
    EXPECT_EQ(ConvertUCS2toUTF8(&from, lone + 1, &to, buf + 8), sourceIllegal);
}

}  // namespace
