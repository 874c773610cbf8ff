// The six groups of the Unit sub-agent, each an access object with its
// group root under 1.3.6.1.4.1.32473 and its handler table.
#pragma once

#include "CUnitSubAgentAccess.h"

#include <string>

// 15.3.1.3: beeper volume.
class CBeeperAccess final : public CUnitSubAgentAccess {
public:
    CBeeperAccess();
    void InitMibTree(const char16_t* mib) override;
};

// 15.11: date and time, automatic shut-off, resume.
class CTerminalCfgAccess final : public CUnitSubAgentAccess {
public:
    CTerminalCfgAccess();
    void InitMibTree(const char16_t* mib) override;
};

// 15.12: key click, caps lock, keypad type.
class CKeyPadAccess final : public CUnitSubAgentAccess {
public:
    CKeyPadAccess();
    void InitMibTree(const char16_t* mib) override;
};

// 15.13: backlight time-out and control, contrast, and the heater when the
// platform reports one at start.
class CDisplayAccess final : public CUnitSubAgentAccess {
public:
    CDisplayAccess();
    void InitMibTree(const char16_t* mib) override;
};

// 15.501: date, time, backlight level, battery states.
class CWinCETerAccess final : public CUnitSubAgentAccess {
public:
    CWinCETerAccess();
    void InitMibTree(const char16_t* mib) override;
};

// 10.7.3: the serial port's settings, kept in the registry under the key
// path and the port number (the only row, port 2).
class CSerialAccess final : public CUnitSubAgentAccess {
public:
    static constexpr int kPathSize = 512;
    static constexpr int kNameSize = 64;

    CSerialAccess();
    void Initialize(const char16_t* text) override;
    void InitMibTree(const char16_t* mib) override;

    // The settings' key of the binding's port: the key path, a backslash
    // and the binding OID's last sub-id.
    std::u16string PortKey(const tvr_SnmpVarBind& vb) const;

    char16_t m_keyPath[kPathSize];
    char16_t m_eom1Name[kNameSize];
    char16_t m_eom2Name[kNameSize];
    char16_t m_somName[kNameSize];
    char16_t m_xonName[kNameSize];
    char16_t m_xoffName[kNameSize];
};
