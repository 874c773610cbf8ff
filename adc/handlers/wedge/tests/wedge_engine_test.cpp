// The wedge's KWAL requests as one table: ambles set, cleared, refused and
// stored; the scanner enable read; the port settings; records the wedge
// does not take; malformed messages.
#include "WedgeRequestEngine.h"

#include "KwalRegHelper.h"

#include "k7p_fixture.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <gtest/gtest.h>

#include <cstring>

#include <optional>

namespace wedge::test {
namespace {

using Bytes = std::vector<BYTE>;
using k7p::test::kDeviceKey;
using k7p::test::kPortKey;

// SetUp prepares only the store key and the event. build() makes the engine and what it works on,
// so a test can first put settings in the registry, as the port test does with setLine.
class Engine : public k7p::test::K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        char16_t path[kKwalPathChars];
        CKwalRegHelper::BuildDevConfigPath(path, kPortKey, nullptr);
        store_ = path;
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, store_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                  nullptr),
                  0);
        RegCloseKey(h);
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        // The engine goes first because it was given the port, the ambles and a pointer to the
        // trigger; the event is closed only after the trigger built on it is gone.
        engine_.reset();
        ambles_.reset();
        trigger_.reset();
        port_.reset();
        CloseHandle(event_);
        K7PFixture::TearDown();
    }
    void build() {
        port_.emplace(u"COM5:", kDeviceKey, kPortKey);
        ambles_.emplace(store_.c_str());
        engine_.emplace(kPortKey, kDevConfigSubkey, *port_, store_.c_str(), *ambles_);
        trigger_.emplace(event_, HwTriggerRecord{1, 5}, u"COM5:", kPortKey, kDevConfigSubkey);
        engine_->SetTrigger(&*trigger_);
    }
    // area is both the real buffer size and the size the engine is told. The 0xEE fill exposes a
    // byte that was counted but not written, and the cut to n leaves just what the engine
    // reported.
    Bytes request(DWORD sequence, Bytes message, DWORD area, DWORD* status) {
        Bytes out(area, 0xEE);
        DWORD n = 0;
        *status = engine_->ProcessRequest(sequence, message.data(), DWORD(message.size()), out.data(), area, &n);
        out.resize(n);
        return out;
    }
    // An empty result means the value is absent, is not REG_BINARY or is longer than 64 bytes.
    Bytes stored(const char16_t* name) {
        std::u16string key = store_ + u"\\" + kStringSubkey;
        Bytes v(64);
        DWORD size = DWORD(v.size()), type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_BINARY, &type, v.data(), &size) != 0)
            return {};
        v.resize(size);
        return v;
    }
    std::u16string store_;
    HANDLE event_ = nullptr;
    std::optional<WedgeSerialPort> port_;
    std::optional<WedgeAmbles> ambles_;
    std::optional<WedgeRequestEngine> engine_;
    std::optional<devicelib::DecodedTethTrigger> trigger_;
};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows share one engine and one set of ambles and run in order, so each starts from what the
// earlier ones left: AB from the first row lasts until a row clears it. Moving a row that writes
// an amble changes the expected ambles after it.
TEST_F(Engine, RequestsAsTheTableSays) {
    const Bytes twentyOne(21, 'Z');
    const Bytes twenty(20, 'P');
    struct Case {
        const char* name;
        DWORD sequence;
        Bytes message;
        DWORD area;
        Bytes response;
        DWORD status;
        Bytes preamble, postamble;  // after the request
    };
    // An amble record is 60 C0 or 60 C1, a two-byte length with the high byte first, and the text.
    // An answer starts with the sequence number and the code's low byte plus 0x10, so 0x41 gives
    // 0x51. After that a write answer can carry only records that were not taken: 21 bytes (00 15)
    // come back whole, while 20 bytes (00 14) are stored and give a bare header. With a 10-byte
    // area both reads give a bare header, but only the 63 00 read sets a status.
    const Case cases[] = {
        {"preamble AB", 0x41, {0x00, 0x41, 0x60, 0xC0, 0x00, 0x02, 'A', 'B'}, 256, {0x41, 0x51}, 0, {'A', 'B'}, {}},
        {"postamble of 21 bytes is echoed", 0x41, cat({0x00, 0x41, 0x60, 0xC1, 0x00, 0x15}, twentyOne), 256,
         cat({0x41, 0x51, 0x60, 0xC1, 0x00, 0x15}, twentyOne), 0, {'A', 'B'}, {}},
        {"postamble >", 7, {0x00, 0x41, 0x60, 0xC1, 0x00, 0x01, '>'}, 256, {7, 0x51}, 0, {'A', 'B'}, {'>'}},
        {"preamble cleared", 7, {0x00, 0x41, 0x60, 0xC0, 0x00, 0x00}, 256, {7, 0x51}, 0, {}, {'>'}},
        {"a symbology setting is echoed", 7, {0x00, 0x41, 0x42, 0x40, 0x01}, 256, {7, 0x51, 0x42, 0x40, 0x01}, 0, {},
         {'>'}},
        {"an unknown group is echoed", 7, {0x00, 0x41, 0x99, 0x01}, 256, {7, 0x51, 0x99, 0x01}, 0, {}, {'>'}},
        {"baud 11 is echoed", 7, {0x00, 0x41, 0x63, 0x40, 0x0B}, 256, {7, 0x51, 0x63, 0x40, 0x0B}, 0, {}, {'>'}},
        {"a truncated record ends the write", 7, {0x00, 0x41, 0x60, 0xC0, 0x00, 0x05, 'x'}, 256, {7, 0x51}, 0, {},
         {'>'}},
        {"code 0x0042 answers nothing", 7, {0x00, 0x42, 0x60, 0xC0}, 256, {}, 0, {}, {'>'}},
        {"too short a message answers nothing", 7, {0x00}, 256, {}, 0, {}, {'>'}},
        {"scanner enable read", 7, {0x00, 0x40, 0x70, 0x41}, 256, {7, 0x50, 0x70, 0x41, 0x01}, 0, {}, {'>'}},
        {"amble reads", 300, {0x00, 0x40, 0x60, 0xC0, 0x60, 0xC1, 0x60, 0x42}, 256, {}, 0, {}, {'>'}},
        // Stop code 1 (the default) has no KWAL code and is left out.
        {"comm read", 9, {0x00, 0x40, 0x63, 0x40, 0x63, 0x44}, 256, {9, 0x50, 0x63, 0x40, 9}, 0, {},
         {'>'}},
        {"comm read too small", 9, {0x00, 0x40, 0x63, 0x00}, 10, {9, 0x50}, 0xC1640030, {}, {'>'}},
        {"20-byte preamble", 9, cat({0x00, 0x41, 0x60, 0xC0, 0x00, 0x14}, twenty), 256, {9, 0x51}, 0, twenty, {'>'}},
        {"a preamble read that does not fit", 9, {0x00, 0x40, 0x60, 0xC0}, 10, {9, 0x50}, 0, twenty, {'>'}},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD status = 0;
        Bytes response = request(c.sequence, c.message, c.area, &status);
        // This row is picked out by its name because its first response byte cannot be foretold;
        // its response column stays empty and is not compared.
        if (std::string(c.name) == "amble reads") {
            // A sequence number from 256 up takes the shared counter's next value.
            ASSERT_GE(response.size(), 2u);
            EXPECT_NE(response[0], 0);
            // Setting the checked byte to 0 lets the rest be compared in one go: the empty
            // preamble, then the postamble. The 60 42 read adds nothing.
            response[0] = 0;
            EXPECT_EQ(response, (Bytes{0, 0x50, 0x60, 0xC0, 0x00, 0x00, 0x60, 0xC1, 0x00, 0x01, '>'}));
        } else {
            EXPECT_EQ(response, c.response);
        }
        EXPECT_EQ(status, c.status);
        DWORD n = 0;
        const auto pre = ambles_->preamble(&n);
        EXPECT_EQ(Bytes(pre.begin(), pre.begin() + n), c.preamble);
        const auto post = ambles_->postamble(&n);
        EXPECT_EQ(Bytes(post.begin(), post.begin() + n), c.postamble);
    }
    EXPECT_TRUE(loggedText("WedgeDH::HandleSetupRead. Output buffer too small"));
    EXPECT_EQ(stored(u"60C1"), (Bytes{0x00, 0x01, '>'}));
    EXPECT_EQ(stored(u"60C0"), cat({0x00, 0x14}, twenty));
    // A new store finds what was stored.
    WedgeAmbles again(store_.c_str());
    EXPECT_EQ(again.preambleLength(), 20u);
    EXPECT_EQ(again.postambleLength(), 1u);
}

