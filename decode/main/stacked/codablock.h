// Codablock A and F: stacked symbologies whose rows are Code 39 (A) and
// Code 128 (F) symbols. Rows are collected over several lines, in any order
// and with repeats, and the message is reported once every row is present
// and its two check characters hold.
#pragma once

#include "engine/kwal.h"

#include <cstddef>
#include <cstdint>

namespace qdx {

// Bounds of the row store, shared by A and F: 44 rows of at most 146
// stored values each (a row of the character buffer's size). Codablock A
// numbers at most 22 rows.
inline constexpr int kCodablockMaxRows = 44;
inline constexpr int kCodablockMaxRowsA = 22;
inline constexpr int kCodablockMaxRowLength = 146;
// The message is reported from the decoded-character buffer; a Codablock A
// symbol whose message cannot fit there is refused from its first row on.
inline constexpr int kCodablockMaxMessage = 149;

struct CodablockStateRecord {
    std::uint16_t flags = 0;      // bit 0 FNC1 first, bit 3 FNC4 used, bit 4 a row stored, bit 5 the row was new
    std::uint64_t received = 0;   // bit n-1: row n stored
    std::int8_t rowDirection = 0;
    std::uint8_t rowCount = 0;
    std::uint8_t rowLength = 0;
    std::uint8_t rowNumber = 255;
    std::uint16_t lastRow = 0;
    std::uint8_t complete = 0;
};
extern CodablockStateRecord CodablockState;

void CodeCdbReset();
void CodeCdbClearRows();
std::uint16_t CodeCdbDecodeA();
std::uint16_t CodeCdbDecodeF();
void CodeCdbAimA();
void CodeCdbAimF();
// Format of a Codablock A message: its AIM identifier and idStringA.
std::uint16_t CodeCdbFormatA(std::uint16_t flag);

// The two modulo-86 check values of a message.
void CodablockCheckValues(const std::uint8_t* text, std::size_t length, std::uint8_t* k1, std::uint8_t* k2);

}  // namespace qdx
