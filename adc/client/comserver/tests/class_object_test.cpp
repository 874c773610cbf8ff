// The module's exports: exactly four, the class objects of the six rows,
// the factory's aggregation rule and server locks against unloading.
#include "comserver_fixture.h"

#include "tvr/platform/device_root.h"

#include <cstdio>
#include <set>
#include <string>

namespace tvr::comserver::test {
namespace {

class ClassObjects : public ComServerFixture {
protected:
    // Registers the server and drops the test's own load of it: from then
    // on only the runtime holds the module.
    void leaveModuleToTheRuntime() {
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module_);
        module_ = nullptr;
    }
    static bool loaded() { return GetModuleHandleW(u"TVRComServer.dll") != nullptr; }
};

TEST_F(ClassObjects, TheModuleExportsExactlyItsFourEntryPoints) {
    const auto library = plat::installDir() / "lib" / "TVRComServer.so";
    const std::string command = "nm -D --defined-only '" + library.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W')) functions.insert(name);
    }
    ASSERT_EQ(::pclose(pipe), 0) << command;
    EXPECT_EQ(functions, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                                "DllUnregisterServer"}));
}

TEST_F(ClassObjects, EachRowHasAFactoryAndOnlyBuiltClassesCreate) {
    struct Case {
        const char* what;
        const CLSID* clsid;
        HRESULT created;
    };
    const Case cases[] = {
        {"ReaderCommand", &CLSID_ReaderCommand, S_OK},        {"BufferService", &CLSID_BufferService, S_OK},
        {"IPC", &CLSID_IPC, S_OK},                            {"LabelBrokerAPI", &CLSID_LabelBrokerAPI, S_OK},
        {"ADCConnection", &CLSID_ADCConnection, S_OK}, {"ConfigProperty", &CLSID_ConfigProperty, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
            IClassFactory* factory = nullptr;
            ASSERT_EQ(getClassObject_(*c.clsid, *iid, reinterpret_cast<void**>(&factory)), S_OK);
            ASSERT_NE(factory, nullptr);
            IUnknown* object = reinterpret_cast<IUnknown*>(1);
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), c.created);
            if (SUCCEEDED(c.created)) {
                ASSERT_NE(object, nullptr);
                EXPECT_EQ(com::debugLiveObjects(module_), 1);
                EXPECT_EQ(object->Release(), 0u);
            } else {
                EXPECT_EQ(object, nullptr);
            }
            EXPECT_EQ(factory->Release(), 0u);
        }
    }

    // The wrong interface, or a class that is not in the table.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject_(CLSID_ConfigProperty, IID_IConfigProperty, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject_(IID_IConfigProperty, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject_(CLSID_ConfigProperty, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ClassObjects, TheFactoryAnswersItsInterfacesAndRefusesAggregationOfOtherIds) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(CLSID_ConfigProperty, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* same = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, static_cast<IUnknown*>(factory));
    EXPECT_EQ(same->Release(), 1u);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IConfigProperty, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // An object with an interface it does not have is destroyed again.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(com::debugLiveObjects(module_), 0);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassObjects, ALockKeepsTheModuleLoadedUntilItIsReleased) {
    leaveModuleToTheRuntime();

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_ConfigProperty, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    HMODULE loaded = GetModuleHandleW(u"TVRComServer.dll");
    ASSERT_NE(loaded, nullptr);
    auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(loaded, "DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "one lock, no object";
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"TVRComServer.dll"), loaded);

    ASSERT_EQ(CoGetClassObject(CLSID_ConfigProperty, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"TVRComServer.dll"), nullptr);
}

TEST_F(ClassObjects, ALiveObjectKeepsTheModuleLoaded) {
    leaveModuleToTheRuntime();
    IConfigProperty* object = createConfigProperty();
    ASSERT_NE(object, nullptr);
    CoFreeUnusedLibraries();
    ASSERT_TRUE(loaded());
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded());
}

// Load, create, release and unload, many times over: nothing may be left
// behind by one cycle for the next (the sanitizer build checks the memory).
TEST_F(ClassObjects, ManyLoadCreateReleaseUnloadCycles) {
    leaveModuleToTheRuntime();
    // The event log stays loaded, so that the cycles load and unload the
    // server alone (a process that holds no log sets it up and drops it
    // again with every load, as the client process tests show).
    HMODULE log = LoadLibraryW(u"TVREventLog.dll");
    ASSERT_NE(log, nullptr);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        IConfigProperty* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                   reinterpret_cast<void**>(&object)),
                  S_OK)
            << "cycle " << cycle;
        ASSERT_EQ(object->Release(), 0u);
        CoFreeUnusedLibraries();
        ASSERT_FALSE(loaded()) << "cycle " << cycle;
    }
    FreeLibrary(log);
}

}  // namespace
}  // namespace tvr::comserver::test