TEST_F(Engine, PreambleIsStoredAsItsValue) {
    build();
    DWORD status = 0;
    EXPECT_EQ(request(1, {0x00, 0x41, 0x60, 0xC0, 0x00, 0x02, 'A', 'B'}, 256, &status), (Bytes{1, 0x51}));
    EXPECT_EQ(stored(u"60C0"), (Bytes{0x00, 0x02, 0x41, 0x42}));
    // The next label begins with AB.
    BYTE packet[96 + 16] = {};
    // The label sits at offset 96 and the result is read from the same offset, so its three
    // characters must move up by two; 2 + 3 gives the returned 5.
    std::memcpy(packet + 96, "123", 3);
    EXPECT_EQ(ambles_->AddAmbles(packet, 3), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet + 96), 5), "AB123");
}

TEST_F(Engine, PortSettingsWritesReachTheRegistry) {
    setLine(kPortKey, 38400, 8, 0, 0);
    build();
    DWORD status = 0;
    // Both records are taken, so nothing follows the header. The codes sent are not the registry's
    // values: 63 43 with 01 ends as Parity 2, and 63 40 with 07 as Baud 9600.
    EXPECT_EQ(request(3, {0x00, 0x41, 0x63, 0x43, 0x01, 0x63, 0x40, 0x07}, 256, &status), (Bytes{3, 0x51}));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(dword(kPortKey, u"Parity"), 2u);
    EXPECT_EQ(dword(kPortKey, u"Baud"), 9600u);
}

}  // namespace
}  // namespace wedge::test
