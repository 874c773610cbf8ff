#include "stacked/codablock.h"

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "linear/code128.h"
#include "linear/code39.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>

namespace qdx {

CodablockStateRecord CodablockState;

namespace {

using namespace code128;

enum CdbFlag : std::uint16_t { kCdbFnc1First = 0x01, kCdbFnc4Used = 0x08, kCdbRowStored = 0x10, kCdbRowNew = 0x20 };
constexpr std::uint8_t kFnc1Marker = 129;

std::array<std::uint8_t, kCodablockMaxRows * kCodablockMaxRowLength> gRows{};

std::uint8_t raw(int i) {
    const auto& l = CurrentLabel;
    return LabelCharAt(l.rawData, i, l.rawDirection);
}

std::uint64_t allRows(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// Row number (1 first row) and, for a first row, the row count; 0 when
// the value names no row.
int CodablockRowIndicatorF(std::uint8_t set, std::uint8_t v, int* count) {
    *count = 0;
    if (set == kCodeC) {
        if (v >= 43 && v <= 85) return v - 41;
        if (v < 43) return *count = v + 2, 1;
        return 0;
    }
    if (v >= 11 && v <= 15) return v - 9;
    if (v >= 26 && v <= 63) return v - 19;
    if (v < 11) return *count = v + 34, 1;
    if (v >= 64 && v <= 95) return *count = v - 62, 1;
    return 0;
}

// The value of a check character in the code set it was written in. In
// code set C it is the value itself; in sets A and B the character whose
// code is the value, with the digits left out: 0 to 31 the control
// characters (values 64 to 95), 32 to 47 space to '/' (values 0 to 15),
// 48 to 85 ':' to '_' (values 26 to 63).
int checkValue(int set, std::uint8_t v) {
    if (set == kStartC) return v < 86 ? v : -1;
    if (v < 16) return v + 32;
    if (v >= 26 && v < 64) return v + 22;
    if (v >= 64 && v < 96) return v - 64;
    return -1;
}

// Text of the collected rows; the check values of the last row apart.
// Returns the length, or -1.
int CodablockTranslateF(std::array<std::uint8_t, kCodablockMaxMessage>& text, int* k1, int* k2) {
    auto& st = CodablockState;
    int n = 0;
    bool upper = false;
    const int rows = st.rowCount, len = st.rowLength;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = gRows.data() + r * len;
        int set = row[0] == kShift ? kStartA : row[0] == kCodeC ? kStartC : kStartB;
        const bool last = r == rows - 1;
        const int end = last ? len - 2 : len;
        for (int i = 1; i < end; ++i) {
            std::uint8_t v = row[i];
            int here = set;
            if (v == kShift && set != kStartC && i + 1 < end) {
                here = set == kStartA ? kStartB : kStartA;
                v = row[++i];
            }
            int c = -1;
            if (here == kStartC && v < 100) {
                if (n + 2 > kCodablockMaxMessage) return -1;
                text[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>('0' + v / 10);
                text[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>('0' + v % 10);
                continue;
            }
            if (here != kStartC && v < 96) {
                c = here == kStartA ? (v < 64 ? v + 32 : v - 64) : v + 32;
            } else if (v == kCodeC) {
                set = kStartC;
            } else if (v == kCodeB) {
                if (here == kStartB) upper = true, st.flags |= kCdbFnc4Used;
                else set = kStartB;
            } else if (v == kCodeA) {
                if (here == kStartA) upper = true, st.flags |= kCdbFnc4Used;
                else set = kStartA;
            } else if (v == kFnc1) {
                if (i == 1 && r == 0) st.flags |= kCdbFnc1First;
                c = kFnc1Marker;
            } else {
                return -1;  // FNC2, FNC3 and start or stop values
            }
            if (c >= 0) {
                if (upper && c != kFnc1Marker) c += 128, upper = false;
                if (n >= kCodablockMaxMessage) return -1;
                text[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(c);
            }
        }
        if (last) {
            *k1 = checkValue(set, row[len - 2]);
            *k2 = checkValue(set, row[len - 1]);
        }
    }
    return n;
}

// Bookkeeping of one row read, shared by A and F: a row of another length,
// a first row of another count or a data row beyond the known count starts
// the collection again; a first row trims the received rows to its count.
// The row is stored unless it repeats the row stored last.
template <typename Value>
void CodablockStoreRow(int row, int count, int rowLength, Value value) {
    auto& st = CodablockState;
    if ((st.flags & kCdbRowStored) && st.rowLength != rowLength) CodeCdbClearRows();
    if (count != 0) {
        if (st.rowCount != 0 && st.rowCount != count) CodeCdbClearRows();
        st.rowCount = static_cast<std::uint8_t>(count);
        st.received &= allRows(static_cast<unsigned>(count));
    } else if (st.rowCount != 0 && row > st.rowCount) {
        CodeCdbClearRows();
    }
    st.rowNumber = static_cast<std::uint8_t>(row);
    st.rowDirection = CurrentLabel.rawDirection;
    if (!(st.flags & kCdbRowStored)) st.rowLength = static_cast<std::uint8_t>(rowLength);

    const std::uint64_t bit = 1ull << (row - 1);
    if (st.received & bit) st.flags &= static_cast<std::uint16_t>(~kCdbRowNew);
    else st.flags |= kCdbRowNew;
    if ((st.flags & kCdbRowStored) && st.lastRow == row) return;
    st.flags |= kCdbRowStored;
    st.lastRow = static_cast<std::uint16_t>(row);
    std::uint8_t* at = gRows.data() + (row - 1) * rowLength;
    for (int i = 0; i < rowLength; ++i) at[i] = value(i);
    st.received |= bit;
}

// False, with the progress flag set for a new row, while rows are missing.
bool CodablockAllRows() {
    const auto& st = CodablockState;
    if (st.rowCount != 0 && st.received == allRows(st.rowCount)) return true;
    CurrentLabel.progressFlag = (st.flags & kCdbRowNew) ? 1 : 0;
    return false;
}

// Row number (1 first row) and, for a first row, the row count, from the
// Code 39 value of a Codablock A row indicator; 0 when it names no row.
int CodablockRowIndicatorA(int v, int* count) {
    *count = 0;
    if (v < 0 || v >= 43) return 0;
    if (v < 21) return v + 2;
    *count = v - 20;
    return 1;
}

// The two check characters behind the first n characters of the matrix:
// sums of (i + 1) * v and of i * v over their Code 39 values v, modulo 43.
bool CodablockCheckA(int n) {
    if (n < 0) return false;
    std::uint32_t k1 = 0, k2 = 0;
    for (int i = 0; i < n; ++i) {
        const int v = Code39Value(gRows[static_cast<std::size_t>(i)]);
        if (v < 0) return false;
        k1 = (k1 + static_cast<std::uint32_t>(i + 1) * static_cast<std::uint32_t>(v)) % 43;
        k2 = (k2 + static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(v)) % 43;
    }
    return Code39Value(gRows[static_cast<std::size_t>(n)]) == static_cast<int>(k1) &&
           Code39Value(gRows[static_cast<std::size_t>(n + 1)]) == static_cast<int>(k2);
}

}  // namespace

void CodablockCheckValues(const std::uint8_t* text, std::size_t length, std::uint8_t* k1, std::uint8_t* k2) {
    std::uint32_t a = 0, b = 0;
    for (std::size_t i = 0; i < length; ++i) {
        a = (a + (i + 1) * text[i]) % 86;
        b = (b + i * text[i]) % 86;
    }
    *k1 = static_cast<std::uint8_t>(a);
    *k2 = static_cast<std::uint8_t>(b);
}

void CodeCdbClearRows() {
    auto& st = CodablockState;
    st.flags = 0;
    st.received = 0;
    st.rowCount = 0;
    st.rowLength = 0;
    st.lastRow = 0;
}

void CodeCdbReset() {
    CodeCdbClearRows();
    CodablockState.rowNumber = 255;
    CodablockState.complete = 0;
}

void CodeCdbAimF() {
    CurrentLabel.aimLetter = 'O';
    CurrentLabel.aimModifier = (CodablockState.flags & kCdbFnc1First) ? '5' : '4';
}

std::uint16_t CodeCdbDecodeF() {
    auto& l = CurrentLabel;
    auto& st = CodablockState;
    if (l.rawLength < 6 || raw(0) != kStartA) return 0;
    const int rowLength = l.rawLength - 4;
    // A line that opens as a row does (Start A and the row's code set) but
    // names no row, or a Start A line of the length of the rows being
    // collected, is one of this symbol's rows misread (a line across two
    // rows, a character lost in the blur whose wrong value the Code 128
    // check let through): no Code 128 label while Codablock F is on.
    const bool rowShaped = raw(1) >= kShift && raw(1) <= kCodeB;
    const bool collecting = (st.flags & kCdbRowStored) && rowLength == st.rowLength;
    const auto misreadRow = [&, rowShaped, collecting]() -> std::uint16_t {
        if (!rowShaped && !collecting) return 0;
        l.decodeState = 0;
        return 1;
    };
    if (!rowShaped || rowLength > kCodablockMaxRowLength) return misreadRow();
    int count = 0;
    const int row = CodablockRowIndicatorF(raw(1), raw(2), &count);
    if (row == 0) return misreadRow();

    l.decodeState = 2;
    l.symbology = kSymCodablockF;
    RestrictSymbologyMask(kMaskCode128, 500, CodeCdbClearRows, 1000);
    // Stored: the code-set value, then the data values behind the indicator.
    CodablockStoreRow(row, count, rowLength, [](int i) { return raw(i == 0 ? 1 : 2 + i); });
    if (!CodablockAllRows()) return 1;

    std::array<std::uint8_t, kCodablockMaxMessage> text{};
    int k1 = -1, k2 = -1;
    const int n = CodablockTranslateF(text, &k1, &k2);
    if (n < 0) {
        CodeCdbClearRows();
        l.decodeState = 0;
        return 0;
    }
    std::uint8_t c1 = 0, c2 = 0;
    CodablockCheckValues(text.data(), static_cast<std::size_t>(n), &c1, &c2);
    const std::uint16_t flags = st.flags;
    CodeCdbClearRows();
    if (k1 != c1 || k2 != c2) {
        l.decodeState = 0;
        return 1;
    }
    int out = 0;
    const bool fnc1 = flags & kCdbFnc1First;
    for (int i = 0; i < n; ++i) {
        std::uint8_t c = text[static_cast<std::size_t>(i)];
        if (fnc1 && c == kFnc1Marker) {
            if (i == 0) continue;
            c = 29;
        }
        DecodedChars[static_cast<std::size_t>(out++)] = c;
    }
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(out);
    l.decodeState = 1;
    l.reportMask = kMaskCode128;
    l.progressFlag = 0;
    st.flags = fnc1 ? kCdbFnc1First : 0;
    CodeCdbAimF();
    st.flags = 0;
    st.complete = 1;
    return 1;
}

void CodeCdbAimA() {
    CurrentLabel.aimLetter = 'O';
    CurrentLabel.aimModifier = '6';
}

std::uint16_t CodeCdbFormatA(std::uint16_t) {
    CodeCdbAimA();
    CopyIdString(BlockId::CodeCdb, 2);
    return 1;
}

std::uint16_t CodeCdbDecodeA() {
    auto& l = CurrentLabel;
    auto& st = CodablockState;
    // Start character, indicator, at least one data character, the
    // indicator again and the stop character.
    if (l.length < 5) return 0;
    auto at = [&](int i) { return LabelCharAt(l.data, i, l.direction); };
    const std::uint8_t indicator = at(1);
    if (indicator != at(l.length - 2)) return 0;
    int count = 0;
    const int row = CodablockRowIndicatorA(Code39Value(indicator), &count);
    if (row == 0) return 0;
    const int rowLength = l.length - 4;

    l.symbology = kSymCodablockA;
    // Its message could not be reported: nothing of this symbol is.
    int rows = count;
    if (rows == 0) {
        const bool sameSymbol = !(st.flags & kCdbRowStored) || st.rowLength == rowLength;
        rows = sameSymbol && st.rowCount >= row ? st.rowCount : row;
    }
    if (rowLength > kCodablockMaxRowLength || rows * rowLength - 2 > kCodablockMaxMessage) {
        CodeCdbClearRows();
        l.decodeState = 0;
        return 1;
    }
    l.decodeState = 2;
    RestrictSymbologyMask(kMaskCode39, 500, CodeCdbClearRows, 1000);
    CodablockStoreRow(row, count, rowLength, [&at](int i) { return at(2 + i); });
    if (!CodablockAllRows()) return 1;

    const int n = st.rowCount * st.rowLength - 2;
    if (!CodablockCheckA(n)) {
        CodeCdbClearRows();
        l.decodeState = 0;
        return 1;
    }
    std::copy_n(gRows.begin(), n, DecodedChars.begin());
    CodeCdbClearRows();
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(n);
    l.decodeState = 1;
    l.reportMask = kMaskCode39;
    l.progressFlag = 0;
    l.format = CodeCdbFormatA;
    st.complete = 1;
    return 1;
}

}  // namespace qdx
