// Serial ports against a simulated device on a pseudo-terminal.
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/serial_sim_channel.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/serial_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tvr::plat::testing::ScopedDeviceRoot;
using tvr::sim::SerialDevice;
using tvr::sim::SerialPortState;

// Upper limit for anything a test expects to happen. The waits end as soon as the result is there,
// so the full five seconds are spent only when a test fails.
constexpr auto kBound = 5s;

// Fixture with one simulated device published as COM1 and one open handle to it. Tests act on the
// host side through port_ and on the far side through device_. The two sides run independently, so
// a test that depends on the port having noticed a device action first waits for it, either
// through waitQueued or through a WaitCommEvent run by bounded.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name must exist before the open, because opening a port without a device fails with
        // ERROR_DEV_NOT_EXIST.
        device_.publishAs(1);
        port_ = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        // A test that closes the port itself must set port_ to INVALID_HANDLE_VALUE or give it a
        // new handle, or this would close the same handle twice.
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }

    // Sets the read limits and leaves both write limits at 0, which means writes have no time
    // limit. A total read limit is multiplier * bytes asked + constant, in milliseconds. A failing
    // ASSERT in here returns from this helper but does not stop the calling test.
    void setTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
    }

    // Waits (bounded) until the port has n bytes queued.
    void waitQueued(DWORD n) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        COMSTAT stat{};
        do {
            DWORD errors = 0;
            // This call also fetches and clears the pending line errors, and they are dropped
            // here. A test that checks errors must not wait with this helper between raising and
            // reading them.
            ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
            if (stat.cbInQue >= n) return;
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < until);
        FAIL() << "only " << stat.cbInQue << " bytes arrived";
    }

    // Makes one ReadFile call and cuts the buffer down to the count it reported. A read ended by a
    // time-out therefore shows up as a shorter or empty string with ok still TRUE, and only ok
    // tells it from a failed read.
    std::string readString(DWORD size, BOOL* ok = nullptr) {
        std::string buf(size, '\0');
        DWORD got = 0;
        const BOOL r = ReadFile(port_, buf.data(), size, &got, nullptr);
        if (ok) *ok = r;
        buf.resize(got);
        return buf;
    }

    // Runs fn on another thread; the result must come within the bound.
    template <typename Fn>
    static auto bounded(Fn fn) {
        // A future from std::async would block in its destructor until the call had ended, so a
        // hanging call would hang the whole test. The future of a packaged_task does not block,
        // and the detached thread lets the test report the failure. The callers' lambdas capture
        // this, so the call has to end before the fixture is destroyed.
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        std::thread(std::move(task)).detach();
        return result;
    }

    // Members are destroyed in reverse order, so the device goes before the root it was published
    // under. TearDown runs earlier still and closes the port while both exist.
    ScopedDeviceRoot root_;
    SerialDevice device_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialPortTest, BytesTravelBothWays) {
    // The interval is off and the total is 0 * 5 + 2000 ms, so the read ends once all 5 bytes are
    // in or after two seconds.
    setTimeouts(0, 0, 2000);
    ASSERT_TRUE(device_.send("hello"));
    BOOL ok = FALSE;
    EXPECT_EQ(readString(5, &ok), "hello");
    EXPECT_TRUE(ok);

    const std::string out = "world\x00\xff";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr));
    EXPECT_EQ(written, out.size());
    const auto got = device_.receive(out.size(), kBound);
    EXPECT_EQ(std::string(got.begin(), got.end()), out);
}

// One row of the time-out table. Each row's read must succeed, since running out of time is not an
// error; the rows differ in how many bytes come back.
struct TimeoutCase {
    const char* name;
    COMMTIMEOUTS timeouts;
    std::string queued;  // bytes waiting before the read starts
    DWORD asked;
    // Used both as the byte count and as the length of the prefix of queued that must be returned.
    std::size_t expected;
};

