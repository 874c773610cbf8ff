// A fresh device root with the event log loaded, registry helpers for the
// port keys, and the records logged since the test began.
#pragma once

#include "log_fixture.h"

#include <string>
#include <vector>

namespace devicelib::test {

class DeviceLibFixture : public tvr::evtlog::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        load();
        // Store every record of the library's facility, information included.
        const EvtLogFilterPair pass[] = {{0x162, 15}, {0x12E, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 2, 12, nullptr, 0), EVTLOG_S_FILTER);
        LONG c = -1;
        readAll(c);
        cursor_ = c;
    }
    std::vector<EvtLogReadRecord> logged() { return readAll(cursor_).records; }
    bool loggedText(const std::string& wanted) {
        for (const auto& r : logged())
            if ((r.type == EVTLOG_RECORD_TEXT) && text(r).find(wanted) != std::string::npos) return true;
        return false;
    }
    bool loggedCode(DWORD wanted) {
        for (const auto& r : logged())
            if (code(r) == wanted) return true;
        return false;
    }

    LONG cursor_ = -1;
};

}  // namespace devicelib::test
