// TVRSCAN against the real LabelBroker with the fake device handler on
// port 1 ("Fake", alias "Scanner"); a window of the test thread receives
// the asynchronous reader's messages.
#include "reader_broker_fixture.h"

#include "TVRSCAN.h"

#include "tvr/platform/process.h"

#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace tvrscan::test {
namespace {

using k7p::test::Bytes;
using k7p::test::PacketSpec;
using tvr::str::toUtf8;

// One message as the window saw it. For a label the data is copied at once, because the handle's
// block is reused by the next read.
struct Received {
    UINT message;
    LPARAM lParam;
    std::string data;  // read in the procedure on 0x401
    DWORD symbology;
};
// The window procedure has no access to the fixture, so SetUp points this at the current test's
// vector.
std::vector<Received>* g_received = nullptr;

// Fetches the label inside the procedure, while the read thread is still held in SendMessageW and
// cannot start the next read. It runs on the thread that created the window, so the vector needs
// no lock.
LRESULT recorder(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // The range test relies on the three message numbers being consecutive, 0x401 to 0x403.
    if (message >= TVRSCAN_MSG_LABEL && message <= TVRSCAN_MSG_ERROR) {
        Received r{message, lParam, {}, 0};
        if (message == TVRSCAN_MSG_LABEL) {
            auto h = reinterpret_cast<TVRSCAN_HANDLE>(wParam);
            DWORD length = 0, type = 0;
            EXPECT_EQ(GetScannedDataValues(h, &length, &r.symbology, &type), S_OK);
            // Sized from the reported length, since GetScannedDataBuffer takes no size for the
            // destination.
            std::string data(length, '\0');
            EXPECT_EQ(GetScannedDataBuffer(h, reinterpret_cast<BYTE*>(data.data())), S_OK);
            r.data = data;
        }
        g_received->push_back(r);
        return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

// Each test gets its own window, list of messages and fake device. The tests must keep taking
// messages on this thread, or a read thread that is sending one stays blocked.
class Scan : public k7p::test::ReaderUnderBroker {
protected:
    void SetUp() override {
        ReaderUnderBroker::SetUp();
        g_received = &received_;
        // A window class can be registered only once under its name in a process, so the result is
        // kept in a static and shared by the tests.
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = recorder;
            c.lpszClassName = u"ScanReceiver";
            return RegisterClassW(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        window_ = CreateWindowExW(0, u"ScanReceiver", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        startFake();
    }
    void TearDown() override {
        // The handle is closed before the window is destroyed, because its read thread may still
        // send there. The broker goes last, as the close still needs the reader.
        if (handle_ != nullptr) {
            EXPECT_EQ(TVRSCAN_Close(handle_), S_OK);
        }
        // SetUp may have stopped before the window was made; TearDown runs in that case as well.
        if (window_ != nullptr) DestroyWindow(window_);
        ReaderUnderBroker::TearDown();
    }
    void open() { ASSERT_EQ(TVRSCAN_Open(&handle_, u"Scanner"), S_OK); }
    // Takes messages until n arrived or the bound passes.
    void pumpUntil(std::size_t n, int ms = 10000) {
        MSG m{};
        // The bound counts rounds of about one millisecond, so it is approximate. It only keeps a
        // missing message from hanging the test; the caller still has to check the number
        // received.
        for (int waited = 0; waited < ms && received_.size() < n; ++waited) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            // Skips the pause once enough has arrived.
            if (received_.size() < n) Sleep(1);
        }
    }
    // Runs for the whole time whatever arrives, which is what a test needs to show that no further
    // message comes.
    void pumpFor(int ms) {
        MSG m{};
        for (int waited = 0; waited < ms; ++waited) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            Sleep(1);
        }
    }
    // One label from the fake handler, offered while this thread takes
    // messages (a read thread may be sending meanwhile).
    void labelPumping(const std::string& text) {
        // The offer runs on a second thread so that this one stays free to run the window
        // procedure. The result is read only after the join, and the assertion is made here
        // because a fatal one must return from this function.
        std::atomic<bool> done{false};
        bool taken = false;
        std::thread offer([&] {
            taken = label(PacketSpec(Bytes(text.begin(), text.end())));
            done = true;
        });
        while (!done) pumpFor(1);
        offer.join();
        ASSERT_TRUE(taken);
    }

    std::vector<Received> received_;
    HWND window_ = nullptr;
    TVRSCAN_HANDLE handle_ = nullptr;
};

// The outputs start at 99 to prove that the byte count is really set to 0. The same expired
// time-out is S_OK from TVRSCAN_OldRead and TVRSCAN_E_TIMEOUT from TVRSCAN_SyncRead.
TEST_F(Scan, AReadWithoutALabelEndsInTheTimeOut) {
    open();
    BYTE buffer[256];
    DWORD bytes = 99, symbology = 99, type = 99;
    EXPECT_EQ(TVRSCAN_OldRead(handle_, buffer, sizeof buffer, &bytes, 200, &symbology, &type), S_OK);
    EXPECT_EQ(bytes, 0u);
    TVRSCAN_READ_DATA block{buffer, sizeof buffer, 99, 200, 0, 0};
    EXPECT_EQ(TVRSCAN_SyncRead(handle_, &block), TVRSCAN_E_TIMEOUT);
}

TEST_F(Scan, ASynchronousReadGivesTheLabelWithItsSymbology) {
    open();
    // Offered before any read is made: the device is opened with read-ahead, so the label is held
    // for the read below.
    ASSERT_TRUE(label(PacketSpec(Bytes{'A', 'B', 'C'})));
    BYTE buffer[256] = {};
    TVRSCAN_READ_DATA block{buffer, sizeof buffer, 0, 5000, 0, 0};
    ASSERT_EQ(TVRSCAN_SyncRead(handle_, &block), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), block.dwBytesReturned), "ABC");
    EXPECT_EQ(block.eSymbology, 7u);
    EXPECT_EQ(block.eDataType, 1u);
}

TEST_F(Scan, AutoReadSendsEachLabelAndNoCancel) {
    open();
    ASSERT_EQ(TVRSCAN_WinAsyncRead(handle_, window_, 256), S_OK);
    ASSERT_EQ(TVRSCAN_SetAutoReadFlag(handle_, 1), S_OK);
    // If the thread saw the flag before it ever waited, the event merely stays signalled and has
    // no effect while auto-read is on.
    ASSERT_EQ(TVRSCAN_SetWaitEvent(handle_), S_OK);  // the first wait, if it began before the flag
    labelPumping("ONE");
    pumpUntil(1);
    labelPumping("TWO");
    pumpUntil(2);
    // Time for a surplus message, such as a cancel's status, to show up before the count is
    // checked.
    pumpFor(300);
    ASSERT_EQ(received_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(received_[i].message, TVRSCAN_MSG_LABEL);
        EXPECT_EQ(received_[i].symbology, 7u);
    }
    EXPECT_EQ(received_[0].data, "ONE");
    EXPECT_EQ(received_[1].data, "TWO");
    EXPECT_EQ(TVRSCAN_WinStopReading(handle_), S_OK);
}

TEST_F(Scan, WithoutAutoReadEachReadWaitsForTheEventAndEndsInACancel) {
    open();
    ASSERT_EQ(TVRSCAN_WinAsyncRead(handle_, window_, 256), S_OK);
    // With auto-read off the thread is waiting for the event, so the 200 ms that follow must bring
    // no message although a label is there.
    labelPumping("HELD");  // read ahead: kept until the event releases a read
    pumpFor(200);
    EXPECT_TRUE(received_.empty());
    ASSERT_EQ(TVRSCAN_SetWaitEvent(handle_), S_OK);
    // Two messages come from one release: the label, then the status of the cancel that follows
    // the read.
    pumpUntil(2);
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].message, TVRSCAN_MSG_LABEL);
    EXPECT_EQ(received_[0].data, "HELD");
    EXPECT_EQ(received_[1].message, TVRSCAN_MSG_ERROR);
    EXPECT_EQ(received_[1].lParam, 0);  // the cancel succeeded
}

