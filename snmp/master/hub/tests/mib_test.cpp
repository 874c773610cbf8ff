// The agent-local MIB through the handlers the engine calls, in the order
// it calls them for a Set.
#include "hub_fixture.h"

#include "snmphub_mib.h"

#include "tvr_SnmpSettings.h"
#include "tvr_SnmpStoredSecrets.h"

namespace {

using namespace snmphub_test;
using snmpmstr::settings;
using tvr::snmpengine::ErrorStatus;
using tvr::snmpengine::Oid;
using tvr::snmpengine::Value;
using tvr::snmpengine::VarBind;

// Grants every access and every lock. The tests call the handlers directly on one thread, so the
// engine needs a port only to be constructed.
struct NullPort final : tvr::snmpengine::Port {
    tvr::snmpengine::Access checkAccess(tvr::snmpengine::PduType, std::span<const std::uint8_t>) override {
        return tvr::snmpengine::Access::Allowed;
    }
    bool enterRead() override { return true; }
    void leaveRead() override {}
    bool enterWrite() override { return true; }
    void leaveWrite() override {}
};

// The base is taken by value, so the constants below can be extended again and again without
// changing.
Oid cat(Oid a, std::initializer_list<std::uint32_t> b) {
    a.insert(a.end(), b);
    return a;
}

// Prefixes of the two table entries. A full name adds the column and the row's address as four
// arcs: kSource with {1, 10, 0, 0, 2} is column 1 of row 10.0.0.2. The source table is used with 1
// for the address, 2 for the mask and 3 for the status; the trap table with 1 for the address, 2
// for the port and 4 for the status.
const Oid kSource{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 1, 1};
const Oid kTrap{1, 3, 6, 1, 4, 1, 32473, 10, 5, 2, 1, 1};

class MibTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        snmpmstr::CreateSnmpKeys();
        // A loopback request in clear is the origin for every test that sets no other; the tests
        // of secrets replace it.
        snmpmstr::CurrentRequest() = {ip("127.0.0.1"), false};
    }

    // Null when no object of the agent holds the name, which is also the case when a sub-agent's
    // registration has taken it.
    tvr::snmpengine::Handler* owner(const Oid& name) { return space.lookup(name).local; }
    Value get(const Oid& name) {
        auto* h = owner(name);
        return h ? h->get(name) : Value::exception(0x80);
    }
    // The engine's Set: every test, then the group checks, then the sets.
    std::pair<ErrorStatus, std::size_t> set(const std::vector<VarBind>& vbs) {
        // Each handler hears of the new Set before any test, so that nothing noted for an earlier
        // Set counts in this one. A handler that owns several of the names is told once for each.
        for (const auto& vb : vbs)
            if (auto* h = owner(vb.name)) h->beginSet();
        for (std::size_t i = 0; i < vbs.size(); ++i) {
            auto* h = owner(vbs[i].name);
            // A name without an owner ends the Set here, which is why the two loops below can use
            // the owner unchecked.
            const ErrorStatus st = h ? h->test(vbs[i].name, vbs[i].value) : ErrorStatus::notWritable;
            if (st != ErrorStatus::noError) return {st, i};
        }
        // Checks that span several variables, such as a row's status needing its address, can only
        // be made once every single value has been tested. As in the loop above, the index
        // returned is that of the variable that failed.
        for (std::size_t i = 0; i < vbs.size(); ++i) {
            const ErrorStatus st = owner(vbs[i].name)->testComplete(vbs[i].name);
            if (st != ErrorStatus::noError) return {st, i};
        }
        // Once all checks have passed, a set is expected to succeed; a failure here is recorded
        // but does not stop the remaining sets.
        for (const auto& vb : vbs) EXPECT_EQ(owner(vb.name)->set(vb.name, vb.value), ErrorStatus::noError);
        return {ErrorStatus::noError, 0};
    }
    std::vector<Oid> walk(const Oid& from) {
        std::vector<Oid> out;
        Oid at = from;
        Oid name;
        Value value;
        // Each round continues from the name just found, so the loop ends only because next moves
        // strictly forward. The first name outside the prefix, or the end of the space, stops it.
        while (space.next(at, name, value) && tvr::snmpengine::hasPrefix(name, from)) {
            out.push_back(name);
            at = name;
        }
        return out;
    }

    // The order of these members matters: the engine is built on port and space, the MIB on space
    // and engine, and destruction runs the other way round.
    tvr::snmpengine::OidSpace space;
    NullPort port;
    tvr::snmpengine::Engine engine{port, space};
    snmpmstr::LocalMib mib{space, engine};
};

