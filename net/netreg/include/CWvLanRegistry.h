// CWvLanRegistry: the settings group of the WaveLAN-style radio under
// HKEY_LOCAL_MACHINE\Comm\<adapter>\Parms, with its four WEP keys kept in
// the value Encryption as a scrambled text of the 76-byte WEP record.
//
// The scrambling hides the keys from a casual look at the hive; it protects
// nothing (the hive is private to the device's user). No key byte is ever
// logged or shown.
#pragma once

#include "NetRegStatus.h"

#include <cstddef>

enum eWaveLanParmType : int {
    WLPT_DESIRED_SSID = 1,
    WLPT_OWN_NAME = 2,
    WLPT_NETWORK_ADDRESS = 3,
    WLPT_PORT_TYPE = 5,
    WLPT_SYSTEM_SCALE = 6,
    WLPT_TX_RATE_CONTROL = 7,
    WLPT_RTS_THRESHOLD = 8,
    WLPT_PM_ENABLED = 9,
    WLPT_MAX_SLEEP_DURATION = 10,
    WLPT_MULTICAST_RECEIVE = 11,
    WLPT_ENCRYPTION = 12,
    WLPT_WEP_KEYS = 23,  // group operations only
};

inline constexpr std::size_t NETREG_WEP_KEYS = 4;
inline constexpr std::size_t NETREG_WEP_KEY_MAX = 14;      // bytes of a key that is kept
inline constexpr std::size_t NETREG_WAVELAN_TEXT_CHARS = 255;

struct WEP_KEY {
    BYTE length;   // 1 to 14; anything else is an empty key
    BYTE key[15];
};

struct _WAVELAN_CFG_GROUP {
    DWORD PortType;
    DWORD SystemScale;
    DWORD TxRateControl;
    DWORD RTSThreshold;
    DWORD PMEnabled;
    DWORD MaxSleepDuration;
    DWORD MulticastReceive;
    WORD wepSetting1;
    WORD wepSetting2;
    WEP_KEY WepKey[NETREG_WEP_KEYS];
    WCHAR DesiredSSID[NETREG_WAVELAN_TEXT_CHARS];
    WCHAR OwnName[NETREG_WAVELAN_TEXT_CHARS];
    WCHAR NetworkAddress[NETREG_WAVELAN_TEXT_CHARS];
};

// The WEP record (little-endian): tag, wepSetting2, wepSetting1, 33, 0xFCB0,
// then per key a u16 length (0..14) and 14 key bytes.
inline constexpr DWORD NETREG_WEP_RECORD_BYTES = 76;
inline constexpr DWORD NETREG_WEP_TAG = 0x48576877;
inline constexpr WORD NETREG_WEP_HEADER_A = 33;
inline constexpr WORD NETREG_WEP_HEADER_B = 64688;
// Characters of the scrambled record (terminator not counted).
inline constexpr DWORD NETREG_WEP_TEXT_CHARS = 102;
// Bytes of Encryption that are read (204 characters).
inline constexpr DWORD NETREG_WEP_VALUE_BYTES = 408;

class TVR_NETREG_API CWvLanRegistry {
public:
    // op REGOP_GET clears *length bytes of data and reads the value (a
    // string's *length is then its byte count with the terminator); REGOP_SET
    // writes *length bytes. Without registry the adapter's Parms key is
    // opened here. An unsupported type logs 0xC1F5001D, sets *length 0 and
    // raises 0xC1F5001D; registry failures raise the wrapper's exception.
    void Config(RegistryOpType op, eWaveLanParmType type, LPCWSTR adapter, void* data, DWORD* length,
                CVqeRegistry* registry);

    // Grouped: every failure (and every exception) gives false.
    bool SetValue(LPCWSTR adapter, const _WAVELAN_CFG_GROUP* group);
    bool GetValue(LPCWSTR adapter, _WAVELAN_CFG_GROUP* group);
    bool SetWEPConfigs(LPCWSTR adapter, const _WAVELAN_CFG_GROUP* group, CVqeRegistry* registry = nullptr);
    // A stored text that is not the scrambled record (102 of the scrambler's
    // characters) answers false with the four keys empty.
    bool GetWEPConfigs(LPCWSTR adapter, _WAVELAN_CFG_GROUP* group, CVqeRegistry* registry = nullptr);
    void DisplayWaveLanColdbootConfigs() {}

    // The scrambler. keyText: 12 characters. WEPEncode writes
    // (4n + 2) / 3 characters and a terminator into out, and returns the
    // character count. WEPDecode rebuilds the bytes of text into out
    // (capacity bytes) and returns their count; 0 when the text holds a
    // character outside the scrambler's 64 or does not fit.
    static DWORD WEPEncode(LPCWSTR keyText, LPWSTR out, const BYTE* record, DWORD n);
    static DWORD WEPDecode(LPCWSTR keyText, BYTE* out, DWORD capacity, LPCWSTR text);
    // The header values with the keys zeroed.
    static void InitializeEncryption(BYTE* record);
    // The process's key text: the setting WEPScramblerKey when it is a
    // 12-character REG_SZ, else the built-in one; read once per process.
    static LPCWSTR ScramblerKey();
};
