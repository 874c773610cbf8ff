// Creation through the registry and the module loader with the test server
// module: its table-driven registration, the codes of every broken
// registration, the one load per process and the unloading of unused
// modules.
#include "com_fixture.h"
#include "test_server.h"

#include "tvr/platform/device_root.h"

#include <fstream>

namespace tvr::com::test {
namespace {

// Drives object creation from the registry entry to the loaded module, using the test server.
// SetUp registers the server in the test's own registry and drops its load, so that later loads
// come from the runtime or from the test itself. The tests then check the written keys, create
// objects by class id, by ProgID and through the class object, and break the registration step by
// step. Live objects and server locks decide when CoFreeUnusedLibraries may unload the module, so
// each test has to release what it creates.
constexpr char16_t kServer[] = u"TvrComTestServer.dll";

class Creation : public ComFixture {
protected:
    void SetUp() override {
        ComFixture::SetUp();
        HMODULE server = LoadLibraryW(kServer);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(callExport(server, "DllRegisterServer"), S_OK);
        // Drops the only reference taken here. If it stayed, the unloading test could never see
        // the module go.
        FreeLibrary(server);
    }
    // GetModuleHandleW takes no reference, so asking does not keep the module loaded.
    static bool loaded() { return GetModuleHandleW(kServer) != nullptr; }
    static ICounter* createCounter() {
        // Stays null when creation fails, so callers check the pointer before using it.
        ICounter* counter = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                                   reinterpret_cast<void**>(&counter)),
                  S_OK);
        return counter;
    }
};

TEST_F(Creation, RegistrationWritesEveryKeyOfTheTableAndUnregistrationRemovesThem) {
    const std::u16string key = u"CLSID\\" + clsidText(CLSID_TestCounter);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key, nullptr), u"Test Counter");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr), u"\\Windows\\TvrComTestServer.dll");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key + u"\\ProgID", nullptr), u"Travenor.TestCounter.1");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key + u"\\VersionIndependentProgID", nullptr), u"Travenor.TestCounter");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr), u"{3E4B7A1F-6C2D-4F1E-9A57-0B8C1D2E3F40}");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, u"Travenor.TestCounter\\CurVer", nullptr), u"Travenor.TestCounter.1");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, u"Travenor.TestCounter.1\\CLSID", nullptr), clsidText(CLSID_TestCounter));
    const std::u16string broken = u"CLSID\\" + clsidText(CLSID_TestBroken);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, broken + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, broken + u"\\TypeLib")) << "no type library listed";

    HMODULE server = LoadLibraryW(kServer);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(callExport(server, "DllUnregisterServer"), S_OK);
    // The server's table names four ProgIDs, each a key directly under the root. A count of 1
    // therefore also covers those of the broken class, which are not read one by one above.
    EXPECT_EQ(subkeyCount(HKEY_CLASSES_ROOT), 1u) << "only the CLSID key is left";
    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    EXPECT_EQ(subkeyCount(clsid), 0u);
    RegCloseKey(clsid);
    EXPECT_EQ(callExport(server, "DllUnregisterServer"), S_OK) << "nothing left to remove is no failure";
    FreeLibrary(server);
}