class SerialTimeoutTest : public SerialPortTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SerialTimeoutTest, ReadEndsAsTheRulesSay) {
    const TimeoutCase& c = GetParam();
    ASSERT_TRUE(SetCommTimeouts(port_, &c.timeouts));
    if (!c.queued.empty()) {
        ASSERT_TRUE(device_.send(c.queued));
        // The bytes must be in the port's queue before the read starts. With an immediate-return
        // rule a read that began too early would take fewer than were sent, for example 0 of
        // "abc".
        waitQueued(static_cast<DWORD>(c.queued.size()));
    }
    BOOL ok = FALSE;
    const std::string got = readString(c.asked, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), c.expected);
    EXPECT_EQ(got, c.queued.substr(0, c.expected));
}

// Rows with interval MAXDWORD and zero totals return what is queued at once. With multiplier
// MAXDWORD as well, the read waits up to the constant for a first byte. TotalMultiplierEmpty runs
// for 10 * 5 + 0 = 50 ms, and IntervalMaxIsNoInterval for 5 * 10 + 40 = 90 ms.
// IntervalEndsAfterLastByte ends 30 ms after the "c". NoLimitsFilled must queue exactly what it
// asks for, because with all limits 0 a short read would not end. The lambda makes each row's name
// part of the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rules, SerialTimeoutTest,
    ::testing::Values(
        TimeoutCase{"ImmediateEmpty", {MAXDWORD, 0, 0, 0, 0}, "", 10, 0},
        TimeoutCase{"ImmediateTakesQueued", {MAXDWORD, 0, 0, 0, 0}, "abc", 10, 3},
        TimeoutCase{"ImmediateStopsAtSize", {MAXDWORD, 0, 0, 0, 0}, "abcdef", 4, 4},
        TimeoutCase{"FirstByteTimesOut", {MAXDWORD, MAXDWORD, 50, 0, 0}, "", 10, 0},
        TimeoutCase{"FirstByteQueuedReturnsAtOnce", {MAXDWORD, MAXDWORD, 60000, 0, 0}, "xy", 10, 2},
        TimeoutCase{"TotalConstantEmpty", {0, 0, 50, 0, 0}, "", 10, 0},
        TimeoutCase{"TotalConstantPartial", {0, 0, 50, 0, 0}, "abc", 10, 3},
        TimeoutCase{"TotalMultiplierEmpty", {0, 10, 0, 0, 0}, "", 5, 0},
        TimeoutCase{"IntervalEndsAfterLastByte", {30, 0, 0, 0, 0}, "abc", 10, 3},
        TimeoutCase{"IntervalMaxIsNoInterval", {MAXDWORD, 5, 40, 0, 0}, "ab", 10, 2},
        TimeoutCase{"NoLimitsFilled", {0, 0, 0, 0, 0}, "abcde", 5, 5},
        TimeoutCase{"ZeroBytes", {0, 0, 0, 0, 0}, "", 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialPortTest, FirstByteRuleReturnsWhenDataArrives) {
    // The 60 s limit is far longer than kBound, so a read that ends in time was ended by the data
    // and not by the clock.
    setTimeouts(MAXDWORD, MAXDWORD, 60000);
    auto read = bounded([this] { return readString(10); });
    // Gives the reader time to block first. If it starts later it finds the bytes queued and the
    // checks still hold.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(device_.send("zz"));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    const std::string got = read.get();
    // The first byte ends the wait, so the read may return "z" or "zz" depending on how the bytes
    // arrived.
    EXPECT_GE(got.size(), 1u);
    EXPECT_EQ(got, std::string("zz").substr(0, got.size()));
}

TEST_F(SerialPortTest, IntervalRuleWaitsForTheFirstByte) {
    // Interval only: no byte yet means no time-out yet.
    setTimeouts(20, 0, 0);
    auto read = bounded([this] { return readString(10); });
    // 100 ms is five times the interval. If the interval were counted from the start of the read,
    // the read would have ended by now.
    EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(device_.send("abcd"));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    // The read asked for 10 bytes and gets 4, because 20 ms of silence after the "d" end it.
    EXPECT_EQ(read.get(), "abcd");
}

TEST_F(SerialPortTest, WriteEndsOnItsTotalTimeout) {
    // The device reads nothing, so the pseudo-terminal fills up.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 50};
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    // 4 MiB, meant to be far more than the pseudo-terminal takes while nobody reads. The timed-out
    // write still returns TRUE, and only the count shows that it fell short.
    std::vector<char> big(4u << 20, 'x');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port_, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
    EXPECT_LT(written, big.size());
}

TEST_F(SerialPortTest, ReceiveFiltersOfTheLineSettings) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.fNull = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    // The 30 ms interval ends the read soon after the last byte, and the 2000 ms total covers the
    // case where nothing arrives.
    setTimeouts(30, 0, 2000);
    // The explicit length of 6 is needed because a view built from the bare literal would stop at
    // the first null. Three of the six bytes are nulls, which leaves "abc".
    ASSERT_TRUE(device_.send(std::string_view("a\0b\0\0c", 6)));
    EXPECT_EQ(readString(10), "abc");  // nulls stripped

    dcb.fNull = 0;
    dcb.fDsrSensitivity = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    setTimeouts(0, 0, 50);
    ASSERT_TRUE(device_.send("lost"));
    EXPECT_EQ(readString(10), "");  // DSR is off: ignored
    // The mask is set before the line changes, since a change that came earlier would raise no
    // event.
    ASSERT_TRUE(SetCommMask(port_, EV_DSR));
    device_.setModemStatus(MS_DSR_ON);
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    // Waits until the port has seen DSR go on. Without this, "kept" could arrive while the port
    // still ignores input.
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    setTimeouts(30, 0, 2000);
    ASSERT_TRUE(device_.send("kept"));
    EXPECT_EQ(readString(10), "kept");
}

