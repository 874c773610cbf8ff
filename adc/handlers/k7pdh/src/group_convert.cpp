// The group converters: the KWAL settings that have no one-to-one Maprola
// command (check digit with its transmission, a symbology's length limits,
// the four EAN/UPC variants, Codabar concatenation) merged with the group's
// stored settings into the scanner's combined commands.
#include "K7PRequestEngine.h"

#include "CRegistry.h"
#include "KwalRegHelper.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace k7pdh {

namespace {

using k7p::kInfoText;

// The codes of P to S run without a gap from 0x50 to 0x53, and the slot in the settings record is
// found by subtracting kP. S is the length mode that picks the command, not a length.
constexpr BYTE kL = 0x4C, kT = 0x54, kP = 0x50, kQ = 0x51, kR = 0x52, kS = 0x53;
constexpr BYTE kConc = 0x5A, kConcType = 0x5B;

struct Cmd2 {
    BYTE bytes[2];
};

// One converter's part of the member table.
struct Member {
    BYTE group;
    const BYTE* settings;  // function bytes read from the store
    DWORD settingsCount;
    bool takesCheckDigit;  // L and T come from the request
    bool threeLengths;     // P, Q and R (mode range 0-1), else P alone (mode 0)
    ValueRange lengthRange;
    Cmd2 lengthCommand[2];  // by mode
    // Check-digit table by L (rows lLow..lHigh), columns T 0 and 1; null: none.
    const Cmd2 (*checkDigit)[2];
    BYTE lLow, lHigh;
    bool codabar;
};

// ReadGroupSettings copies such a list into a buffer of 20 group and function pairs, so a list
// used in a Member row must not grow beyond 20 entries. Settings it names besides L, T and P to S
// are read and then ignored.
constexpr BYTE kCodabarList[] = {0x40, 0x58, 0x59, 0x4C, 0x54, 0x5A, 0x5B, 0x50, 0x51, 0x52, 0x53};
constexpr BYTE kCode93List[] = {0x40, 0x50, 0x53};
constexpr BYTE kCode39List[] = {0x40, 0x5A, 0x47, 0x58, 0x59, 0x4C, 0x54, 0x4F, 0x50, 0x53};
constexpr BYTE kCode128List[] = {0x40, 0x58, 0x59, 0x41, 0x5A, 0x5B, 0x4C, 0x4F, 0x50, 0x53};
constexpr BYTE kI2of5List[] = {0x40, 0x4C, 0x54, 0x50, 0x51, 0x52, 0x53};
constexpr BYTE kMatrixList[] = {0x40, 0x50, 0x53};
constexpr BYTE kMsiList[] = {0x40, 0x4C, 0x54, 0x50, 0x53};
constexpr BYTE kPlesseyList[] = {0x40, 0x54, 0x50, 0x53};
constexpr BYTE kS2of5List[] = {0x40, 0x58, 0x4C, 0x54, 0x50, 0x51, 0x52, 0x53};
constexpr BYTE kTelepenList[] = {0x40, 0x58, 0x50, 0x53};
constexpr BYTE kCode11List[] = {0x40, 0x4C, 0x54, 0x50, 0x53};
constexpr BYTE kEanUpcList[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x5D, 0x45, 0x46, 0x54,
                                0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C};

// Both columns are the same where L is 0, because T makes no difference without a check digit.
// With L 1, Codabar gets FU for T 0 and FT for T 1.
constexpr Cmd2 kCodabarCd[][2] = {{{'F', 'V'}, {'F', 'V'}}, {{'F', 'U'}, {'F', 'T'}}};
constexpr Cmd2 kCode39Cd[][2] = {
    {{'B', 'O'}, {'B', 'O'}}, {{'B', 'Q'}, {'B', 'P'}}, {{'B', 'S'}, {'B', 'R'}}, {{'B', 'U'}, {'B', 'T'}}};
constexpr Cmd2 kI2of5Cd[][2] = {{{'C', 'C'}, {'C', 'C'}}, {{'C', '@'}, {'B', '_'}}, {{'C', 'B'}, {'C', 'A'}}};
constexpr Cmd2 kMsiCd[][2] = {{{'D', '\\'}, {'D', 'Z'}}, {{'D', ']'}, {'D', '['}}};
constexpr Cmd2 kS2of5Cd[][2] = {{{'C', 'J'}, {'C', 'J'}}, {{'C', 'I'}, {'C', 'H'}}};

#define LIST(l) l, DWORD(sizeof l)
// Read as: L and T are taken from the request, three lengths are allowed, each from 3 to 50, CU
// starts the length command in mode 0 and CT in mode 1. P 12 with S 0 thus becomes C, U, 12.
constexpr Member kCodabar{0x40, LIST(kCodabarList), true, true, {3, 50}, {{{'C', 'U'}}, {{'C', 'T'}}}, kCodabarCd, 0, 1, true};
constexpr Member kCode93{0x41, LIST(kCode93List), false, false, {1, 50}, {{{'E', 'B'}}, {}}, nullptr, 0, 0, false};
constexpr Member kCode39{0x42, LIST(kCode39List), true, false, {3, 50}, {{{'B', '\\'}}, {}}, kCode39Cd, 0, 3, false};
constexpr Member kCode128{0x43, LIST(kCode128List), false, false, {1, 50}, {{{'D', 'U'}}, {}}, nullptr, 0, 0, false};
constexpr Member kI2of5{0x44, LIST(kI2of5List), true, true, {2, 50}, {{{'C', 'E'}}, {{'C', 'D'}}}, kI2of5Cd, 0, 2, false};
constexpr Member kMatrix{0x45, LIST(kMatrixList), false, false, {3, 50}, {{{'F', 'Y'}}, {}}, nullptr, 0, 0, false};
// L starts at 1 here, so L 1 with T 1 picks row 0, column 1, which is DZ. L 0 is out of range and
// adds no check-digit command.
constexpr Member kMsi{0x46, LIST(kMsiList), true, false, {2, 50}, {{{'D', '_'}}, {}}, kMsiCd, 1, 2, false};
constexpr Member kPlessey{0x47, LIST(kPlesseyList), false, false, {5, 25}, {{{'D', 'Y'}}, {}}, nullptr, 0, 0, false};
constexpr Member kS2of5{0x48, LIST(kS2of5List), true, true, {3, 50}, {{{'C', 'L'}}, {{'C', 'K'}}}, kS2of5Cd, 0, 1, false};
constexpr Member kTelepen{0x49, LIST(kTelepenList), false, false, {1, 50}, {{{'G', 'J'}}, {}}, nullptr, 0, 0, false};
constexpr Member kCode11{0x4A, LIST(kCode11List), false, false, {2, 50}, {{{'E', 'H'}}, {}}, nullptr, 0, 0, false};
#undef LIST

void add(k7p::CK7PCmdSet& commands, const BYTE* bytes, DWORD length) { commands.AddAndProcess({bytes, length}); }

// Runs body; a structured exception is logged and ends it.
void guarded(const std::function<void()>& body) {
    tvr::plat::callGuarded(body, [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
}

// The group's 6-byte record {L, T, P, Q, R, S}, first the item table's
// defaults so a setting the store does not hold has a defined value (a
// default outside its own range, as MSI's length mode has, counts as the
// range's minimum).
DWORD ReadGroupSettings(K7PRequestEngine& engine, BYTE group, const BYTE* functions, DWORD count, BYTE* record,
                        DWORD* written) {
    // This order is the layout of the record: convert binds l and t to slots 0 and 1 and takes the
    // mode from slot 5. A group for which the item table has no such row gets 0 in that slot.
    const BYTE slots[6] = {kL, kT, kP, kQ, kR, kS};
    for (int i = 0; i < 6; ++i) {
        const ItemRow* row = FindItem(group, slots[i]);
        record[i] = row == nullptr ? 0
                    : row->defaultValue >= row->minimum && row->defaultValue <= row->maximum ? row->defaultValue
                                                                                             : row->minimum;
    }
    *written = 0;
    BYTE pairs[2 * 20];
    for (DWORD i = 0; i < count; ++i) {
        pairs[2 * i] = group;
        pairs[2 * i + 1] = functions[i];
    }
    BYTE answer[kKwalValueMax], missing[kKwalValueMax];
    DWORD answered = 0, missed = 0;
    const DWORD status = CKwalRegHelper::GetConfigFromReg(engine.storePath(), pairs, 2 * count, answer, sizeof answer,
                                                          &answered, missing, sizeof missing, &missed);
    // Records are taken as 3 bytes only while the function byte lies in 0x40 to 0x7F, the codes
    // with a one-byte value. The first other one ends the walk, since the start of the next record
    // would no longer be known.
    for (DWORD at = 0; at + 3 <= answered && (answer[at + 1] & 0xC0) == 0x40; at += 3) {
        const BYTE f = answer[at + 1], v = answer[at + 2];
        int slot = -1;
        if (f == kL) slot = 0;
        else if (f == kT) slot = 1;
        else if (f >= kP && f <= kS) slot = 2 + (f - kP);
        if (slot < 0) continue;
        record[slot] = v;
        ++*written;
    }
    return status;
}

void passThrough(const BYTE* item, BYTE* out, DWORD* outLength) {
    // The output needs room for as many bytes as the input, because a converter may pass on every
    // record.
    std::memcpy(out + *outLength, item, 3);
    *outLength += 3;
}

DWORD convert(const Member& m, K7PRequestEngine& engine, const BYTE* items, DWORD length,
              k7p::CK7PCmdSet& commands, BYTE* out, DWORD* outLength) {
    *outLength = 0;
    BYTE s[6] = {};
    DWORD status = 0, written = 0;
    // The store is read first so that the request's records, walked afterwards, win over stored
    // values. A request that changes one of several joined settings is completed this way, for
    // instance a new T with the stored L.
    guarded([&] { status = ReadGroupSettings(engine, m.group, m.settings, m.settingsCount, s, &written); });
    BYTE& l = s[0];
    BYTE& t = s[1];
    bool lengthItem = false, concMark = false, typeMark = false;
    DWORD at = 0;
    guarded([&] {
        // A remainder shorter than 3 bytes is dropped. If a setting comes twice, both records are
        // consumed and the last one counts.
        for (; at + 3 <= length; at += 3) {
            const BYTE* r = items + at;
            const BYTE f = r[1];
            bool taken = false;
            if (r[0] == m.group) {
                if (m.takesCheckDigit && (f == kL || f == kT)) {
                    (f == kL ? l : t) = r[2];
                    taken = true;
                } else if (f == kP || f == kS || (m.threeLengths && (f == kQ || f == kR))) {
                    s[2 + (f - kP)] = r[2];
                    lengthItem = taken = true;
                } else if (m.codabar && (f == kConc || f == kConcType)) {
                    (f == kConc ? concMark : typeMark) = true;
                    // Only the fact that the item came is noted here, not its value:
                    // FixedCodabarConc reads both from the store, so a new value has to be stored
                    // before this converter runs.
                    taken = true;
                }
            }
            if (!taken) passThrough(r, out, outLength);
        }
    });
    // A negative status from the store read adds no command, yet the pass-through list is already
    // filled because the walk comes first.
    if (static_cast<LONG>(status) < 0) return status;
    DWORD result = status;
    const BYTE mode = s[5];
    const DWORD modeMax = m.threeLengths ? 1 : 0;
    // A mode above the group's limit adds no length command and is no error: S 1 for Code 39
    // leaves the status as the store read gave it.
    if (lengthItem && mode <= modeMax) {
        const BYTE values[3] = {s[2], s[3], s[4]};
        // Mode 1 hands over P, Q and R, mode 0 only P. A length outside the range sets the
        // returned status, but the check-digit and concatenation commands below are still added.
        result = BuildLengthCommand(m.lengthRange, mode, values, mode == 1 ? 3 : 1, m.lengthCommand[mode].bytes, 2,
                                    commands);
    }
    // Built from the merged settings even if the request held neither L nor T. Code 39 with L 2
    // and T 1 picks BR.
    if (m.checkDigit != nullptr && l >= m.lLow && l <= m.lHigh && t <= 1)
        add(commands, m.checkDigit[l - m.lLow][t].bytes, 2);
    if (m.codabar) {
        TVRLogString(kInfoText, "K7PDH::FixedCodabarConc:TxCmd:%d,TypeCmd:%d", concMark ? 1 : 0, typeMark ? 1 : 0);
        if (concMark || typeMark) FixedCodabarConc(engine, commands);
    }
    return result;
}

}  // namespace

DWORD ValidateItem(ValueRange range, DWORD value) {
    // Both limits belong to the range. The result is a truth value, 1 for accepted, unlike the
    // status codes of the functions around it, where 0 means success.
    if (value >= range.low && value <= range.high) return 1;
    TVRLogString(kInfoText, "K7PDH::ValidateItem, InputValue:%d, Range:(%d,%d)\r\n", value, range.low, range.high);
    return 0;
}

DWORD BuildLengthCommand(ValueRange range, DWORD mode, const BYTE* values, DWORD count, const BYTE* command,
                         DWORD commandLength, k7p::CK7PCmdSet& commands) {
    count = std::min<DWORD>(count, 3);
    BYTE v[3] = {};
    std::memcpy(v, values, count);
    // The values are tested before anything is added, so one bad length means no command at all.
    for (DWORD i = 0; i < count; ++i)
        if (!ValidateItem(range, v[i])) return kStatusLengthValue;
    BYTE out[2 + 6];
    std::memcpy(out, command, std::min<DWORD>(commandLength, 2));
    DWORD n = 2;
    if (mode == 0) {
        out[n++] = v[0];
    } else {
        // Mode 1 sends the lengths in descending order with 0x64 between them. For 10, 30 and 20
        // the bytes after the command are 30, 0x64, 20, 0x64, 10; the 0x64 written after the last
        // value is taken off again.
        std::sort(v, v + count, std::greater<>());
        for (DWORD i = 0; i < count; ++i) {
            out[n++] = v[i];
            if (v[i] != 0) out[n++] = 0x64;
        }
        if (out[n - 1] == 0x64) --n;
    }
    add(commands, out, n);
    return 0;
}

DWORD ConvertCodabar(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kCodabar, e, i, n, c, o, on);
}
DWORD ConvertCode93(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kCode93, e, i, n, c, o, on);
}
DWORD ConvertCode39(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kCode39, e, i, n, c, o, on);
}
DWORD ConvertCode128(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kCode128, e, i, n, c, o, on);
}
DWORD ConvertI2of5(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kI2of5, e, i, n, c, o, on);
}
DWORD ConvertMatrix2of5(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kMatrix, e, i, n, c, o, on);
}
DWORD ConvertMsi(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kMsi, e, i, n, c, o, on);
}
DWORD ConvertPlessey(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kPlessey, e, i, n, c, o, on);
}
DWORD ConvertS2of5(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kS2of5, e, i, n, c, o, on);
}
DWORD ConvertTelepen(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kTelepen, e, i, n, c, o, on);
}
DWORD ConvertCode11(K7PRequestEngine& e, const BYTE* i, DWORD n, k7p::CK7PCmdSet& c, BYTE* o, DWORD* on) {
    return convert(kCode11, e, i, n, c, o, on);
}

