// The WaveLAN-style radio's settings group and its WEP keys.
#include "CWvLanRegistry.h"

#include "CBaseReg.h"

#include "netreg_internal.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstring>

using namespace tvr::netreg;

namespace {

enum class Form { Text, Dword, Unsupported };

struct WaveLanValue {
    eWaveLanParmType type;
    const char16_t* name;
    Form form;
};

constexpr WaveLanValue kWaveLanValues[] = {
    {WLPT_DESIRED_SSID, u"DesiredSSID", Form::Text},        {WLPT_OWN_NAME, u"OwnName", Form::Text},
    {WLPT_NETWORK_ADDRESS, u"NetworkAddress", Form::Text},  {WLPT_PORT_TYPE, u"PortType", Form::Dword},
    {WLPT_SYSTEM_SCALE, u"SystemScale", Form::Dword},       {WLPT_TX_RATE_CONTROL, u"TxRateControl", Form::Dword},
    {WLPT_RTS_THRESHOLD, u"RTSThreshold", Form::Dword},     {WLPT_PM_ENABLED, u"PMEnabled", Form::Dword},
    {WLPT_MAX_SLEEP_DURATION, u"MaxSleepDuration", Form::Dword},
    {WLPT_MULTICAST_RECEIVE, u"MulticastReceive", Form::Dword},
    {WLPT_ENCRYPTION, u"Encryption", Form::Text},
};

const WaveLanValue* findValue(eWaveLanParmType type) {
    for (const auto& v : kWaveLanValues)
        if (v.type == type) return &v;
    return nullptr;
}

// Bytes of a text field of the group (255 characters).
constexpr DWORD kTextBytes = NETREG_WAVELAN_TEXT_CHARS * sizeof(WCHAR);
// A text is cut to this many characters when stored.
constexpr std::size_t kStoredTextChars = 254;

void openParms(CVqeRegistry& registry, LPCWSTR adapter, bool create) {
    WCHAR path[NETREG_PATH_CHARS];
    const std::u16string comm = std::u16string(u"Comm\\") + (adapter != nullptr ? adapter : u"");
    if (!CBaseReg::BuildPath(comm.c_str(), u"Parms", nullptr, path)) RaiseException(NETREG_E_PATH_TOO_LONG, 0, 0, nullptr);
    if (create)
        registry.Create(HKEY_LOCAL_MACHINE, path);
    else
        registry.Open(HKEY_LOCAL_MACHINE, path);
}

WORD wordAt(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }
void putWordAt(BYTE* at, WORD v) {
    at[0] = static_cast<BYTE>(v);
    at[1] = static_cast<BYTE>(v >> 8);
}

void clearKeys(_WAVELAN_CFG_GROUP& group) {
    for (auto& k : group.WepKey) std::memset(&k, 0, sizeof k);
}

}  // namespace

