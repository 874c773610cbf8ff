// A fresh device root with the event log loaded and the broker's
// facilities passed by its filter; the texts logged since the test began.
#pragma once

#include "log_fixture.h"

#include "Hsm.h"

#include <string>
#include <vector>

namespace broker::test {

class BrokerLogFixture : public tvr::evtlog::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        load();
        // The framework's records in full; the broker's and the host
        // threads' information too when a test asks for it.
        passFacilities(true);
        LONG c = -1;
        readAll(c);
        cursor_ = c;
    }
    static void passFacilities(bool information) {
        const WORD all = 15, warnings = 0xC;
        const EvtLogFilterPair pass[] = {{0x15F, all}, {0x160, information ? all : warnings},
                                         {0x165, information ? all : warnings},
                                         {0x166, information ? all : warnings}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 4, 12, nullptr, 0), EVTLOG_S_FILTER);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& r : readAll(cursor_).records)
            if (r.type == EVTLOG_RECORD_TEXT) out.push_back(text(r));
        return out;
    }
    // Whether a text containing wanted was logged since the last look.
    bool logged(const std::string& wanted) {
        for (const std::string& t : texts())
            if (t.find(wanted) != std::string::npos) return true;
        return false;
    }
    LONG cursor_ = -1;
};

}  // namespace broker::test