TEST_F(MibTest, ObjectIdTextIsBounded) {
    struct Case {
        std::string text;
        Oid oid;
    };
    // An empty arc counts as 0. The first character that is neither digit nor dot ends the parse
    // but keeps the arc read so far, so "1.3.6x.7" gives 1.3.6 and "abc" gives nothing. An arc too
    // big for 32 bits stays at the maximum instead of wrapping.
    const Case cases[] = {
        {"1.3.6.1.4.1.32473.1.1.1", {1, 3, 6, 1, 4, 1, 32473, 1, 1, 1}},
        {"1..3", {1, 0, 3}},
        {"1.3.6x.7", {1, 3, 6}},
        {"", {}},
        {"abc", {}},
        {"1.99999999999", {1, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) EXPECT_EQ(snmpmstr::ParseObjectId(c.text), c.oid) << c.text;
    // 300 arcs go in and 127 come out: the surplus is cut off and the text is not refused as a
    // whole.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "1.";
    EXPECT_EQ(snmpmstr::ParseObjectId(many).size(), 127u);
}

TEST_F(MibTest, ScalarsAndTheirInstances) {
    EXPECT_EQ(get({1, 3, 6, 1, 2, 1, 1, 1, 0}), Value::text("Travenor Vexo Terminal"));
    // The object exists but has no instance .1, so the answer is noSuchInstance (0x81) and not
    // noSuchObject (0x80).
    EXPECT_EQ(get({1, 3, 6, 1, 2, 1, 1, 1, 1}).tag, 0x81);
    EXPECT_EQ(get({1, 3, 6, 1, 4, 1, 2, 2, 1, 1, 1, 0}), Value::integer(8001));
    const auto snmpGroup = walk({1, 3, 6, 1, 2, 1, 11});
    // 6 + 15 + 9 = 30 scalars. Numbers 7 and 23 are absent, so index 5 holds .6 and index 6 goes
    // straight on to .8.
    ASSERT_EQ(snmpGroup.size(), 30u);  // 1-6, 8-22, 24-32
    EXPECT_EQ(snmpGroup[5], (Oid{1, 3, 6, 1, 2, 1, 11, 6, 0}));
    EXPECT_EQ(snmpGroup[6], (Oid{1, 3, 6, 1, 2, 1, 11, 8, 0}));
    Oid name;
    Value value;
    // After the sixth system object the walk moves directly into the snmp group: the agent has
    // nothing at system.7 or in the groups between.
    ASSERT_TRUE(space.next(Oid{1, 3, 6, 1, 2, 1, 1, 6, 0}, name, value));
    EXPECT_EQ(name, (Oid{1, 3, 6, 1, 2, 1, 11, 1, 0}));
}

TEST_F(MibTest, SystemTextsUpTo255Octets) {
    const Oid contact{1, 3, 6, 1, 2, 1, 1, 4, 0};
    // RFC 3416: a length the object does not take, an instance that
    // cannot be made, an object that cannot be written.
    EXPECT_EQ(set({{contact, Value::text(std::string(256, 'x'))}}).first, ErrorStatus::wrongLength);
    EXPECT_EQ(set({{contact, Value::integer(1)}}).first, ErrorStatus::wrongType);
    EXPECT_EQ(set({{{1, 3, 6, 1, 2, 1, 1, 4, 1}, Value::text("a")}}).first, ErrorStatus::noCreation);
    EXPECT_EQ(set({{{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::text("a")}}).first, ErrorStatus::notWritable);
    // For a read-only object the answer is notWritable even when the instance is wrong too;
    // noCreation is kept for objects that can be written, as two lines above.
    EXPECT_EQ(set({{{1, 3, 6, 1, 2, 1, 1, 1, 1}, Value::text("a")}}).first, ErrorStatus::notWritable);
    EXPECT_EQ(set({{contact, Value::text(std::string(255, 'x'))}}).first, ErrorStatus::noError);
    // Resetting first clears the value in memory, so the text found after the load must have come
    // from the registry, where the Set stored it.
    snmpmstr::ResetSettings();
    snmpmstr::LoadSystemInfo();
    EXPECT_EQ(settings().system.contact, std::string(255, 'x'));
}

// Every key built into the software, and no key (the cipher's default).
std::vector<std::string> builtInKeys() {
    namespace k = tvr::snmp::settings;
    return {k::kCommunityStorageKey, k::kCipherDefaultKey, k::kDefaultReadCommunity, k::kDefaultWriteCommunity, ""};
}

// Runs the octets through the storage cipher with one candidate key, to see what a reader holding
// that key would get.
std::vector<std::uint8_t> under(const std::vector<std::uint8_t>& bytes, const std::string& key) {
    return tvr::snmp::StorageCipher(bytes, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

TEST_F(MibTest, SecretsOnlyForLocalOrEncipheredRequestsAndNeverTheirValue) {
    ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
    const Oid read{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 2, 0};
    const Oid write{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 3, 0};
    const Oid key{1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 6, 0};
    struct Case {
        const char* what;
        snmpmstr::RequestOrigin origin;
        std::string packetKey;
        bool answered;
    };
    // A secret is answered to any 127.x.x.x address, whatever the packet key, and to a remote
    // address only if the request was enciphered and the packet key is neither empty nor the
    // built-in one. A key of its own does not help a remote request that came in clear.
    const Case cases[] = {
        {"loopback at the defaults", {ip("127.0.0.1"), false}, "", true},
        {"127.0.0.2", {ip("127.0.0.2"), false}, "", true},
        {"remote in clear", {ip("10.0.0.9"), false}, "", false},
        {"remote enciphered, no packet key", {ip("10.0.0.9"), true}, "", false},
        {"remote enciphered, the built-in key", {ip("10.0.0.9"), true}, tvr::snmp::settings::kCipherDefaultKey, false},
        {"remote in clear, an own packet key set", {ip("10.0.0.9"), false}, "op-key-1", false},
        {"remote enciphered under the own packet key", {ip("10.0.0.9"), true}, "op-key-1", true},
        {"loopback, an own packet key set", {ip("127.0.0.1"), false}, "op-key-1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set straight in memory, so each case changes the key without a Set and without touching
        // the registry.
        settings().security.packetKey = c.packetKey;
        snmpmstr::CurrentRequest() = c.origin;
        const std::pair<Oid, std::string> secrets[] = {{write, "gulbest"}, {key, c.packetKey}};
        for (const auto& [name, secret] : secrets) {
            const Value v = get(name);
            if (!c.answered) {
                // A refused secret looks like an object that does not exist (0x80), not like an
                // access error.
                EXPECT_EQ(v.tag, 0x80);
                continue;
            }
            // An answered secret is an OCTET STRING (0x04) of length zero: the object shows that
            // it exists, not what it holds.
            ASSERT_EQ(v.tag, 0x04);
            // Nothing a built-in constant could decode: no bytes at all.
            EXPECT_TRUE(v.octets.empty());
            for (const std::string& k : builtInKeys()) {
                const auto plain = under(v.octets, k);
                if (!secret.empty()) {
                    EXPECT_NE(std::string(plain.begin(), plain.end()), secret) << k;
                }
            }
        }
        // GetNext finds its names by another path than get, so the walk must leave the refused
        // objects out as well.
        if (!c.answered) {
            const auto names = walk({1, 3, 6, 1, 4, 1, 32473, 10, 5, 1});
            for (const Oid& n : names) EXPECT_TRUE(n != write && n != key);
        }
        // The read community, which its reader knows, comes under the
        // device's key, which no built-in constant is.
        const Value r = get(read);
        ASSERT_EQ(r.tag, 0x04);
        const std::vector<std::uint8_t> readOctets(r.octets.begin(), r.octets.end());
        for (const std::string& k : builtInKeys()) {
            const auto plain = under(readOctets, k);
            EXPECT_NE(std::string(plain.begin(), plain.end()), "rovame") << k;
        }
        // The key comes from the device's own store, and applying the cipher with it must give
        // back the community. This shows that the octets above are the enciphered value and not
        // simply something unreadable.
        const auto device = tvr::snmp::LoadStorageKey();
        ASSERT_EQ(device.state, tvr::snmp::StorageKey::State::Present);
        const auto plain = tvr::snmp::StorageCipher(readOctets, device.bytes);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), "rovame");
    }
    // The write community and the packet key stay writable.
    snmpmstr::CurrentRequest() = {ip("127.0.0.1"), false};
    // Both go in one Set from loopback. The settings then hold the new texts, while reading the
    // write community still gives no octets.
    EXPECT_EQ(set({{write, Value::text("wr-own-5")}, {key, Value::text("pk-own-2")}}).first, ErrorStatus::noError);
    EXPECT_EQ(settings().security.writeCommunity.text, "wr-own-5");
    EXPECT_EQ(settings().security.packetKey, "pk-own-2");
    EXPECT_TRUE(get(write).octets.empty());
}

TEST_F(MibTest, SourceRowsAreCreatedAndRemoved) {
    const Oid address = cat(kSource, {1, 10, 0, 0, 0});
    const Oid status = cat(kSource, {3, 10, 0, 0, 0});
    // In a RowStatus 4 is createAndGo and 6 is destroy. The row appears only through the status;
    // the address in the same Set supplies its content.
    EXPECT_EQ(set({{address, Value::text("10.0.0.0")}, {status, Value::integer(4)}}).first, ErrorStatus::noError);
    ASSERT_EQ(settings().security.sources.size(), 1u);
    // Without a mask in the Set the row matches a single host, all ones. It is stored as
    // "address,mask" under a numbered value name, with the terminator included.
    EXPECT_EQ(settings().security.sources[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(*getValue(kSecurity, u"IpEntry1"), bytes("10.0.0.0,255.255.255.255"));
    // The same row a second time fails at its status, the variable with index 1; the address in
    // front of it is still accepted.
    EXPECT_EQ(set({{address, Value::text("10.0.0.0")}, {status, Value::integer(4)}}),
              std::make_pair(ErrorStatus::wrongValue, std::size_t{1}));
    // Destroying the row removes it from the settings and deletes its registry value too.
    EXPECT_EQ(set({{status, Value::integer(6)}}).first, ErrorStatus::noError);
    EXPECT_TRUE(settings().security.sources.empty());
    EXPECT_FALSE(getValue(kSecurity, u"IpEntry1"));
    // createAndGo without an address.
    EXPECT_EQ(set({{status, Value::integer(4)}}), std::make_pair(ErrorStatus::inconsistentValue, std::size_t{0}));
    // A host mask is a mask.
    EXPECT_EQ(set({{address, Value::text("10.0.0.0")}, {cat(kSource, {2, 10, 0, 0, 0}), Value::text("255.255.255.255")},
                   {status, Value::integer(4)}})
                  .first,
              ErrorStatus::noError);
}

TEST_F(MibTest, AddressRules) {
    struct Case {
        const char* text;
        ErrorStatus status;
    };
    // The first octet must lie in 1 to 223, so 0 and 224 fail. 255 is refused in the second and
    // third octets but accepted in the last. There must be exactly four parts, and an overlong
    // number is refused rather than cut to its first digits.
    const Case cases[] = {
        {"10.0.0.0", ErrorStatus::noError},     {"223.1.1.1", ErrorStatus::noError},
        {"0.1.1.1", ErrorStatus::wrongValue},   {"224.1.1.1", ErrorStatus::wrongValue},
        {"10.255.1.1", ErrorStatus::wrongValue}, {"10.1.255.1", ErrorStatus::wrongValue},
        {"10.1.1.255", ErrorStatus::noError},   {"1.1.1", ErrorStatus::wrongValue},
        {"10.10.10.10000000000", ErrorStatus::wrongValue}, {"a.b.c.d.e", ErrorStatus::wrongValue},
    };
    for (const Case& c : cases) {
        const Oid name = cat(kTrap, {1, 1, 2, 3, 4});
        auto* h = owner(name);
        // Only test is called, without testComplete, since an address without a status would be no
        // complete row. beginSet separates each case from the one before.
        h->beginSet();
        EXPECT_EQ(h->test(name, Value::text(c.text)), c.status) << c.text;
    }
}

TEST_F(MibTest, SelectedRowIsTheOneDestroyed) {
    settings().security.sources = {{ip("10.0.0.1"), 0xFFFFFFFFu, 1}, {ip("10.0.0.2"), 0xFFFFFFFFu, 1}};
    // Row .10.0.0.2 gets the address 10.0.0.1 and is destroyed in the same SET.
    EXPECT_EQ(set({{cat(kSource, {1, 10, 0, 0, 2}), Value::text("10.0.0.1")},
                   {cat(kSource, {3, 10, 0, 0, 2}), Value::integer(6)}})
                  .first,
              ErrorStatus::noError);
    ASSERT_EQ(settings().security.sources.size(), 1u);
    EXPECT_EQ(settings().security.sources[0].address, ip("10.0.0.1"));
}

TEST_F(MibTest, TrapTableWalksInAddressOrder) {
    {
        // The table is filled out of order on purpose, and the block releases its lock before the
        // walk starts.
        std::unique_lock lock(settings().trapTableLock);
        settings().traps.destinations = {{ip("10.0.0.9"), 162, "a", 1}, {ip("10.0.0.3"), 1162, "b", 1},
                                         {ip("9.0.0.1"), 162, "c", 1}};
    }
    const auto names = walk(kTrap);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], cat(kTrap, {1, 9, 0, 0, 1}));
    EXPECT_EQ(names[1], cat(kTrap, {1, 10, 0, 0, 3}));
    EXPECT_EQ(names[2], cat(kTrap, {1, 10, 0, 0, 9}));
    EXPECT_EQ(get(cat(kTrap, {2, 10, 0, 0, 3})), Value::integer(1162));
    // A row created without a port sends to 162.
    EXPECT_EQ(set({{cat(kTrap, {1, 10, 1, 1, 1}), Value::text("10.1.1.1")}, {cat(kTrap, {4, 10, 1, 1, 1}), Value::integer(4)}})
                  .first,
              ErrorStatus::noError);
    // The new row is added at the end of the list; the address order belongs to the walk, not to
    // the storage.
    EXPECT_EQ(settings().traps.destinations.back().port, 162u);
    // The test put three of the rows in memory only, yet the load still ends with all four.
    snmpmstr::LoadTrapDest();
    EXPECT_EQ(settings().traps.destinations.size(), 4u);
}

}  // namespace

namespace {

// A sub-agent's registration as the engine sees it.
struct SubagentRegion final : tvr::snmpengine::RegionHandler {
    void forward(tvr::snmpengine::RegionOp, std::span<const tvr::snmpengine::RegionItem>,
                 tvr::snmpengine::RegionTicket) override {}
};

// A sub-agent registering over the agent's own objects: the most specific
// registration holds a name, and of equally specific ones the better
// (lower) priority; the same object at the same priority is refused.
TEST_F(MibTest, SubagentRegistrationsOverTheAgentsObjectsFollowSpecificityThenPriority) {
    const Oid system{1, 3, 6, 1, 2, 1, 1};
    const Oid sysDescr = cat(system, {1, 0});
    const Oid sysContact = cat(system, {4, 0});
    struct Case {
        const char* what;
        Oid subtree;
        std::uint8_t priority;
        bool accepted;
        bool takesDescr;  // sysDescr.0 answered by the sub-agent
    };
    // The agent's own objects are registered at 127, so an equal subtree at 127 collides, 100 wins
    // and 200 is accepted but waits behind. Length is compared before priority: sysDescr.0 is
    // longer and wins at 127, while the group above loses even at priority 1.
    const std::vector<Case> cases{
        {"the whole system group", system, 127, true, false},
        {"sysDescr at the same priority", cat(system, {1}), 127, false, false},
        {"sysDescr at a better priority", cat(system, {1}), 100, true, true},
        {"sysDescr at a worse priority", cat(system, {1}), 200, true, false},
        {"the instance sysDescr.0", sysDescr, 127, true, true},
        {"a group above the agent's", Oid{1, 3, 6, 1, 2, 1}, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubagentRegion region;
        // An id of 0 means that the registration was refused.
        const std::uint32_t id = space.registerSubtree(c.subtree, c.priority, region);
        EXPECT_EQ(id != 0, c.accepted);
        const auto descr = space.lookup(sysDescr);
        // Exactly one side may hold the name: either this region or a local handler, never both.
        EXPECT_EQ(descr.region == &region, c.takesDescr);
        EXPECT_EQ(descr.local != nullptr, !c.takesDescr);
        // No case takes sysContact, not even the registration of the whole system group, since the
        // agent's own entry is more specific.
        EXPECT_NE(space.lookup(sysContact).local, nullptr);
        // The agent's objects still walk in order around the sub-agent's.
        if (!c.takesDescr) {
            EXPECT_EQ(walk(system).front(), sysDescr);
        }
        // The region is local to this round, so its registration must end before it is destroyed;
        // the next case then starts with the agent's objects alone.
        if (id != 0) space.unregister(id);
    }
}

}  // namespace