void CWvLanRegistry::Config(RegistryOpType op, eWaveLanParmType type, LPCWSTR adapter, void* data, DWORD* length,
                            CVqeRegistry* registry) {
    const WaveLanValue* value = findValue(type);
    if (value == nullptr || (op != REGOP_GET && op != REGOP_SET)) {
        TVRLogEvent(NETREG_E_WAVELAN_TYPE, static_cast<DWORD>(type), static_cast<DWORD>(op));
        OutputDebugStringA(tvr::str::formatNarrow("CWvLanRegistry::Config - Unsupported Parameter: WaveLanParmType: %d  "
                                                  "RegistryOpType: %2d\n\r",
                                                  static_cast<int>(type), static_cast<int>(op))
                               .c_str());
        if (length != nullptr) *length = 0;
        RaiseException(NETREG_E_WAVELAN_TYPE, 0, 0, nullptr);
    }
    if (data == nullptr || length == nullptr) RaiseException(CREG_E_QUERY, 0, 0, nullptr);
    CVqeRegistry own;
    if (registry == nullptr) {
        openParms(own, adapter, op == REGOP_SET);
        registry = &own;
    }
    if (op == REGOP_GET) {
        std::memset(data, 0, *length);
        if (value->form == Form::Dword) {
            DWORD v = 0;
            registry->QueryValue(value->name, &v);
            std::memcpy(data, &v, std::min<DWORD>(*length, sizeof v));
            *length = std::min<DWORD>(*length, sizeof v);
            return;
        }
        // The wrapper raises when the value is missing or longer than the buffer.
        DWORD stored = 0;
        registry->QueryValue(value->name, &stored, data, *length);
        if (stored != REG_SZ) {
            std::memset(data, 0, *length);
            const std::uintptr_t p = stored;
            RaiseException(CREG_E_TYPE, 0, 1, &p);
        }
        const std::size_t chars = *length / sizeof(WCHAR);
        if (chars == 0) return;
        auto* text = static_cast<WCHAR*>(data);
        text[chars - 1] = u'\0';
        *length = static_cast<DWORD>((boundedText(text, chars).size() + 1) * sizeof(WCHAR));
        return;
    }
    if (value->form == Form::Dword) {
        DWORD v = 0;
        std::memcpy(&v, data, std::min<DWORD>(*length, sizeof v));
        registry->SetValue(value->name, v);
        return;
    }
    registry->SetValue(value->name, REG_SZ, data, *length);
}

bool CWvLanRegistry::SetValue(LPCWSTR adapter, const _WAVELAN_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        CVqeRegistry registry;
        openParms(registry, adapter, true);
        const WCHAR* texts[] = {group->DesiredSSID, group->OwnName, group->NetworkAddress};
        for (int i = 0; i < 3; ++i) {
            std::u16string text(boundedText(texts[i], NETREG_WAVELAN_TEXT_CHARS));
            if (text.size() > kStoredTextChars) text.resize(kStoredTextChars);
            DWORD length = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
            Config(REGOP_SET, static_cast<eWaveLanParmType>(WLPT_DESIRED_SSID + i), adapter, text.data(), &length,
                   &registry);
        }
        const DWORD dwords[] = {group->PortType,     group->SystemScale,      group->TxRateControl,
                                group->RTSThreshold, group->PMEnabled,        group->MaxSleepDuration,
                                group->MulticastReceive};
        for (int i = 0; i < 7; ++i) {
            DWORD v = dwords[i];
            DWORD length = sizeof v;
            Config(REGOP_SET, static_cast<eWaveLanParmType>(WLPT_PORT_TYPE + i), adapter, &v, &length, &registry);
        }
        return SetWEPConfigs(adapter, group, &registry);
    });
}

bool CWvLanRegistry::GetValue(LPCWSTR adapter, _WAVELAN_CFG_GROUP* group) {
    if (nullGroup(group)) return false;
    clearKeys(*group);
    return guarded([&] {
        CVqeRegistry registry;
        openParms(registry, adapter, false);
        WCHAR* texts[] = {group->DesiredSSID, group->OwnName, group->NetworkAddress};
        for (int i = 0; i < 3; ++i) {
            WCHAR buffer[NETREG_WAVELAN_TEXT_CHARS];
            DWORD length = kTextBytes;
            Config(REGOP_GET, static_cast<eWaveLanParmType>(WLPT_DESIRED_SSID + i), adapter, buffer, &length,
                   &registry);
            std::memcpy(texts[i], buffer, sizeof buffer);
        }
        DWORD* dwords[] = {&group->PortType,     &group->SystemScale,      &group->TxRateControl,
                           &group->RTSThreshold, &group->PMEnabled,        &group->MaxSleepDuration,
                           &group->MulticastReceive};
        for (int i = 0; i < 7; ++i) {
            DWORD v = 0;
            DWORD length = sizeof v;
            Config(REGOP_GET, static_cast<eWaveLanParmType>(WLPT_PORT_TYPE + i), adapter, &v, &length, &registry);
            *dwords[i] = v;
        }
        return GetWEPConfigs(adapter, group, &registry);
    });
}

