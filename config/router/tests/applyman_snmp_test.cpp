// The SNMP road of ApplyMan and MibNxLMan against a scripted agent on a
// free loopback port: what goes on the wire for each value type, the
// communities, and what each kind of answer gives.
#include "router_fixture.h"

#include "tvr_SnmpValues.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace tvr::router::test {
namespace {

// The value of E_UNEXPECTED, expected when a request was sent but its answer carries an error, the
// wrong number of bindings or no value.
constexpr HRESULT kSnmpFailed = static_cast<HRESULT>(0x8000FFFF);
// The stored secrets cannot be read (NTE_BAD_KEYSET).
constexpr HRESULT kStoreUnusable = static_cast<HRESULT>(0x80090016);
// The value of E_FAIL, expected when a value's text does not fit its type; in that case no request
// goes out.
constexpr HRESULT kBadValue = static_cast<HRESULT>(0x80004005);

// Keeps one router object per test, so that settings and targets it holds from one call are still
// there for the next.
class ApplyManSnmp : public RouterFixture {
protected:
    void TearDown() override {
        if (router_ != nullptr) router_->Release();
        RouterFixture::TearDown();
    }
    // Creates the object on first use and without a lock, so a test with several threads must call
    // this once before it starts them.
    IApplyMan* router() {
        if (router_ == nullptr) router_ = create();
        return router_;
    }
    // The only request the agent saw.
    std::unique_ptr<tvr_SnmpMsg> onlyRequest() {
        // An ASSERT macro cannot be used in a function that returns a value, so a wrong count is
        // recorded and the run goes on. The caller must check the result for null.
        auto all = seen();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : std::move(all.front());
    }
    // Renders a binding, counted from 1, for comparison: octet strings as "octets" and their bytes
    // in hex, anything else as the type number and the value's text, such as "2 -42".
    std::string sentValue(const tvr_SnmpMsg& m, int i = 1) {
        const tvr_SnmpVar* v = m.getPDU()->getVarBind(i)->getVar();
        if (v == nullptr) return "<none>";
        // Octet strings are shown byte by byte because the encoding is what matters: é must go out
        // as the single byte E9, not as two UTF-8 bytes.
        if (v->getType() == SNMP_TYPE_OCTET_STRING) {
            const auto& o = static_cast<const tvr_SnmpOctStr&>(*v);
            return "octets " + hex(o.data(), o.getLength());
        }
        return std::to_string(v->getType()) + " " + text(v->toString());
    }

    IApplyMan* router_ = nullptr;
};

// Sends one set per case through the same agent and looks at the message that arrived. The pairs
// "Hex" and "hex" show the difference in the bytes: "0a1B" becomes 0A 1B, while "0a" under the
// lower-case name becomes the characters 30 61. TimeTicks count hundredths of a second, so 100
// reads as 1.00.
TEST_F(ApplyManSnmp, SetBindsEachValueType) {
    startEchoAgent();
    struct Case {
        const char16_t* type;
        const char16_t* value;
        HRESULT status;
        std::string sent;  // "" when nothing may be sent
    } cases[] = {
        {u"Integer", u"-42", S_OK, "2 -42"},
        {u"integer", u"2147483647", S_OK, "2 2147483647"},
        {u"Octet String", u"ab\u00e9", S_OK, "octets 61 62 E9"},
        {u"STRING", u"x", S_OK, "octets 78"},
        {u"Hex", u"0a1B", S_OK, "octets 0A 1B"},
        {u"hex", u"0a", S_OK, "octets 30 61"},  // only "Hex" reads pairs
        {u"SetReaderCmd", u"A1", S_OK, "octets 41 31"},
        {u"IP Address", u"host/10.0.0.5", S_OK, "64 10.0.0.5"},
        {u"ip address", u"192.168.1.2", S_OK, "64 192.168.1.2"},
        {u"Counter", u"4294967295", S_OK, "65 4294967295"},
        {u"Gauge", u"7", S_OK, "66 7"},
        {u"TimeTicks", u"100", S_OK, "67 0:0:0:1.00"},
        // Texts that do not fit their type are refused before anything is sent.
        {u"Hex", u"abc", kBadValue, ""},
        {u"Hex", u"0G", kBadValue, ""},
        {u"Integer", u"12x", kBadValue, ""},
        {u"Integer", u"2147483648", kBadValue, ""},
        {u"Integer", u"", kBadValue, ""},
        {u"IP Address", u"1.2.3", kBadValue, ""},
        {u"IP Address", u"1.2.3.256", kBadValue, ""},
        {u"Counter", u"-1", kBadValue, ""},
    };
    for (const Case& c : cases) {
        // The agent's list grows over all cases, so each case compares with the count taken just
        // before its own call.
        const std::size_t before = seen().size();
        Bstr type(c.type), value(c.value);
        Bstr oid(u"1.3.6.1.2.1.1.4.0");
        EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), c.status) << text(c.type) << " " << text(c.value);
        auto all = seen();
        if (c.sent.empty()) {
            // A refused text must leave the count as it was; the status alone would not show
            // whether something had been sent.
            EXPECT_EQ(all.size(), before) << text(c.type) << " " << text(c.value);
            continue;
        }
        // Has to be an ASSERT, since the lines below use the last message and would otherwise look
        // at one from an earlier case.
        ASSERT_EQ(all.size(), before + 1) << text(c.type);
        EXPECT_EQ(all.back()->getPDU()->getType(), SNMP_PDU_SET);
        EXPECT_EQ(sentValue(*all.back()), c.sent) << text(c.type) << " " << text(c.value);
    }
}

