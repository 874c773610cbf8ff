// CCustomReg: the device's own network settings groups under
// HKEY_LOCAL_MACHINE\Software\Travenor\Network\Parms: DOVR (the Dovrant
// engine), TFTP and Advanced (which components run).
#pragma once

#include "CBaseReg.h"

// Key ...\Network\Parms\DOVR; each field is named after its value.
struct _DOVR_CFG_GROUP {
    DWORD CfgServerAddr;   // network order; primary entry of a multi-string
    DWORD CfgServerPort;
    DWORD CfgAckTOLBound;  // ms
    DWORD CfgAckTOUBound;  // ms
    DWORD CfgMaxRetries;
    DWORD CfgWDRecTimer;   // s
    DWORD CfgWDSendTimer;  // s
    DWORD CfgLoopback;
};

// Key ...\Network\Parms\TFTP.
struct _TFTP_CFG_GROUP {
    DWORD Timeout;
    DWORD ResendLimit;
};

// Key ...\Network\Parms\Advanced.
struct _NXL_CFG_GROUP {
    DWORD EnableCfgMgr;
    DWORD EnableCfgSA;
    DWORD EnableSLPUA;
    DWORD EnableDovr;
    DWORD EnableQuorvixSA;
};

// Value selectors of the single-value operations.
enum CustomParmType : int {
    CPT_CFG_SERVER_ADDR = 1,
    CPT_CFG_SERVER_PORT = 2,
    CPT_CFG_ACK_TO_LBOUND = 3,
    CPT_CFG_ACK_TO_UBOUND = 4,
    CPT_CFG_MAX_RETRIES = 5,
    CPT_CFG_WD_REC_TIMER = 6,
    CPT_CFG_WD_SEND_TIMER = 7,
    CPT_CFG_LOOPBACK = 8,
    CPT_TFTP_TIMEOUT = 9,
    CPT_TFTP_RESEND_LIMIT = 10,
    CPT_ENABLE_CFG_MGR = 13,
    CPT_ENABLE_CFG_SA = 14,
    CPT_ENABLE_SLP_UA = 15,
    CPT_ENABLE_DOVR = 17,
    CPT_ENABLE_QUORVIX_SA = 18,
};

// Group key names.
inline constexpr char16_t NETREG_GROUP_DOVR[] = u"DOVR";
inline constexpr char16_t NETREG_GROUP_TFTP[] = u"TFTP";
inline constexpr char16_t NETREG_GROUP_ADVANCED[] = u"Advanced";
// The root of the groups beneath HKEY_LOCAL_MACHINE.
inline constexpr char16_t NETREG_PARMS_ROOT[] = u"Software\\Travenor\\Network\\Parms";
// Bytes of the dotted text that SetValue(CPT_CFG_SERVER_ADDR) takes (zero-filled).
inline constexpr DWORD NETREG_SERVER_ADDR_BYTES = 40;

class TVR_NETREG_API CCustomReg : public CBaseReg {
public:
    CCustomReg();
    ~CCustomReg() override;

    // Single values; registry failures raise the wrapper's exception.
    // groupName "DOVR", "TFTP" or "Advanced" in any case, else 0xC1F5000C is
    // raised. Type 1 gives the primary CfgServerAddr as text into out
    // (NETREG_ADDR_CHARS characters); other types with a value name the
    // DWORD at out. A type without a value name reads nothing (false).
    bool GetValue(LPCWSTR groupName, CustomParmType type, void* out);
    // Type 1 writes data (40 bytes of dotted text) as a one-entry
    // multi-string; other types the DWORD at data. The group key must exist.
    bool SetValue(LPCWSTR groupName, CustomParmType type, const void* data);

    // Grouped: every failure is logged (0xC1F5000D with its code) and gives
    // false; a null group is 0xC1F50017 and false.
    // DOVR: the address is 0xFFFFFFFF first; any missing value fails the read
    // whole (fields read before it keep their new values).
    bool GetValue(_DOVR_CFG_GROUP* group);
    bool SetValue(const _DOVR_CFG_GROUP* group);
    bool GetValue(_TFTP_CFG_GROUP* group);
    bool SetValue(const _TFTP_CFG_GROUP* group);
    // Reads EnableCfgMgr, EnableCfgSA and EnableDovr only; the other two are
    // left as given. The set writes all five.
    bool GetValue(_NXL_CFG_GROUP* group);
    bool SetValue(const _NXL_CFG_GROUP* group);

    // The value name of a type (a static text); false for types without one.
    static bool FindValueName(CustomParmType type, LPCWSTR* name);

private:
    WCHAR root_[NETREG_PATH_CHARS];
};
