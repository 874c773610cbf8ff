// The access check and the registry form of the agent's settings.
#include "hub_fixture.h"

#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"
#include "tvr_SnmpStoredSecrets.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include <cstring>
#include <string>

namespace {

using namespace snmphub_test;
using snmpmstr::settings;
using tvr::snmpengine::PduType;

// A view, not a copy: the string has to live as long as the span is used. A temporary passed
// within a call lasts until that whole statement ends, which is enough for the uses here.
std::span<const std::uint8_t> octets(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One request with the settings it meets. An encryption setting of 1 demands enciphered requests
// and 2 does not; authTrapStatus 1 sends authentication traps and 2 holds them back. The result is
// 0 for allowed, 1 for refused, 2 for an unknown community and 3 for a community used for what it
// may not do.
struct AccessCase {
    const char* what;
    const char* source;
    bool enciphered;
    PduType type;
    std::string community;
    std::uint32_t readEncryption, writeEncryption;
    std::vector<snmpmstr::IpEntry> sources;
    std::uint32_t authTrapStatus;
    int result;
    int traps;
};

TEST_F(HubTest, ValidateCommunityFollowsTheOrderOfChecks) {
    const snmpmstr::IpEntry lan{ip("192.168.1.0"), ip("255.255.255.0"), 1};
    const snmpmstr::IpEntry outside{ip("192.168.1.5"), ip("255.255.255.0"), 1};
    const AccessCase cases[] = {
        {"read community GET", "10.0.0.1", false, PduType::Get, "rovame", 2, 2, {}, 1, 0, 0},
        {"write community GET", "10.0.0.1", false, PduType::GetNext, "gulbest", 2, 2, {}, 1, 0, 0},
        {"built-in write community SET from afar", "10.0.0.1", false, PduType::Set, "gulbest", 2, 2, {}, 1, 3, 1},
        {"built-in write community SET from 127.0.0.2", "127.0.0.2", false, PduType::Set, "gulbest", 2, 2, {}, 1, 0, 0},
        {"read community SET", "10.0.0.1", false, PduType::Set, "rovame", 2, 2, {}, 1, 3, 1},
        {"read community SET, traps off", "10.0.0.1", false, PduType::Set, "rovame", 2, 2, {}, 2, 3, 0},
        {"unknown community", "10.0.0.1", false, PduType::Get, "public", 2, 2, {}, 1, 2, 1},
        {"unknown community, traps off", "10.0.0.1", false, PduType::Get, "public", 2, 2, {}, 2, 2, 0},
        {"empty community", "10.0.0.1", false, PduType::Get, "", 2, 2, {}, 1, 2, 1},
        {"case matters", "10.0.0.1", false, PduType::Get, "ROVAME", 2, 2, {}, 1, 2, 1},
        {"longer community", "10.0.0.1", false, PduType::Get, "rovamex", 2, 2, {}, 1, 2, 1},
        {"300-byte community", "10.0.0.1", false, PduType::Get, std::string(300, 'r'), 2, 2, {}, 1, 2, 1},
        {"unknown context", "10.0.0.1", false, PduType::Get, "rovame.scanner", 2, 2, {}, 1, 2, 1},
        {"empty context", "10.0.0.1", false, PduType::Get, "rovame.", 2, 2, {}, 1, 2, 1},
        {"clear SET, write encryption", "10.0.0.1", false, PduType::Set, "gulbest", 2, 1, {}, 1, 1, 0},
        {"clear GET, write encryption", "10.0.0.1", false, PduType::Get, "rovame", 2, 1, {}, 1, 0, 0},
        {"clear GET, read encryption", "10.0.0.1", false, PduType::Get, "rovame", 1, 2, {}, 1, 1, 0},
        {"enciphered GET, read encryption", "10.0.0.1", true, PduType::Get, "rovame", 1, 1, {}, 1, 0, 0},
        {"enciphered SET, built-in write community", "10.0.0.1", true, PduType::Set, "gulbest", 1, 1, {}, 1, 3, 1},
        {"loopback skips encryption", "127.0.0.1", false, PduType::Set, "gulbest", 1, 1, {lan}, 1, 0, 0},
        {"loopback still checks community", "127.0.0.1", false, PduType::Get, "nope", 1, 1, {lan}, 1, 2, 1},
        {"127.0.0.2 is not loopback", "127.0.0.2", false, PduType::Set, "gulbest", 1, 1, {}, 1, 1, 0},
        {"source in the list", "192.168.1.77", false, PduType::Get, "rovame", 2, 2, {lan}, 1, 0, 0},
        {"source outside the list", "192.168.2.1", false, PduType::Get, "rovame", 2, 2, {lan}, 1, 1, 0},
        {"refused source, bad community: no trap", "192.168.2.1", false, PduType::Get, "x", 2, 2, {lan}, 1, 1, 0},
        {"entry with bits outside its mask", "192.168.1.5", false, PduType::Get, "rovame", 2, 2, {outside}, 1, 1, 0},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are global and last from row to row, so each row sets every one that the
        // check depends on, and the trap counter starts again from 0.
        auto& sec = settings().security;
        sec.readEncryption = c.readEncryption;
        sec.writeEncryption = c.writeEncryption;
        sec.sources = c.sources;
        settings().traps.authenticationTrapStatus = c.authTrapStatus;
        authTraps = 0;
        const int result = snmpmstr::ValidateCommunity(c.type, octets(c.community), {ip(c.source), c.enciphered});
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(authTraps, c.traps);
    }
}

TEST_F(HubTest, AnOperatorsWriteCommunityOpensRemoteSets) {
    auto& sec = settings().security;
    // The flag marks the community as valid. Once the operator has a text of their own the limit
    // to local sources is gone, and the built-in text becomes an unknown name, with result 2 even
    // from 127.0.0.1.
    sec.writeCommunity = {"wr-own5", true};
    struct Case {
        const char* source;
        const char* community;
        int result;
    };
    const Case cases[] = {
        {"10.0.0.1", "wr-own5", 0}, {"127.0.0.1", "wr-own5", 0}, {"10.0.0.1", "gulbest", 2}, {"127.0.0.1", "gulbest", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.community);
        EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Set, octets(c.community), {ip(c.source), false}), c.result);
    }
    // The built-in text set again by hand is the built-in community still.
    sec.writeCommunity = {tvr::snmp::settings::kDefaultWriteCommunity, true};
    // The comparison is by text, not by who set it: a remote SET gets 3 again, while a GET with
    // the same name passes.
    EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Set, octets("gulbest"), {ip("10.0.0.1"), false}), 3);
    EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Get, octets("gulbest"), {ip("10.0.0.1"), false}), 0);
}

