// The object handlers of the Unit sub-agent's groups, in the order of their
// groups' handler tables.
#pragma once

#include "CUnitSubAgentAccess.h"

#define UNIT_HANDLER(name)                                                                                      \
    tvr_SnmpStatus name(CUnitSubAgentAccess& access, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,           \
                        const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type)

// The text form of a date and time mode: 0 date (YYYYMMDD), 1 time
// (HHMMSS), 2 both (YYYYMMDDHHMMSS).
enum DateTimeMode : int { kDateOnly = 0, kTimeOnly = 1, kDateAndTime = 2 };

tvr_SnmpStatus GetSetDateTime(CUnitSubAgentAccess& access, DateTimeMode mode, int op, tvr_SnmpMsg& msg,
                              tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type);

// Beeper, TerminalCfg, KeyPad.
UNIT_HANDLER(tvrBeeperVolume);
UNIT_HANDLER(tvrTmDateTime);  // GetSetDateTime, mode 2
UNIT_HANDLER(tvrTmAutomaticShutOff);
UNIT_HANDLER(tvrTmResume);
UNIT_HANDLER(tvrTmKeypadClicker);
UNIT_HANDLER(tvrTmKeypadCapsLock);
UNIT_HANDLER(tvrTmKeypadType);

// Display, WinCETer.
UNIT_HANDLER(tvrTmBacklightTimeout);
UNIT_HANDLER(tvrTmBacklightCtrl);
UNIT_HANDLER(tvrTmDisplayContrast);
UNIT_HANDLER(tvrTmDisplayHeater);
UNIT_HANDLER(tvrWinCEDate);  // GetSetDateTime, mode 0
UNIT_HANDLER(tvrWinCETime);  // GetSetDateTime, mode 1
UNIT_HANDLER(tvrWinCEMainBattery);
UNIT_HANDLER(tvrWinCEBackupBattery);
UNIT_HANDLER(tvrTmBacklightLevel);

// Serial, columns 2 to 19.
UNIT_HANDLER(tvrSerialBaudRate);
UNIT_HANDLER(tvrSerialParity);
UNIT_HANDLER(tvrSerialDataBits);
UNIT_HANDLER(tvrSerialStopBits);
UNIT_HANDLER(tvrSerialFlowControl);
UNIT_HANDLER(tvrSerialRecieveBuffer);
UNIT_HANDLER(tvrSerialTransmitBuffer);
UNIT_HANDLER(tvrSerialInterface);
UNIT_HANDLER(tvrSerialProtocol);
UNIT_HANDLER(tvrSerialEOM1);
UNIT_HANDLER(tvrSerialEOM2);
UNIT_HANDLER(tvrSerialSOM);
UNIT_HANDLER(tvrSerialRdrCmd);
UNIT_HANDLER(tvrSerialLrc);
UNIT_HANDLER(tvrSerialHandshaking);
UNIT_HANDLER(tvrSerialTimeout);
UNIT_HANDLER(tvrSerialXON);
UNIT_HANDLER(tvrSerialXOFF);

// The date-time text checks and field reading, shared with the fuzz target:
// the status a set of the text answers before the clock is asked (0, 8 or
// 10) and, when 0, the base time with the text's fields put in.
tvr_SnmpStatus ParseDateTimeText(DateTimeMode mode, const std::u16string& text, SYSTEMTIME& time);
// The text of the time in the mode.
std::u16string DateTimeText(DateTimeMode mode, const SYSTEMTIME& time);
