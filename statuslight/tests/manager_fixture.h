// A StatLampMgr process in a fresh device, a raw TCP client that speaks the
// request framing, and readers of the shared memory and the simulated LED.
#pragma once

#include "StatLampProtocol.h"
#include "store_fixture.h"

#include "tvr/platform/mapping.h"
#include "tvr/platform/nled.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tvr::statuslight::test {

inline std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connection to the manager; every wait is bounded.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool sendBytes(const std::vector<std::uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool sendRequest(StatLampCommand c, std::u16string_view xml) {
        std::u16string body = xml.empty() ? std::u16string() : std::u16string(kXmlDeclaration) + std::u16string(xml);
        return sendBytes(encodeFrame(static_cast<std::uint16_t>(c), utf16Bytes(body)));
    }
    // One answer frame, or nullopt when none comes within timeoutMs or the
    // connection ends.
    std::optional<StatLampRequest> answer(int timeoutMs = 5000) {
        StatLampRequest frame;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            if (reader_.next(frame) == FrameReader::Result::Frame) return frame;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            reader_.feed({buf, static_cast<std::size_t>(n)});
        }
    }
    // A numeric answer as a number, -1 when none.
    long number(StatLampCommand c, std::u16string_view xml) {
        if (!sendRequest(c, xml)) return -1;
        auto a = answer();
        if (!a || a->command != static_cast<std::uint16_t>(c)) return -1;
        return std::strtol(std::string(a->body.begin(), a->body.end()).c_str(), nullptr, 10);
    }
    std::u16string text(StatLampCommand c) {
        if (!sendRequest(c, u"")) return u"<no answer>";
        auto a = answer();
        if (!a) return u"<no answer>";
        return utf16Text(a->body).value_or(u"<odd>");
    }
    // Whether the server closed the connection within timeoutMs.
    bool closedByServer(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        std::uint8_t b;
        return ::recv(fd_, &b, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    FrameReader reader_{FrameReader::Side::Answers};
};

struct LampState {
    std::uint32_t mode;
    std::string reason;
};

class ManagerFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        port_ = freePort();
        const std::u16string key(kSystemLightKeyPath);
        ASSERT_EQ(setDword(key, u"ListenPort", port_), 0);
    }
    void TearDown() override {
        closeReader();
        stopManager();
        StoreFixture::TearDown();
    }

    static std::string program() {
        const char* dir = std::getenv("TVR_INSTALL_DIR");
        return std::string(dir != nullptr ? dir : ".") + "/bin/StatLampMgr";
    }

    // Starts the manager and waits until it serves and has published its
    // first evaluation.
    void startManager() {
        manager_ = std::make_unique<plat::testing::PeerProcess>(program(), std::vector<std::string>{});
        ASSERT_TRUE(manager_->started());
        for (int i = 0; i < 200; ++i) {
            RawClient probe(port_);
            if (probe.connected() && lamp().mode != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_NE(lamp().mode, 0u) << "the manager did not publish its first evaluation";
    }
    void stopManager() {
        if (!manager_) return;
        plat::testing::PeerProcess stop(program(), {"-S"});
        stop.wait(10000);
        EXPECT_EQ(manager_->wait(10000), 0);
        manager_.reset();
        closeReader();
    }
    // Drops this reader's handles of the manager's objects; lamp() opens
    // them again.
    void closeReader() {
        if (trap_ != nullptr) CloseHandle(trap_);
        if (shm_ != nullptr) UnmapViewOfFile(shm_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
        if (mutex_ != nullptr) CloseHandle(mutex_);
        trap_ = mapping_ = mutex_ = nullptr;
        shm_ = nullptr;
    }

    // The shared memory read under its mutex, as a reader does.
    LampState lamp() {
        if (shm_ == nullptr) {
            mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, u"StatLampShMem");
            if (mapping_ == nullptr) return {0, ""};
            shm_ = static_cast<const std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 264));
            mutex_ = OpenMutexW(SYNCHRONIZE, FALSE, u"StatLampShMemAccessMutex");
            trap_ = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"StatLampTrapEvent");
        }
        if (shm_ == nullptr || mutex_ == nullptr) return {0, ""};
        EXPECT_EQ(WaitForSingleObject(mutex_, 10000), WAIT_OBJECT_0);
        LampState s{static_cast<std::uint32_t>(shm_[4] | shm_[5] << 8 | shm_[6] << 16 | shm_[7] << 24),
                    std::string(reinterpret_cast<const char*>(shm_ + 8))};
        ReleaseMutex(mutex_);
        return s;
    }
    // Whether the trap event is set; resets it when asked, as the agent does
    // after its trap.
    bool trapSet(bool reset = true) {
        if (trap_ == nullptr) return false;
        const bool set = WaitForSingleObject(trap_, 0) == WAIT_OBJECT_0;
        if (set && reset) ResetEvent(trap_);
        return set;
    }

    // The status lamp as the simulated device shows it: "off", "on" or
    // "blink <on us> <off us>".
    static std::string led() {
        NLED_SETTINGS_INFO s{4, 0, 0, 0, 0, 0, 0};
        if (!NLedGetDeviceInfo(NLED_SETTINGS_INFO_ID, &s)) return "?";
        if (s.OffOnBlink == 0) return "off";
        if (s.OffOnBlink == 1) return "on";
        return "blink " + std::to_string(s.OnTime) + " " + std::to_string(s.OffTime);
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<plat::testing::PeerProcess> manager_;
    HANDLE mapping_ = nullptr;
    HANDLE mutex_ = nullptr;
    HANDLE trap_ = nullptr;
    const std::uint8_t* shm_ = nullptr;
};

}  // namespace tvr::statuslight::test