TEST_F(Creation, ByClsidAndProgIdFromOneLoadOfTheModule) {
    ICounter* first = createCounter();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Increment(), 1);
    HMODULE module = GetModuleHandleW(kServer);
    ASSERT_NE(module, nullptr);
    // Only the counter is counted: the class object that made it adds nothing here.
    EXPECT_EQ(debugLiveObjects(module), 1);

    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID(u"Travenor.TestCounter", &byName), S_OK);
    IUnknown* second = nullptr;
    // CLSCTX_ALL includes the in-process server, so the same module serves this request and its
    // count rises to 2.
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(GetModuleHandleW(kServer), module);
    EXPECT_EQ(debugLiveObjects(module), 2);

    // The class object itself, held by the caller.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ICounter* third = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&third)), S_OK);
    third->Release();
    // The server's create function refuses any outer object. The pointer still holds the released
    // third counter, so the null check shows that the failing call overwrites it.
    EXPECT_EQ(factory->CreateInstance(second, IID_ICounter, reinterpret_cast<void**>(&third)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(third, nullptr);
    // Zero means the caller held the last reference, so the runtime keeps none to the class
    // object.
    EXPECT_EQ(factory->Release(), 0u);

    first->Release();
    second->Release();
    EXPECT_EQ(debugLiveObjects(module), 0);
}

TEST_F(Creation, BrokenRegistrationsAndModulesGiveTheirCodes) {
    // {3E4B7A13-...}: a class id that each case registers its own way.
    constexpr CLSID kProbe = {0x3E4B7A13, 0x6C2D, 0x4F1E, {0x9A, 0x57, 0x0B, 0x8C, 0x1D, 0x2E, 0x3F, 0x40}};
    const std::u16string key = u"CLSID\\" + clsidText(kProbe);
    {
        // The inner scope closes the stream, so the bytes are in the file before the loader opens
        // it.
        std::ofstream junk(plat::toHostPath(u"\\Flash File Store\\Junk.dll"), std::ios::binary);
        junk << "not a shared object";
    }
    // Each case registers the probe class its own way: by a step of its
    // own, or by the module that InprocServer32 names.
    struct Case {
        const char* what;
        void (*setUp)(const std::u16string& key);
        const char16_t* module;
        HRESULT hr;
    };
    // The codes follow how far creation gets. No usable module path gives REGDB_E_CLASSNOTREG, a
    // path that cannot be loaded CO_E_DLLNOTFOUND, a module without the entry point
    // CO_E_ERRORINDLL, and a server that does not know the class CLASS_E_CLASSNOTAVAILABLE. The
    // last row also spells the path in another case than the registered one.
    const Case cases[] = {
        {"no class key", nullptr, nullptr, REGDB_E_CLASSNOTREG},
        {"no InprocServer32", [](const std::u16string& k) { setText(HKEY_CLASSES_ROOT, k, nullptr, u"name"); },
         nullptr, REGDB_E_CLASSNOTREG},
        {"InprocServer32 without a default value",
         [](const std::u16string& k) { setText(HKEY_CLASSES_ROOT, k + u"\\InprocServer32", u"ThreadingModel", u"Both"); },
         nullptr, REGDB_E_CLASSNOTREG},
        {"InprocServer32 a DWORD",
         [](const std::u16string& k) { setDword(HKEY_CLASSES_ROOT, k + u"\\InprocServer32", nullptr, 1); }, nullptr,
         REGDB_E_CLASSNOTREG},
        {"InprocServer32 empty", nullptr, u"", REGDB_E_CLASSNOTREG},
        {"missing module", nullptr, u"\\Windows\\NoSuchServer.dll", CO_E_DLLNOTFOUND},
        {"a file that is no module", nullptr, u"\\Flash File Store\\Junk.dll", CO_E_DLLNOTFOUND},
        {"a module without DllGetClassObject", nullptr, u"\\Windows\\TvrComNotAServer.dll", CO_E_ERRORINDLL},
        {"a server that does not serve the class", nullptr, u"\\windows\\tvrcomtestserver.DLL",
         CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case wrote, so the cases do not build on each other. In the
        // first round there is nothing to delete, and the result is ignored.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        if (c.setUp != nullptr) c.setUp(key);
        if (c.module != nullptr) setText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, c.module);
        // A non-null start value makes the null check prove that the failing call cleared the
        // output.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), c.hr);
        EXPECT_EQ(object, nullptr);
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoGetClassObject(kProbe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), c.hr);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(u"TvrComNotAServer.dll"), nullptr) << "a module that is no server is not kept";

    // Calls that go wrong on the caller's side or in the class.
    void* object = nullptr;
    // The code that the class's create function returns reaches the caller unchanged.
    EXPECT_EQ(CoCreateInstance(CLSID_TestBroken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), TEST_E_BROKEN);
    // The class works but lacks this interface. A counter built for the request must be destroyed
    // again, or the teardown's live object check fails.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
              E_NOINTERFACE);
    // The class is registered only with InprocServer32, so asking for a local server finds no
    // registration.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    int info = 0;
    EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, &info, IID_IClassFactory, &object),
              E_INVALIDARG);
    // The requested interface applies to the class object, not to the counters it makes, so
    // ICounter is refused here.
    EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_ICounter, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Creation, UnusedModulesUnloadOnlyWhenNoObjectOrLockIsLeft) {
    ICounter* counter = createCounter();
    ASSERT_NE(counter, nullptr);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded()) << "an object lives";

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module rather than to this class object: it still holds after the
    // factory and the last counter are released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    counter->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded()) << "the server is locked";

    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Unlocks through a newly fetched class object, which works because the lock count is shared
    // by the whole server.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded());

    // Loaded again on the next creation.
    counter = createCounter();
    ASSERT_NE(counter, nullptr);
    // A result of 1 shows a new object that starts from zero.
    EXPECT_EQ(counter->Increment(), 1);
    counter->Release();
}

}  // namespace
}  // namespace tvr::com::test
