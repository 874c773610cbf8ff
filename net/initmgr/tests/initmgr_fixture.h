// A fresh device root, the event log and a manager over the test members
// of the test install; helpers that script the members through the
// registry and read back, from the event log, what each member received.
#pragma once

#include "CInitMgr.h"
#include "log_fixture.h"
#include "test_member.h"

#include "tvr/platform/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvr::initmgr::test {

// One record a member or the manager logged.
struct Logged {
    DWORD tick;
    DWORD code;
    DWORD p1;
    DWORD p2;
};

// A step as a member received it.
struct Received {
    E_SS_ID member;
    DWORD step;
    E_SS_ID id;  // the identifier that came with it
    bool operator==(const Received&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Received& r) {
    return os << "{member " << r.member << ", step " << r.step << ", id " << r.id << "}";
}

class InitMgrFixture : public tvr::evtlog::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        load();
        const EvtLogFilterPair pairs[1] = {{0x1F7, 0xF}};
        ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
        TVRClearEventLog();
    }
    void TearDown() override {
        // Members still loaded are taken down, as the host does at exit.
        if (mgr_) {
            mgr_->Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
            mgr_.reset();
        }
        LogFixture::TearDown();
    }

    CInitMgr& mgr() {
        if (!mgr_) mgr_ = std::make_unique<CInitMgr>();
        return *mgr_;
    }

    // The Advanced group of the network settings.
    static void setAdvanced(std::initializer_list<std::pair<const char16_t*, DWORD>> values) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Network\\Parms\\Advanced", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        for (const auto& [name, value] : values)
            ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                      ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void setAdvancedMembers(DWORD cfgMgr, DWORD cfgSA, DWORD dovr) {
        setAdvanced({{u"EnableCfgMgr", cfgMgr}, {u"EnableCfgSA", cfgSA}, {u"EnableDovr", dovr}});
    }

    // A script value of one test member.
    static void script(E_SS_ID member, const char16_t* name, DWORD value) {
        std::u16string path = kTestMemberKey;
        path += u'\\';
        const std::string id = std::to_string(static_cast<int>(member));
        path.append(id.begin(), id.end());
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  &disposition),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Registrar as the host's second pass, then a bring-up of all.
    NXL_STATUS bringUpAll() {
        NXL_STATUS_EX* block = mgr().Registrar(nullptr, nullptr, true, true);
        if (block->status != NXL_SUCCESS) return block->status;
        return mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status;
    }

    std::vector<Logged> logged() {
        std::vector<Logged> out;
        for (const auto& r : readFromStart()) {
            if (r.type != EVTLOG_RECORD_EVENT) continue;
            out.push_back({tvr::evtlog::test::le32(r.payload), code(r), tvr::evtlog::test::le32(r.payload + 12),
                           tvr::evtlog::test::le32(r.payload + 16)});
        }
        return out;
    }
    std::vector<Logged> logged(DWORD code) {
        std::vector<Logged> out;
        for (const auto& l : logged())
            if (l.code == code) out.push_back(l);
        return out;
    }
    // Every step the test members received, in order.
    std::vector<Received> received() {
        std::vector<Received> out;
        for (const auto& l : logged())
            if ((l.code & 0xFFFFFF00u) == kTestMemberStepCode)
                out.push_back({static_cast<E_SS_ID>(l.code & 0xFF), l.p1, static_cast<E_SS_ID>(l.p2)});
        return out;
    }
    // The members a step reached, in order.
    std::vector<E_SS_ID> reached(DWORD step) {
        std::vector<E_SS_ID> out;
        for (const auto& r : received())
            if (r.step == step) out.push_back(r.member);
        return out;
    }
    // The steps one member received, in order.
    std::vector<DWORD> stepsOf(E_SS_ID member) {
        std::vector<DWORD> out;
        for (const auto& r : received())
            if (r.member == member) out.push_back(r.step);
        return out;
    }
    // The distinct steps sent, in order (a busy member's retries once).
    std::vector<DWORD> stepsSent() {
        std::vector<DWORD> out;
        for (const auto& l : logged())
            if (l.code == IM_EV_STEP_TO_ALL || l.code == IM_EV_STEP_TO_ONE) out.push_back(l.p1);
        return out;
    }
    std::vector<E_SS_ID> loadList() {
        std::vector<E_SS_ID> out;
        for (int row = 0; row < kImRows; ++row)
            if (mgr().Row(row).id != SS_ID_NONE) out.push_back(mgr().Row(row).id);
        return out;
    }
    int rowOf(E_SS_ID id) { return mgr().SSLookup(id, 1); }

    // Waits for `done` (calling `turn` between looks, else yielding); the
    // bound only keeps a broken case from hanging the run.
    static bool waitFor(const std::function<bool()>& done, const std::function<void()>& turn = {}) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            if (turn) turn();
            std::this_thread::yield();
        }
        return true;
    }

    std::unique_ptr<CInitMgr> mgr_;
};

}  // namespace tvr::initmgr::test