TEST_F(SerialPortTest, AbortOnErrorRefusesIoUntilTheErrorIsCleared) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.fAbortOnError = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    ASSERT_TRUE(SetCommMask(port_, EV_ERR));
    device_.signalLineError(CE_FRAME);
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    // The error has to be recorded by the port before the next calls, or the read and write below
    // could still succeed.
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    // Reads now return at once, so the read after the error is cleared succeeds with 0 bytes
    // instead of blocking.
    setTimeouts(MAXDWORD, 0, 0);
    BOOL ok = TRUE;
    readString(4, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(port_, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    DWORD errors = 0;
    // Reading the error is also what clears it and lets reads and writes through again.
    ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
    EXPECT_EQ(errors, CE_FRAME);
    readString(4, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WriteFile(port_, "x", 1, &written, nullptr));
}

TEST_F(SerialPortTest, SmallReceiveQueueLosesNothing) {
    // The queues are set to 16 bytes while 300 are sent, so most of the data has to wait outside
    // the receive queue until reads make room.
    ASSERT_TRUE(SetupComm(port_, 16, 16));
    std::string sent;
    // The repeating alphabet makes a lost or swapped byte visible in the comparison. The last
    // byte, i = 299, is 'a' + 13, an 'n'.
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(device_.send(sent));
    setTimeouts(50, 0, 5000);
    std::string got;
    while (got.size() < sent.size()) {
        // 300 is 42 * 7 + 6, so the last read gets 6 bytes and is ended by the 50 ms interval.
        const std::string part = readString(7);
        // An empty part means that the 5 s total ran out. Leaving the loop lets the comparison
        // below report what is missing instead of looping for ever.
        if (part.empty()) break;
        got += part;
    }
    EXPECT_EQ(got, sent);
}

TEST_F(SerialPortTest, LineSettingsAndModemLinesReachTheDevice) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    // The settings reach the device some time after SetCommState returns, so the test waits for
    // the state instead of reading it once. DTR is disabled and must be off, while the RTS
    // handshake leaves RTS on and also shows up as a two-bit field in the flow word.
    EXPECT_TRUE(device_.waitForPort(
        [](const SerialPortState& s) {
            return s.baudRate == 19200 && s.dataBits == 7 && s.parity == EVENPARITY && s.stopBits == ONESTOPBIT &&
                   !s.dtr && s.rts &&
                   ((s.flow >> tvr::plat::serialsim::kFlowRtsControlShift) & 3) == RTS_CONTROL_HANDSHAKE;
        },
        kBound));
    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.BaudRate, CBR_19200);

    struct Step {
        DWORD function;
        bool dtr, rts, brk;
    };
    // The order matters because each step starts from the lines the one before left. It begins
    // with DTR off and RTS on from the settings above, and each row gives all three lines, so a
    // function that disturbs another line is caught too.
    for (const Step& s : {Step{SETDTR, true, true, false}, Step{CLRRTS, true, false, false},
                          Step{SETBREAK, true, false, true}, Step{CLRBREAK, true, false, false},
                          Step{CLRDTR, false, false, false}, Step{SETRTS, false, true, false}}) {
        ASSERT_TRUE(EscapeCommFunction(port_, s.function)) << s.function;
        EXPECT_TRUE(device_.waitForPort(
            [&](const SerialPortState& st) { return st.dtr == s.dtr && st.rts == s.rts && st.breakOn == s.brk; },
            kBound))
            << "after function " << s.function;
    }
}

