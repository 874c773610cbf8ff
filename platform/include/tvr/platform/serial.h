// Serial ports COM1: to COM9:, opened with CreateFileW in the calling process.
//
// Each port maps to a host character device by a setting: the environment
// variable TVR_COMn (TVR_COM1 for "COM1:") naming a host tty or the slave
// side of a pseudo-terminal, else the file <device root>/run/serial/COMn
// holding that path (a simulated serial device writes it, see
// tvr/sim/serial_device.h). A port without a setting does not exist
// (ERROR_DEV_NOT_EXIST). A port is opened by one handle at a time: a second
// open fails with ERROR_ACCESS_DENIED.
//
// A pseudo-terminal carries no modem lines and only some line settings; when
// the simulated device at the other end listens on its side channel (see
// serial_sim_channel.h), the port reports its line settings, DTR, RTS and
// break there, and takes CTS, DSR, RLSD, ring, break and line errors from it.
// DTR and RTS on a pseudo-terminal always succeed. On a host tty the modem
// lines are the line's own; their change events are found by reading the
// lines every 20 ms while WaitCommEvent's mask asks for them.
//
// Read time-outs follow the device platform:
//  - interval MAXDWORD, both totals 0: return at once with what is buffered;
//  - interval MAXDWORD, multiplier MAXDWORD, constant between 1 and
//    MAXDWORD-1: return at once when bytes are buffered, else as soon as one
//    byte arrives, else after the constant with none;
//  - otherwise a total limit of multiplier x bytes asked + constant (none
//    when both are 0) and, once a byte has arrived, a limit between bytes of
//    the interval (none when 0). A read that ends on a time-out succeeds
//    with the bytes it has. With no limits at all it waits for every byte.
// Writes end after write multiplier x bytes + constant (none when both 0).
// Closing the port's handle from another thread ends a blocked read,
// write or WaitCommEvent with ERROR_OPERATION_ABORTED.
#pragma once

#include "tvr/platform/file.h"
#include "tvr/platform/types.h"

inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Line settings. Bit fields in the platform's order; 28 bytes.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};

inline constexpr DWORD CBR_110 = 110, CBR_300 = 300, CBR_600 = 600, CBR_1200 = 1200,
                       CBR_2400 = 2400, CBR_4800 = 4800, CBR_9600 = 9600, CBR_14400 = 14400,
                       CBR_19200 = 19200, CBR_38400 = 38400, CBR_57600 = 57600,
                       CBR_115200 = 115200, CBR_128000 = 128000, CBR_256000 = 256000;

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                       RTS_CONTROL_TOGGLE = 3;

// EscapeCommFunction.
inline constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
                       SETBREAK = 8, CLRBREAK = 9;

// PurgeComm.
inline constexpr DWORD PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4,
                       PURGE_RXCLEAR = 0x8;

// Communication events.
inline constexpr DWORD EV_RXCHAR = 0x1, EV_RXFLAG = 0x2, EV_TXEMPTY = 0x4, EV_CTS = 0x8,
                       EV_DSR = 0x10, EV_RLSD = 0x20, EV_BREAK = 0x40, EV_ERR = 0x80,
                       EV_RING = 0x100;

// Modem status.
inline constexpr DWORD MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80;

// ClearCommError flags.
inline constexpr DWORD CE_RXOVER = 0x1, CE_OVERRUN = 0x2, CE_RXPARITY = 0x4, CE_FRAME = 0x8,
                       CE_BREAK = 0x10, CE_TXFULL = 0x100;

BOOL GetCommState(HANDLE port, DCB* dcb);
// Refuses (ERROR_INVALID_PARAMETER) a baud rate of 0, data bits outside 5..8,
// unknown parity, stop-bit or control codes, and equal XON and XOFF
// characters with XON/XOFF flow on. A host tty sets rates without a standard
// speed code (128000, 256000) as arbitrary rates, and refuses those its
// driver cannot run.
BOOL SetCommState(HANDLE port, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL GetCommModemStatus(HANDLE port, DWORD* status);
BOOL PurgeComm(HANDLE port, DWORD flags);
// The mask of events WaitCommEvent reports; setting it ends a pending
// WaitCommEvent with an empty event set.
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, DWORD* mask);
// Waits for one of the masked events (those that happened since the mask
// was set and were not yet reported count).
BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped);
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);
// Receive queue size (16 bytes to 1 MiB); the transmit size is accepted.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