TEST_F(Scan, CloseDuringAnAsynchronousReadEndsTheThreadFirst) {
    open();
    ASSERT_EQ(TVRSCAN_WinAsyncRead(handle_, window_, 256), S_OK);
    ASSERT_EQ(TVRSCAN_SetAutoReadFlag(handle_, 1), S_OK);
    ASSERT_EQ(TVRSCAN_SetWaitEvent(handle_), S_OK);
    // A label whose message the thread is sending while this thread does
    // not take messages: Close runs it and then ends the thread.
    ASSERT_TRUE(label(PacketSpec(Bytes{'L', 'A', 'S', 'T'})));
    // Sleeping takes no messages, so a thread that has read the label stays in its send until
    // Close lets it through.
    Sleep(200);
    EXPECT_EQ(TVRSCAN_Close(handle_), S_OK);
    // The old value is kept to show that it is refused afterwards; handle_ is cleared so that
    // TearDown does not close it a second time.
    const TVRSCAN_HANDLE closed = handle_;
    handle_ = nullptr;
    const std::size_t seen = received_.size();
    // Zero or one: it depends on whether the thread had reached its send before Close cleared the
    // run flag.
    EXPECT_LE(seen, 1u);
    pumpFor(200);
    EXPECT_EQ(received_.size(), seen) << "a message after the close";
    EXPECT_EQ(TVRSCAN_SetWaitEvent(closed), E_HANDLE);
}

