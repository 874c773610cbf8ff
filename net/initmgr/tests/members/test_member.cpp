// A member library for the init manager's tests, built once per member
// file name (TEST_MEMBER_ID names the member it plays). It behaves as the
// system's members do (local state, entry gate, fault event) and is
// scripted by the registry key HKLM\Software\TvrTest\InitMember\<id>:
//   BusyStep, BusyCount      answer busy BusyCount times (-1: for ever) at a step
//   FailStep, FailStatus     fail a step with a status
//   ThrowStep, ThrowCode     throw at a step: a structured exception with
//                            the code, or std::runtime_error for code 0
//   DepCount, Dep0..Dep2     declared dependencies (DepCount up to 4)
//   FaultStep, FaultSeverity, FaultTarget
//                            report a fault after a step
//   NullObject               GetDllObjPointer answers null
//   VersionMajor, VersionMinor
// Every step it receives is logged as event kTestMemberStepCode + id with
// the step and the identifier received.
#include "InitSeqLib.h"
#include "test_member.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"

#include <stdexcept>
#include <string>

#ifndef TEST_MEMBER_ID
#error "TEST_MEMBER_ID names the member this library plays"
#endif

namespace {

constexpr E_SS_ID kOwnId = static_cast<E_SS_ID>(TEST_MEMBER_ID);

CInitClient* g_client = nullptr;
int g_state = 0;
LONG g_gate = -1;
CRITICAL_SECTION g_gateLock;
bool g_gateLockMade = false;
DWORD g_busyLeft = 0;

DWORD scriptValue(const char16_t* name, DWORD fallback) {
    std::u16string key = tvr::initmgr::test::kTestMemberKey;
    key += u'\\';
    const std::string id = std::to_string(TEST_MEMBER_ID);
    for (char c : id) key.push_back(static_cast<char16_t>(c));
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return fallback;
    return value;
}

constexpr DWORD kNoStep = 0;

NXL_STATUS runStep(E_SS_ID id, E_INIT_STEP step) {
    if (step == scriptValue(u"ThrowStep", kNoStep)) {
        const DWORD code = scriptValue(u"ThrowCode", 0);
        if (code == 0) throw std::runtime_error("test member step");
        RaiseException(code, 0, 0, nullptr);
    }
    if (step == scriptValue(u"BusyStep", kNoStep) && g_busyLeft != 0) {
        if (g_busyLeft != 0xFFFFFFFF) --g_busyLeft;
        return NXL_BUSY;
    }
    if (step == scriptValue(u"FailStep", kNoStep)) return static_cast<NXL_STATUS>(scriptValue(u"FailStatus", 0));
    switch (step) {
    case IS_IDENTIFY:
        return id == kOwnId ? NXL_SUCCESS : NXL_WRONG_ID;
    case IS_PREPARE:
        g_state = 3;
        return NXL_SUCCESS;
    case IS_LOAD:
        g_client->OpenFaultEvent();
        g_state = 4;
        return NXL_SUCCESS;
    case IS_STEP_5:
    case IS_STEP_6:
        if (g_state != static_cast<int>(step) - 1) return NXL_OUT_OF_ORDER;
        g_state = static_cast<int>(step);
        return NXL_SUCCESS;
    case IS_OPEN_GATE:
        if (g_state != 6) return NXL_OUT_OF_ORDER;
        g_state = 8;
        M_InterlockedTestExchange(&g_gate, -1, 0);
        return NXL_SUCCESS;
    case IS_READY_CHECK:
        return g_state == 8 ? NXL_SUCCESS : NXL_OUT_OF_ORDER;
    case IS_RESET_FAULT:
        g_client->ResetFaultEvent();
        return NXL_SUCCESS;
    case IS_BUSY_TEST: {
        const LONG before = M_InterlockedTestExchange(&g_gate, 0, -1);
        return before == 0 || before == -1 ? NXL_SUCCESS : NXL_BUSY;
    }
    case IS_DOWN_19:
        if (g_state >= 6) g_state = 5;
        return NXL_SUCCESS;
    case IS_DOWN_20:
        if (g_state == 5) g_state = 4;
        return NXL_SUCCESS;
    case IS_DOWN_21:
        if (g_state == 4) g_state = 3;
        return NXL_SUCCESS;
    case IS_CLOSE_FAULT:
        g_client->CloseFaultEvent();
        return NXL_SUCCESS;
    case IS_RESET_STATE:
        if (g_state > 2) g_state = 0;
        return NXL_SUCCESS;
    default:
        return step <= IS_LAST_STEP ? NXL_SUCCESS : NXL_OUT_OF_ORDER;
    }
}

void reportFaultAfter(E_INIT_STEP step) {
    if (step != scriptValue(u"FaultStep", kNoStep)) return;
    const auto severity = static_cast<t_NXL_SEVERITY>(scriptValue(u"FaultSeverity", NXL_SEV_FAULT));
    const auto target = static_cast<E_SS_ID>(scriptValue(u"FaultTarget", static_cast<DWORD>(SS_ID_NONE)));
    g_client->SetStatus(NXL_FLG_FAULT_RECORD | NXL_FLG_STATUS | NXL_FLG_ID | NXL_FLG_SEVERITY,
                        severity == NXL_SEV_FAULT ? NXL_MEMBER_FAULT : NXL_SUCCESS, 0, target, 0, severity);
    g_client->SetFaultEvent();
}

// The step answer convention of the system's members.
[[maybe_unused]] NXL_STATUS handleStep(E_SS_ID id, E_INIT_STEP step) {
    TVRLogEvent(tvr::initmgr::test::kTestMemberStepCode + static_cast<DWORD>(kOwnId), step, static_cast<DWORD>(id));
    g_client->SetStatus(NXL_FLG_STATUS | NXL_FLG_ID | NXL_FLG_SEVERITY, NXL_SUCCESS, 0, SS_ID_NONE, 0,
                        NXL_SEV_FAULT);
    const NXL_STATUS answer = runStep(id, step);
    if (answer == NXL_BUSY) return answer;
    reportFaultAfter(step);
    const NXL_STATUS recorded = g_client->GetStatus();
    if (recorded == NXL_SUCCESS) {
        if (answer != NXL_SUCCESS)
            g_client->SetStatus(NXL_FLG_STATUS | NXL_FLG_SEVERITY, answer, 0, SS_ID_NONE, 0, NXL_SEV_FAULT);
        return answer;
    }
    return answer != NXL_SUCCESS ? answer : recorded;
}

}  // namespace