// A type name that is not known does not fail the call: the text "1.5" is dropped, a NULL goes out
// in its place, the status is S_OK, and one log record is the remaining sign of it.
TEST_F(ApplyManSnmp, UnknownTypeSendsAnEmptyValueAndLogs) {
    startEchoAgent();
    Bstr oid(u"1.3.6.1.2.1.1.4.0"), type(u"Float"), value(u"1.5");
    EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), S_OK);
    auto m = onlyRequest();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sentValue(*m), "5 NULL");
    EXPECT_EQ(loggedCount(0xC154000A), 1);
}

// The read and write communities are stored with different texts, so mixing them up would show.
// The get is sent first and the set second, which is the order the two messages are checked in.
TEST_F(ApplyManSnmp, CommunitiesComeFromTheStoredValues) {
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpInt32>(3); });
    storeCommunity(u"READCOMMUNITYNAME", "reader7");
    storeCommunity(u"WRITECOMMUNITYNAME", "writer9");
    Bstr oid(u"1.3.6.1.2.1.1.7.0"), type(u"Integer"), value(u"1"), got;
    EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), S_OK);
    EXPECT_EQ(got.text(), "3");
    EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), S_OK);
    auto all = seen();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(community(*all[0]), "reader7");
    EXPECT_EQ(community(*all[1]), "writer9");
}

// The router keeps the port and communities between calls: whatever changes
// them in between (this process, another one, a new platform server, the
// key's removal) is what the next call on the same object uses.
TEST_F(ApplyManSnmp, SettingsChangedBetweenCallsReachTheNextCall) {
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpInt32>(3); });
    const std::string fallback = tvr::snmp::settings::kDefaultWriteCommunity;
    Bstr oid(u"1.3.6.1.2.1.1.7.0"), type(u"Integer");
    // Makes one get and returns the community of the latest message the agent saw. The status is
    // checked too, so a step that leaves the router with an old port fails here.
    auto lastCommunity = [&](const char* step) {
        Bstr got;
        EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), S_OK) << step;
        auto all = seen();
        return all.empty() ? std::string("<nothing sent>") : community(*all.back());
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string community;
    };
    // The steps run in order on one router object and build on each other: "unchanged" and the
    // moved agent must still give the community of the step before, which shows that a new port
    // does not lose it.
    const Step steps[] = {
        {"first read", [] { storeCommunity(u"READCOMMUNITYNAME", "first"); }, "first"},
        {"unchanged", [] {}, "first"},
        {"changed here", [] { storeCommunity(u"READCOMMUNITYNAME", "second"); }, "second"},
        {"agent moved to another port", [&] { startEchoAgent([](const std::u16string&) {
             return std::make_unique<tvr_SnmpInt32>(3); }); }, "second"},
        {"key removed and the port set again",
         [&] {
             // The port is stored below this key as well and goes with it, so it is written back
             // to let the router find the agent. The community is not, which is why the default is
             // expected.
             ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP"), ERROR_SUCCESS);
             DWORD port = static_cast<DWORD>(agent_->port());
             ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &port, 4),
                       ERROR_SUCCESS);
         },
         fallback},
        {"changed by another process while the server was restarted",
         [] {
             // This process holds no connection while the other one writes,
             // so no watch of it can see the change.
             // The key was removed with the form: the value as a device
             // without a key of its own keeps it.
             std::vector<BYTE> stored{5};
             // The vector above starts with one element of value 5, the length of "third", and the
             // enciphered characters follow it. This is the stored form of a community: length
             // byte first, then the text.
             for (BYTE b : legacyEnciphered("third")) stored.push_back(b);
             // The server must be down before the other process starts, so that the write happens
             // while this process has no connection.
             ASSERT_TRUE(tvr::plat::testing::stopPlatformServer());
             const std::vector<std::string> args{"set",
                                                 "HKEY_LOCAL_MACHINE\\Software\\Travenor\\SNMP\\SECURITY",
                                                 "READCOMMUNITYNAME", "binary", hex(stored, "")};
             // Writes the value with the registry tool in a process of its own, passing the bytes
             // as hex without separators.
             tvr::plat::testing::PeerProcess regtool((tvr::plat::installDir() / "bin" / "regtool").string(), args);
             regtool.readAll(60000);
             EXPECT_EQ(regtool.wait(), 0);
         },
         "third"},
    };
    // Each change is followed by a call at once, without a pause, so the router must notice the
    // change on that very call.
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(lastCommunity(step.what), step.community) << step.what;
    }
}

