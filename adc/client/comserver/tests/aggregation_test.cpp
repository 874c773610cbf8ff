// Aggregation of ConfigProperty by an outer object of the test, and the
// identity rules of the object when it stands alone.
#include "comserver_fixture.h"

namespace tvr::comserver::test {
namespace {

// Holds the inner object's non-delegating unknown and hands out its
// IConfigProperty as its own; counts the calls that reach it.
class Outer final : public IUnknown {
public:
    // Only two interfaces are answered: the identity is this object itself, and IConfigProperty
    // comes from the inner object. Anything else, or IConfigProperty before the inner object is
    // set, clears the output and fails.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // There is no AddRef here because the inner object takes the reference on its controlling
        // unknown, which is this object. Adding one would count the same pointer twice.
        if (IsEqualIID(iid, IID_IConfigProperty) && inner != nullptr) return inner->QueryInterface(iid, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        ++addRefs;
        return ++refs;
    }
    // The object lives on the test's stack, so reaching zero drops the inner object but deletes
    // nothing.
    ULONG Release() override {
        ++releases;
        if (--refs == 0 && inner != nullptr) {
            // The member is cleared before the inner object is released, so a call that comes back
            // into this object during that release finds no inner object to release again.
            IUnknown* held = inner;
            inner = nullptr;
            held->Release();
        }
        return refs;
    }

    // CoCreateInstance writes this pointer directly. It owns one reference on the inner object
    // that does not show in refs.
    IUnknown* inner = nullptr;
    // The starting reference belongs to the test, which gives it up with the explicit Release at
    // the end.
    ULONG refs = 1;
    int addRefs = 0;
    int releases = 0;
};

class Aggregation : public ComServerFixture {
protected:
    // The class has to be registered before CoCreateInstance can find it, and the stored text is
    // what GetProperty reads back through the aggregate.
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
        setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Agg", u"Mode", u"outer");
    }
};

TEST_F(Aggregation, AnOuterObjectGetsTheInnerUnknownAndTheInterfaceCallsReachIt) {
    Outer outer;
    // A non-null start value makes the later null check prove that the failed call wrote the
    // output.
    void* refused = reinterpret_cast<void*>(1);
    // An aggregating creation must ask for IUnknown, since the outer object needs the inner
    // non-delegating one, so asking for IConfigProperty is refused.
    EXPECT_EQ(CoCreateInstance(CLSID_ConfigProperty, &outer, CLSCTX_INPROC_SERVER, IID_IConfigProperty, &refused),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(com::debugLiveObjects(module_), 0);

    ASSERT_EQ(CoCreateInstance(CLSID_ConfigProperty, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_EQ(outer.refs, 1u) << "creation leaves the outer count alone";
    EXPECT_EQ(com::debugLiveObjects(module_), 1);

    IConfigProperty* property = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IConfigProperty, reinterpret_cast<void**>(&property)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "the reference of the answer is the outer object's";
    // The query above has already moved the totals, so they are captured here to measure only the
    // next AddRef and Release.
    const int addRefs = outer.addRefs, releases = outer.releases;
    EXPECT_EQ(property->AddRef(), 3u);
    EXPECT_EQ(property->Release(), 2u);
    EXPECT_EQ(outer.addRefs, addRefs + 1);
    EXPECT_EQ(outer.releases, releases + 1);

    // QueryInterface through the inner interface is the outer object's too.
    IUnknown* identity = nullptr;
    ASSERT_EQ(property->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();

    LPWSTR value = nullptr;
    ASSERT_EQ(property->GetProperty(u"Agg", u"Mode", &value), S_OK);
    EXPECT_EQ(std::u16string(value), u"outer");
    CoTaskMemFree(value);

    property->Release();
    // The count goes from 2 to 1 with the property and to 0 here, which releases the inner object
    // and lets the live count return to zero.
    EXPECT_EQ(outer.Release(), 0u);
    EXPECT_EQ(outer.inner, nullptr);
    EXPECT_EQ(com::debugLiveObjects(module_), 0);
}

TEST_F(Aggregation, AStandaloneObjectIsItsOwnControllingUnknown) {
    IConfigProperty* property = createConfigProperty();
    ASSERT_NE(property, nullptr);
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(property->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
    IConfigProperty* again = nullptr;
    ASSERT_EQ(first->QueryInterface(IID_IConfigProperty, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, property);
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first, second) << "one identity";
    void* none = reinterpret_cast<void*>(1);
    // A failed query must add no reference, otherwise the counts checked below would start from
    // five instead of four.
    EXPECT_EQ(property->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(property->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Four references: creation, first, again, second.
    EXPECT_EQ(second->Release(), 3u);
    EXPECT_EQ(again->Release(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(com::debugLiveObjects(module_), 1);
    EXPECT_EQ(property->Release(), 0u);
}

}  // namespace
}  // namespace tvr::comserver::test