// The key counts as the operator's own by its text. The built-in cipher key stays a default even
// when it is set explicitly as the packet key.
TEST_F(HubTest, OnlyAnOperatorsPacketKeyIsOwn) {
    auto& sec = settings().security;
    const std::pair<std::string, bool> cases[] = {
        {"", false}, {tvr::snmp::settings::kCipherDefaultKey, false}, {"op-key-1", true}};
    for (const auto& [key, own] : cases) {
        sec.packetKey = key;
        EXPECT_EQ(snmpmstr::OwnPacketKey(), own) << key;
    }
}

// The numbers are those ValidateCommunity returns. CheckingPort below passes them through the same
// function, so a change to this mapping moves the engine's counters too.
TEST_F(HubTest, AccessResultsMapToTheEngineCounters) {
    using tvr::snmpengine::Access;
    EXPECT_EQ(snmpmstr::AccessOf(0), Access::Allowed);
    EXPECT_EQ(snmpmstr::AccessOf(1), Access::Refused);
    EXPECT_EQ(snmpmstr::AccessOf(2), Access::BadCommunityName);
    EXPECT_EQ(snmpmstr::AccessOf(3), Access::BadCommunityUse);
}

TEST_F(HubTest, KnownContextIsAccepted) {
    // The part behind the dot is the context and is put to this lookup; the part before it is the
    // community. In the table above, where no lookup is installed, rovame.scanner is refused with
    // 2, just like an unknown context here.
    snmpmstr::SetContextLookup([](std::string_view c) { return c == "scanner"; });
    EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Get, octets("rovame.scanner"), {ip("10.0.0.1"), false}), 0);
    EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Get, octets("rovame.other"), {ip("10.0.0.1"), false}), 2);
}