// Calls on several threads through one object each get the answer to their
// own request, while later calls take over the targets of earlier ones.
TEST_F(ApplyManSnmp, ParallelCallsEachGetTheirOwnAnswer) {
    // The agent answers with the OID it was asked for, so an answer that reaches the wrong caller
    // can be told by its text.
    startEchoAgent([](const std::u16string& oid) { return std::make_unique<tvr_SnmpOctStr>(tvr::str::toUtf8(oid).c_str()); });
    constexpr int kThreads = 6;
    constexpr int kCalls = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Creates the object here, before the threads start, because router() would otherwise be
    // entered by several of them at once.
    IApplyMan* shared = router();
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop changes it while the threads run. The rest
        // is taken by reference and lives until the joins below.
        threads.emplace_back([&, t] {
            const std::u16string oid = tvr::str::format(u"1.3.6.1.4.1.99.%d.0", t);
            Bstr o(oid.c_str()), type(u"Octet String");
            for (int i = 0; i < kCalls; ++i) {
                Bstr got;
                // A failed status, a null value and another thread's text all count as wrong. The
                // counter is atomic because the threads share it.
                if (shared->SnmpGet(o.p, type.p, &got.p) != S_OK || got.p == nullptr || oid != got.p) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // 6 threads with 40 calls make 240 requests: no call was answered without asking the agent,
    // and none was sent twice.
    EXPECT_EQ(seen().size(), static_cast<std::size_t>(kThreads * kCalls));
}

// A get whose read community is absent or damaged falls back to the default write community and
// still succeeds. Only the damaged forms are logged; a missing value is an ordinary state.
TEST_F(ApplyManSnmp, MissingOrMalformedCommunityUsesTheDefaultWriteCommunity) {
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpInt32>(1); });
    const std::string fallback = tvr::snmp::settings::kDefaultWriteCommunity;
    struct Case {
        const char* what;
        std::vector<BYTE> stored;  // empty: no value
        std::string community;
        int logged;
    };
    const auto good = enciphered("abc");
    // The stored form is a length byte and that many enciphered characters. With three characters
    // present, 9 and 1 both disagree and give the default, while 3 is accepted. A lone 0 is a
    // valid empty community and must not turn into the default.
    const Case cases[] = {
        {"missing", {}, fallback, 0},
        {"length byte too large", {9, good[0], good[1], good[2]}, fallback, 1},
        {"length byte too small", {1, good[0], good[1], good[2]}, fallback, 1},
        {"only the length byte", {0}, "", 0},
        {"well formed", {3, good[0], good[1], good[2]}, "abc", 0},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        // Removes what the case before left behind, or "missing" would depend on the order of the
        // cases. If the key does not open there is nothing to remove.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SECURITY", 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, u"READCOMMUNITYNAME");
            RegCloseKey(key);
        }
        if (!c.stored.empty()) {
            ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SECURITY", u"READCOMMUNITYNAME", REG_BINARY,
                               c.stored.data(), static_cast<DWORD>(c.stored.size())),
                      ERROR_SUCCESS);
        }
        // Cleared for each case, so the count below belongs to this one alone.
        TVRClearEventLog();
        Bstr oid(u"1.3.6.1.2.1.1.7.0"), type(u"Integer"), got;
        EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), S_OK) << c.what;
        EXPECT_EQ(community(*seen().back()), c.community) << c.what;
        EXPECT_EQ(loggedCount(0xC1540003), c.logged) << c.what;
    }
}

