// Shared pieces of the drivers' tests: a fresh device root with the event
// log read back, recording fake engines, and a test double of the capture
// state machine's queues.
#pragma once

#include "DecodeContainer.h"
#include "DecodeEngine.h"
#include "HdiLabelRecord.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::drv::test {

using Bytes = std::vector<std::uint8_t>;

// A text record of the event log, copied out so that it outlives the read buffer.
struct LogText {
    DWORD code;
    std::string text;
};

// Each test runs on its own device root and sees only log records written after SetUp. Log() and
// Logged() share one cursor, and a test that reads the event log directly with cursor_ moves it
// for them too.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        EvtLogFilterPair pairs[1] = {{0x3F5, 0xF}};
        DWORD codes[1] = {0};
        TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 0, 0xF, codes, 0);
        // Reading from -1 up to the last record leaves the cursor at the end, so entries written
        // earlier are not mistaken for this test's. The guard bounds the loop if the end is never
        // reported.
        cursor_ = -1;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) == EVTLOG_I_NO_RECORD) break;
        }
    }
    // The stop is itself checked, so a derived fixture must release whatever still uses the
    // platform before it calls this.
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    // The imager's driver key with the given focus mode.
    static void SetFocusMode(DWORD mode) {
        CRegistry key;
        // With throwing off, a failed Create comes back as a status that the assertion can check.
        // A failed assertion leaves only this function, not the calling test.
        key.SetThrowMode(false);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager"), 0u);
        key.SetValue(u"FocusMode", mode);
    }

    // Each record is read once, because the cursor moves on. The texts therefore pile up in log_,
    // and a later call returns the earlier ones again. Records of other types are skipped for
    // good.
    std::vector<LogText> Log() {
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD status = TVRGetEvent(&r, &cursor_);
            if (status == EVTLOG_I_NO_RECORD) break;
            if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
            DWORD code = 0;
            // The payload has the code at byte 8 and a zero-terminated text from byte 12.
            std::memcpy(&code, r.payload + 8, 4);
            log_.push_back({code, std::string(reinterpret_cast<const char*>(r.payload + 12))});
        }
        return log_;
    }
    // The whole text must match; part of a message is not enough.
    bool Logged(const std::string& text) {
        for (const auto& l : Log())
            if (l.text == text) return true;
        return false;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    LONG cursor_ = -1;
    std::vector<LogText> log_;
};

// What a fake engine reports from one DecodeBuffer call.
struct FakeDecode {
    // The engine looks at raise first, then at kwalReply, and only then at this flag. While it is
    // false, data and more are ignored.
    bool label = false;
    std::uint8_t symbology = 0;
    std::uint32_t kind = 1;
    Bytes data;
    Bytes kwalReply;       // acknowledged configuration commands
    std::uint32_t claimedLength = 0;  // nonzero: the length word says this
    std::vector<Bytes> more;          // further labels of the same result
    DWORD raise = 0;                  // nonzero: raise this structured exception
};

// Records every call; answers reads with {group, function, 0x01}.
class FakeEngine : public CDecodeEngineDLL {
public:
    // Shared by all fake engines of a test and owned outside them, so it can still be read after
    // the container has destroyed the engines. The lock is needed because the decode thread
    // appends to it.
    struct Log {
        std::mutex lock;
        std::vector<std::pair<int, Bytes>> setConfig, getConfig;  // engine index, bytes
        std::vector<int> decodes;                                 // engine index per call
    };
    // The loaded flag only changes what Initialize and IsLoaded return; DecodeBuffer does not look
    // at it.
    FakeEngine(int index, Log& log, bool loaded = true) : index_(index), log_(log), loaded_(loaded) {}