TEST_F(HubTest, EmptyRegistryGivesTheDefaultsAndTheKeys) {
    // The keys have to exist first: without the system key LoadSystemInfo returns 3, as the test
    // of the missing key shows.
    snmpmstr::CreateSnmpKeys();
    EXPECT_EQ(snmpmstr::LoadSystemInfo(), 0);
    snmpmstr::LoadSecurityStructure();
    snmpmstr::LoadTrapDest();
    EXPECT_EQ(settings().system.descr, "Travenor Vexo Terminal");
    EXPECT_EQ(settings().system.objectId, "1.3.6.1.4.1.32473.1.1.1");
    EXPECT_EQ(settings().security.readCommunity.text, tvr::snmp::settings::kDefaultReadCommunity);
    EXPECT_EQ(settings().security.writeCommunity.text, tvr::snmp::settings::kDefaultWriteCommunity);
    EXPECT_EQ(settings().security.readEncryption, 2u);
    EXPECT_EQ(settings().traps.trapThreshold, 10u);
    EXPECT_EQ(settings().traps.authenticationTrapStatus, 1u);
    for (const auto& k : {kSecurity, kSystem, kTraps}) {
        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, 0, &h), 0);
        if (h) RegCloseKey(h);
    }
}

TEST_F(HubTest, StoredCommunitiesAreReadableByTheOtherComponents) {
    // A write depends on how the last load ended: after kStoreUnusable it writes nothing, as the
    // test of the damaged key checks. So the load comes first and has to succeed.
    ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
    settings().security.readCommunity = {"reader7", true};
    settings().security.writeCommunity = {"", true};
    settings().security.packetKey = "pk";
    snmpmstr::WriteSecurityStructure();
    const auto read = getValue(kSecurity, u"READCOMMUNITYNAME");
    ASSERT_TRUE(read);
    // A community is stored as one length byte and then its enciphered text, which keeps its
    // length: 1 + 7 bytes for reader7.
    ASSERT_EQ(read->size(), 8u);
    EXPECT_EQ((*read)[0], 7);
    // Read as the settings router does, through the store under the
    // device's own key; the build's storage key decodes nothing.
    const tvr::snmp::SecretStore store = tvr::snmp::OpenSecretStore();
    ASSERT_EQ(store.state, tvr::snmp::SecretStore::State::DeviceKey);
    const auto stored = tvr::snmp::ReadStoredSecret(store, u"READCOMMUNITYNAME");
    ASSERT_TRUE(stored);
    EXPECT_EQ(tvr::snmp::DecodeStoredCommunity(*stored, store.key), "reader7");
    EXPECT_NE(tvr::snmp::DecodeStoredCommunity(*read, tvr::snmp::LegacyStorageKey()), "reader7");
    EXPECT_EQ(getValue(kSecurity, u"WRITECOMMUNITYNAME"), std::vector<std::uint8_t>{0});
    // The packet key has no length byte in front, in contrast to the communities, so pk takes just
    // two bytes.
    EXPECT_EQ(getValue(kSecurity, u"ENCRYPTIONKEY")->size(), 2u);

    // Clears what was set by hand above, so that the values checked next can only have come from
    // the registry.
    snmpmstr::ResetSettings();
    ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
    EXPECT_EQ(settings().security.readCommunity.text, "reader7");
    EXPECT_TRUE(settings().security.writeCommunity.valid);
    EXPECT_EQ(settings().security.writeCommunity.text, "");
    EXPECT_EQ(settings().security.packetKey, "pk");
    EXPECT_EQ(snmpmstr::PacketKey(), (std::vector<std::uint8_t>{'p', 'k'}));
    // The empty write community matches only an empty name; SETs with it pass.
    EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Set, {}, {ip("10.0.0.1"), false}), 0);
}

// The secrets as a device stored them before it had a key of its own:
// under the build's storage key.
struct LegacySecrets {
    std::vector<std::uint8_t> read, write, packetKey;
    LegacySecrets() {
        const auto legacy = tvr::snmp::LegacyStorageKey();
        read = tvr::snmp::EncodeStoredCommunity("rd-old-1", legacy);
        write = tvr::snmp::EncodeStoredCommunity("wr-old-2", legacy);
        // Enciphered without a length byte, so it goes through StorageCipher rather than
        // EncodeStoredCommunity.
        packetKey = tvr::snmp::StorageCipher(octets("pk-old-3"), legacy);
    }
    // Writes the three values alone, with neither STORAGEFORM nor a key file. That absence is what
    // makes the store count as one from before the device key.
    void store() const {
        setValue(kSecurity, u"READCOMMUNITYNAME", REG_BINARY, read);
        setValue(kSecurity, u"WRITECOMMUNITYNAME", REG_BINARY, write);
        setValue(kSecurity, u"ENCRYPTIONKEY", REG_BINARY, packetKey);
    }
    // The one value "LEGACYSECRETS" that a move writes first.
    std::vector<std::uint8_t> copy() const {
        std::vector<std::uint8_t> blob;
        // The tags 1, 2 and 3 follow the order of the list in the loop, so the order must not
        // change. Each value is preceded by its tag, its size and a zero byte: rd-old-1 is stored
        // in 9 bytes and so begins with 1, 9, 0.
        std::uint8_t tag = 1;
        for (const auto* v : {&read, &write, &packetKey}) {
            blob.push_back(tag++);
            blob.push_back(static_cast<std::uint8_t>(v->size()));
            blob.push_back(0);
            blob.insert(blob.end(), v->begin(), v->end());
        }
        return blob;
    }
};