// Covers the way back from the agent to text. The byte E9 becomes é, "Hex" gives upper-case pairs
// without separators, and "hex" returns the characters unchanged, the same split by spelling as in
// the sets. A NULL answer is a failure and leaves the value null.
TEST_F(ApplyManSnmp, GetConvertsEachAnswerType) {
    struct Case {
        const char16_t* type;
        std::function<std::unique_ptr<tvr_SnmpVar>()> answer;
        HRESULT status;
        std::string value;
    };
    const Case cases[] = {
        {u"Octet String", [] { return std::make_unique<tvr_SnmpOctStr>("caf\xe9"); }, S_OK, "caf\u00e9"},
        {u"Hex", [] { return std::make_unique<tvr_SnmpOctStr>("\x0a\x1b\xff"); }, S_OK, "0A1BFF"},
        {u"hex", [] { return std::make_unique<tvr_SnmpOctStr>("ab"); }, S_OK, "ab"},
        {u"Integer", [] { return std::make_unique<tvr_SnmpInt32>(-7); }, S_OK, "-7"},
        {u"IP Address", [] { return std::make_unique<tvr_SnmpIP>(u"10.1.2.3"); }, S_OK, "10.1.2.3"},
        {u"Octet String", [] { return std::unique_ptr<tvr_SnmpVar>(); }, kSnmpFailed, "<null>"},  // NULL
    };
    const Case* current = nullptr;
    // One agent serves all cases: it reads the case through the pointer at the time of the
    // request, so the loop must set the pointer before each call.
    startEchoAgent([&current](const std::u16string&) { return current->answer(); });
    for (const Case& c : cases) {
        current = &c;
        Bstr oid(u"1.3.6.1.2.1.1.5.0"), type(c.type);
        Bstr got;
        EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), c.status) << text(c.type);
        EXPECT_EQ(got.text(), c.value) << text(c.type);
    }
}

// The agent returns the binding it was sent together with an error status. The router must go by
// the status: the binding alone would look like a good answer.
TEST_F(ApplyManSnmp, RefusedSetAndErrorAnswersFail) {
    startAgent([](const tvr_SnmpMsg& request) {
        Reply reply;
        const auto* b = request.getPDU()->getVarBind(1);
        // The value is cloned because the request keeps its own; a binding without a value is
        // passed on as null.
        reply.bindings.emplace_back(b->getOID()->toString().get(),
                                    b->getVar() != nullptr ? b->getVar()->clone() : nullptr);
        reply.errorStatus = 4;  // readOnly: the agent refused the value
        reply.errorIndex = 1;
        return reply;
    });
    Bstr oid(u"1.3.6.1.2.1.1.1.0"), type(u"Octet String"), value(u"x"), got;
    EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), kSnmpFailed);
    EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), kSnmpFailed);
    EXPECT_EQ(got.p, nullptr);
    // One record for the set and one for the get.
    EXPECT_EQ(loggedCount(0xC1540008), 2);
}

// The first binding is the one asked for and holds a usable value, yet two bindings in answer to a
// request for one make the whole answer fail.
TEST_F(ApplyManSnmp, AnswerWithTheWrongBindingCountFails) {
    startAgent([](const tvr_SnmpMsg&) {
        Reply reply;
        reply.bindings.emplace_back(u"1.3.6.1.2.1.1.5.0", std::make_unique<tvr_SnmpInt32>(1));
        reply.bindings.emplace_back(u"1.3.6.1.2.1.1.6.0", std::make_unique<tvr_SnmpInt32>(2));
        return reply;
    });
    Bstr oid(u"1.3.6.1.2.1.1.5.0"), type(u"Integer"), got;
    EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), kSnmpFailed);
    EXPECT_EQ(loggedCount(0xC1540007), 1);
}

