// The IP helper over the device description's adapter lines.
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/iphlpapi.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/adapters.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Description = std::map<std::string, std::string>;

// One row of the interface table in a form that compares and prints simply: the index and the name
// as UTF-8. The defaulted comparison lets a test check a whole table, order included, with one
// EXPECT_EQ.
struct Interface {
    DWORD index;
    std::string name;
    bool operator==(const Interface&) const = default;
};

// The interface table, or the error.
DWORD interfaces(std::vector<Interface>& out) {
    out.clear();
    // The first call passes no buffer and must fail with ERROR_INSUFFICIENT_BUFFER, which delivers
    // the size. Any other answer, such as ERROR_NO_DATA for a device without adapters, goes back
    // to the test with `out` empty.
    ULONG size = 0;
    DWORD r = GetInterfaceInfo(nullptr, &size);
    if (r != ERROR_INSUFFICIENT_BUFFER) return r;
    std::vector<BYTE> buffer(size);
    r = GetInterfaceInfo(reinterpret_cast<PIP_INTERFACE_INFO>(buffer.data()), &size);
    if (r != NO_ERROR) return r;
    const auto* table = reinterpret_cast<const IP_INTERFACE_INFO*>(buffer.data());
    for (LONG i = 0; i < table->NumAdapters; ++i) {
        IP_ADAPTER_INDEX_MAP e;
        // Entries follow each other from the offset of Adapter, entry i at i * sizeof e. Copying
        // each one out avoids indexing past the array's declared bound and any demand on the
        // alignment of the byte buffer.
        std::memcpy(&e, buffer.data() + offsetof(IP_INTERFACE_INFO, Adapter) + i * sizeof e, sizeof e);
        out.push_back({e.Index, tvr::str::toUtf8(e.Name)});
    }
    return NO_ERROR;
}

// Asks for the size, then for the data, and leaves the last error code in `result`. The size query
// reports ERROR_BUFFER_OVERFLOW here, not the ERROR_INSUFFICIENT_BUFFER of GetInterfaceInfo. A
// caller may move the vector but not copy it and drop the original, since Next would then point
// into freed memory.
std::vector<IP_ADAPTER_INFO> adapterList(DWORD& result) {
    ULONG size = 0;
    result = GetAdaptersInfo(nullptr, &size);
    if (result != ERROR_BUFFER_OVERFLOW) return {};
    std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO));
    result = GetAdaptersInfo(list.data(), &size);
    // Returned as it is: the entries chain through pointers into this buffer.
    if (result != NO_ERROR) list.clear();
    return list;
}