// Looks at the loaded settings and not at the registry, so it holds whichever key the values were
// stored under.
void expectTheOldSecrets() {
    const auto& sec = settings().security;
    EXPECT_EQ(sec.readCommunity.text, "rd-old-1");
    EXPECT_EQ(sec.writeCommunity.text, "wr-old-2");
    EXPECT_EQ(sec.packetKey, "pk-old-3");
}

// After the move: the form, no copy, the values under the device's key and
// no longer under the build's.
void expectMovedToTheDeviceKey() {
    DWORD type = 0;
    EXPECT_EQ(getValue(kSecurity, u"STORAGEFORM", &type), dword(2));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_FALSE(getValue(kSecurity, u"LEGACYSECRETS"));
    const auto key = tvr::snmp::LoadStorageKey();
    // An ASSERT in a helper leaves only the helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(key.state, tvr::snmp::StorageKey::State::Present);
    const auto write = *getValue(kSecurity, u"WRITECOMMUNITYNAME");
    EXPECT_EQ(tvr::snmp::DecodeStoredCommunity(write, key.bytes), "wr-old-2");
    // The old key must no longer give the text. Otherwise the value would have been left as it was
    // and the form would promise something untrue.
    EXPECT_NE(tvr::snmp::DecodeStoredCommunity(write, tvr::snmp::LegacyStorageKey()), "wr-old-2");
    // StorageCipher undoes itself: the call that enciphers also deciphers under the same key. With
    // no length byte to strip, the whole result is the text.
    const auto packetKey = tvr::snmp::StorageCipher(*getValue(kSecurity, u"ENCRYPTIONKEY"), key.bytes);
    EXPECT_EQ(std::string(packetKey.begin(), packetKey.end()), "pk-old-3");
}

