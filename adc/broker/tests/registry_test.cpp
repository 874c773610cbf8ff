// The scanner registry: InitSequence entries, device names and aliases
// without regard to case in registry order, and the ports read at start.
#include "broker_fixture.h"

#include "ScannerRegistry.h"
#include "registry_values.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

namespace broker::test {
namespace {

using tvr::str::fromUtf8;
using tvr::str::toUtf8;

// Each entry keeps its own null, and one more null closes the list. With finalTerminator false
// only that closing null is left out, so {"First", "Second"} gives 6 + 7 = 13 characters.
std::u16string multi(const std::vector<std::string>& entries, bool finalTerminator = true) {
    std::u16string m;
    for (const std::string& e : entries) m += fromUtf8(e) + std::u16string(1, u'\0');
    if (finalTerminator) m += std::u16string(1, u'\0');
    return m;
}

TEST(InitSequence, EntriesSplitIntoNamePortAndOption) {
    struct Case {
        std::string entry, name;
        DWORD port;
        bool disabled;
    };
    // A missing port reads as 1, while an @ followed by no number, or by nothing, gives 0xFFFFFFFF
    // and still yields an entry. The ;D option disables an entry with or without a port before it.
    const Case cases[] = {
        {"Imager", "Imager", 1, false},   {"X@3;D", "X", 3, true},     {"X;D", "X", 1, true},
        {"K7P@5", "K7P", 5, false},       {"Bad@x", "Bad", 0xFFFFFFFF, false},
        {"Bad@", "Bad", 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        const std::u16string m = multi({c.entry});
        // The size goes in as bytes, hence two for each UTF-16 character.
        const auto entries = ParseInitSequence(m.data(), m.size() * 2);
        ASSERT_EQ(entries.size(), 1u) << c.entry;
        EXPECT_EQ(toUtf8(entries[0].name), c.name) << c.entry;
        EXPECT_EQ(entries[0].port, c.port) << c.entry;
        EXPECT_EQ(entries[0].disabled, c.disabled) << c.entry;
    }
}

class Registry : public BrokerLogFixture {};

TEST_F(Registry, InitSequenceIsReadUpToItsLastWholeEntry) {
    // 20 entries of 15 characters and a terminator: 640 bytes, past the 512.
    std::vector<std::string> many;
    // The repeated letter runs from a to t, so no two of the names are equal and duplicates play
    // no part in the count.
    for (int i = 0; i < 20; ++i) many.push_back("Device" + std::string(7, char('a' + i)) + "@1");
    const std::u16string m = multi(many);
    const auto cut = ParseInitSequence(m.data(), m.size() * 2);
    EXPECT_EQ(cut.size(), 16u);  // 16 * 32 bytes end exactly at 512
    EXPECT_TRUE(logged("InitSequence of"));
    // Without the final terminators the last, unfinished entry is dropped.
    std::u16string open = multi({"First", "Second"}, false);
    // These three characters bring the list to 16, or 32 bytes. That is far below 512, so the
    // entry is dropped for its missing null and not for the size limit.
    open += u"Thi";
    const auto partial = ParseInitSequence(open.data(), open.size() * 2);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(toUtf8(partial[1].name), "Second");
    EXPECT_TRUE(logged("read up to its last whole entry"));
    // An odd byte count and an empty list.
    EXPECT_TRUE(ParseInitSequence(m.data(), 1).empty());
    // The buffer still holds 20 entries, so the empty result follows from the size alone.
    EXPECT_TRUE(ParseInitSequence(m.data(), 0).empty());
}

TEST_F(Registry, NamesAndAliasesMatchWithoutRegardToCaseInRegistryOrder) {
    const std::u16string devices = u"Software\\Travenor\\ADCDevices\\";
    setRegDword(devices + u"Alpha", u"Enum", 7);
    // An alias is the name of a value under the device's Names key; its text is left empty.
    setRegText(devices + u"Alpha\\Names", u"Scanner", u"");
    setRegDword(devices + u"Beta", u"Enum", 8);
    setRegText(devices + u"Beta\\Names", u"SCANNER", u"");  // the same alias later in order
    setRegText(devices + u"Beta\\Names", u"Wand", u"");
    struct Case {
        std::string name, key;
        DWORD type;
        DWORD status;
    };
    // "scanner" fits an alias of both devices, and the first key in order wins: Alpha with type 7,
    // not Beta with 8. An unknown name and an empty one give the same status.
    const Case cases[] = {
        {"alpha", "Alpha", 7, 0},   {"scanner", "Alpha", 7, 0}, {"wAND", "Beta", 8, 0},
        {"Gamma", "", 0, 0xC14E0000}, {"", "", 0, 0xC14E0000},
    };
    for (const Case& c : cases) {
        std::u16string key;
        DWORD type = 0;
        EXPECT_EQ(LookupDevice(fromUtf8(c.name), &key, &type), c.status) << c.name;
        // For a failed lookup only the status is compared; key and type in those rows are fillers.
        if (c.status == 0) {
            EXPECT_EQ(toUtf8(key), c.key) << c.name;
            EXPECT_EQ(type, c.type) << c.name;
        }
    }
    EXPECT_TRUE(logged("Invalid device name Gamma"));
}

TEST_F(Registry, PortsGiveTheirStartStates) {
    const std::u16string ports = u"Software\\Travenor\\ADCPorts\\";
    setRegText(ports + u"1", u"CurrentDevice", u"Imager");                 // State missing: enabled
    setRegDword(ports + u"2", u"State", 1);
    setRegDword(ports + u"2", u"BootState", 2);                            // BootState wins
    setRegDword(ports + u"3", u"State", 0);
    setRegDword(ports + u"3", u"BootState", 2);                            // but not over State 0
    setRegText(ports + u"4", u"State", u"1");                              // a text reads as missing
    setRegText(ports + u"9", u"CurrentDevice", u"X");                      // not a port
    setRegText(ports + u"4\\Devices", u"Imager", std::u16string(50, u'c'));  // cut to 31
    // The four entries are ports 1 to 4 at indexes 0 to 3, since port 9 is logged and left out.
    const auto read = ReadPorts();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].startState, 2u);
    EXPECT_EQ(toUtf8(read[0].currentDevice), "Imager");
    EXPECT_EQ(read[1].startState, 2u);
    EXPECT_EQ(read[2].startState, 0u);
    // Port 4 has a State of the wrong type and no BootState, so it ends at 2 just as port 1 does
    // with no State at all.
    EXPECT_EQ(read[3].startState, 2u);
    EXPECT_TRUE(logged("ignoring port 9"));
    std::u16string comm;
    // The value was written as Imager, so this lookup also shows that case is ignored here.
    ASSERT_TRUE(ReadPortDevice(4, u"imager", &comm));
    EXPECT_EQ(comm.size(), 31u);
    // Port 1 names Imager as its CurrentDevice but has no Devices key, and the current device
    // alone does not make the lookup succeed.
    EXPECT_FALSE(ReadPortDevice(1, u"Imager", &comm));
}

}  // namespace
}  // namespace broker::test
