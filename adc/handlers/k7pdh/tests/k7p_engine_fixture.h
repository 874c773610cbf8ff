// A request engine on a fresh device root whose command packets go to a
// recorder, with helpers for KWAL messages, the packets' commands and the
// settings store.
#pragma once

#include "K7PRequestEngine.h"

#include "KwalRegHelper.h"
#include "k7p_fixture.h"
#include "tvr/sim/k7p_scanner.h"

#include "tvr/platform/sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace k7pdh::test {

using Bytes = std::vector<BYTE>;
using k7p::test::kDeviceKey;
using k7p::test::kPortKey;

inline constexpr char16_t kStorePath[] = u"Software\\Travenor\\ADCPorts\\4\\DevConfig";

// The command bytes of one packet (between Start B and FNC3, the end
// command left out); false when the simulated scanner would reject it.
inline bool packetCommands(const Bytes& packet, Bytes& out) {
    // The parsed commands are not used; parsing serves only as the check that the packet is
    // acceptable. On either false return out is left as it was.
    std::vector<tvr::sim::K7PCommand> commands;
    if (!tvr::sim::parseK7PPacket(packet.data(), packet.size(), commands)) return false;
    // The slice below starts after the first byte and stops three bytes before the end. With fewer
    // than 4 bytes its start would lie past its end; with exactly 4 it is empty.
    if (packet.size() < 4) return false;
    Bytes body(packet.begin() + 1, packet.end() - 3);
    // The end command 46 41 02 is cut off only at the very tail, so a body of 45 4A 01 46 41 02
    // becomes 45 4A 01 and a body that is nothing but the end command becomes empty.
    if (body.size() >= 3 && body[body.size() - 3] == 0x46 && body[body.size() - 2] == 0x41 && body.back() == 0x02)
        body.resize(body.size() - 3);
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

class EngineFixture : public k7p::test::K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        // Both handler values must exist before start(), because constructing the engine fails
        // without them.
        setDword(kHandlerKey, u"K7PMaxNumByte", 22);
        setDword(kHandlerKey, u"K7PDelay", 0);
        start();
    }
    void TearDown() override {
        stop();
        K7PFixture::TearDown();
    }
    void start() {
        link_.emplace(u"COM4:", kDeviceKey, kPortKey);
        // The engine takes the link by reference and the recorder by address, so the link is made
        // first. If this construction fails, the event has not been created yet and start() can
        // simply be called again.
        engine_ = std::make_unique<K7PRequestEngine>(kPortKey, *link_, &recorder_);
        // A manual-reset event, not signalled at first.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        trigger_ = std::make_unique<devicelib::DecodedTethTrigger>(event_, HwTriggerRecord{1, 4}, u"COM4:", kPortKey,
                                                                   kDevConfigSubkey);
        engine_->SetTrigger(trigger_.get());
    }
    void stop() {
        // The engine goes first because it was given the link and the trigger, and the event is
        // closed after the trigger that was given its handle. Null checks and resets let TearDown
        // call this again after a test has stopped the engine itself.
        engine_.reset();
        trigger_.reset();
        link_.reset();
        if (event_ != nullptr) CloseHandle(event_);
        event_ = nullptr;
    }

    struct Answer {
        DWORD status;
        Bytes response;
    };
    Answer request(const Bytes& message, DWORD sequence = 0x41, DWORD size = 256) {
        Bytes response(size, 0xEE);
        DWORD bytes = 0;
        const DWORD status = engine_->ProcessRequest(sequence, message.data(), DWORD(message.size()), response.data(),
                                                     size, &bytes);
        // Cut to the count the engine reported, so comparing the response also compares its length
        // and none of the 0xEE fill is left in.
        response.resize(bytes);
        return {status, response};
    }
    Answer write(const Bytes& records) {
        Bytes m = {0x00, 0x41};
        m.insert(m.end(), records.begin(), records.end());
        return request(m);
    }
    Answer read(const Bytes& pairs, DWORD size = 256) {
        Bytes m = {0x00, 0x40};
        m.insert(m.end(), pairs.begin(), pairs.end());
        return request(m, 0x41, size);
    }
    // Every command byte sent since the last call; each packet must be valid.
    Bytes sent() {
        // Commands of several packets run together here, so a test does not depend on how the
        // engine splits them over packets.
        Bytes out;
        for (const Bytes& p : recorder_.packets) EXPECT_TRUE(packetCommands(p, out));
        recorder_.packets.clear();
        return out;
    }
    static Bytes stored() {
        BYTE buffer[kKwalValueMax];
        // Starts at 0, so a call that leaves it alone gives an empty result.
        DWORD n = 0;
        CKwalRegHelper::GetAllOneByteItems(kStorePath, buffer, sizeof buffer, &n);
        return Bytes(buffer, buffer + n);
    }
    // The stored value of one item, -1 when none.
    static int storedValue(BYTE group, BYTE function) {
        const Bytes all = stored();
        for (std::size_t i = 0; i + 3 <= all.size(); i += 3)
            if (all[i] == group && all[i + 1] == function) return all[i + 2];
        return -1;
    }
    // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper but not the
    // test that called it.
    static void store(const Bytes& records) {
        for (std::size_t i = 0; i + 3 <= records.size(); i += 3)
            ASSERT_EQ(CKwalRegHelper::SaveOneByteItem(kStorePath, records.data() + i), 0u);
    }
    static void clearStore() {
        // Removes the one value that holds the one-byte items; other values under the key stay. A
        // key that cannot be opened is passed over.
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStorePath, 0, KEY_ALL_ACCESS, &h) == 0) {
            RegDeleteValueW(h, kOneByteValue);
            RegCloseKey(h);
        }
    }

    // Members are destroyed in reverse order, so the recorder outlives the engine that holds its
    // address.
    k7p::test::PacketRecorder recorder_;
    std::optional<k7p::CK7PProtocol> link_;
    std::unique_ptr<K7PRequestEngine> engine_;
    std::unique_ptr<devicelib::DecodedTethTrigger> trigger_;
    HANDLE event_ = nullptr;
};

}  // namespace k7pdh::test
