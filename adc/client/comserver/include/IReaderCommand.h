// IReaderCommand: reader commands and configuration commands in a byte
// string, carried out by the ReaderCommand class of TVRComServer
// (CLSID_ReaderCommand, "Travenor.ReaderCommand"); and the status codes
// of its interpreter (facility 0x147).
#pragma once

#include "tvr/platform/com.h"

// The three identifiers callers ask for; all give the same interface.
// {EFDC2EF3-579F-11D2-BD5D-00608CC9B7E0}
inline constexpr IID IID_IReaderCommand = {0xEFDC2EF3, 0x579F, 0x11D2, {0xBD, 0x5D, 0x00, 0x60, 0x8C, 0xC9, 0xB7, 0xE0}};
// {A5CE8021-82ED-4E7D-8545-5C8682271F91}
inline constexpr IID IID_IReaderCommand2 = {0xA5CE8021, 0x82ED, 0x4E7D, {0x85, 0x45, 0x5C, 0x86, 0x82, 0x27, 0x1F, 0x91}};
// {3B51FCB4-8553-4650-ABF8-929D94052188}
inline constexpr IID IID_IReaderCommand3 = {0x3B51FCB4, 0x8553, 0x4650, {0xAB, 0xF8, 0x92, 0x9D, 0x94, 0x05, 0x21, 0x88}};
// {3C0072D0-82F3-11D4-AA42-000102416F5C}
inline constexpr IID IID_IReaderCommandGateway = {0x3C0072D0, 0x82F3, 0x11D4, {0xAA, 0x42, 0x00, 0x01, 0x02, 0x41, 0x6F, 0x5C}};

// Callers, as the origin they pass at initialisation: a command runs only
// when its own mask shares a bit with it.
inline constexpr DWORD RC_ORIGIN_LOCAL = 1;        // scanned labels, configuration scripts
inline constexpr DWORD RC_ORIGIN_HOST_DATA = 8;    // Dovrant host-data client
inline constexpr DWORD RC_ORIGIN_APPLICATION = 16; // application library

// Inputs longer than this are data, never commands.
inline constexpr DWORD RC_MAX_INPUT = 601;

// Results (S_ = success, W_ = warning, E_ = failure).
inline constexpr HRESULT RC_S_CFG_END = static_cast<HRESULT>(0x01470000);
inline constexpr HRESULT RC_S_RDR_END = static_cast<HRESULT>(0x01470001);
inline constexpr HRESULT RC_S_COMPLETE = static_cast<HRESULT>(0x01470002);
inline constexpr HRESULT RC_W_NO_PARAM = static_cast<HRESULT>(0x81470001);
inline constexpr HRESULT RC_W_ALREADY_INITIALIZED = static_cast<HRESULT>(0x81470002);
inline constexpr HRESULT RC_E_NOT_COMMAND = static_cast<HRESULT>(0xC1470000);
inline constexpr HRESULT RC_E_ONE_BYTE = static_cast<HRESULT>(0xC1470002);
inline constexpr HRESULT RC_E_NOT_CFG_COMMAND = static_cast<HRESULT>(0xC1470003);
inline constexpr HRESULT RC_E_ORIGIN = static_cast<HRESULT>(0xC1470004);
inline constexpr HRESULT RC_E_ACTION = static_cast<HRESULT>(0xC1470006);
inline constexpr HRESULT RC_E_NO_END_QUOTE = static_cast<HRESULT>(0xC1470007);
inline constexpr HRESULT RC_E_LONE_QUOTE = static_cast<HRESULT>(0xC1470008);
inline constexpr HRESULT RC_E_TABLE = static_cast<HRESULT>(0xC147000B);
inline constexpr HRESULT RC_E_NO_CONVERSION = static_cast<HRESULT>(0xC147000C);
inline constexpr HRESULT RC_E_INIT_EXCEPTION = static_cast<HRESULT>(0xC1470012);
inline constexpr HRESULT RC_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC1470013);
inline constexpr HRESULT RC_E_INIT_FAILED_BEFORE = static_cast<HRESULT>(0xC1470014);
inline constexpr HRESULT RC_E_OUT_OF_MEMORY = static_cast<HRESULT>(0xC1470015);
inline constexpr HRESULT RC_E_GET_FAILED = static_cast<HRESULT>(0xC1470017);
inline constexpr HRESULT RC_E_DATE_TIME_LENGTH = static_cast<HRESULT>(0xC1470018);
inline constexpr HRESULT RC_E_NO_KWAL_TABLE = static_cast<HRESULT>(0xC1470028);
inline constexpr HRESULT RC_E_REPLY_FULL = static_cast<HRESULT>(0xC147003A);
inline constexpr HRESULT RC_E_INPUT_ENDED = static_cast<HRESULT>(0xC147003B);

// Slots after IUnknown. consumed and replyLength may be null. Where
// configuration parameters are read, the caller's input may be changed in
// place: a doubled double quote inside a parameter loses one quote.
struct IReaderCommand : IUnknown {
    // 0; RC_W_ALREADY_INITIALIZED; RC_E_INIT_FAILED_BEFORE; an exception code.
    virtual HRESULT Initialize(DWORD origin, DWORD reserved1, DWORD reserved2) = 0;
    // 0 when every reader command was carried out or the input is empty;
    // RC_E_NOT_COMMAND when it does not begin with one.
    virtual HRESULT ProcessReaderCommand(BYTE* data, DWORD length, DWORD* consumed) = 0;
    // Each command's letters followed by its current value, concatenated.
    virtual HRESULT QueryReaderConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                                      DWORD* replyLength) = 0;
    virtual HRESULT SetReaderConfig(BYTE* input, DWORD length, DWORD* consumed) = 0;
    // Initialize, then (unless that failed) the port given replaces the
    // one learned from the ADC connection.
    virtual HRESULT InitializeForPort(DWORD origin, DWORD reserved1, DWORD reserved2, DWORD port) = 0;
    // 0 reader commands carried out; S_FALSE the input is data; else a
    // failure code.
    virtual HRESULT ProcessReaderCommandEx(BYTE* data, DWORD length, DWORD* consumed) = 0;

protected:
    ~IReaderCommand() = default;
};

// The agent gateway: configuration commands as typed calls on an outside
// agent (IReaderCommandAgent.h) instead of the settings router.
struct IReaderCommandGateway : IUnknown {
    // Initialises the object with the agent instead of Initialize: 0;
    // RC_W_ALREADY_INITIALIZED; RC_E_INIT_FAILED_BEFORE; 0xC1470024 for a
    // null agent; the agent's QueryInterface failure.
    virtual HRESULT AttachAgent(IUnknown* agent, DWORD reserved, DWORD tag) = 0;
    // Sets (command with parameter) and queries (command alone) through the
    // agent; the reply holds each query's letters and answer. Without an
    // attached agent RC_E_NOT_INITIALIZED.
    virtual HRESULT SetConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                              DWORD* replyLength) = 0;

protected:
    ~IReaderCommandGateway() = default;
};
