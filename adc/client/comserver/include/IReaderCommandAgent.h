// IReaderCommandAgent: the outside object that IReaderCommandGateway::
// AttachAgent takes. The reader-command object turns configuration
// commands into these typed calls instead of SNMP gets and sets. No part of
// the system implements it; the slot order is the contract, so the unused
// slots keep their places. Every operation returns a status (negative =
// failure); a set takes the values, a get fills the variables it is given.
#pragma once

#include "tvr/platform/com.h"

// {945124F2-7F53-11D4-AA42-000102416F5C}
inline constexpr IID IID_IReaderCommandAgent = {0x945124F2, 0x7F53, 0x11D4,
                                                {0xAA, 0x42, 0x00, 0x01, 0x02, 0x41, 0x6F, 0x5C}};

// Slots after IUnknown, in order (3 is SetBB, 54 is GetSR).
struct IReaderCommandAgent : IUnknown {
    virtual HRESULT SetBB(DWORD value) = 0;  // 1 to 60000
    virtual HRESULT GetBB(DWORD* value) = 0;
    virtual HRESULT SetBC(DWORD value) = 0;  // 1 to 60000
    virtual HRESULT GetBC(DWORD* value) = 0;
    virtual HRESULT SetBG(DWORD value) = 0;  // 20 to 20000
    virtual HRESULT GetBG(DWORD* value) = 0;
    virtual HRESULT SetBH(DWORD value) = 0;  // 20 to 20000
    virtual HRESULT GetBH(DWORD* value) = 0;
    // kind 0, 2, 97, 98, 99; value an even 2 to 32 with kind 2, else 0.
    virtual HRESULT SetCA(DWORD kind, DWORD value) = 0;
    virtual HRESULT GetCA(DWORD* kind, DWORD* value) = 0;
    // mode 0 to 4; flag 0, 1 (2 not given); option 0 to 2 (3 not given).
    virtual HRESULT SetCB(DWORD mode, DWORD flag, DWORD option) = 0;
    virtual HRESULT GetCB(DWORD* mode, DWORD* flag, DWORD* option) = 0;
    // flag 0, 1; count flag 0, 1; count 1 to 32 with count flag 1, else 0.
    virtual HRESULT SetCC(DWORD flag, DWORD countFlag, DWORD count) = 0;
    virtual HRESULT GetCC(DWORD* flag, DWORD* countFlag, DWORD* count) = 0;
    // mode 0 to 3; option 0 to 2.
    virtual HRESULT SetCD(DWORD mode, DWORD option) = 0;
    virtual HRESULT GetCD(DWORD* mode, DWORD* option) = 0;
    // The first 0 to 2, the other six 0 or 1.
    virtual HRESULT SetCE(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, DWORD v6, DWORD v7) = 0;
    virtual HRESULT GetCE(DWORD* v1, DWORD* v2, DWORD* v3, DWORD* v4, DWORD* v5, DWORD* v6, DWORD* v7) = 0;
    virtual HRESULT SetCF(DWORD value) = 0;  // 0, 1
    virtual HRESULT GetCF(DWORD* value) = 0;
    virtual HRESULT SetCG(DWORD value) = 0;  // 0 to 2
    virtual HRESULT GetCG(DWORD* value) = 0;
    // state 0, 1, 2, 8; flags 0, 1 (2 not given); field mode 0 to 6 (7 not
    // given) and its character; number flag 0 off, 1 on, 2 not given;
    // number 0 to 999; letter flag 0 "d", 1 "t", 2 not given.
    virtual HRESULT SetCH(DWORD state, DWORD flag1, DWORD flag2, DWORD fieldMode, DWORD fieldCharacter,
                          DWORD numberFlag, DWORD number, DWORD letterFlag) = 0;
    virtual HRESULT GetCH(DWORD* state, DWORD* flag1, DWORD* flag2, DWORD* fieldMode, DWORD* fieldCharacter,
                          DWORD* numberFlag, DWORD* number, DWORD* letterFlag) = 0;
    // Slots 27 to 38: not used by the reader-command object.
    virtual HRESULT Unused27() = 0;
    virtual HRESULT Unused28() = 0;
    virtual HRESULT Unused29() = 0;
    virtual HRESULT Unused30() = 0;
    virtual HRESULT Unused31() = 0;
    virtual HRESULT Unused32() = 0;
    virtual HRESULT Unused33() = 0;
    virtual HRESULT Unused34() = 0;
    virtual HRESULT Unused35() = 0;
    virtual HRESULT Unused36() = 0;
    virtual HRESULT Unused37() = 0;
    virtual HRESULT Unused38() = 0;
    // mode 0 to 3; flag 0, 1 (2 not given).
    virtual HRESULT SetCN(DWORD mode, DWORD flag) = 0;
    virtual HRESULT GetCN(DWORD* mode, DWORD* flag) = 0;
    // Slots 41 and 42: not used.
    virtual HRESULT Unused41() = 0;
    virtual HRESULT Unused42() = 0;
    virtual HRESULT SetCQ(DWORD value) = 0;  // 0, 1
    virtual HRESULT GetCQ(DWORD* value) = 0;
    virtual HRESULT SetCS(DWORD value) = 0;  // 0 to 2
    virtual HRESULT GetCS(DWORD* value) = 0;
    // value flag 0, 1; value 1 to 60 with value flag 1, else 0.
    virtual HRESULT SetSA(DWORD valueFlag, DWORD value) = 0;
    virtual HRESULT GetSA(DWORD* valueFlag, DWORD* value) = 0;
    virtual HRESULT SetSB(DWORD value) = 0;  // 0, 1
    virtual HRESULT GetSB(DWORD* value) = 0;
    virtual HRESULT SetSC(DWORD value) = 0;  // 0, 1
    virtual HRESULT GetSC(DWORD* value) = 0;
    virtual HRESULT SetSR(DWORD value) = 0;  // 0 to 3
    virtual HRESULT GetSR(DWORD* value) = 0;

protected:
    ~IReaderCommandAgent() = default;
};
