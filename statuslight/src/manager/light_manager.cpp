// Rule evaluation and the LED.
#include "light_manager.h"

#include "debug_log.h"

#include "LoadKVZPAL.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstring>

namespace tvr::statuslight {
namespace {

// The result when no state entry was reached. lightValue returns one less, -2, for text that is no
// number; driveLed refuses both.
constexpr int kInvalidLight = -1;
constexpr DWORD kTrapPollMs = 500;
constexpr int kTrapPolls = 20;

// Each platform call is looked up at every use and skipped when missing.
void palCall(const char16_t* name) {
    HRESULT (*fn)() = nullptr;
    if (LoadKVZPAL(name, &fn) == 0 && fn != nullptr) fn();
}

void palBlinkStart(DWORD onMs, DWORD offMs, DWORD third) {
    HRESULT (*fn)(DWORD, DWORD, DWORD) = nullptr;
    if (LoadKVZPAL(u"PALLEDStatLampBlinkStart", &fn) == 0 && fn != nullptr) fn(onMs, offMs, third);
}

// The light value of a state's text: decimal digits with an optional sign;
// anything else (or a number out of int range) is no light value.
int lightValue(std::u16string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    // Refuses empty text and a lone sign. Nine digits at most keep the result within int, so
    // 999999999 passes while ten digits are refused even with leading zeros.
    if (i == text.size() || text.size() - i > 9) return kInvalidLight - 1;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return kInvalidLight - 1;
        v = v * 10 + (text[i] - u'0');
    }
    return static_cast<int>(negative ? -v : v);
}

// Text in the device code page, at most max bytes.
std::string narrow(std::u16string_view text, std::size_t max) {
    std::string s = str::toCp1252(text);
    // Code page 1252 uses one byte per character, so the cut cannot split one.
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

// A missing table and an empty one differ: after a failed load chooseLight returns 0 and the LED
// goes off, while an empty table gives no valid light and leaves the LED as it is.
void LightManager::loadTable() {
    std::vector<SlpRuleRecord> entries;
    if (LoadOrderedList(entries) != SlpStatus::Done) {
        table_.reset();
        return;
    }
    if (entries.size() > kMaxOrderedEntries) {
        statLampLog("StatLampMgr: %u ordered entries past the first %u are ignored\r\n",
                   static_cast<unsigned>(entries.size() - kMaxOrderedEntries), static_cast<unsigned>(kMaxOrderedEntries));
        entries.resize(kMaxOrderedEntries);
    }
    table_ = std::move(entries);
}

// The last state entry before the first FALSE rule decides. With state 5, rule TRUE, state 255,
// rule FALSE, state 0 the walk stops at the FALSE rule and returns 255. A FALSE rule ahead of the
// first state entry gives kInvalidLight.
int LightManager::chooseLight() const {
    if (!table_) return 0;
    if (table_->empty()) return kInvalidLight;
    int v = kInvalidLight;
    for (const auto& e : *table_) {
        if (e.kind == SlpRuleKind::StateChange) v = lightValue(e.value);
        else if (e.kind == SlpRuleKind::Boolean && e.value == u"FALSE") break;
    }
    return v;
}

bool LightManager::driveLed(int light, LightMode& mode) const {
    if (light == 0) {
        palCall(u"PALLEDStatLampBlinkStop");
        palCall(u"PALLEDStatLampOff");
        mode = LightMode::Off;
    } else if (light >= 1 && light <= 254) {
        palCall(u"PALLEDStatLampBlinkStop");
        // The light value is passed on as seconds: 3 gives 500 ms and 3000 ms.
        palBlinkStart(500, static_cast<DWORD>(light) * 1000, 1000000000);
        mode = LightMode::Blinking;
    } else if (light == 255) {
        palCall(u"PALLEDStatLampBlinkStop");
        palCall(u"PALLEDStatLampOn");
        mode = LightMode::On;
    } else {
        return false;
    }
    return true;
}

// The LED is driven on each call, even for an unchanged light; only the trap and the shared memory
// are skipped then.
void LightManager::EvaluateOrderedRules(const SlpRuleRecord* changed) {
    const int light = chooseLight();
    LightMode mode = LightMode::BeforeFirst;
    if (!driveLed(light, mode)) {
        statLampLog("StatLampMgr: Invalid light value %d\r\n", light < kInvalidLight ? kInvalidLight : light);
        return;
    }
    // lastLight_ starts at -1, which driveLed refuses, so the first valid light is not taken as
    // unchanged. A change from 3 to 5 is published although the mode stays Blinking.
    if (light == lastLight_) return;
    if (WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) {
        statLampLog("StatLampMgr: EvaluateOrderedRules() calling WaitForSingleObject() on mutex failed, rc = %lu\r\n",
                   static_cast<unsigned long>(GetLastError()));
        lastLight_ = light;
        return;
    }
    // A reader that has not yet sent its trap for the last change is given
    // up to 10 s.
    for (int i = 0; i < kTrapPolls && WaitForSingleObject(trap_, 0) == WAIT_OBJECT_0; ++i) Sleep(kTrapPollMs);
    // The event is manual-reset, so the zero-timeout waits above only test it and do not clear it.
    SetEvent(trap_);
    publish(mode, changed);
    ReleaseMutex(mutex_);
    lastLight_ = light;
}

// Expects the caller to hold the mutex. The mode is written low byte first: Blinking is stored as
// 2, 0, 0, 0.
void LightManager::publish(LightMode mode, const SlpRuleRecord* changed) {
    const auto m = static_cast<std::uint32_t>(mode);
    for (int i = 0; i < 4; ++i) shm_[kShMemModeOffset + i] = static_cast<std::uint8_t>(m >> (8 * i));
    std::optional<std::string> reason;
    if (!table_) reason = "No ordered rules";
    else if (changed == nullptr) reason = "Initial evaluation";
    else if (changed->reason) reason = narrow(*changed->reason, kShMemReasonBytes - 1);
    else if (changed->kind == SlpRuleKind::Boolean) {
        char text[kShMemReasonBytes];
        std::snprintf(text, sizeof text, "%s %s %s %s", narrow(changed->application, 256).c_str(),
                      narrow(changed->rule, 256).c_str(), "evaluates to", narrow(changed->value, 10).c_str());
        reason = text;
    }
    // Without a new reason the mode changes but the earlier text stays in place.
    if (!reason) return;
    char* out = reinterpret_cast<char*>(shm_ + kShMemReasonOffset);
    std::memset(out, 0, kShMemReasonBytes);
    std::memcpy(out, reason->data(), std::min(reason->size(), kShMemReasonBytes - 1));
}

// Changes the first rule entry whose application and rule both match, in the loaded table only,
// and evaluates before returning.
SlpStatus LightManager::setRuleValue(const SlpRuleRecord& rule) {
    if (rule.value != u"TRUE" && rule.value != u"FALSE") return SlpStatus::BadValue;
    if (!table_) return SlpStatus::NoSuchRule;
    // Only rule entries take values: a state entry keeps its light value.
    for (auto& e : *table_) {
        if (e.kind == SlpRuleKind::Boolean && e.application == rule.application && e.rule == rule.rule) {
            e.value = rule.value;
            // The copy keeps the reason given in the request but takes its kind from the table,
            // because publish builds the "evaluates to" text only for a Boolean kind.
            SlpRuleRecord changed = rule;
            changed.kind = e.kind;
            EvaluateOrderedRules(&changed);
            return SlpStatus::Done;
        }
    }
    return SlpStatus::NoSuchRule;
}

}  // namespace tvr::statuslight
