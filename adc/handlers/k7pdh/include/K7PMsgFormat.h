// The K7P handler's message format (KWAL group 0x60): preamble (C0),
// postamble (C1) and symbology-identifier transmission (40). The scanner
// puts them around every label itself, so a setup write becomes a Maprola
// command; the values are kept to take each label apart again
// (FormatLabel). A class of this handler alone: the on-board handler has
// its own CMsgFormat.
#pragma once

#include "AdcDataPacket.h"
#include "CodeMark.h"
#include "CustomIdMgr.h"
#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <array>
#include <mutex>
#include <string>

namespace k7pdh {

inline constexpr DWORD kAmbleMax = 20;
inline constexpr BYTE kPreamblePrefix[2] = {0x45, 0x53};   // ES
inline constexpr BYTE kPostamblePrefix[2] = {0x45, 0x54};  // ET
inline constexpr BYTE kIdModeCustom[2] = {0x45, 0x55};     // EU: the code mark in front of labels
inline constexpr BYTE kIdModeAim[2] = {0x47, 0x58};        // GX: the AIM identifier

class CMsgFormat {
public:
    CMsgFormat(LPCWSTR storePath, k7p::PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs,
               k7p::CCustomIdMgr* customIds, CCodeMark* codeMarks);

    void StorePreamble(const BYTE* bytes, DWORD n);
    void StorePostamble(const BYTE* bytes, DWORD n);
    static bool CommandValid(BYTE group, BYTE function);

    // {0x60, C0|C1, u16 big-endian N, N bytes}, N at most 20.
    DWORD HandleAmble(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes, bool online,
                      bool store);
    // {0x60, 0x40, mode 0 to 2}.
    DWORD HandleIdXmit(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes, bool online,
                       bool store);
    DWORD SendAll();

    // Fills the header of a label whose body (bodyLength bytes as received)
    // is in the packet; returns the new body length. A lengthened label
    // that no longer fits the packet's body capacity leaves the packet as
    // it was and returns packet::kBodyOverflow with *needed the packet size
    // it takes.
    DWORD FormatLabel(devicelib::AdcPacket& packet, DWORD bodyLength, DWORD* needed = nullptr);

    DWORD scannerMode() const { return scannerMode_; }
    DWORD requestedMode() const { return requestedMode_; }
    std::array<BYTE, 40> preamble(DWORD* n) const;
    std::array<BYTE, 40> postamble(DWORD* n) const;

private:
    DWORD echo(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes);
    void sendCommand(const BYTE* command, DWORD length, const char* caption);

    std::u16string storePath_;
    k7p::PacketWriter& link_;
    DWORD maxBytes_, delay_;
    k7p::CCustomIdMgr* customIds_;
    CCodeMark* codeMarks_;
    DWORD scannerMode_ = 3;
    DWORD requestedMode_ = 3;
    mutable std::mutex lock_;  // labels are formatted beside setup writes
    DWORD postLength_ = 0;
    std::array<BYTE, 40> post_{};
    DWORD preLength_ = 0;
    std::array<BYTE, 40> pre_{};
};

}  // namespace k7pdh