namespace {
constexpr BYTE kEanDisable[4][2] = {{'C', ']'}, {'C', '^'}, {'C', '_'}, {'D', '@'}};  // E40 .. E43

std::array<EanUpcRow, 15> buildEanUpcTable() {
    std::array<EanUpcRow, 15> rows{};
    std::size_t k = 0;
    // enables {E43, E42, E41, E40}; every combination with one set.
    for (int bits = 1; bits < 16; ++bits) {
        EanUpcRow& r = rows[k++];
        for (int f = 0; f < 4; ++f) r.enables[3 - f] = BYTE((bits >> f) & 1);  // bit f: E4f
        r.command[0] = 'C';
        r.command[1] = '\\';
        r.length = 2;
        for (int f = 0; f < 4; ++f)
            if (((bits >> f) & 1) == 0) {
                r.command[r.length++] = kEanDisable[f][0];
                r.command[r.length++] = kEanDisable[f][1];
            }
    }
    return rows;
}
}  // namespace

// Filled by a function at static initialisation, so no initialiser in another source file may rely
// on it.
const std::array<EanUpcRow, 15> kEanUpcTable = buildEanUpcTable();

DWORD ConvertEanUpc(K7PRequestEngine& engine, const BYTE* items, DWORD length, k7p::CK7PCmdSet& commands, BYTE* out,
                    DWORD* outLength) {
    *outLength = 0;
    // 0xFF marks an enable that has not been given. It equals neither 0 nor 1, so such an item
    // matches no table row and triggers no disable command.
    BYTE flag[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // E40 .. E43
    bool given[4] = {};
    DWORD status = 0;
    tvr::plat::callGuarded(
        [&] {
            for (DWORD at = 0; at + 3 <= length; at += 3) {
                const BYTE* r = items + at;
                const int f = r[1] - 0x40;
                // The first record of an enable counts; a second one for the same item is passed
                // through, unlike in convert, where the last one wins.
                if (r[0] == 0x4B && f >= 0 && f < 4 && !given[f]) {
                    flag[f] = r[2];
                    given[f] = true;
                } else {
                    passThrough(r, out, outLength);
                }
            }
            // An enable in the request needs the state of all four variants, because the table's
            // command covers them together; those not given come from the store. Without an
            // enable, the given zeros go out as single disable commands and the store is not read.
            if (std::find(flag, flag + 4, BYTE(1)) != flag + 4) {
                BYTE pairs[2 * sizeof kEanUpcList];
                for (std::size_t i = 0; i < sizeof kEanUpcList; ++i) {
                    pairs[2 * i] = 0x4B;
                    pairs[2 * i + 1] = kEanUpcList[i];
                }
                BYTE answer[kKwalValueMax], missing[kKwalValueMax];
                DWORD answered = 0, missed = 0;
                status = CKwalRegHelper::GetConfigFromReg(engine.storePath(), pairs, sizeof pairs, answer,
                                                          sizeof answer, &answered, missing, sizeof missing, &missed);
                bool stored[4] = {};
                for (DWORD at = 0; at + 3 <= answered && (answer[at + 1] & 0xC0) == 0x40; at += 3) {
                    const int f = answer[at + 1] - 0x40;
                    if (answer[at] == 0x4B && f >= 0 && f < 4 && !given[f] && !stored[f]) {
                        flag[f] = answer[at + 2];
                        stored[f] = true;
                    }
                }
                // If the store lacks one of the four, or holds a value other than 0 or 1, no row
                // matches and no command is added.
                for (const EanUpcRow& row : kEanUpcTable)
                    if (row.enables[0] == flag[3] && row.enables[1] == flag[2] && row.enables[2] == flag[1] &&
                        row.enables[3] == flag[0]) {
                        add(commands, row.command, row.length);
                        break;
                    }
            } else {
                for (int f = 0; f < 4; ++f)
                    if (flag[f] == 0) add(commands, kEanDisable[f], 2);
            }
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    return status;
}

DWORD FixedCodabarConc(K7PRequestEngine& engine, k7p::CK7PCmdSet& commands) {
    const BYTE pairs[4] = {0x40, kConc, 0x40, kConcType};
    BYTE answer[kKwalValueMax], missing[4];
    DWORD answered = 0, missed = 0;
    DWORD status = 0;
    guarded([&] {
        status = CKwalRegHelper::GetConfigFromRegOneByteFmt(engine.storePath(), pairs, sizeof pairs, answer,
                                                            sizeof answer, &answered, missing, sizeof missing,
                                                            &missed);
    });
    TVRLogString(kInfoText, "K7PDH::FixedCodabarConc");
    TVRLogBinary(kInfoText, static_cast<WORD>(answered), 1, answer, "KWAL byte:");
    if (static_cast<LONG>(status) < 0) return status;
    // A record the store does not hold, or one above 2, counts as the
    // item's default.
    const ItemRow* concRow = FindItem(0x40, kConc);
    const ItemRow* typeRow = FindItem(0x40, kConcType);
    BYTE conc = concRow->defaultValue, type = typeRow->defaultValue;
    for (DWORD at = 0; at + 3 <= answered; at += 3) {
        if (answer[at] != 0x40 || answer[at + 2] > 2) continue;
        if (answer[at + 1] == kConc) conc = answer[at + 2];
        if (answer[at + 1] == kConcType) type = answer[at + 2];
    }
    static constexpr BYTE kConcCmd[3][2] = {{'C', 'V'}, {'C', '['}, {'C', 'Z'}};
    static constexpr BYTE kTypeCmd[3][2] = {{'C', 'W'}, {0x43, 0x58}, {'C', 'Y'}};
    add(commands, kConcCmd[conc], 2);
    // With conc 0 only CV is sent, whatever the type. Conc 1 with type 2 gives C[ and then CY.
    if (conc != 0) add(commands, kTypeCmd[type], 2);
    return 0;
}

}  // namespace k7pdh