// The enciphered get deciphers what the agent returns, and both enciphered calls take nothing but
// OID paths.
TEST_F(ApplyManSnmp, EncipheredFormsOnlyTakeOids) {
    startEchoAgent([](const std::u16string&) {
        const auto secret = enciphered("hidden");
        // The length is passed along because enciphered bytes are not a terminated string.
        return std::make_unique<tvr_SnmpOctStr>(secret.data(), static_cast<int>(secret.size()));
    });
    Bstr oid(u"1.3.6.1.4.1.32473.10.5.1.2.0"), type(u"Octet String"), value(u"plain"), got;
    EXPECT_EQ(router()->SnmpGetEncrypted(oid.p, type.p, &got.p), S_OK);
    EXPECT_EQ(got.text(), "hidden");
    // The set goes exactly as SnmpSet sends it.
    EXPECT_EQ(router()->SnmpSetEncrypted(oid.p, type.p, value.p), S_OK);
    EXPECT_EQ(sentValue(*seen().back()), "octets 70 6C 61 69 6E");

    const std::size_t before = seen().size();
    // One path for the plug-in road and two for the registry road: "CFG|" in capitals is not the
    // plug-in prefix. Each must give 1, leave the value null and send nothing.
    for (const char16_t* path : {u"cfg|cfgtest_echo|x", u"HKEY_LOCAL_MACHINE\\Software\\x\\y", u"CFG|x|y"}) {
        Bstr p(path);
        Bstr untouched;
        EXPECT_EQ(router()->SnmpSetEncrypted(p.p, type.p, value.p), 1) << text(path);
        EXPECT_EQ(router()->SnmpGetEncrypted(p.p, type.p, &untouched.p), 1) << text(path);
        EXPECT_EQ(untouched.p, nullptr);
    }
    EXPECT_EQ(seen().size(), before);
}

// The agent gives the write community and the packet key to nobody: the
// router reads them where the agent keeps them, and asks the agent nothing.
TEST_F(ApplyManSnmp, EncipheredReadsOfTheHiddenSecretsComeFromTheStore) {
    // The agent would answer with an empty text, so a value taken from it would not match the
    // stored one. Where the expected value is itself empty, the request count at the end of the
    // loop tells the two apart.
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpOctStr>(""); });
    const std::string fallback = tvr::snmp::settings::kDefaultWriteCommunity;
    struct Case {
        const char* what;
        std::function<void()> store;
        const char16_t* oid;
        const char16_t* type;
        std::string value;
    };
    // The last character is the single byte E9, and the result is expected as its two UTF-8 bytes,
    // which shows that the stored text is read in the code page.
    const auto key = enciphered("pk-own-\xE9");
    const Case cases[] = {
        {"write community missing", [] {}, u"1.3.6.1.4.1.32473.10.5.1.3.0", u"Octet String", fallback},
        {"write community", [] { storeCommunity(u"WRITECOMMUNITYNAME", "wr-own-9"); }, u"1.3.6.1.4.1.32473.10.5.1.3.0",
         u"Octet String", "wr-own-9"},
        {"write community as hex", [] { storeCommunity(u"WRITECOMMUNITYNAME", "AB"); }, u"1.3.6.1.4.1.32473.10.5.1.3.0",
         u"Hex", "4142"},
        {"write community of an older device",
         [] {
             // Drops what the loop has just prepared under SECURITY before the older form is
             // stored.
             RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SECURITY");
             storeCommunity(u"WRITECOMMUNITYNAME", "wr-old-1", true);
         },
         u"1.3.6.1.4.1.32473.10.5.1.3.0", u"Octet String", "wr-old-1"},
        {"packet key missing", [] {}, u"1.3.6.1.4.1.32473.10.5.1.6.0", u"Octet String", ""},
        {"packet key in the code page",
         [&] {
             // The packet key is stored as the enciphered bytes alone, without the length byte
             // that leads a community.
             ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SECURITY", u"ENCRYPTIONKEY", REG_BINARY, key.data(),
                                static_cast<DWORD>(key.size())),
                       ERROR_SUCCESS);
         },
         u"1.3.6.1.4.1.32473.10.5.1.6.0", u"Octet String", "pk-own-\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty SECURITY key; otherwise the "missing" cases would find
        // the secrets of the case before. The storage key is set up after the removal and before
        // the case stores its secret.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SECURITY");
        deviceStorageKey();
        c.store();
        const std::size_t before = seen().size();
        Bstr oid(c.oid), type(c.type), got;
        EXPECT_EQ(router()->SnmpGetEncrypted(oid.p, type.p, &got.p), S_OK);
        EXPECT_EQ(got.text(), c.value);
        // The count must not move, since these two OIDs are answered without a request.
        EXPECT_EQ(seen().size(), before);
    }
}