    // Takes the next script entry and writes it as a result area: count at 0, status at 4, then
    // the first record from 12 with its kind at 40, length at 44 and data at 48. An empty script
    // means that nothing is found.
    std::int32_t DecodeBuffer(const RawDesc*, std::uint8_t* result, std::uint32_t resultBytes, KwalReplyBuffer* reply,
                              const std::uint8_t*, const DecodeOptions*) override {
        {
            std::lock_guard l(log_.lock);
            // Logged before anything can be raised, so a call that ends in an exception is counted
            // too.
            log_.decodes.push_back(index_);
        }
        FakeDecode d;
        {
            // The entry is copied out in a scope of its own, so the lock is already free when the
            // exception below is raised.
            std::lock_guard l(lock_);
            if (!script_.empty()) {
                d = script_.front();
                // The last entry stays in place when repeatLast_ is set. Otherwise it is used once
                // and later calls find nothing.
                if (script_.size() > 1 || !repeatLast_) script_.pop_front();
            }
        }
        if (d.raise) {
            const std::uintptr_t params[2] = {0x11, 0x22};
            ::RaiseException(d.raise, 0, 2, params);
        }
        // Clears what an earlier result left in the header, so that a call without a label reports
        // count 0 and no status.
        std::memset(result, 0, 48);
        if (reply && !d.kwalReply.empty()) {
            std::memcpy(reply->buffer, d.kwalReply.data(), d.kwalReply.size());
            reply->used = static_cast<std::uint32_t>(d.kwalReply.size());
            hdi::PutU32(result + 4, qdx::kStatusConfigApplied);
            return 0;
        }
        if (!d.label) return 0;
        hdi::PutU32(result, 1);
        hdi::PutU32(result + 4, qdx::kStatusLabel);
        result[12] = d.symbology;
        hdi::PutU32(result + 40, d.kind);
        const std::size_t n = std::min<std::size_t>(d.data.size(), resultBytes - 48);
        // Only the length word is falsified; the bytes copied are still n.
        hdi::PutU32(result + 44, d.claimedLength ? d.claimedLength : static_cast<std::uint32_t>(n));
        std::memcpy(result + 48, d.data.data(), n);
        // Each further record follows the data of the one before.
        std::size_t at = 48 + n;
        // The offsets are those of the first record, counted from its start at 12. After "ONE" the
        // next record starts at 51 and the data of "TWO" at 87, so a third would start at 90. An
        // entry that does not fit ends the loop, and the count covers only records written.
        for (const Bytes& m : d.more) {
            if (at + 36 + m.size() > resultBytes) break;
            std::memset(result + at, 0, 36);
            result[at] = d.symbology;
            hdi::PutU32(result + at + 28, d.kind);
            hdi::PutU32(result + at + 32, static_cast<std::uint32_t>(m.size()));
            if (!m.empty()) std::memcpy(result + at + 36, m.data(), m.size());
            at += 36 + m.size();
            hdi::PutU32(result, hdi::GetU32(result) + 1);
        }
        return 0;
    }
    std::int32_t Initialize(const char16_t*) override { return loaded_ ? 0 : -1; }
    std::int32_t SetConfig(const std::uint8_t* c, std::uint32_t n) override {
        std::lock_guard l(log_.lock);
        // The call is logged even when failSet_ makes it fail.
        log_.setConfig.push_back({index_, Bytes(c, c + n)});
        return failSet_ ? -1 : 0;
    }
    std::int32_t IsLoaded() override { return loaded_ ? 0 : -1; }
    std::int32_t GetConfig(const std::uint8_t* r, std::uint32_t n, std::uint8_t* reply, std::uint32_t cap,
                           std::uint32_t* written) override {
        {
            std::lock_guard l(log_.lock);
            log_.getConfig.push_back({index_, Bytes(r, r + n)});
        }
        // A request needs its two leading bytes, which are echoed, and room for a reply of three.
        if (failGet_ || n < 2 || cap < 3) return -1;
        reply[0] = r[0];
        reply[1] = r[1];
        // The third byte is the engine's index, so a test can tell from the reply which engine
        // answered.
        reply[2] = static_cast<std::uint8_t>(index_);
        *written = 3;
        return 0;
    }
    std::int32_t GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) override { return kEFail; }

    // Replaces the whole script, including entries not yet used, under the lock that DecodeBuffer
    // takes.
    void Script(std::deque<FakeDecode> s, bool repeatLast = false) {
        std::lock_guard l(lock_);
        script_ = std::move(s);
        repeatLast_ = repeatLast;
    }
    bool failSet_ = false;
    bool failGet_ = false;

