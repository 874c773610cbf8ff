// A fresh device root per test, and the checks on raised exceptions with
// the trace line the event log holds for each.
#pragma once

#include "TVREventLog.h"
#include "tvr_IPC.h"

#include "tvr/evtlog/testing/trace_lines.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/testing/raised.h"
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
    static std::string lastTraceLine() { return tvr::evtlog::testing::lastTextRecord(TVRIPC_LOG_CODE); }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

// The exception `body` raises (code 0 when none), its one parameter if any.
using tvr::plat::testing::raised;

#define EXPECT_RAISES(expected, statement)                                      \
    do {                                                                    \
        const auto e_ = ::tvr::ipc::test::raised([&] { (void)(statement); }); \
        EXPECT_EQ(e_.code(), static_cast<DWORD>(expected)) << #statement;       \
        EXPECT_EQ(e_.flags(), EXCEPTION_NONCONTINUABLE) << #statement;      \
    } while (0)

}  // namespace tvr::ipc::test