TVR_EXPORT CInitClient* GetDllObjPointer() {
    if (scriptValue(u"NullObject", 0) != 0) return nullptr;
    if (g_client == nullptr) g_client = new CInitClient;
    return g_client;
}

#ifndef TEST_MEMBER_NO_INITIC
TVR_EXPORT void InitIC() {
    if (g_client == nullptr) return;
    g_gate = -1;
    if (!g_gateLockMade) {
        InitializeCriticalSection(&g_gateLock);
        g_gateLockMade = true;
    }
    g_busyLeft = scriptValue(u"BusyCount", 0);
    g_client->SetMsgHandler(handleStep);
    g_client->m_ownId = kOwnId;
    g_client->InitEvtStatArbiter();
    g_client->m_version = {static_cast<std::uint16_t>(scriptValue(u"VersionMajor", 0)),
                           static_cast<std::uint16_t>(scriptValue(u"VersionMinor", 8))};
    const DWORD count = scriptValue(u"DepCount", 0);
    g_client->m_dependencyCount = static_cast<std::uint16_t>(count);
    for (int i = 0; i < CInitClient::kMaxDependencies && i < static_cast<int>(count); ++i) {
        const char16_t name[] = {u'D', u'e', u'p', static_cast<char16_t>(u'0' + i), 0};
        g_client->m_dependencies[i].id = static_cast<E_SS_ID>(scriptValue(name, static_cast<DWORD>(SS_ID_NONE)));
    }
}
#endif

#ifdef TEST_MEMBER_NO_DELETE
// Nobody can destroy the client of a library without DeleteDllObj: it goes
// with the library.
struct ClientWithTheLibrary {
    ~ClientWithTheLibrary() {
        delete g_client;
        g_client = nullptr;
    }
} g_clientWithTheLibrary;
#else
TVR_EXPORT void DeleteDllObj(bool destroy) {
    if (g_client == nullptr) return;
    g_client->DeInit();
    if (destroy) {
        g_client->ReleaseEvtStatArbiter();
        delete g_client;
        g_client = nullptr;
        if (g_gateLockMade) {
            DeleteCriticalSection(&g_gateLock);
            g_gateLockMade = false;
        }
    }
}
#endif

// An exported function of the member behind its entry gate: enter, and
// leave again when the call returns.
TVR_EXPORT BOOL TestMemberEnter() { return g_gateLockMade && CInitClient::ExportedAPIEntryArbiter(&g_gate, &g_gateLock); }
TVR_EXPORT void TestMemberLeave() { InterlockedDecrement(&g_gate); }