TEST_F(SerialPortTest, DeviceModemLinesAreStatusAndEvents) {
    // Starts as a non-zero value so that the 0 expected below must have been written by the call.
    DWORD status = 0xFFFF;
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(SetCommMask(port_, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    device_.setModemStatus(MS_CTS_ON | MS_DSR_ON);
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait.get(), EV_CTS | EV_DSR);
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);

    // The argument is the full set of lines and not a change. CTS and DSR stay on, so the second
    // wait must report just RING and RLSD.
    device_.setModemStatus(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    auto wait2 = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    ASSERT_EQ(wait2.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait2.get(), EV_RING | EV_RLSD);
}

TEST_F(SerialPortTest, ModemLinesSetBeforeOpenAreSeenAtOnce) {
    CloseHandle(port_);
    device_.setModemStatus(MS_CTS_ON);
    // Stored in port_ again so that TearDown closes the new handle. If the open fails, port_ holds
    // the invalid value and TearDown leaves it alone.
    port_ = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status, MS_CTS_ON);
}

// One row of the event table: the mask to set, what the device does, and what WaitCommEvent and
// then ClearCommError must report.
struct EventCase {
    const char* name;
    DWORD mask;
    // A plain function pointer, so the lambdas in the table cannot capture anything and act
    // through the device they are given.
    void (*act)(SerialDevice&);
    DWORD expectedEvents;
    DWORD expectedErrors;
};

class SerialEventTest : public SerialPortTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(SerialEventTest, DeviceActionRaisesEvent) {
    const EventCase& c = GetParam();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    // The character that raises EV_RXFLAG, used by the row that sends "ab\r".
    dcb.EvtChar = '\r';
    ASSERT_TRUE(SetCommState(port_, &dcb));
    ASSERT_TRUE(SetCommMask(port_, c.mask));
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(port_, &mask));
    EXPECT_EQ(mask, c.mask);
    // The device acts before the wait starts, so the event may already have happened by then. The
    // port has to remember it from the moment the mask is set.
    c.act(device_);
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait.get(), c.expectedEvents);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, c.expectedErrors);
    ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
    EXPECT_EQ(errors, 0u);  // cleared by the first call
}