TEST_F(HubTest, AnExistingDevicesSecretsMoveToItsOwnKeyAtTheFirstStart) {
    LegacySecrets().store();
    // Storing the old values makes no key file, so the load on the next line has to create the key
    // before it can move anything.
    EXPECT_EQ(tvr::snmp::LoadStorageKey().state, tvr::snmp::StorageKey::State::Missing);
    ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
    expectTheOldSecrets();
    expectMovedToTheDeviceKey();
    // A key of the device's own, for its user alone, that the next start
    // keeps.
    struct stat st {};
    ASSERT_EQ(::stat(tvr::snmp::StorageKeyPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto key = tvr::snmp::LoadStorageKey().bytes;
    EXPECT_EQ(key.size(), tvr::snmp::kStorageKeyBytes);
    snmpmstr::ResetSettings();
    ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
    expectTheOldSecrets();
    // A second start has to read the same key back. A new one would leave the values, already
    // moved to the first, unreadable.
    EXPECT_EQ(tvr::snmp::LoadStorageKey().bytes, key);
}

// The move writes the copy, then the form, then the values one after another, and removes the copy
// at the end. Each row builds by hand the state in which a stop at one of these points leaves the
// registry, and the next load has to finish from there.
TEST_F(HubTest, AMoveCutShortIsFinishedByTheNextStart) {
    const LegacySecrets old;
    // Made once, before the rows: in each of these states the key already exists. The clean-up at
    // the end of a row removes only the registry values, so the key serves all three.
    const auto key = tvr::snmp::MakeStorageKey();
    ASSERT_EQ(key.state, tvr::snmp::StorageKey::State::Present);
    struct Case {
        const char* what;
        bool form;
        bool readMoved;
    };
    // In the last row one value is under the new key and two are still under the old. Nothing in
    // the values themselves tells which is which, so the copy is the source that can be relied on
    // until the move is complete.
    const Case cases[] = {
        {"after the copy", false, false},
        {"after the form", true, false},
        {"after one value", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        old.store();
        setValue(kSecurity, u"LEGACYSECRETS", REG_BINARY, old.copy());
        if (c.form) setValue(kSecurity, u"STORAGEFORM", REG_DWORD, dword(2));
        if (c.readMoved)
            setValue(kSecurity, u"READCOMMUNITYNAME", REG_BINARY,
                     tvr::snmp::EncodeStoredCommunity("rd-old-1", key.bytes));
        // Meanwhile a reader takes the copy.
        const auto store = tvr::snmp::OpenSecretStore();
        ASSERT_EQ(store.state, tvr::snmp::SecretStore::State::Moving);
        const auto read = tvr::snmp::ReadStoredSecret(store, u"READCOMMUNITYNAME");
        ASSERT_TRUE(read);
        // The store hands out the key that goes with the value it returns. Here that is the old
        // key, although the device key exists, and in the last row the registry value is already
        // under it.
        EXPECT_EQ(tvr::snmp::DecodeStoredCommunity(*read, store.key), "rd-old-1");
        snmpmstr::ResetSettings();
        ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
        expectTheOldSecrets();
        expectMovedToTheDeviceKey();
        // Without this the next row would find STORAGEFORM still set to 2 and would not be in the
        // state it describes.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSecurity.c_str());
    }
}

// Every value under SECURITY: name, type and bytes.
std::map<std::u16string, std::pair<DWORD, std::vector<std::uint8_t>>> securityValues() {
    // A map is sorted by name, so two snapshots compare equal whatever order the registry lists
    // the values in.
    std::map<std::u16string, std::pair<DWORD, std::vector<std::uint8_t>>> out;
    HKEY h = nullptr;
    // A missing key gives an empty map, the same as a key without values. The caller therefore
    // asserts that its first snapshot is not empty before it compares.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecurity.c_str(), 0, 0, &h) != 0) return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Both sizes are input and output: the call overwrites them with the lengths found, so
        // they are set to the full buffers again in each round.
        DWORD nameLength = 256, type = 0;
        std::vector<std::uint8_t> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        // Any result but 0 ends the loop, the regular end of the list as well as a value too big
        // for its buffer. Values in these tests must stay within 4096 bytes to show up in a
        // snapshot.
        if (RegEnumValueW(h, i, name, &nameLength, nullptr, &type, data.data(), &size) != 0) break;
        data.resize(size);
        out[std::u16string(name, nameLength)] = {type, data};
    }
    RegCloseKey(h);
    return out;
}

TEST_F(HubTest, AMissingOrDamagedKeyIsAClearErrorAndChangesNothing) {
    namespace fs = std::filesystem;
    // harm damages the store after it has been set up. moved tells whether a successful load has
    // put the values under the device key before that, which decides what readers can still do.
    struct Case {
        const char* what;
        std::function<void()> harm;
        bool moved;  // the values already under the device's key
    };
    const auto keyFile = [] { return tvr::snmp::StorageKeyPath(); };
    // The mode w empties the file first, so the new text replaces the key rather than following
    // it.
    const auto writeKeyFile = [&](const std::string& text) {
        std::FILE* f = std::fopen(keyFile().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    // Four rows spoil or remove the key of a moved store and one leaves the key alone but changes
    // the form. The last spoils the key while the values are still under the old one, so readers
    // go on but the load must not start the move.
    const Case cases[] = {
        {"key deleted", [&] { fs::remove(keyFile()); }, true},
        {"key cut short", [&] { writeKeyFile("12ab\n"); }, true},
        {"key not hexadecimal", [&] { writeKeyFile("zz00112233\n"); }, true},
        {"key a directory", [&] { fs::remove(keyFile()); fs::create_directory(keyFile()); }, true},
        {"form unknown", [&] { setValue(kSecurity, u"STORAGEFORM", REG_DWORD, dword(7)); }, true},
        {"key damaged before the move", [&] { writeKeyFile("garbage"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacySecrets().store();
        if (c.moved) {
            snmpmstr::ResetSettings();
            ASSERT_EQ(snmpmstr::LoadSecurityStructure(), 0);
        } else {
            // No load has run in this branch, so the directory for the key file may not exist yet,
            // and writing the damaged key would fail.
            fs::create_directories(keyFile().parent_path());
        }
        c.harm();
        const auto before = securityValues();
        ASSERT_FALSE(before.empty());
        // Taken after the damage, so that the comparison below shows that the load neither
        // repaired nor replaced the key, and that it reports the same problem again.
        const auto keyBefore = tvr::snmp::LoadStorageKey();
        snmpmstr::ResetSettings();
        EXPECT_EQ(snmpmstr::LoadSecurityStructure(), snmpmstr::kStoreUnusable);
        // Readers are told so; values not yet moved are still read as
        // they are.
        EXPECT_EQ(tvr::snmp::OpenSecretStore().state, c.moved ? tvr::snmp::SecretStore::State::Unusable
                                                              : tvr::snmp::SecretStore::State::Legacy);
        // Nothing written: neither the values nor a new key.
        EXPECT_EQ(securityValues(), before);
        const auto keyAfter = tvr::snmp::LoadStorageKey();
        EXPECT_EQ(keyAfter.state, keyBefore.state);
        EXPECT_EQ(keyAfter.bytes, keyBefore.bytes);
        EXPECT_EQ(keyAfter.problem, keyBefore.problem);
        // A write that went through now would put other values over secrets that may be readable
        // again once the key is restored.
        snmpmstr::WriteSecurityStructure();
        EXPECT_EQ(securityValues(), before);
        // The communities accept nothing meanwhile.
        EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Get, octets("rovame"), {ip("127.0.0.1"), false}), 2);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSecurity.c_str());
        // remove_all, because one row leaves a directory in the place of the file. The key must be
        // gone before the next row, whose values start again under the old key.
        fs::remove_all(keyFile());
    }
}

TEST_F(HubTest, CorruptedCommunityAcceptsNothing) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stored;
    };
    // The first byte has to equal the number of bytes after it. Seven follow here, so both 8 and 6
    // make the value invalid.
    const Case cases[] = {
        {"zero bytes", {}},
        {"length byte one too big", {8, 1, 2, 3, 4, 5, 6, 7}},
        {"length byte one too small", {6, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setValue(kSecurity, u"WRITECOMMUNITYNAME", REG_BINARY, c.stored);
        snmpmstr::LoadSecurityStructure();
        EXPECT_FALSE(settings().security.writeCommunity.valid);
        EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Set, {}, {ip("10.0.0.1"), false}), 2);
        // The built-in write community does not come back in place of a damaged one: SETs stay
        // shut until a valid value is stored.
        EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Set, octets("gulbest"), {ip("10.0.0.1"), false}), 2);
        // The read community still works, and writing keeps the bad value.
        EXPECT_EQ(snmpmstr::ValidateCommunity(PduType::Get, octets("rovame"), {ip("10.0.0.1"), false}), 0);
        snmpmstr::WriteSecurityStructure();
        EXPECT_EQ(getValue(kSecurity, u"WRITECOMMUNITYNAME"), c.stored);
    }
}