// A log that does not exist yet reads as an empty string, so a search in it simply finds nothing.
std::string platformLog() {
    std::ifstream in(tvr::plat::locateDeviceRoot() / "run" / "platform.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture object for each test, so each one has a device root of its own
// and writes its own description into it.
class IpHelper : public ::testing::Test {
protected:
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(IpHelper, TheDefaultDeviceHasItsRadioFirstAsInterfaceTwo) {
    ASSERT_TRUE(tvr::sim::writeDeviceDescription(tvr::sim::defaultDeviceDescription()));
    std::vector<Interface> table;
    ASSERT_EQ(interfaces(table), NO_ERROR);
    // The order of the table is not the order of the indexes: the entry with index 2 comes first.
    EXPECT_EQ(table, (std::vector<Interface>{{2, "PCI\\PRISM1"}, {1, "PCI\\RTL81391"}}));
    DWORD count = 0;
    EXPECT_EQ(GetNumberOfInterfaces(&count), NO_ERROR);
    EXPECT_EQ(count, 2u);
    DWORD r = 0;
    const auto list = adapterList(r);
    ASSERT_EQ(r, NO_ERROR);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Index, 2u);
    EXPECT_EQ(list[0].AddressLength, 0u);
    EXPECT_STREQ(list[0].Description, "PCI\\PRISM1");
    EXPECT_STREQ(list[1].IpAddressList.IpAddress.String, "0.0.0.0");
    // Holds because the vector came back with its storage unchanged; the chain is checked against
    // the addresses of the elements themselves.
    EXPECT_EQ(list[0].Next, &list[1]);
}

// The first adapter has a line for each property, the second leaves out its index and address. The
// two MACs also cover both separators and both letter cases: dashes with capitals, colons with
// small letters.
TEST_F(IpHelper, IndexMacAndDescriptionComeFromTheirLines) {
    ASSERT_TRUE(tvr::sim::writeDeviceDescription({{"Adapter1", "PCI\\RTL81391"},
                                                  {"Adapter1Index", "7"},
                                                  {"Adapter1Mac", "00-0F-1A-22-33-44"},
                                                  {"Adapter1Description", "Realtek 8139 on the dock"},
                                                  {"Adapter1IpAddress", "10.1.2.3"},
                                                  {"Adapter2", "PCI\\PRISM1"},
                                                  {"Adapter2Mac", "0a:0b:0c:0d:0e:ff"}}));
    DWORD r = 0;
    const auto list = adapterList(r);
    ASSERT_EQ(r, NO_ERROR);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Index, 7u);
    EXPECT_EQ(list[0].AddressLength, 6u);
    EXPECT_EQ(std::vector<BYTE>(list[0].Address, list[0].Address + 6),
              (std::vector<BYTE>{0x00, 0x0F, 0x1A, 0x22, 0x33, 0x44}));
    EXPECT_STREQ(list[0].Description, "Realtek 8139 on the dock");
    EXPECT_STREQ(list[0].IpAddressList.IpAddress.String, "10.1.2.3");
    EXPECT_EQ(list[1].Index, 2u);  // its number by default
    EXPECT_EQ(list[1].Address[5], 0xFF);
    std::vector<Interface> table;
    ASSERT_EQ(interfaces(table), NO_ERROR);
    EXPECT_EQ(table, (std::vector<Interface>{{7, "PCI\\RTL81391"}, {2, "PCI\\PRISM1"}}));
}

// No adapters is a valid description: the count call succeeds with 0 while the table call answers
// ERROR_NO_DATA. The counter starts at 99 so that the 0 must have been written by the call.
TEST_F(IpHelper, TablesOfNoneOneAndFortyAdapters) {
    for (int n : {0, 1, 40}) {
        SCOPED_TRACE(n);
        // An unrelated line keeps the description from being empty when n is 0.
        Description d = {{"SerialNumber", "X"}};
        for (int i = 1; i <= n; ++i) d["Adapter" + std::to_string(i)] = "PCI\\ENET" + std::to_string(i);
        ASSERT_TRUE(tvr::sim::writeDeviceDescription(d));
        DWORD count = 99;
        EXPECT_EQ(GetNumberOfInterfaces(&count), NO_ERROR);
        EXPECT_EQ(count, static_cast<DWORD>(n));
        std::vector<Interface> table;
        EXPECT_EQ(interfaces(table), n == 0 ? ERROR_NO_DATA : NO_ERROR);
        EXPECT_EQ(table.size(), static_cast<std::size_t>(n));
        // The map sorts its keys as text, which puts Adapter9 last and Adapter40 between Adapter4
        // and Adapter5. Finding number 40 at the end shows that the table goes by number and not
        // by the order of the lines.
        if (n == 40) {
            EXPECT_EQ(table.back(), (Interface{40, "PCI\\ENET40"}));
        }
        DWORD r = 0;
        EXPECT_EQ(adapterList(r).size(), static_cast<std::size_t>(n));
    }
}

// One bad line takes the good adapters with it, as in the case where only Adapter2 has a wrong
// MAC. Unlike a device without adapters, the count call fails here too and leaves its output at
// 99.
TEST_F(IpHelper, ATableWithABadLineIsRefusedWholeAndLogged) {
    struct Case {
        const char* what;
        Description d;
        const char* logged;
    };
    // The repeated index needs no second index line: Adapter1 gets 1 from its number, and
    // Adapter2Index asks for 1 as well. 4294967296 is 2^32, the first value that no longer fits a
    // DWORD.
    const Case cases[] = {
        {"repeated index", {{"Adapter1", "A"}, {"Adapter2", "B"}, {"Adapter2Index", "1"}}, "used twice"},
        {"zero index", {{"Adapter1", "A"}, {"Adapter1Index", "0"}}, "Adapter1Index"},
        {"index with letters", {{"Adapter1", "A"}, {"Adapter1Index", "2x"}}, "Adapter1Index"},
        {"index past 32 bits", {{"Adapter1", "A"}, {"Adapter1Index", "4294967296"}}, "Adapter1Index"},
        {"five-byte MAC", {{"Adapter1", "A"}, {"Adapter1Mac", "00-0F-1A-22-33"}}, "Adapter1Mac"},
        {"MAC with a bad digit", {{"Adapter1", "A"}, {"Adapter2", "B"}, {"Adapter2Mac", "00-0F-1A-22-33-4G"}},
         "Adapter2Mac"},
        {"MAC text too long", {{"Adapter1", "A"}, {"Adapter1Mac", "00-0F-1A-22-33-44-55"}}, "Adapter1Mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvr::sim::writeDeviceDescription(c.d));
        std::vector<Interface> table;
        EXPECT_EQ(interfaces(table), ERROR_NO_DATA);
        DWORD count = 99;
        EXPECT_EQ(GetNumberOfInterfaces(&count), ERROR_NO_DATA);
        EXPECT_EQ(count, 99u);
        DWORD r = 0;
        EXPECT_TRUE(adapterList(r).empty());
        EXPECT_EQ(r, ERROR_NO_DATA);
        EXPECT_NE(platformLog().find(c.logged), std::string::npos);
    }
}

// The same 200-character name is cut in the interface table but comes back whole in AdapterName,
// whose field is longer. Cutting leaves room for the terminating null, hence the MAX_ADAPTER_NAME
// - 1 characters.
TEST_F(IpHelper, LongNamesAreCutToTheirFields) {
    const std::string name(200, 'N');
    ASSERT_TRUE(tvr::sim::writeDeviceDescription({{"Adapter1", name}, {"Adapter1Description", std::string(300, 'D')}}));
    std::vector<Interface> table;
    ASSERT_EQ(interfaces(table), NO_ERROR);
    EXPECT_EQ(table[0].name, name.substr(0, MAX_ADAPTER_NAME - 1));
    DWORD r = 0;
    const auto list = adapterList(r);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list[0].AdapterName), name);
    // strlen also proves the terminator: of the 300 characters, the limit plus 3 remain and a null
    // follows.
    EXPECT_EQ(std::strlen(list[0].Description), MAX_ADAPTER_DESCRIPTION_LENGTH + 3);
}

// A fault set under the name GetInterfaceInfo also reaches GetNumberOfInterfaces, and it strikes
// even the size query. GetAdaptersInfo still lists both adapters.
TEST_F(IpHelper, AnEnumerationFaultFailsTheInterfaceCallsOnly) {
    ASSERT_TRUE(tvr::sim::writeDeviceDescription(tvr::sim::defaultDeviceDescription()));
    tvr::sim::setFault("GetInterfaceInfo", ERROR_GEN_FAILURE);
    ULONG size = 0;
    EXPECT_EQ(GetInterfaceInfo(nullptr, &size), ERROR_GEN_FAILURE);
    DWORD count = 0;
    EXPECT_EQ(GetNumberOfInterfaces(&count), ERROR_GEN_FAILURE);
    DWORD r = 0;
    EXPECT_EQ(adapterList(r).size(), 2u);
    tvr::sim::clearFault("GetInterfaceInfo");
    EXPECT_EQ(GetNumberOfInterfaces(&count), NO_ERROR);
    // Checked after the fault is cleared, so the error can come only from the null pointer.
    EXPECT_EQ(GetNumberOfInterfaces(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