// RxCharMasked receives a byte and a CTS change but must report just the CTS event its mask asks
// for. ParityOverrun raises two errors under the single event EV_ERR, and ClearCommError tells
// them apart. A break is announced by EV_BREAK and still leaves CE_BREAK among the errors.
INSTANTIATE_TEST_SUITE_P(
    Events, SerialEventTest,
    ::testing::Values(
        EventCase{"RxChar", EV_RXCHAR, [](SerialDevice& d) { d.send("x"); }, EV_RXCHAR, 0},
        EventCase{"RxFlag", EV_RXFLAG | EV_RXCHAR, [](SerialDevice& d) { d.send("ab\r"); }, EV_RXFLAG | EV_RXCHAR, 0},
        EventCase{"RxCharMasked", EV_CTS, [](SerialDevice& d) { d.send("x"), d.setModemStatus(MS_CTS_ON); }, EV_CTS, 0},
        EventCase{"FrameError", EV_ERR, [](SerialDevice& d) { d.signalLineError(CE_FRAME); }, EV_ERR, CE_FRAME},
        EventCase{"ParityOverrun", EV_ERR, [](SerialDevice& d) { d.signalLineError(CE_RXPARITY | CE_OVERRUN); },
                  EV_ERR, CE_RXPARITY | CE_OVERRUN},
        EventCase{"Break", EV_BREAK, [](SerialDevice& d) { d.signalBreak(); }, EV_BREAK, CE_BREAK}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialPortTest, TxEmptyAfterAWrite) {
    // Set before the write, because the bytes may be gone before the wait below starts.
    ASSERT_TRUE(SetCommMask(port_, EV_TXEMPTY));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, "abc", 3, &written, nullptr));
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait.get(), EV_TXEMPTY);
}

TEST_F(SerialPortTest, SetCommMaskEndsAPendingWait) {
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    auto wait = bounded([this] {
        // Starts as 0xFF so that the 0 expected at the end must come from the call. Changing the
        // mask ends the wait successfully with no events, while a failed call would give 0xDEAD.
        DWORD events = 0xFF;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(SetCommMask(port_, EV_CTS));
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0u);
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsBlockedCalls) {
    setTimeouts(0, 0, 0);  // a read that would wait for ever
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    struct Outcome {
        BOOL ok;
        DWORD error;
    };
    auto read = bounded([this] {
        char buf[8];
        DWORD got = 0;
        const BOOL ok = ReadFile(port_, buf, sizeof buf, &got, nullptr);
        // The last error belongs to the thread that made the call, so it is fetched here and
        // carried back with the result.
        return Outcome{ok, GetLastError()};
    });
    auto wait = bounded([this] {
        DWORD events = 0;
        const BOOL ok = WaitCommEvent(port_, &events, nullptr);
        return Outcome{ok, GetLastError()};
    });
    EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(port_));
    const HANDLE closed = port_;
    // The old value is kept in closed for the second close at the end, and port_ is reset so that
    // TearDown does not close it.
    port_ = INVALID_HANDLE_VALUE;
    // Both lambdas return Outcome, so the two futures have the same type and can share one loop.
    for (auto* f : {&read, &wait}) {
        ASSERT_EQ(f->wait_for(kBound), std::future_status::ready);
        const Outcome o = f->get();
        EXPECT_FALSE(o.ok);
        // Aborted when it was already waiting, refused when it came late.
        EXPECT_TRUE(o.error == ERROR_OPERATION_ABORTED || o.error == ERROR_INVALID_HANDLE) << o.error;
    }
    // The port is free again.
    HANDLE again = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SerialPortTest, PurgeClearsAndAborts) {
    ASSERT_TRUE(device_.send("stale"));
    // The purge removes what is queued at that moment. Without waiting for all 5 bytes, some could
    // arrive after it and turn up in the read below.
    waitQueued(5);
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR));
    setTimeouts(MAXDWORD, 0, 0);
    EXPECT_EQ(readString(10), "");

    // With no time limit and no data sent, only the abort can end the next read.
    setTimeouts(0, 0, 0);
    auto read = bounded([this] {
        char buf[4];
        DWORD got = 0;
        const BOOL ok = ReadFile(port_, buf, sizeof buf, &got, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    });
    EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
    // An abort ends only a read already waiting: on a loaded machine the
    // reader may not have got there yet, so abort until it has ended.
    const auto until = std::chrono::steady_clock::now() + kBound;
    do {
        ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
    } while (read.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < until);
    // The loop also ends when its time is up. This check fails the test in that case, where get()
    // would block for ever.
    ASSERT_EQ(read.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(read.get(), ERROR_OPERATION_ABORTED);
}

// Written bytes are already the far end's input on a pseudo-terminal: a
// transmit purge right behind a write (as a line change with a purge after
// an acknowledgement does) takes none of them away.
TEST_F(SerialPortTest, TransmitPurgeKeepsBytesTheFarEndWasGiven) {
    // Whether the purge could catch the byte is a matter of timing, so the pair is repeated. Each
    // round reads its byte back, so none is left over to hide a loss in the next.
    for (int round = 0; round < 20; ++round) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(port_, "\x06", 1, &written, nullptr));
        ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR));
        EXPECT_EQ(device_.receive(1, kBound), std::vector<std::uint8_t>{0x06}) << "round " << round;
    }
}