TEST_F(HubTest, HostileSecurityValuesAreCutOrSkipped) {
    setValue(kSecurity, u"IpEntry1", REG_BINARY, bytes("10.1.0.0,255.255.0.0"));
    setValue(kSecurity, u"IpEntry2", REG_BINARY, bytes("no comma here"));
    // The last number of the address has far too many digits. This entry and the one without a
    // comma are skipped without ending the list; only a missing number, here 5, ends it.
    setValue(kSecurity, u"IpEntry3", REG_BINARY, bytes("10.10.10.10000000000,255.0.0.0"));
    setValue(kSecurity, u"IpEntry4", REG_BINARY, bytes("10.2.0.0,255.255.255.255"));
    setValue(kSecurity, u"IpEntry6", REG_BINARY, bytes("10.3.0.0,255.255.0.0"));  // after a gap: not read
    const std::string long300(300, 'c');
    // The length byte agrees with the 255 bytes that follow, so the value passes the length check
    // and is then cut to 128 characters. The packet key below is cut from 30 to 20.
    std::vector<std::uint8_t> longStored{255};
    const auto enc = snmpmstr::StorageCipher(octets(std::string(255, 'c')));
    longStored.insert(longStored.end(), enc.begin(), enc.end());
    setValue(kSecurity, u"READCOMMUNITYNAME", REG_BINARY, longStored);
    setValue(kSecurity, u"ENCRYPTIONKEY", REG_BINARY, snmpmstr::StorageCipher(octets(std::string(30, 'k'))));
    setValue(kSecurity, u"READENCRYPTION", REG_SZ, wideText("1"));  // wrong type: default stays
    setValue(kSecurity, u"WRITEENCRYPTION", REG_DWORD, dword(1));
    snmpmstr::LoadSecurityStructure();
    const auto& sec = settings().security;
    // Entries 1 and 4 are the ones left, so index 1 holds what was IpEntry4.
    ASSERT_EQ(sec.sources.size(), 2u);
    EXPECT_EQ(sec.sources[0].address, ip("10.1.0.0"));
    EXPECT_EQ(sec.sources[1].mask, 0xFFFFFFFFu);
    EXPECT_EQ(sec.readCommunity.text, std::string(128, 'c'));
    EXPECT_EQ(sec.packetKey, std::string(20, 'k'));
    EXPECT_EQ(sec.readEncryption, 2u);
    EXPECT_EQ(sec.writeEncryption, 1u);

    // Writing renumbers from 1 and deletes what is beyond.
    snmpmstr::WriteSecurityStructure();
    EXPECT_TRUE(getValue(kSecurity, u"IpEntry2"));
    EXPECT_FALSE(getValue(kSecurity, u"IpEntry3"));
    EXPECT_FALSE(getValue(kSecurity, u"IpEntry4"));
    // What was entry 4 is now stored under number 2, over the text without a comma. The list thus
    // has no gap at which the next load would stop.
    EXPECT_EQ(*getValue(kSecurity, u"IpEntry2"), bytes("10.2.0.0,255.255.255.255"));
}

