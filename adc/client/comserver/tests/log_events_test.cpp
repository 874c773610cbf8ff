// The module's bare log events, in the order a creation writes them.
#include "comserver_fixture.h"

#include "TVREventLog.h"

#include <cstring>
#include <vector>

namespace tvr::comserver::test {
namespace {

// Creates, queries and releases a COM object and compares the events the module logged with an
// exact list. SetUp opens the filter and drains what was logged before; after that each call of
// events() returns what came since the previous one, through the shared cursor_. The order of
// calls in the test therefore decides which list an event lands in.
struct Event {
    DWORD code, param1, param2;
    bool operator==(const Event&) const = default;
};

// GoogleTest prints a mismatch through this operator, in hex like the codes in the lists; it must
// stay in Event's namespace to be found.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << std::hex << "{0x" << e.code << ", 0x" << e.param1 << ", 0x" << e.param2 << "}" << std::dec;
}

class LogEvents : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        const EvtLogFilterPair pass[] = {{0x12F, 15}};
        ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pass, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
        events();  // from here on
    }
    // The bare events of the module since the last call.
    std::vector<Event> events() {
        std::vector<Event> out;
        // The cap ends the loop even if records keep arriving as fast as they are read.
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) != EVTLOG_S_OK) break;
            if (r.type != EVTLOG_RECORD_EVENT) continue;
            Event e{};
            // Copies 12 bytes, the three DWORDs code, param1 and param2 in that order, so the
            // member order of Event must match the payload from offset 8.
            std::memcpy(&e, r.payload + 8, sizeof e);
            // Bits 16 to 27 are compared and the top four ignored: 0x412F0009 and 0xC12F0001 both
            // give 0x12F, so successes and refusals are both kept.
            if (((e.code >> 16) & 0xFFF) == 0x12F) out.push_back(e);
        }
        return out;
    }
    static DWORD low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

    // A member, not a local, so that TVRGetEvent goes on from where the previous events() call
    // stopped.
    LONG cursor_ = -1;
};

TEST_F(LogEvents, CreationQueryAndReleaseAreLogged) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(CLSID_ConfigProperty, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    void* none = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(object->Release(), 0u);
    // The object is gone by now; the pointer's value alone is used, to match param1 of its events.
    const DWORD address = low32(object);
    EXPECT_EQ(events(), (std::vector<Event>{
                            {0x412F0009, 0, 0},        // DllGetClassObject
                            {0x412F0004, 0, 0},        // CreateInstance
                            {0x412F0000, address, 0},  // constructed, not aggregated
                            {0x412F0002, 0, 0},        // QueryInterface answered IUnknown
                            {0x412F0003, address, 1},  // the creation reference dropped
                            {0xC12F0001, 0, 0},        // QueryInterface refused
                            {0x412F0003, address, 0},  // the last reference
                        }));

    // Aggregated, the constructor says so.
    struct Outer final : IUnknown {
        HRESULT QueryInterface(REFIID, void** out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Fixed counts are enough, since outer lives on the stack and is not deleted by its last
        // Release.
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } outer;
    // COM lets an aggregated creation ask for IID_IUnknown alone. The factory is reused, so the
    // second list has no DllGetClassObject event.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    // Outer's Release would return 1, so the 0 shows that the inner object's own count was
    // dropped.
    EXPECT_EQ(object->Release(), 0u);
    const DWORD inner = low32(object);
    EXPECT_EQ(events(), (std::vector<Event>{
                            {0x412F0004, 0, 0},
                            {0x412F0001, inner, 0},
                            {0x412F0002, 0, 0},
                            {0x412F0003, inner, 1},
                            {0x412F0003, inner, 0},
                        }));
    factory->Release();
}

}  // namespace
}  // namespace tvr::comserver::test