// Secrets under the device's key, which is gone or damaged: every road
// that needs them fails with NTE_BAD_KEYSET and a record saying why, sends
// nothing, and changes nothing stored.
TEST_F(ApplyManSnmp, AMissingOrDamagedStorageKeyFailsClearly) {
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpInt32>(1); });
    storeCommunity(u"READCOMMUNITYNAME", "reader7");
    storeCommunity(u"WRITECOMMUNITYNAME", "writer9");
    const auto keyFile = tvr::snmp::StorageKeyPath();
    // Reads the raw bytes of the write community, still enciphered, so they can be compared even
    // when the key to decipher them is gone. An unopened key gives an empty vector.
    const auto stored = [] {
        std::vector<BYTE> out(300);
        DWORD size = static_cast<DWORD>(out.size()), type = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SECURITY", 0, KEY_QUERY_VALUE, &key) != 0)
            return std::vector<BYTE>{};
        RegQueryValueExW(key, u"WRITECOMMUNITYNAME", nullptr, &type, out.data(), &size);
        RegCloseKey(key);
        out.resize(size);
        return out;
    };
    const auto before = stored();
    // The harms are applied in this order to the same file: the first removes it, and the second
    // creates it again with a content that is no key.
    const std::pair<const char*, std::function<void()>> harms[] = {
        {"deleted", [&] { std::filesystem::remove(keyFile); }},
        {"damaged", [&] {
             std::FILE* f = std::fopen(keyFile.c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fputs("not a key\n", f);
             std::fclose(f);
         }},
    };
    for (const auto& [what, harm] : harms) {
        SCOPED_TRACE(what);
        harm();
        // A change under SNMP makes the router read its settings again.
        const DWORD port = static_cast<DWORD>(agent_->port());
        ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &port, 4), ERROR_SUCCESS);
        TVRClearEventLog();
        // Taken after the harm and before the calls, so that it can show that none of the three
        // calls below reached the agent.
        const std::size_t sent = seen().size();
        Bstr oid(u"1.3.6.1.2.1.1.7.0"), type(u"Integer"), value(u"3"), got, secret;
        EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), kStoreUnusable);
        EXPECT_EQ(got.p, nullptr);
        EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), kStoreUnusable);
        Bstr write(u"1.3.6.1.4.1.32473.10.5.1.3.0"), octets(u"Octet String");
        // This OID is answered from the store without the agent, so it shows that the direct read
        // fails in the same way as the ordinary get and set.
        EXPECT_EQ(router()->SnmpGetEncrypted(write.p, octets.p, &secret.p), kStoreUnusable);
        EXPECT_EQ(secret.p, nullptr);
        EXPECT_EQ(seen().size(), sent);
        // One record for each of the three calls: the get, the set and the enciphered get.
        EXPECT_EQ(loggedCount(0xC1540010), 3);
        // The stored bytes must be the same as at the start, so a failed read has not replaced or
        // removed the secret.
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(ApplyManSnmp, NullArgumentsOfTheGetsGiveOneAndTouchNothing) {
    startEchoAgent();
    Bstr oid(u"1.3.6.1.2.1.1.5.0"), type(u"Octet String");
    BSTR marker = SysAllocString(u"mine");
    // The value starts out as a string of the caller's own, so the test can see whether a refused
    // call frees or replaces it.
    BSTR value = marker;
    EXPECT_EQ(router()->SnmpGet(oid.p, nullptr, &value), 1);
    EXPECT_EQ(router()->SnmpGet(nullptr, type.p, &value), 1);
    EXPECT_EQ(router()->SnmpGetEncrypted(oid.p, nullptr, &value), 1);
    EXPECT_EQ(router()->SnmpGet(oid.p, type.p, nullptr), 1);
    // Compares the pointers, not the texts: the very same string must still be there, which is
    // also why the test frees it itself.
    EXPECT_EQ(value, marker);
    SysFreeString(marker);
    EXPECT_TRUE(seen().empty());
}