// Nothing releases the thread here, so it sits in the event wait and not in a read. Close has to
// set the event to end it, and no message may result.
TEST_F(Scan, CloseOfAnIdleAsynchronousReaderReturns) {
    open();
    ASSERT_EQ(TVRSCAN_WinAsyncRead(handle_, window_, 256), S_OK);
    EXPECT_EQ(TVRSCAN_WinAsyncRead(handle_, window_, 256), E_FAIL);  // one thread per handle
    EXPECT_EQ(TVRSCAN_Close(handle_), S_OK);
    handle_ = nullptr;
    pumpFor(100);
    EXPECT_TRUE(received_.empty());
}

TEST_F(Scan, TheGridRoundTripsAndItsLimitHolds) {
    open();
    const std::u16string grid = u"Accept(\"^A.*\")";
    ASSERT_EQ(TVRSCAN_SetScannerFilterGrid(handle_, grid.c_str()), S_OK);
    char16_t back[kTvrscanGridCharacters] = {};
    DWORD length = 0;
    ASSERT_EQ(TVRSCAN_GetScannerFilterGrid(handle_, back, &length), S_OK);
    EXPECT_EQ(std::u16string(back), grid);
    EXPECT_EQ(length, grid.size());
    // Both sides of the limit: 240 characters leave no room for the terminator and are refused,
    // 239 just fit and come back whole.
    EXPECT_EQ(TVRSCAN_SetScannerFilterGrid(handle_, std::u16string(240, u'x').c_str()), E_INVALIDARG);
    EXPECT_EQ(TVRSCAN_SetScannerFilterGrid(handle_, std::u16string(239, u'x').c_str()), S_OK);
    ASSERT_EQ(TVRSCAN_GetScannerFilterGrid(handle_, back, &length), S_OK);
    EXPECT_EQ(length, 239u);
}

TEST_F(Scan, EnableTriggerAndLeds) {
    open();
    EXPECT_EQ(TVRSCAN_SetScannerEnable(handle_, TRUE), S_OK);
    // The low byte of 0x100 is 0, so the reader is asked to turn the LED off; the expected error
    // is the reader's own status passed through.
    EXPECT_EQ(TVRSCAN_SetDataLED(handle_, 0x100), K7P_E_BAD_LED);
    // The status comes from the open; for an unknown name the trigger is never reached.
    EXPECT_EQ(TVRSCAN_SetTriggerScanner(u"NoSuchScanner", 1), static_cast<HRESULT>(0xC14E0000));
}

TEST_F(Scan, TheDeviceListComesFromTheRegistry) {
    DWORD total = 0;
    ASSERT_EQ(TVRSCAN_GetDeviceTotal(&total), 0);
    EXPECT_EQ(total, 1u);
    char16_t name[64] = {};
    // Characters for a device name, but bytes for the default device, hence sizeof name further
    // down. The size is set again before each call because the calls write to it.
    DWORD size = 64;
    ASSERT_EQ(TVRSCAN_GetDevice(0, name, &size), 0);
    EXPECT_EQ(std::u16string(name), u"Fake");
    size = 64;
    EXPECT_EQ(TVRSCAN_GetDevice(1, name, &size), -1);
    size = sizeof name;
    // The key exists but has no default value yet, so the first query fails; the same call
    // succeeds once the value is written. Registry paths ignore case, so this spelling reaches the
    // same key.
    EXPECT_EQ(TVRSCAN_GetDefaultDevice(name, &size), -1);
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices", u"default", u"Fake");
    size = sizeof name;
    ASSERT_EQ(TVRSCAN_GetDefaultDevice(name, &size), 0);
    EXPECT_EQ(std::u16string(name), u"Fake");
}

