// CCustomIdMgr: the custom symbology identifiers (KWAL functions C0 to C3 of
// the symbology groups). The scanner is told to start every label with a
// one-letter code mark naming its symbology; the identifier the user wants
// in its place is kept per row, given to the code-mark table and stored in
// the port's KWAL settings store.
#pragma once

#include "CodeMark.h"
#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <array>
#include <string>

namespace k7p {

inline constexpr DWORD kStatusCustomIdRoom = 0xC14C003D;  // GetCustomId's buffer is below 4 bytes

struct CCustomId {
    BYTE group;
    BYTE function;
    BYTE codeMark;
    DWORD idLength;  // 0 to 4
    BYTE id[4];
};

struct CustomIdRow {
    BYTE group, function, codeMark;
    BYTE prefix[3];  // the Maprola command that assigns the code mark
};
inline constexpr std::size_t kCustomIdRows = 17;
extern const std::array<CustomIdRow, kCustomIdRows> kCustomIdTable;

class CCustomIdMgr {
public:
    // storePath: the port's settings store (port key\DevConfig).
    CCustomIdMgr(LPCWSTR storePath, PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs, CCodeMark* codeMarks);

    // record: {group, function, u16 big-endian length, identifier bytes}.
    DWORD SetUserId(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes, bool store);
    bool CommandValid(BYTE group, BYTE function) const;
    DWORD GetCustomId(BYTE codeMark, BYTE* buffer, DWORD size, DWORD* length) const;
    // Programs the 17 code marks into the scanner.
    DWORD SendCustomSymIds();

    const CCustomId& row(std::size_t i) const { return ids_[i]; }

private:
    CCustomId* find(BYTE group, BYTE function);

    std::u16string storePath_;
    PacketWriter& link_;
    DWORD maxBytes_, delay_;
    CCodeMark* codeMarks_;
    std::array<CCustomId, kCustomIdRows> ids_{};
};

}  // namespace k7p