// The path begins with a digit and so takes the SNMP road, where the empty part between the two
// dots makes it no OID. The status is 1, not the one for a value that does not fit, and nothing is
// sent.
TEST_F(ApplyManSnmp, MalformedOidIsCaughtAndAnsweredWithOne) {
    startEchoAgent();
    Bstr oid(u"1.3..6"), type(u"Integer"), value(u"1"), got;
    EXPECT_EQ(router()->SnmpSet(oid.p, type.p, value.p), 1);
    EXPECT_EQ(router()->SnmpGet(oid.p, type.p, &got.p), 1);
    EXPECT_TRUE(seen().empty());
}

// Asks for three values in one request, where the second comes back as NULL. Each item has its own
// value slot and status slot, and the failure of one must not disturb its neighbours.
TEST_F(ApplyManSnmp, ListGetFillsEachSlotAndMarksTheMissing) {
    startEchoAgent([](const std::u16string& oid) -> std::unique_ptr<tvr_SnmpVar> {
        if (oid == u"1.3.6.1.2.1.1.6.0") return nullptr;  // NULL: no value for item 2
        return std::make_unique<tvr_SnmpOctStr>(tvr::str::toUtf8(oid).c_str());
    });
    Bstr o1(u"1.3.6.1.2.1.1.5.0"), o2(u"1.3.6.1.2.1.1.6.0"), o3(u"1.3.6.1.2.1.1.4.0"), t(u"Octet String");
    BSTR oids[] = {o1.p, o2.p, o3.p};
    BSTR types[] = {t.p, t.p, t.p};
    Bstr v[3];
    // Gives the second slot a string beforehand; the check by pointer below shows that a missing
    // item leaves its slot alone.
    BSTR untouched = SysAllocString(u"keep");
    v[1].p = untouched;
    BSTR* values[] = {&v[0].p, &v[1].p, &v[2].p};
    // The start value -9 is neither 0 nor 1, so a status slot that was never written would show.
    LONG s[3] = {-9, -9, -9};
    LONG* status[] = {&s[0], &s[1], &s[2]};
    // The last converted binding is a string, so the request as a whole
    // succeeds; item 2 is marked on its own.
    EXPECT_EQ(router()->SnmpGetList(oids, types, values, status, 3), S_OK);
    EXPECT_EQ(v[0].text(), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(v[1].p, untouched);
    EXPECT_EQ(v[2].text(), "1.3.6.1.2.1.1.4.0");
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[2], 0);
    auto m = onlyRequest();
    ASSERT_NE(m, nullptr);
    // Three bindings in the single request prove that the list was not split into separate gets.
    EXPECT_EQ(m->getPDU()->getVarBindCount(), 3);
}

// The malformed third OID does not fail the list: the other two go out together in one request and
// the status is S_OK.
TEST_F(ApplyManSnmp, ListSetSendsOneRequest) {
    startEchoAgent();
    Bstr o1(u"1.3.6.1.2.1.1.4.0"), o2(u"1.3.6.1.2.1.1.6.0"), o3(u"1.3..bad"), ts(u"Octet String"), ti(u"Integer");
    Bstr v1(u"who"), v2(u"12"), v3(u"1");
    BSTR oids[] = {o1.p, o2.p, o3.p};
    BSTR types[] = {ts.p, ti.p, ti.p};
    BSTR values[] = {v1.p, v2.p, v3.p};
    EXPECT_EQ(router()->SnmpSetList(oids, types, values, 0, 3), S_OK);
    auto m = onlyRequest();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->getPDU()->getVarBindCount(), 2);  // the malformed OID is left out
    EXPECT_EQ(sentValue(*m, 1), "octets 77 68 6F");
    // The binding has type 2, so the text "12" was bound by the type of its own item and not by
    // that of the item before it.
    EXPECT_EQ(sentValue(*m, 2), "2 12");
    // An empty list and a null list of OIDs are both answered with 1.
    EXPECT_EQ(router()->SnmpSetList(oids, types, values, 0, 0), 1);
    EXPECT_EQ(router()->SnmpGetList(nullptr, types, nullptr, nullptr, 1), 1);
}