TEST_F(Scan, StatusTextsComeFromTheApplicationLibrary) {
    char16_t text[256] = {};
    // A result that is not negative is returned as the library gave it, so it need not be the
    // length of the text. The fallback text below does return its length, 22.
    EXPECT_EQ(TVRSCAN_GetErrorString(TVRSCAN_E_TIMEOUT, text), 0x01910000);
    EXPECT_EQ(std::u16string(text), u"No label was read before the time-out.");
    EXPECT_EQ(TVRSCAN_GetErrorString(0x12345, text), 22);
    EXPECT_EQ(std::u16string(text), u"Unknown Scanner Error.");
    EXPECT_EQ(TVRSCAN_GetErrorString(TVRSCAN_E_TIMEOUT, nullptr), 0);
}

TEST_F(Scan, BadHandlesAndNamesAreRefused) {
    TVRSCAN_HANDLE h = nullptr;
    // 34 characters are refused by the length check, before a device is opened, and the handle
    // stays null. 33 pass the check and fail in the open because there is no such device.
    EXPECT_EQ(TVRSCAN_Open(&h, std::u16string(34, u'N').c_str()), E_INVALIDARG);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(TVRSCAN_Open(&h, std::u16string(33, u'N').c_str()), static_cast<HRESULT>(0xC14E0000));
    EXPECT_EQ(TVRSCAN_Open(nullptr, u"Scanner"), E_POINTER);
    ASSERT_EQ(TVRSCAN_Open(&h, u"Scanner"), S_OK);
    ASSERT_EQ(TVRSCAN_Close(h), S_OK);
    // A well-formed structure that TVRSCAN_Open never gave out: only its absence from the set of
    // open handles tells it apart.
    TVRSCAN_HANDLE_DATA foreign{};
    BYTE buffer[8];
    DWORD n = 0, s = 0, t = 0;
    BOOL on = FALSE;
    char16_t grid[kTvrscanGridCharacters];
    TVRSCAN_READ_DATA block{buffer, 8, 0, 10, 0, 0};
    // The three ways a handle can be bad: null, already closed, and never issued. The other
    // arguments are valid, so E_HANDLE can only come from the handle check.
    for (TVRSCAN_HANDLE bad : {static_cast<TVRSCAN_HANDLE>(nullptr), h, &foreign}) {
        EXPECT_EQ(TVRSCAN_Close(bad), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SyncRead(bad, &block), E_HANDLE);
        EXPECT_EQ(TVRSCAN_OldRead(bad, buffer, 8, &n, 10, &s, &t), E_HANDLE);
        EXPECT_EQ(TVRSCAN_CancelRead(bad, TRUE), E_HANDLE);
        EXPECT_EQ(TVRSCAN_GetAttribute(bad, 129, buffer, 4), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetAttribute(bad, 129, buffer, 4), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetScannerEnable(bad, TRUE), E_HANDLE);
        EXPECT_EQ(TVRSCAN_GetScannerEnable(bad, &on), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetScannerFilterGrid(bad, u"x"), E_HANDLE);
        EXPECT_EQ(TVRSCAN_GetScannerFilterGrid(bad, grid, &n), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetDataLED(bad, 1), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetReadLED(bad, 1), E_HANDLE);
        EXPECT_EQ(TVRSCAN_WinAsyncRead(bad, window_, 16), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetWaitEvent(bad), E_HANDLE);
        EXPECT_EQ(TVRSCAN_SetAutoReadFlag(bad, 1), E_HANDLE);
        EXPECT_EQ(TVRSCAN_WinStopReading(bad), E_HANDLE);
        EXPECT_EQ(GetScannedDataValues(bad, &n, &s, &t), E_HANDLE);
        EXPECT_EQ(GetScannedDataBuffer(bad, buffer), E_HANDLE);
    }
    // Null arguments need an open handle, since the handle is checked first and would otherwise
    // hide the E_POINTER.
    open();
    EXPECT_EQ(TVRSCAN_SyncRead(handle_, nullptr), E_POINTER);
    EXPECT_EQ(TVRSCAN_OldRead(handle_, buffer, 8, nullptr, 10, &s, &t), E_POINTER);
    EXPECT_EQ(TVRSCAN_GetScannerEnable(handle_, nullptr), E_POINTER);
    EXPECT_EQ(TVRSCAN_SetScannerFilterGrid(handle_, nullptr), E_POINTER);
    EXPECT_EQ(TVRSCAN_GetDeviceTotal(nullptr), -1);
}

}  // namespace
}  // namespace tvrscan::test
