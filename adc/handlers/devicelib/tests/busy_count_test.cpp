// The busy-count frame in a minimal handler whose Read blocks until a label
// comes or the device is disabled, destroyed while calls are running.
#include "DeviceBusyCount.h"
#include "IADCDevice.h"

#include "devicelib_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <thread>

namespace devicelib::test {
namespace {

constexpr DWORD kTimeoutCode = 0xC1620001;
constexpr char kTimeoutText[] = "TestDH: Thread exit error in ~TestDH";

// Enough of a handler to show the frame: Read waits for the disable.
class BlockingHandler final : public IADCDevice {
public:
    explicit BlockingHandler(DWORD waitMs) : busy_(waitMs) { wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~BlockingHandler() {
        setEnable(false);
        timedOut_ = !busy_.releaseAndWait(kTimeoutCode, kTimeoutText);
        CloseHandle(wake_);
    }
    static bool timedOut_;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT Initialize(DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override { return 0; }
    HRESULT Read(WORD*, DWORD*, DWORD*, BYTE*, DWORD, DWORD* n) override {
        BusyCall call(busy_);
        inRead_ = true;
        WaitForSingleObject(wake_, INFINITE);
        if (n != nullptr) *n = 0;
        return enabled_ ? 0 : static_cast<HRESULT>(0xC1620002);
    }
    HRESULT Open(WORD, tagDeviceFlags, DWORD*) override { return 0; }
    HRESULT Close(WORD, DWORD) override { return 0; }
    HRESULT Write(WORD, DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD*) override { return 0; }
    HRESULT ReadDataClass(WORD, DWORD, DWORD, LONG) override { return 0; }
    HRESULT CancelRequest(WORD, DWORD) override { return 0; }
    HRESULT SetAttribute(WORD, tagDeviceAttributes id, const BYTE* data) override {
        BusyCall call(busy_);
        if (id != TVR_DHATTR_DEVICE_ENABLE || data == nullptr) return E_INVALIDARG;
        setEnable(readLe32(data) != 0);
        return 0;
    }
    HRESULT QueryAttribute(WORD, tagDeviceAttributes, BYTE*, DWORD, DWORD*) override { return 0; }

    std::atomic<bool> inRead_{false};

private:
    void setEnable(bool on) {
        enabled_ = on;
        if (!on) SetEvent(wake_);
    }
    std::atomic<long> refs_{1};
    std::atomic<bool> enabled_{false};
    DeviceBusyCount busy_;
    HANDLE wake_ = nullptr;
};
bool BlockingHandler::timedOut_ = false;

using BusyFrame = DeviceLibFixture;

TEST_F(BusyFrame, DestructionWhileReadIsBlockedEndsOnceTheDisableWakesIt) {
    auto* h = new BlockingHandler(kBusyWaitMs);
    const BYTE on[4] = {1, 0, 0, 0};
    ASSERT_EQ(h->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, on), 0);
    HRESULT readResult = 0;
    std::thread reader([&] {
        DWORD n = 99;
        readResult = h->Read(nullptr, nullptr, nullptr, nullptr, 0, &n);
    });
    while (!h->inRead_) Sleep(1);
    BlockingHandler::timedOut_ = true;
    h->Release();  // the destructor disables, then waits for Read to return
    reader.join();
    EXPECT_FALSE(BlockingHandler::timedOut_);
    EXPECT_NE(readResult, 0);  // a disabled device ends the read
    EXPECT_FALSE(loggedText(kTimeoutText));
}

TEST_F(BusyFrame, ACallThatNeverReturnsMakesDestructionLogTheTimeOutAndGoOn) {
    // The frame alone (a handler's memory would go with its destructor): a
    // call on another thread holds its count past the wait.
    DeviceBusyCount frame(200);
    std::atomic<bool> entered{false}, release{false};
    std::thread stuck([&] {
        BusyCall call(frame);
        entered = true;
        while (!release) Sleep(5);
    });
    while (!entered) Sleep(1);
    EXPECT_FALSE(frame.releaseAndWait(kTimeoutCode, kTimeoutText));
    EXPECT_TRUE(loggedText(kTimeoutText));
    release = true;
    stuck.join();
    EXPECT_EQ(frame.count(), 0);
}

TEST_F(BusyFrame, CountsCallsAboveTheObjectsOwn) {
    DeviceBusyCount frame(0);
    EXPECT_EQ(frame.count(), 1);
    {
        BusyCall a(frame), b(frame);
        EXPECT_EQ(frame.count(), 3);
    }
    EXPECT_EQ(frame.count(), 1);
    EXPECT_TRUE(frame.releaseAndWait(kTimeoutCode, kTimeoutText));
    EXPECT_EQ(frame.count(), 0);
}

}  // namespace
}  // namespace devicelib::test
