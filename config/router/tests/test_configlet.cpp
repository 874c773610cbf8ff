// Test plug-ins for the router's loader, one source built as several
// modules (CFGTEST_KIND):
//   1 cfgtest_echo     keeps the last SetField per field and answers it in
//                      GetField; "grow" first answers 0x822B0001 with 300
//   2 cfgtest_version0 GetInterfaceVersion answers 0
//   3 cfgtest_partial  exports no GetField
//   4 cfgtest_hostile  throws from SetField; GetField claims 0xFFFFFFFF
//                      characters; Initialize keeps succeeding
//   5 cfgtest_initfail Initialize answers 0x80004005
// Every module also exports CfgTestJournal, the calls it saw as text, so a
// test that loads the same module reads what the router passed.
#include "ConfigletInterface.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#ifndef CFGTEST_KIND
#error CFGTEST_KIND must be set
#endif

namespace {

std::mutex g_lock;
std::u16string g_journal;
std::map<std::u16string, std::u16string> g_values;

void note(const std::u16string& line) {
    std::lock_guard hold(g_lock);
    g_journal += line;
    g_journal += u'\n';
}

const char16_t* shown(const char16_t* text) { return text != nullptr ? text : u"<null>"; }

}  // namespace

TVR_EXPORT const char16_t* CfgTestJournal() {
    std::lock_guard hold(g_lock);
    return g_journal.c_str();
}

TVR_EXPORT DWORD GetInterfaceVersion() {
    note(u"GetInterfaceVersion");
    return CFGTEST_KIND == 2 ? 0 : 1;
}

TVR_EXPORT HRESULT Initialize() {
    note(u"Initialize");
    return CFGTEST_KIND == 5 ? static_cast<HRESULT>(0x80004005) : S_OK;
}

TVR_EXPORT HRESULT Uninitialize() {
    note(u"Uninitialize");
    return S_OK;
}

TVR_EXPORT HRESULT SetField(LPCWSTR field, LPCWSTR instance, LPCWSTR value) {
    note(tvr::str::format(u"SetField %ls %ls %ls", shown(field), shown(instance), shown(value)));
    if (CFGTEST_KIND == 4) RaiseException(0xC0DE0001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::lock_guard hold(g_lock);
    g_values[field] = value;
    return S_OK;
}

#if CFGTEST_KIND != 3
TVR_EXPORT HRESULT GetField(LPCWSTR field, LPCWSTR instance, DWORD capacity, LPWSTR buffer, DWORD* needed) {
    note(tvr::str::format(u"GetField %ls %ls %u", shown(field), shown(instance), capacity));
    if (CFGTEST_KIND == 4) {
        *needed = 0xFFFFFFFFu;
        return CONFIGLET_E_BUFFER_TOO_SMALL;
    }
    std::u16string value;
    if (std::u16string_view(field) == u"grow") {
        value.assign(300, u'g');
    } else {
        std::lock_guard hold(g_lock);
        value = g_values[field];
    }
    *needed = static_cast<DWORD>(value.size());
    if (capacity < value.size() + 1) return CONFIGLET_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return S_OK;
}
#endif
