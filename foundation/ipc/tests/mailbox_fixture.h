// A fresh device root per test, and the checks on raised exceptions with
// the trace line the event log holds for each.
#pragma once

#include "TVREventLog.h"
#include "tvr_IPC.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tvr::ipc::test {

class MailboxFixture : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    // The mailboxes' trace lines are informational: let them through.
    static void passTraceLines() {
        const EvtLogFilterPair pair{0x197, 0xF};
        ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, &pair, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
    }

    // Text of the newest mailbox trace line in the log ("" when none).
    static std::string lastTraceLine() {
        std::string last;
        LONG cursor = -1;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD status = TVRGetEvent(&r, &cursor);
            if (status == EVTLOG_I_NO_RECORD) break;
            std::uint32_t code;
            std::memcpy(&code, r.payload + 8, 4);
            if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && code == TVRIPC_LOG_CODE)
                last.assign(reinterpret_cast<const char*>(r.payload + 12));
        }
        return last;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

// The exception `body` raises (code 0 when none), its one parameter if any.
template <typename Body>
tvr::plat::StructuredException raised(Body&& body) {
    try {
        body();
    } catch (const tvr::plat::StructuredException& e) {
        return e;
    }
    return tvr::plat::StructuredException(0, 0, 0, nullptr);
}

#define EXPECT_RAISES(expected, statement)                                      \
    do {                                                                    \
        const auto e_ = ::tvr::ipc::test::raised([&] { (void)(statement); }); \
        EXPECT_EQ(e_.code(), static_cast<DWORD>(expected)) << #statement;       \
        EXPECT_EQ(e_.flags(), EXCEPTION_NONCONTINUABLE) << #statement;      \
    } while (0)

}  // namespace tvr::ipc::test