TEST_F(HubTest, HostileSystemAndTrapValues) {
    setValue(kSystem, u"sysContact", REG_SZ, wideText(std::string(300, 'a')));
    // A number where a text belongs: the type decides, and the default text stays. In the same way
    // the text for trace and the binary AuthenticationTrapStatus below are not converted.
    setValue(kSystem, u"sysLocation", REG_DWORD, dword(5));
    setValue(kSystem, u"sysName", REG_SZ, wideText("hub-1"));
    setValue(kSystem, u"trace", REG_SZ, wideText("1"));
    setValue(kTraps, u"TrapThreshold", REG_DWORD, dword(3));
    setValue(kTraps, u"AuthenticationTrapStatus", REG_BINARY, {2});
    setValue(kTraps + u"\\TrapEntry1", u"IpAddress", REG_SZ, wideText("10.9.9.9"));
    setValue(kTraps + u"\\TrapEntry2", u"Port", REG_DWORD, dword(999));  // no address: no destination
    // Read although entry 2 gives no destination. An entry without an address is left out but does
    // not end the list, as its key exists.
    setValue(kTraps + u"\\TrapEntry3", u"IpAddress", REG_SZ, wideText("10.9.9.7"));
    setValue(kTraps + u"\\TrapEntry3", u"Port", REG_DWORD, dword(1162));
    setValue(kTraps + u"\\TrapEntry3", u"Community", REG_SZ, wideText("t.c"));
    EXPECT_EQ(snmpmstr::LoadSystemInfo(), 0);
    snmpmstr::LoadTrapDest();
    EXPECT_EQ(settings().system.contact, std::string(255, 'a'));
    EXPECT_EQ(settings().system.location, "Add a location if applicable");
    EXPECT_EQ(settings().system.name, "hub-1");
    EXPECT_FALSE(settings().system.trace);
    EXPECT_EQ(settings().traps.trapThreshold, 3u);
    EXPECT_EQ(settings().traps.authenticationTrapStatus, 1u);
    const auto& d = settings().traps.destinations;
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].address, ip("10.9.9.9"));
    // Entry 1 has no Port value, so its destination gets 162, the standard port for SNMP traps.
    EXPECT_EQ(d[0].port, 162u);
    EXPECT_EQ(d[0].community, "");
    EXPECT_EQ(d[1].port, 1162u);
    EXPECT_EQ(d[1].community, "t.c");

    snmpmstr::WriteTrapDest();
    snmpmstr::LoadTrapDest();
    ASSERT_EQ(settings().traps.destinations.size(), 2u);
    // Writing renumbers the destinations: the second one moves from TrapEntry3 to TrapEntry2,
    // where only a port without an address stood, and the old third key has to be gone.
    EXPECT_EQ(settings().traps.destinations[1].address, ip("10.9.9.7"));
    HKEY h = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kTraps + u"\\TrapEntry3").c_str(), 0, 0, &h), 0);
}

TEST_F(HubTest, MissingSystemKeyKeepsTheDefaults) {
    // CreateSnmpKeys is not called here, so the load finds no key and returns 3. The defaults must
    // be in place all the same.
    EXPECT_EQ(snmpmstr::LoadSystemInfo(), 3);
    EXPECT_EQ(settings().system.descr, "Travenor Vexo Terminal");
}

}  // namespace