bool CWvLanRegistry::SetWEPConfigs(LPCWSTR adapter, const _WAVELAN_CFG_GROUP* group, CVqeRegistry* registry) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        BYTE record[NETREG_WEP_RECORD_BYTES];
        InitializeEncryption(record);
        for (std::size_t k = 0; k < NETREG_WEP_KEYS; ++k) {
            const BYTE length = group->WepKey[k].length;
            if (length < 1 || length > NETREG_WEP_KEY_MAX) continue;  // stored as an empty key
            putWordAt(record + 12 + 16 * k, length);
            std::memcpy(record + 14 + 16 * k, group->WepKey[k].key, length);
        }
        putWordAt(record + 4, group->wepSetting2);
        putWordAt(record + 6, group->wepSetting1);
        WCHAR text[NETREG_WEP_TEXT_CHARS + 1];
        const DWORD chars = WEPEncode(ScramblerKey(), text, record, sizeof record);
        std::memset(record, 0, sizeof record);
        CVqeRegistry own;
        if (registry == nullptr) {
            openParms(own, adapter, true);
            registry = &own;
        }
        registry->SetValue(u"Encryption", REG_SZ, text, (chars + 1) * sizeof(WCHAR));
        return true;
    });
}

bool CWvLanRegistry::GetWEPConfigs(LPCWSTR adapter, _WAVELAN_CFG_GROUP* group, CVqeRegistry* registry) {
    if (nullGroup(group)) return false;
    return guarded([&] {
        CVqeRegistry own;
        if (registry == nullptr) {
            openParms(own, adapter, false);
            registry = &own;
        }
        DWORD type = 0;
        DWORD size = 0;
        const LONG probe = RegQueryValueExW(registry->GetKey(), u"Encryption", nullptr, &type, nullptr, &size);
        if (probe == ERROR_FILE_NOT_FOUND) return true;  // no keys stored
        clearKeys(*group);
        WCHAR text[NETREG_WEP_VALUE_BYTES / sizeof(WCHAR) + 1] = {};
        DWORD got = NETREG_WEP_VALUE_BYTES;
        const bool read = probe == ERROR_SUCCESS && type == REG_SZ && size <= NETREG_WEP_VALUE_BYTES &&
                          RegQueryValueExW(registry->GetKey(), u"Encryption", nullptr, &type,
                                           reinterpret_cast<BYTE*>(text), &got) == ERROR_SUCCESS;
        const std::size_t length = read ? boundedText(text, got / sizeof(WCHAR)).size() : 0;
        BYTE record[NETREG_WEP_RECORD_BYTES] = {};
        // Only the scrambled record itself is taken: a damaged or foreign
        // text is refused, not decoded past the record.
        const bool decoded = length == NETREG_WEP_TEXT_CHARS &&
                             WEPDecode(ScramblerKey(), record, sizeof record, text) == NETREG_WEP_RECORD_BYTES;
        DWORD tag = 0;
        for (int i = 0; i < 4; ++i) tag |= static_cast<DWORD>(record[i]) << (8 * i);
        if (!decoded || tag != NETREG_WEP_TAG) {
            TVRLogEvent(NETREG_E_WEP_TEXT, static_cast<DWORD>(read ? length : size), type);
            std::memset(record, 0, sizeof record);
            return false;
        }
        for (std::size_t k = 0; k < NETREG_WEP_KEYS; ++k) {
            const WORD length16 = wordAt(record + 12 + 16 * k);
            if (length16 < 1 || length16 > NETREG_WEP_KEY_MAX) continue;  // read as an empty key
            group->WepKey[k].length = static_cast<BYTE>(length16);
            std::memcpy(group->WepKey[k].key, record + 14 + 16 * k, length16);
        }
        group->wepSetting2 = wordAt(record + 4);
        group->wepSetting1 = wordAt(record + 6);
        std::memset(record, 0, sizeof record);
        return true;
    });
}
