// Codablock F: a stacked symbology whose rows are Code 128 symbols. Rows
// are collected over several lines, in any order and with repeats, and
// the message is reported once every row is present and its two check
// characters hold.
#pragma once

#include "engine/kwal.h"

#include <cstdint>

namespace qdx {

// Bounds of the row store: 44 rows of at most 146 stored values each (a
// Code 128 row of the character buffer's size).
inline constexpr int kCodablockMaxRows = 44;
inline constexpr int kCodablockMaxRowLength = 146;
// The message is reported from the decoded-character buffer.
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
std::uint16_t CodeCdbDecodeF();
void CodeCdbAimF();

// The two modulo-86 check values of a message.
void CodablockCheckValues(const std::uint8_t* text, std::size_t length, std::uint8_t* k1, std::uint8_t* k2);

}  // namespace qdx