// Runs GetDescrTable against an agent that plays a device with a given number of interfaces, and
// returns the status with the joined text.
class MibNxLManTable : public RouterFixture {
protected:
    // GetDescrTable against an agent with `count` interfaces whose
    // descriptions `describe` gives (nothing: the entry fails).
    std::pair<HRESULT, std::string> table(int count, std::function<std::optional<std::string>(int)> describe,
                                          LONG* interfaces) {
        // The count and the function are captured by value, because nothing in table stops the
        // agent before its parameters go out of scope.
        startAgent([count, describe](const tvr_SnmpMsg& request) {
            Reply reply;
            const std::u16string oid = request.getPDU()->getVarBind(1)->getOID()->toString().get();
            // This is the interface count of the standard MIB. The other requests are taken to be
            // for a description, with the interface number as the last part of the OID.
            if (oid == u"1.3.6.1.2.1.2.1.0") {
                reply.bindings.emplace_back(oid, std::make_unique<tvr_SnmpInt32>(count));
                return reply;
            }
            // Takes the digits after the last dot, so an OID that ends in ".3" asks describe for
            // interface 3.
            const int n = std::stoi(tvr::str::toUtf8(oid.substr(oid.rfind(u'.') + 1)));
            const auto d = describe(n);
            if (!d) {
                // Answers as an agent does for an object it lacks: the binding comes back without
                // a value, and the error index 1 points at it.
                reply.bindings.emplace_back(oid, nullptr);
                reply.errorStatus = 2;  // noSuchName
                reply.errorIndex = 1;
            } else {
                reply.bindings.emplace_back(oid, std::make_unique<tvr_SnmpOctStr>(d->c_str()));
            }
            return reply;
        });
        IMibNxLMan* mib = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MibNxLMan, nullptr, CLSCTX_INPROC_SERVER, IID_IMibNxLMan,
                                   reinterpret_cast<void**>(&mib)),
                  S_OK);
        if (mib == nullptr) return {E_FAIL, ""};
        Bstr out;
        const HRESULT r = mib->GetDescrTable(&out.p, interfaces);
        // Without a place for the text the call gives 1. It comes after the real call, whose
        // result is already held in r and out.
        EXPECT_EQ(mib->GetDescrTable(nullptr, interfaces), 1);
        mib->Release();
        return {r, out.text()};
    }
};

// Interface numbers start at 1, and the bar stands between descriptions, with none at the end.
TEST_F(MibNxLManTable, JoinsTheDescriptions) {
    LONG n = -1;
    EXPECT_EQ(table(3, [](int i) { return std::optional<std::string>(i == 1 ? "lo" : "eth" + std::to_string(i)); }, &n),
              std::make_pair(S_OK, std::string("lo|eth2|eth3")));
    EXPECT_EQ(n, 3);
}

// The call still succeeds when an entry fails. The first entry adds no text, but the bar before
// the second is written all the same.
TEST_F(MibNxLManTable, FailedFirstEntryLeavesALeadingBar) {
    LONG n = -1;
    EXPECT_EQ(table(2, [](int i) { return i == 1 ? std::nullopt : std::optional<std::string>("wlan0"); }, &n),
              std::make_pair(S_OK, std::string("|wlan0")));
}

TEST_F(MibNxLManTable, StopsAtTheLastWholeDescriptionThatFits) {
    LONG n = -1;
    // 5 descriptions of 300 characters: three fit 1023 characters (3 * 300 + 2).
    const auto [r, joined] = table(5, [](int i) { return std::optional<std::string>(std::string(300, char('a' + i))); }, &n);
    EXPECT_EQ(r, S_OK);
    // A fourth description would need 902 + 1 + 300 = 1203 characters, over the limit, and it is
    // left out whole, not cut short.
    EXPECT_EQ(joined.size(), 902u);
    // Interfaces 1 to 3 are made of the letters b, c and d, so a final d shows that the third is
    // the last one in the text.
    EXPECT_EQ(joined.back(), 'd');
    // The count is the agent's number of interfaces, 5, not the 3 descriptions that fitted.
    EXPECT_EQ(n, 5);
}

}  // namespace
}  // namespace tvr::router::test
