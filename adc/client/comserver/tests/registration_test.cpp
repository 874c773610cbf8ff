// Registration in HKEY_CLASSES_ROOT: the keys of every row, what
// unregistration leaves, and a row made to fail by the registry while the
// rows after it still register.
#include "comserver_fixture.h"

#include "CRegistry.h"

#include "tvr/platform/testing/registry_faults.h"

#include <array>

namespace tvr::comserver::test {
namespace {

// Registers and unregisters the server's six COM classes and compares the registry with one table
// of expected texts. One helper checks that a row is whole, the other that no row has left a key
// behind. The cases cover a clean round trip, a registration with one refused write, tried at each
// write in turn, and an unregistration that the registry refuses. Injected faults stay armed until
// they are used up or cleared, so they are cleared before the results are judged.
struct Row {
    const CLSID* clsid;
    const char16_t* name;
    const char16_t* progId;
    const char16_t* versionIndependent;
};
const std::array<Row, 6> kRows = {{
    {&CLSID_ReaderCommand, u"Reader Command / SNMP Gateway", u"Travenor.ReaderCommand.1", u"Travenor.ReaderCommand"},
    {&CLSID_BufferService, u"Buffer Services", u"Travenor.BufferService.1", u"Travenor.BufferService"},
    {&CLSID_IPC, u"Travenor TVRIPC", u"Travenor.IPC.1", u"Travenor.IPC"},
    {&CLSID_LabelBrokerAPI, u"Label Broker API", u"Travenor.LabelBrokerAPI.1", u"Travenor.LabelBrokerAPI"},
    {&CLSID_ADCConnection, u"ADCConnection API", u"Travenor.ADCConnection.1", u"Travenor.ADCConnection"},
    {&CLSID_ConfigProperty, u"IConfigProperty API", u"Travenor.ConfigProperty.1", u"Travenor.ConfigProperty"},
}};

class Registration : public ComServerFixture {
protected:
    // Every key and value that registration writes for the row.
    static bool complete(const Row& row) {
        const std::u16string clsid = clsidText(*row.clsid);
        const std::u16string key = u"CLSID\\" + clsid;
        const std::u16string vi = row.versionIndependent, progId = row.progId;
        // Ten values: five under the CLSID key, three under the version-independent ProgID and two
        // under the versioned one. A single missing or different value makes the row incomplete.
        return text(HKEY_CLASSES_ROOT, key, nullptr) == row.name &&
               text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr) == u"\\Windows\\TVRComServer.dll" &&
               text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel") == u"Both" &&
               text(HKEY_CLASSES_ROOT, key + u"\\ProgID", nullptr) == progId &&
               text(HKEY_CLASSES_ROOT, key + u"\\VersionIndependentProgID", nullptr) == vi &&
               text(HKEY_CLASSES_ROOT, vi, nullptr) == row.name && text(HKEY_CLASSES_ROOT, vi + u"\\CLSID", nullptr) == clsid &&
               text(HKEY_CLASSES_ROOT, vi + u"\\CurVer", nullptr) == progId &&
               text(HKEY_CLASSES_ROOT, progId, nullptr) == row.name &&
               text(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr) == clsid;
    }
    static bool nothingLeft() {
        HKEY clsid = nullptr;
        // Stays 0 when the CLSID key cannot be opened, so a class root without that key counts as
        // empty too.
        DWORD under = 0;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid) == ERROR_SUCCESS) {
            under = subkeyCount(clsid);
            RegCloseKey(clsid);
        }
        // The CLSID key itself stays, as every class root has one.
        return under == 0 && subkeyCount(HKEY_CLASSES_ROOT) <= 1;
    }
};

TEST_F(Registration, EveryRowIsRegisteredAndUnregisteredWhole) {
    ASSERT_EQ(registerServer(), S_OK);
    for (const Row& row : kRows) EXPECT_TRUE(complete(row)) << str::toUtf8(row.progId);
    // Only direct subkeys count: 6 * 2 ProgIDs and the one CLSID key make 13, while the six class
    // keys lie a level deeper.
    EXPECT_EQ(subkeyCount(HKEY_CLASSES_ROOT), 13u) << "CLSID and two ProgIDs per row";
    ASSERT_EQ(registerServer(), S_OK) << "registering again changes nothing";
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(nothingLeft());
    EXPECT_EQ(unregisterServer(), S_OK) << "keys already gone are no failure";
}

// One failing registry write fails the row it belongs to, and only that
// row: for every write of the registration in turn.
TEST_F(Registration, AFailingRowStillLetsTheOthersRegister) {
    int failures = 0;
    // Each round lets one more write through before the single fault. With skip 0 the first write
    // fails, with skip 1 the second, until a registration finishes without meeting the fault.
    for (unsigned skip = 0;; ++skip) {
        SCOPED_TRACE("writes let through: " + std::to_string(skip));
        // Values left from the round before would make the row with the failed write look
        // complete.
        ASSERT_EQ(unregisterServer(), S_OK);
        ASSERT_EQ(plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 1, true, skip), ERROR_SUCCESS);
        const HRESULT hr = registerServer();
        // In the last round the fault has not struck yet and would otherwise hit the
        // unregistration after the loop.
        plat::testing::clearRegistryFaults();
        if (hr == S_OK) break;  // the fault came after the last write
        ASSERT_EQ(hr, SELFREG_E_CLASS);
        ++failures;
        int incomplete = 0;
        for (const Row& row : kRows) incomplete += complete(row) ? 0 : 1;
        EXPECT_EQ(incomplete, 1);
        // Ends the case if registration never succeeds, as the loop has no bound of its own.
        ASSERT_LT(skip, 1000u);
    }
    EXPECT_GE(failures, 6 * 10) << "each row writes ten values at least";
    ASSERT_EQ(unregisterServer(), S_OK);
}

TEST_F(Registration, UnregistrationOfARowTheRegistryRefusesIsReported) {
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(plat::testing::injectRegistryFault(ERROR_ACCESS_DENIED, 1000, true), ERROR_SUCCESS);
    EXPECT_EQ(unregisterServer(), SELFREG_E_CLASS);
    plat::testing::clearRegistryFaults();
    // The refused unregistration must leave the rows whole, not half removed, so that the next
    // one, without faults, can still clear them.
    for (const Row& row : kRows) EXPECT_TRUE(complete(row)) << str::toUtf8(row.progId);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(nothingLeft());
}

}  // namespace
}  // namespace tvr::comserver::test
