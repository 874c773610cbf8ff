// Rates without a standard speed code through the kernel's arbitrary-rate
// interface (termios2 with BOTHER), on pseudo-terminals, which take it as a
// host tty does. Written without <termios.h>: the kernel's termios2 header
// cannot stand beside it.
#include "serial_rate.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/serial_device.h"

#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace {

using namespace std::chrono_literals;
using tvr::plat::readLineRate;
using tvr::plat::setLineRate;

// The slave side of a fresh pseudo-terminal pair, both ends closed at the end.
class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name != nullptr) slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    int slave() const { return slave_; }
    int master() const { return master_; }

private:
    int master_ = -1, slave_ = -1;
};

termios2 settingsOf(int fd) {
    termios2 tio{};
    EXPECT_EQ(ioctl(fd, TCGETS2, &tio), 0) << errno;
    return tio;
}

// A pseudo-terminal keeps only the speeds, the stop bits and the parity
// sense of the line (it holds 8 data bits without parity whatever is asked).
constexpr tcflag_t kKept = CSTOPB | PARODD;

// Each rate as asked, with the speed code the tty holds for it.
TEST(LineRate, SetsBothSpeedsAndKeepsTheRestOfTheLine) {
    PtyPair pty;
    ASSERT_GE(pty.slave(), 0);
    termios2 line = settingsOf(pty.slave());
    line.c_cflag |= CSTOPB | PARODD;
    ASSERT_EQ(ioctl(pty.slave(), TCSETS2, &line), 0);

    struct Case {
        DWORD baud;
        unsigned code;     // asked for
        tcflag_t held;     // in the tty's flags
    };
    const Case cases[] = {
        {128000, 0, BOTHER}, {256000, 0, BOTHER}, {12345, 0, BOTHER}, {9600, B9600, B9600},
        {57600, B57600, B57600}, {128000, 0, BOTHER},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setLineRate(pty.slave(), c.baud, c.code), ERROR_SUCCESS) << c.baud;
        // The master reads the line the slave holds.
        const termios2 held = settingsOf(pty.master());
        EXPECT_EQ(held.c_ospeed, c.baud);
        EXPECT_EQ(held.c_ispeed, c.baud);
        EXPECT_EQ(held.c_cflag & CBAUD, c.held) << c.baud;
        EXPECT_EQ((held.c_cflag >> IBSHIFT) & CBAUD, c.held) << c.baud;
        EXPECT_EQ(held.c_cflag & kKept, kKept) << c.baud;
        DWORD in = 0, out = 0;
        ASSERT_TRUE(readLineRate(pty.slave(), &in, &out));
        EXPECT_EQ(in, c.baud);
        EXPECT_EQ(out, c.baud);
    }
}

// Descriptors the ioctls fail on give the status of what failed.
TEST(LineRate, FailingIoctlsGiveAClearStatus) {
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int closed = ::dup(pipeEnds[0]);
    ASSERT_GE(closed, 0);
    ::close(closed);
    struct Case {
        const char* what;
        int fd;
        DWORD status;
    };
    const Case cases[] = {
        {"no tty", pipeEnds[0], ERROR_NOT_SUPPORTED},
        {"closed descriptor", closed, ERROR_INVALID_HANDLE},
        {"negative descriptor", -1, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setLineRate(c.fd, 128000, 0), c.status) << c.what;
        DWORD in = 7, out = 7;
        EXPECT_FALSE(readLineRate(c.fd, &in, &out)) << c.what;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// Through a COM port: a rate without a speed code reaches the tty itself
// (read on the far end), the device's report and GetCommState; a standard
// rate afterwards takes its speed code again, for input as for output.
TEST(LineRate, ComPortRatesReachTheLine) {
    tvr::plat::testing::ScopedDeviceRoot root;
    tvr::sim::SerialDevice device;
    device.publishAs(1);
    HANDLE port = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    const int far = ::open(device.ttyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);

    struct Case {
        DWORD baud;
        BYTE byteSize, parity, stopBits;
        tcflag_t cflag;  // the stop bits and parity sense the tty holds
        tcflag_t code;   // the speed code
    };
    const Case cases[] = {
        {128000, 7, EVENPARITY, TWOSTOPBITS, CSTOPB, BOTHER},
        {256000, 8, NOPARITY, ONESTOPBIT, 0, BOTHER},
        {57600, 7, ODDPARITY, ONESTOPBIT, PARODD, B57600},
        {128000, 8, NOPARITY, TWOSTOPBITS, CSTOPB, BOTHER},
        {9600, 7, EVENPARITY, TWOSTOPBITS, CSTOPB, B9600},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        ASSERT_TRUE(SetCommState(port, &dcb)) << c.baud << " " << GetLastError();
        const termios2 held = settingsOf(far);
        EXPECT_EQ(held.c_ospeed, c.baud);
        EXPECT_EQ(held.c_ispeed, c.baud);
        EXPECT_EQ(held.c_cflag & CBAUD, c.code) << c.baud;
        EXPECT_EQ(held.c_cflag & kKept, c.cflag) << c.baud;
        EXPECT_EQ((held.c_cflag >> IBSHIFT) & CBAUD, c.code) << c.baud;
        EXPECT_TRUE(device.waitForPort(
            [&](const tvr::sim::SerialPortState& s) {
                return s.baudRate == c.baud && s.dataBits == c.byteSize && s.parity == c.parity &&
                       s.stopBits == c.stopBits;
            },
            5s))
            << c.baud;
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
    }
    ::close(far);
    CloseHandle(port);
}

}  // namespace