private:
    int index_;
    Log& log_;
    bool loaded_;
    std::mutex lock_;
    std::deque<FakeDecode> script_;
    bool repeatLast_ = false;
};

// The capture state machine's queues and the trigger object, as the
// decode thread sees them.
class FakeCapture : public CaptureSource {
public:
    PointerQueue& CapturedFrames() override { return captured; }
    PointerQueue& ImageFrames() override { return image; }
    PointerQueue& EmptyFrames() override { return empty; }
    void PostBufferAvailable() override { ++bufferAvailable; }
    DWORD ScanStartTick() override { return 0; }
    std::uint32_t ScannerMode() override { return scannerMode; }
    void TriggerGoodRead() override { ++goodReads; }
    // The recorder's view: events as "number{values}" and texts as they
    // come, in order.
    void StatsEvent(std::uint32_t event, const StatsEventArgs& args) override {
        std::string e = std::to_string(event);
        // The number of values to print, indexed by event number. Event 4 prints two, as in
        // "4{640,480}", while event 3 has none and prints as a bare "3".
        const int values[14] = {0, 0, 0, 0, 2, 4, 2, 0, 2, 0, 2, 0, 0, 1};
        if (event < 14 && values[event] > 0) {
            e += "{";
            for (int i = 0; i < values[event]; ++i) e += (i ? "," : "") + std::to_string(args.values[i]);
            e += "}";
        }
        if (event == kStatsLabel && args.data) {
            const auto* r = static_cast<const std::uint8_t*>(args.data);
            // The data is a whole label record, so its 12 header bytes and 16 trailer bytes are
            // left out. A record of 31 bytes shows 3 characters, as in "13{0}:ONE".
            e += ":" + std::string(reinterpret_cast<const char*>(r + 12), args.dataBytes - 28);
        }
        std::lock_guard l(statsLock);
        stats.push_back(e);
    }
    void StatsText(std::uint32_t category, const char* text) override {
        std::lock_guard l(statsLock);
        stats.push_back(std::to_string(category) + ":" + text);
    }
    std::vector<std::string> Stats() {
        std::lock_guard l(statsLock);
        return stats;
    }

    // The frame lookup over the frames a test says are still held.
    const CapturedFrame* HoldFrame(std::uint32_t number) override {
        std::lock_guard l(statsLock);
        // Only a successful lookup is counted, so holds can be compared with releases. Releasing
        // does not remove the frame from held.
        for (CapturedFrame* f : held)
            if (f->frameNumber == number) {
                ++holds;
                return f;
            }
        return nullptr;
    }
    void ReleaseFrame(const CapturedFrame*) override { ++releases; }
    std::uint8_t LastAverageLight() override { return light; }

    // Hands a frame over and waits until the decode thread gives it back.
    bool Feed(CapturedFrame& frame) {
        // Both waits are limited, so a stuck decode thread gives false instead of a hang. The
        // frame that returns must be the one sent; one left over from a direct Put would make this
        // fail.
        if (!captured.Put(&frame, 2000)) return false;
        void* back = nullptr;
        return empty.Get(back, 5000) == 1 && back == &frame;
    }

    PointerQueue captured{2}, image{2}, empty{2};
    // Atomic because the decode thread changes these while the test thread reads them.
    std::atomic<int> bufferAvailable{0}, goodReads{0};
    // The default is the mode in which the first good read ends decoding; tests that expect
    // several reads set 0.
    std::atomic<std::uint32_t> scannerMode{1};
    std::vector<CapturedFrame*> held;
    std::atomic<int> holds{0}, releases{0};
    std::atomic<std::uint8_t> light{255};
    std::mutex statsLock;
    std::vector<std::string> stats;
};

}  // namespace tvr::drv::test