// Rates without a host speed code and stop code 1 are kept and reported as
// they were set.
TEST_F(SerialPortTest, AnyRateAndStopCodeReachTheDeviceUnchanged) {
    for (const DWORD baud : {DWORD{128000}, DWORD{256000}, DWORD{110}}) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(port_, &dcb));
        dcb.BaudRate = baud;
        dcb.StopBits = ONE5STOPBITS;
        ASSERT_TRUE(SetCommState(port_, &dcb));
        EXPECT_TRUE(device_.waitForPort(
            [&](const SerialPortState& s) { return s.baudRate == baud && s.stopBits == ONE5STOPBITS; }, kBound));
        DCB back{};
        ASSERT_TRUE(GetCommState(port_, &back));
        EXPECT_EQ(back.BaudRate, baud);
    }
}

TEST_F(SerialPortTest, DsrFlowHoldsWrites) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.fOutxDsrFlow = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 30};
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    // The mask first: a change that arrived before it would raise no event.
    ASSERT_TRUE(SetCommMask(port_, EV_CTS));
    device_.setModemStatus(MS_CTS_ON);  // CTS alone does not release DSR flow
    // Makes sure the port knows CTS is on before the write. Otherwise the write could be held
    // merely because no line change had arrived yet.
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    // Starts at 99 so that a count of 0 must have been stored by the call. A write held for its
    // whole 30 ms succeeds with nothing written.
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(port_, "held", 4, &written, nullptr));
    EXPECT_EQ(written, 0u);
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, nullptr, &stat));
    EXPECT_EQ(stat.fDsrHold, 1u);
    // CTS is on, so DSR is the one line the write is waiting for.
    EXPECT_EQ(stat.fCtsHold, 0u);
}