namespace {

using namespace snmphub_test;
using tvr::snmpengine::Counter;

// A v2c request of sysDescr.0 (type 0xA0 Get or 0xA3 Set of an INTEGER).
std::vector<std::uint8_t> request(const std::string& community, std::uint8_t type) {
    // The message is built from the inside out, since each BER header needs the length of what it
    // encloses. Lengths are written as a single byte, which is right up to 127, so the community
    // has to be short.
    const std::vector<std::uint8_t> value = type == 0xA3 ? std::vector<std::uint8_t>{0x02, 0x01, 0x01}
                                                         : std::vector<std::uint8_t>{0x05, 0x00};
    std::vector<std::uint8_t> vb{0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
    vb.insert(vb.end(), value.begin(), value.end());
    // The size is read before the insertion makes the vector longer, so it counts the content
    // alone. For a Get the name takes 10 bytes and the value 2, giving a length of 12 here and 14
    // for the list around it.
    vb.insert(vb.begin(), {0x30, static_cast<std::uint8_t>(vb.size())});
    vb.insert(vb.begin(), {0x30, static_cast<std::uint8_t>(vb.size())});
    std::vector<std::uint8_t> pdu{0x02, 0x01, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu.insert(pdu.end(), vb.begin(), vb.end());
    pdu.insert(pdu.begin(), {type, static_cast<std::uint8_t>(pdu.size())});
    std::vector<std::uint8_t> msg{0x02, 0x01, 0x01, 0x04, static_cast<std::uint8_t>(community.size())};
    msg.insert(msg.end(), community.begin(), community.end());
    msg.insert(msg.end(), pdu.begin(), pdu.end());
    msg.insert(msg.begin(), {0x30, static_cast<std::uint8_t>(msg.size())});
    return msg;
}

// Puts the real community check behind the engine, without a network. The engine passes only the
// PDU type and the community; the source and the encryption come from CurrentRequest(), which has
// to be set before receive() is called.
struct CheckingPort final : tvr::snmpengine::Port {
    tvr::snmpengine::Access checkAccess(tvr::snmpengine::PduType type, std::span<const std::uint8_t> c) override {
        return snmpmstr::AccessOf(snmpmstr::ValidateCommunity(type, c, snmpmstr::CurrentRequest()));
    }
    // The test runs on one thread, so there is nothing to lock. Returning true lets the engine go
    // on with the request.
    bool enterRead() override { return true; }
    void leaveRead() override {}
    bool enterWrite() override { return true; }
    void leaveWrite() override {}
};

TEST_F(HubTest, AccessResultsReachTheCounters) {
    tvr::snmpengine::OidSpace space;
    CheckingPort port;
    tvr::snmpengine::Engine engine(port, space);
    struct Case {
        const char* what;
        std::string community;
        std::uint8_t type;
        std::uint32_t writeEncryption;
        std::uint32_t names, uses;
        int traps;
    };
    // Only results 2 and 3 move a counter, and each its own. The SET refused for lack of
    // encryption gives 1, which touches neither counter and sends no trap.
    const Case cases[] = {
        {"unknown community", "nobody", 0xA0, 2, 1, 0, 1},
        {"read community SET", "rovame", 0xA3, 2, 0, 1, 1},
        {"clear SET with write encryption", "gulbest", 0xA3, 1, 0, 0, 0},
        {"accepted", "rovame", 0xA0, 2, 0, 0, 0},
    };
    snmpmstr::CurrentRequest() = {ip("10.0.0.5"), false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snmpmstr::settings().security.writeEncryption = c.writeEncryption;
        // The engine serves all the rows and its counters go on adding up, so each row compares
        // with the values from just before its own request.
        const std::uint32_t names = engine.counter(Counter::InBadCommunityNames);
        const std::uint32_t uses = engine.counter(Counter::InBadCommunityUses);
        authTraps = 0;
        int answers = 0;
        tvr::snmpengine::Completion done;
        done.cookie = &answers;
        // send and dropped take no captures; the count reaches the lambda through the cookie,
        // which points at a local variable and so must not be used after the row ends.
        done.send = [](void* a, std::span<const std::uint8_t>) { ++*static_cast<int*>(a); };
        done.dropped = [](void*) {};
        engine.receive(request(c.community, c.type), done);
        EXPECT_EQ(engine.counter(Counter::InBadCommunityNames) - names, c.names);
        EXPECT_EQ(engine.counter(Counter::InBadCommunityUses) - uses, c.uses);
        EXPECT_EQ(authTraps, c.traps);
        // Read directly after receive(), so the answer has to be sent within that call. The
        // expectation hangs on the text of the row: renaming the accepted row would turn it into
        // one that expects no answer.
        EXPECT_EQ(answers, std::string(c.what) == "accepted" ? 1 : 0);
    }
}

}  // namespace
