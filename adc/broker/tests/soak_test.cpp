// A randomised soak of the broker: scanner detections enable and empty
// ports, clients open readers, read and ask, or wait and are killed, labels
// come from the handlers, and readers follow the devices. Bounded (TVR_LONG_TESTS unset or
// "bounded"): 80 rounds; otherwise 800. It ends with no agent (none of their
// buffers alive), and a port table that matches the registry.
#include "scanner_fixture.h"

#include <cstdlib>
#include <random>

namespace broker::test {
namespace {

int rounds() {
    if (const char* v = std::getenv("TVR_LONG_TESTS"); v && *v && std::string(v) != "bounded") return 800;
    return 80;
}

class Soak : public ScannerFixture {
protected:
    std::vector<tvr::plat::testing::PeerProcess*> readers_, waiters_;

    // The port table against the registry's State and CurrentDevice.
    bool tableMatchesRegistry(std::string* difference) {
        const auto rows = portTable();
        if (rows.size() != 6) {
            *difference = "no port table";
            return false;
        }
        for (int p = 1; p <= 3; ++p) {
            const std::u16string key = kPorts + fromUtf8(std::to_string(p));
            const auto state = dword(key, u"State");
            std::vector<char16_t> text(64, 0);
            DWORD size = static_cast<DWORD>(text.size() * 2 - 2), type = 0;
            std::string current;
            if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"CurrentDevice", RRF_RT_REG_SZ, &type, text.data(),
                             &size) == 0)
                current = toUtf8(text.data());
            if (!state.has_value() || *state != rows[p].state || current != rows[p].name) {
                *difference = "port " + std::to_string(p) + ": table {" + std::to_string(rows[p].state) + ", " +
                              rows[p].name + "}, registry {" + (state ? std::to_string(*state) : "none") + ", " +
                              current + "}";
                return false;
            }
        }
        return true;
    }
};

TEST_F(Soak, PortsClientsAndDetectionsEndClean) {
    for (int p = 1; p <= 3; ++p) {
        const std::string key = "Dev" + std::to_string(p);
        device({key, static_cast<DWORD>(p), 0, {"A" + std::to_string(p)}});
        port(p, {{key, "COM" + std::to_string(p) + ":"}});
        setDword(HKEY_LOCAL_MACHINE, kPorts + fromUtf8(std::to_string(p)), u"State", p == 1 ? kPortEnabled : kPortNoDevice);
    }
    setText(HKEY_LOCAL_MACHINE, kPorts + u"1", u"CurrentDevice", u"Dev1");
    startDetecting();
    ASSERT_TRUE(waitPort(1, kPortEnabled, "Dev1"));
    const int baseline = liveBuffers();
    ASSERT_GT(baseline, 0);

    const unsigned seed = 4049;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* const kDevices[] = {"any", "default", "Dev1", "A2", "any@3"};
    for (int round = 0; round < rounds(); ++round) {
        const int p = 1 + pick(3);
        switch (pick(6)) {
            case 0: {  // a scanner found, or its port emptied
                const bool found = pick(3) != 0;
                seen_.clear();
                ASSERT_TRUE(detect(detectRecord(static_cast<DWORD>(p), found ? 1 : 0, u"",
                                                found ? u"Dev" + fromUtf8(std::to_string(p)) : u"")));
                EXPECT_TRUE(waitLogged(found ? "ScanMgr detected device Dev" + std::to_string(p)
                                             : "ScanMgr detected no device on port " + std::to_string(p)));
                break;
            }
            case 1:
            case 2: {  // a client that reads briefly, asks its port and ends
                readers_.push_back(&client(kDevices[pick(5)], {"read:2:100", "attr:70"}));
                break;
            }
            case 3: {  // a client that never reads and is killed: labels may queue for it
                waiters_.push_back(&client(kDevices[pick(5)], {"wait"}));
                break;
            }
            case 4: {  // a label from the handler, taken by whoever is there
                const std::string event = "FakeDHLabel" + std::to_string(p);
                HANDLE e = CreateEventW(nullptr, FALSE, FALSE, fromUtf8(event).c_str());
                SetEvent(e);
                CloseHandle(e);
                break;
            }
            case 5: {  // a client dies in the middle of whatever it was doing
                if (!waiters_.empty()) {
                    const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(waiters_.size())));
                    waiters_[i]->kill();
                    waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            }
        }
        // Reading clients end by themselves (the labels they were sent are
        // theirs to release); a few at a time.
        while (readers_.size() > 3) {
            EXPECT_GE(readers_.front()->wait(20000), 0);
            readers_.erase(readers_.begin());
        }
    }
    for (auto* reader : readers_) EXPECT_GE(reader->wait(20000), 0);
    readers_.clear();
    waiters_.clear();
    peers_.clear();
    EXPECT_TRUE(waitLiveBuffers(baseline));
    std::string difference;
    bool matches = false;
    for (int waited = 0; waited < 8000 && !(matches = tableMatchesRegistry(&difference)); waited += 50) Sleep(50);
    EXPECT_TRUE(matches) << difference;
    // The broker still serves.
    auto& last = client("any", {"attr:69"});
    EXPECT_EQ(last.line(10000).rfind("open=0x", 0), 0u);
    EXPECT_GE(last.wait(10000), 0);
    peers_.clear();
    EXPECT_TRUE(waitLiveBuffers(baseline));
}

}  // namespace
}  // namespace broker::test