TEST_F(SerialPortTest, CtsFlowHoldsWritesUntilTheDeviceRaisesCts) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.fOutxCtsFlow = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 30};
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(port_, "held", 4, &written, nullptr));
    EXPECT_EQ(written, 0u);
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, nullptr, &stat));
    EXPECT_EQ(stat.fCtsHold, 1u);

    ASSERT_TRUE(SetCommMask(port_, EV_CTS));
    device_.setModemStatus(MS_CTS_ON);
    auto wait = bounded([this] {
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? events : 0xDEAD;
    });
    // The write has just 30 ms, so it must not start before the port has seen CTS.
    ASSERT_EQ(wait.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(wait.get(), EV_CTS);
    ASSERT_TRUE(WriteFile(port_, "sent", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    // The first four bytes to arrive are "sent", which shows that the timed-out "held" was dropped
    // and not kept for later.
    const auto got = device_.receive(4, kBound);
    EXPECT_EQ(std::string(got.begin(), got.end()), "sent");
}

TEST_F(SerialPortTest, SecondOpenIsRefused) {
    // The handle from SetUp is still open, and a port can be open once at a time.
    HANDLE second = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(SerialPortTest, BadSettingsAreRefused) {
    DCB good{};
    ASSERT_TRUE(GetCommState(port_, &good));
    struct Case {
        const char* what;
        void (*spoil)(DCB&);
    };
    for (const Case& c : {Case{"baud 0", [](DCB& d) { d.BaudRate = 0; }},
                          Case{"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
                          Case{"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
                          Case{"parity 5", [](DCB& d) { d.Parity = 5; }},
                          Case{"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
                          Case{"dtr control 3", [](DCB& d) { d.fDtrControl = 3; }},
                          Case{"xon equals xoff", [](DCB& d) { d.fOutX = 1, d.XonChar = d.XoffChar = 0x11; }}}) {
        // Each case starts from the valid settings and spoils one thing, so the refusal can have
        // no other cause. The xon case also turns fOutX on, so that the two equal characters are
        // in use.
        DCB bad = good;
        c.spoil(bad);
        EXPECT_FALSE(SetCommState(port_, &bad)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    DCB after{};
    ASSERT_TRUE(GetCommState(port_, &after));
    EXPECT_EQ(after.BaudRate, good.BaudRate);  // unchanged by the refusals

    EXPECT_FALSE(EscapeCommFunction(port_, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 0x10 is the next bit after the four purge flags, 1 to 8.
    EXPECT_FALSE(PurgeComm(port_, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A queue of 4 bytes is too small and one of 2 MiB too large, while 4096 and 1024 are
    // accepted.
    EXPECT_FALSE(SetupComm(port_, 4, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetupComm(port_, 2u << 20, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetupComm(port_, 4096, 1024));
    EXPECT_FALSE(SetCommState(port_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetCommTimeouts(port_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD events = 0;
    ASSERT_TRUE(SetCommMask(port_, 0));
    EXPECT_FALSE(WaitCommEvent(port_, &events, nullptr));  // nothing to wait for
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(port_, nullptr, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SerialPortOpen, PortsWithoutADeviceDoNotExist) {
    ScopedDeviceRoot root;
    std::ofstream(root.path() / "plain-file") << "not a tty";
    ::setenv("TVR_COM3", (root.path() / "plain-file").c_str(), 1);
    ::setenv("TVR_COM4", (root.path() / "missing").c_str(), 1);
    // COM2 has nothing published, COM3 leads to an ordinary file, COM4 to a path that does not
    // exist, and COM0 is not a port number. All four must give the same error. The checks are
    // EXPECTs so that the loop always reaches the unsetenv calls, which keep the variables from
    // later tests.
    for (const char16_t* name : {u"COM2:", u"COM3:", u"COM4:", u"COM0:"}) {
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    }
    ::unsetenv("TVR_COM3");
    ::unsetenv("TVR_COM4");
}

TEST(SerialPortOpen, EnvironmentSettingWinsAndNamesFold) {
    ScopedDeviceRoot root;
    // This device is not published under a name, so the environment variable is what leads COM5 to
    // it.
    SerialDevice device;
    ::setenv("TVR_COM5", device.ttyPath().c_str(), 1);
    HANDLE h = CreateFileW(u"com5:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::unsetenv("TVR_COM5");
    // Checked after the variable is removed, so a failing open does not leave it set for later
    // tests.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "5", 1, &written, nullptr));
    EXPECT_EQ(device.receive(1, kBound), std::vector<std::uint8_t>{'5'});
    EXPECT_TRUE(device.waitForPort([](const SerialPortState& s) { return s.connected; }, kBound));
    CloseHandle(h);
}

TEST(SerialPortOpen, CommCallsNeedAPortHandle) {
    ScopedDeviceRoot root;
    // A valid handle of the wrong kind. It must be refused just like the closed handle and the
    // null handle below.
    HANDLE file = CreateFileW(u"\\notaport.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(file, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
    EXPECT_FALSE(GetCommState(file, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD status = 0;
    EXPECT_FALSE(GetCommModemStatus(nullptr, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
