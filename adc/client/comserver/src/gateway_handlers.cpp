// The gateway's handlers: parameter text to agent values and back, one
// pair of functions per command form, and the table that binds them to the
// rows' gateway ids and the agent's slots.
#include "gateway_handlers.h"

#include <algorithm>
#include <initializer_list>

namespace tvrcom::gateway {
namespace {

using Id = std::uint32_t;

// Builds a refusal with its parameters in the order given. Refusal::params has four places and the
// loop does not check, so a list must not be longer than that.
Refusal refusal(DWORD code, std::initializer_list<std::uintptr_t> params) {
    Refusal r;
    r.code = code;
    for (std::uintptr_t p : params) r.params[r.count++] = p;
    return r;
}
// Positions count from 1. The value is the offending character's code, 0 for a missing character,
// or the whole number when a number is out of range.
Refusal badCharacter(std::size_t position, std::uintptr_t value, Id id) {
    return refusal(kBadCharacter, {position, value, id});
}
// Here the id comes first, unlike in badCharacter; the order is that of the comments on the codes
// in the header.
Refusal badAgentValue(Id id, std::size_t position, DWORD value) {
    return refusal(kBadAgentValue, {id, position, value});
}

// The character at position (counted from 1); 0 past the end.
unsigned char at(std::string_view s, std::size_t position) {
    // Positions start at 1; a position of 0 would pass the size test and index before the text.
    return position <= s.size() ? static_cast<unsigned char>(s[position - 1]) : 0;
}

// A digit "0" to max at position.
Refusal digit(std::string_view s, std::size_t position, DWORD max, Id id, DWORD& value) {
    const unsigned char c = at(s, position);
    // A missing character arrives as 0, which lies below '0', so this one test also refuses text
    // that is too short. On refusal value keeps what it held, and max must not exceed 9.
    if (c < '0' || c > '0' + max) return badCharacter(position, c, id);
    value = c - '0';
    return {};
}

// Characters past the last position of a form.
Refusal beyond(std::string_view s, std::size_t positions, Id id) {
    // Reports the first surplus character: for a one-position form, "01" is refused at position 2
    // with the code of '1'.
    if (s.size() > positions) return badCharacter(positions + 1, at(s, positions + 1), id);
    return {};
}

// Decimal text; values above a million stop growing (no form takes one).
Refusal decimal(std::string_view s, Id id, DWORD& value) {
    // Empty text gives 0 without a refusal, so a caller that needs at least one digit has to check
    // for it.
    value = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < '0' || c > '9') return badCharacter(i + 1, c, id);
        // The cap keeps the product at 10,000,009 or less. Without it 4294967297 would wrap round
        // to 1 and pass a range check.
        value = std::min<DWORD>(value * 10 + (c - '0'), 1000000);
    }
    return {};
}

// Used by both parseCH and formatCH, so a field character accepted in a set is also accepted when
// the agent returns it.
bool fieldCharacter(DWORD c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

void put(ReplyText& reply, char c) {
    // The last byte is kept as the terminating zero; characters beyond the eleventh are dropped
    // silently.
    if (reply.length < sizeof(reply.text) - 1) reply.text[reply.length++] = c;
}
// Decimal without leading zeros, or with them up to width digits.
void putNumber(ReplyText& reply, DWORD value, int width = 1) {
    // Ten digits hold the largest DWORD, 4294967295; width must not exceed ten either.
    char digits[10];
    int n = 0;
    // Digits are collected lowest first and written out in reverse, so the padding zeros, added
    // last, come out in front: 7 with width 3 gives "007". Testing at the end of the loop makes 0
    // produce one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 10);
    while (n < width) digits[n++] = '0';
    while (n > 0) put(reply, digits[--n]);
}

// --- one value: "0" to Max -------------------------------------------------

template <DWORD Max>
Refusal parseChoice(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 1, id)) return r;
    return digit(s, 1, Max, id, v[0]);
}
template <DWORD Max>
Refusal formatChoice(const Values& v, Id id, ReplyText& reply) {
    // The formatters check the agent's values before the first put, so a refused reply stays
    // empty.
    if (v[0] > Max) return badAgentValue(id, 1, v[0]);
    put(reply, static_cast<char>('0' + v[0]));
    return {};
}

// --- one number: Min to Max in decimal ---------------------------------------

template <DWORD Min, DWORD Max>
Refusal parseNumber(std::string_view s, Id id, Values& v) {
    if (Refusal r = decimal(s, id, v[0])) return r;
    // The refusal names position 1 and the number as a whole: 70000 against a maximum of 60000
    // gives 1 and 70000. Larger numbers show up as the cap of 1000000.
    if (v[0] < Min || v[0] > Max) return badCharacter(1, v[0], id);
    return {};
}
template <DWORD Min, DWORD Max>
Refusal formatNumber(const Values& v, Id id, ReplyText& reply) {
    if (v[0] < Min || v[0] > Max) return badAgentValue(id, 1, v[0]);
    putNumber(reply, v[0]);
    return {};
}

// --- "CA": kind and value -------------------------------------------------

bool plainKind(DWORD kind) { return kind == 0 || (kind >= 97 && kind <= 99); }
// The counts "CA" accepts: 2, 4 and so on up to 32.
bool evenCount(DWORD n) { return n >= 2 && n <= 32 && n % 2 == 0; }

Refusal parseCA(std::string_view s, Id id, Values& v) {
    DWORD n = 0;
    if (Refusal r = decimal(s, id, n)) return r;
    // One number carries two values. A plain kind, 0 or 97 to 99, becomes {n, 0}; an even count
    // becomes kind 2 with the count, so "14" gives {2, 14} and "2" gives {2, 2}. Others, such as
    // "5", are refused.
    if (plainKind(n)) {
        v[0] = n;
        v[1] = 0;
    } else if (evenCount(n)) {
        v[0] = 2;
        v[1] = n;
    } else {
        return badCharacter(1, n, id);
    }
    return {};
}
Refusal formatCA(const Values& v, Id id, ReplyText& reply) {
    if (v[0] == 2) {
        if (!evenCount(v[1])) return badAgentValue(id, 2, v[1]);
        putNumber(reply, v[1]);
        return {};
    }
    if (!plainKind(v[0])) return badAgentValue(id, 1, v[0]);
    // A plain kind has no place in the text for a second value, so a nonzero one is refused rather
    // than lost.
    if (v[1] != 0) return badAgentValue(id, 2, v[1]);
    putNumber(reply, v[0]);
    return {};
}

// --- "CB": mode, flag, option -----------------------------------------------

Refusal parseCB(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 3, id)) return r;
    if (Refusal r = digit(s, 1, 4, id, v[0])) return r;
    // The defaults for absent positions depend on the mode. Mode 3 fills in 1 and 0, the one pair
    // it allows; the others fill in 2 and 3, each one above the highest digit that can be typed.
    // So "3" gives {3, 1, 0}, "1" gives {1, 2, 3} and "10" gives {1, 0, 3}.
    const bool modeThree = v[0] == 3;
    v[1] = modeThree ? 1 : 2;
    v[2] = modeThree ? 0 : 3;
    if (s.size() >= 2)
        if (Refusal r = digit(s, 2, 1, id, v[1])) return r;
    if (s.size() >= 3)
        if (Refusal r = digit(s, 3, 2, id, v[2])) return r;
    // Typed digits have replaced the defaults by now, so "310" passes and "301" is refused.
    if (modeThree && (v[1] != 1 || v[2] != 0)) return refusal(kBadCombination, {id});
    return {};
}
Refusal formatCB(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 4) return badAgentValue(id, 1, v[0]);
    // The fillers 2 and 3 belong to sets; coming back from a get they are refused here and on the
    // next line.
    if (v[1] > 1) return badAgentValue(id, 2, v[1]);
    if (v[2] > 2) return badAgentValue(id, 3, v[2]);
    if (v[0] == 3 && (v[1] != 1 || v[2] != 0)) return refusal(kBadAgentCombination, {id});
    for (int i = 0; i < 3; ++i) put(reply, static_cast<char>('0' + v[i]));
    return {};
}

// --- "CC": flag, count flag, count -------------------------------------------

Refusal parseCC(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 3, id)) return r;
    if (Refusal r = digit(s, 1, 1, id, v[0])) return r;
    // The count is required. Without this check "1" would reach decimal with empty text and count
    // as 0.
    if (s.size() < 2) return badCharacter(2, 0, id);
    DWORD count = 0;
    if (Refusal r = decimal(s.substr(1), id, count)) {
        // decimal counted from the second character: in "1x" it reports position 1, which is
        // position 2 of the parameter.
        r.params[0] += 1;  // positions of the whole parameter
        return r;
    }
    if (count > 32) return badCharacter(2, count, id);
    // The count flag follows from the count: "105" gives {1, 1, 5} and "100" gives {1, 0, 0}.
    v[1] = count == 0 ? 0 : 1;
    v[2] = count;
    return {};
}
Refusal formatCC(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 1) return badAgentValue(id, 1, v[0]);
    if (v[1] > 1) return badAgentValue(id, 2, v[1]);
    // Flag and count must agree: a clear flag needs count 0, a set one needs 1 to 32. The ||
    // belongs to the second branch of the conditional.
    if (v[1] == 0 ? v[2] != 0 : v[2] < 1 || v[2] > 32) return badAgentValue(id, 3, v[2]);
    put(reply, static_cast<char>('0' + v[0]));
    // The count is always written with two digits, so a set of "15" reads back as "105".
    putNumber(reply, v[2], 2);
    return {};
}

// --- "CD": mode, option ------------------------------------------------------

Refusal parseCD(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 2, id)) return r;
    if (Refusal r = digit(s, 1, 3, id, v[0])) return r;
    // Both positions are required: for "2" this refuses position 2 with character 0.
    if (Refusal r = digit(s, 2, 2, id, v[1])) return r;
    // Mode 1 goes with option 0 alone; formatCD holds the agent's values to the same rule.
    if (v[0] == 1 && v[1] != 0) return refusal(kBadCombination, {id});
    return {};
}
Refusal formatCD(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 3) return badAgentValue(id, 1, v[0]);
    if (v[1] > 2) return badAgentValue(id, 2, v[1]);
    if (v[0] == 1 && v[1] != 0) return refusal(kBadAgentCombination, {id});
    put(reply, static_cast<char>('0' + v[0]));
    put(reply, static_cast<char>('0' + v[1]));
    return {};
}

// --- "CE": seven values ------------------------------------------------------

Refusal parseCE(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 7, id)) return r;
    if (Refusal r = digit(s, 1, 2, id, v[0])) return r;
    for (std::size_t p = 2; p <= 7; ++p) {
        // The filler survives only where the digit is not read. "2010" gives {2, 0, 1, 0, 1, 1,
        // 1}, while "20" is refused at position 3, since positions 2 to 4 are read whatever the
        // length.
        v[p - 1] = 1;  // positions 5 to 7 may be absent
        if (p <= 4 || p <= s.size())
            if (Refusal r = digit(s, p, 1, id, v[p - 1])) return r;
    }
    return {};
}
Refusal formatCE(const Values& v, Id id, ReplyText& reply) {
    for (std::size_t p = 1; p <= 7; ++p) {
        // Position 1 goes up to 2, the six flags up to 1, the same limits parseCE applies.
        if (v[p - 1] > (p == 1 ? 2u : 1u)) return badAgentValue(id, p, v[p - 1]);
    }
    for (std::size_t p = 1; p <= 7; ++p) put(reply, static_cast<char>('0' + v[p - 1]));
    return {};
}

// --- "CN": mode, flag --------------------------------------------------------

Refusal parseCN(std::string_view s, Id id, Values& v) {
    if (Refusal r = beyond(s, 2, id)) return r;
    if (Refusal r = digit(s, 1, 3, id, v[0])) return r;
    // 2 marks the flag as not given, a value the digit check cannot yield: "3" becomes {3, 2}.
    // formatCN refuses it from the agent.
    v[1] = 2;
    if (s.size() >= 2)
        if (Refusal r = digit(s, 2, 1, id, v[1])) return r;
    return {};
}
Refusal formatCN(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 3) return badAgentValue(id, 1, v[0]);
    if (v[1] > 1) return badAgentValue(id, 2, v[1]);
    put(reply, static_cast<char>('0' + v[0]));
    put(reply, static_cast<char>('0' + v[1]));
    return {};
}

// --- "SA": value flag, value -------------------------------------------------

Refusal parseSA(std::string_view s, Id id, Values& v) {
    DWORD n = 0;
    if (Refusal r = decimal(s, id, n)) return r;
    if (n > 60) return badCharacter(1, n, id);
    // Zero clears the value flag: "0" gives {0, 0} and "60" gives {1, 60}.
    v[0] = n == 0 ? 0 : 1;
    v[1] = n;
    return {};
}
Refusal formatSA(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 1) return badAgentValue(id, 1, v[0]);
    // Mirrors parseSA: flag 0 must come with value 0, flag 1 with 1 to 60. That lets the reply
    // show the value alone.
    if (v[0] == 0 ? v[1] != 0 : v[1] < 1 || v[1] > 60) return badAgentValue(id, 2, v[1]);
    putNumber(reply, v[1]);
    return {};
}

// --- "CH": state, two flags, field, number, letter ---------------------------
// Values: state, flag 1, flag 2, field mode, field character, number flag,
// number, letter flag.

constexpr std::string_view kFixedFields[] = {"=<=>", "=<&>", "&<=>", "&<&>"};  // modes 3 to 6
// The index in this table is the field mode itself, while kFixedFields starts at mode 3;
// parseField and formatCH both rely on the order of the entries.
constexpr std::string_view kFieldEnds[] = {"=%", "&;", "&!"};                   // modes 0 to 2

// Positions 4 to 7: the field, or the first position no field continues.
Refusal parseField(std::string_view field, Id id, Values& v) {
    // The fixed fields are compared whole first, so what follows handles just the forms with a
    // field character and the search for the wrong position.
    for (std::size_t m = 0; m < 4; ++m) {
        if (field == kFixedFields[m]) {
            v[3] = static_cast<DWORD>(3 + m);
            v[4] = 0;
            return {};
        }
    }
    // Reads without a bounds check, so field must have four characters; parseCH passes exactly
    // four.
    const auto c = [&](std::size_t i) { return static_cast<unsigned char>(field[i]); };
    if (c(0) != '=' && c(0) != '&') return badCharacter(4, c(0), id);
    // With '&' first or '<' second, only a fixed field could have matched, so this branch ends in
    // a refusal. If positions 4 to 6 fit, the fault is in the last: "=<=x" gives position 7 and
    // 'x'.
    if (c(0) == '&' || c(1) == '<') {
        if (c(1) != '<') return badCharacter(5, c(1), id);
        if (c(2) != '=' && c(2) != '&') return badCharacter(6, c(2), id);
        return badCharacter(7, c(3), id);
    }
    if (!fieldCharacter(c(1))) return badCharacter(5, c(1), id);
    for (std::size_t m = 0; m < 3; ++m) {
        // For "=A&;" the last two characters match entry 1, giving mode 1 and character 65.
        if (field.substr(2) == kFieldEnds[m]) {
            v[3] = static_cast<DWORD>(m);
            v[4] = c(1);
            return {};
        }
    }
    if (c(2) != '=' && c(2) != '&') return badCharacter(6, c(2), id);
    return badCharacter(7, c(3), id);
}

Refusal parseCH(std::string_view s, Id id, Values& v) {
    const std::size_t n = s.size();
    // Field and number are given whole or not at all. Lengths 4 to 6 would end inside the field, 8
    // and 9 inside the number, leaving 1, 2, 3, 7, 10 and 11. Empty text falls through to the
    // state check and is refused there.
    if (n >= 4 && n <= 6) return refusal(kBadFieldLength, {4, 7, n, id});
    if (n == 8 || n == 9) return refusal(kBadFieldLength, {8, 10, n, id});
    if (Refusal r = beyond(s, 11, id)) return r;
    const unsigned char state = at(s, 1);
    if (state != '0' && state != '1' && state != '2' && state != '8') return badCharacter(1, state, id);
    // Starts with the state and a filler for each absent part. The 2s and the 7 lie one above the
    // highest value the text can produce, so they differ from given ones; the character and the
    // number are just 0. As an example of a full parameter, "101=A&;007t" ends as {1, 0, 1, 1, 65,
    // 1, 7, 1}.
    v = {static_cast<DWORD>(state - '0'), 2, 2, 7, 0, 2, 0, 2};
    if (n >= 2)
        if (Refusal r = digit(s, 2, 1, id, v[1])) return r;
    if (n >= 3)
        if (Refusal r = digit(s, 3, 1, id, v[2])) return r;
    if (n >= 7)
        if (Refusal r = parseField(s.substr(3, 4), id, v)) return r;
    if (n >= 10) {
        DWORD number = 0;
        for (std::size_t p = 8; p <= 10; ++p) {
            DWORD d = 0;
            if (Refusal r = digit(s, p, 9, id, d)) return r;
            number = number * 10 + d;
        }
        // "000" clears the number flag, and other digits set it: "007" gives flag 1 and number 7.
        v[5] = number == 0 ? 0 : 1;
        v[6] = number;
    }
    if (n == 11) {
        const unsigned char letter = at(s, 11);
        if (letter != 'd' && letter != 't') return badCharacter(11, letter, id);
        v[7] = letter == 'd' ? 0 : 1;
    }
    return {};
}

Refusal formatCH(const Values& v, Id id, ReplyText& reply) {
    if (v[0] > 2 && v[0] != 8) return badAgentValue(id, 1, v[0]);
    if (v[1] > 1) return badAgentValue(id, 2, v[1]);
    if (v[2] > 1) return badAgentValue(id, 3, v[2]);
    // This limit also guards the table lookups below, which use the mode as an index.
    if (v[3] > 6) return badAgentValue(id, 4, v[3]);
    // The field character counts in modes 0 to 2 only; the fixed fields of modes 3 to 6 do not use
    // it, so it goes unchecked there.
    if (v[3] <= 2 && !fieldCharacter(v[4])) return badAgentValue(id, 5, v[4]);
    if (v[5] > 1) return badAgentValue(id, 6, v[5]);
    // The limit keeps the number to three digits, so the reply is 3 + 4 + 3 + 1 = 11 characters,
    // just what ReplyText holds.
    if (v[6] > 999) return badAgentValue(id, 7, v[6]);
    if (v[7] > 1) return badAgentValue(id, 8, v[7]);
    for (int i = 0; i < 3; ++i) put(reply, static_cast<char>('0' + v[i]));
    if (v[3] <= 2) {
        put(reply, '=');
        put(reply, static_cast<char>(v[4]));
        for (char c : kFieldEnds[v[3]]) put(reply, c);
    } else {
        for (char c : kFixedFields[v[3] - 3]) put(reply, c);
    }
    // With the number flag clear the reply shows "000", whatever number the agent returned.
    putNumber(reply, v[5] == 0 ? 0 : v[6], 3);
    put(reply, v[7] == 0 ? 'd' : 't');
    return {};
}

// --- the table ---------------------------------------------------------------

using A = IReaderCommandAgent;

// Lambdas without captures convert to plain function pointers, which lets agent operations with
// one to eight arguments share one signature. Each row's set and get must use the same leading
// entries of Values as its parse and format; the remaining entries are not passed on.
constexpr Handler kHandlers[] = {
    {8, "BB", 0x4147002A, 3, [](A& a, const Values& v) { return a.SetBB(v[0]); },
     [](A& a, Values& v) { return a.GetBB(&v[0]); }, parseNumber<1, 60000>, formatNumber<1, 60000>},
    {9, "BC", 0x4147002B, 5, [](A& a, const Values& v) { return a.SetBC(v[0]); },
     [](A& a, Values& v) { return a.GetBC(&v[0]); }, parseNumber<1, 60000>, formatNumber<1, 60000>},
    {10, "BG", 0x4147002C, 7, [](A& a, const Values& v) { return a.SetBG(v[0]); },
     [](A& a, Values& v) { return a.GetBG(&v[0]); }, parseNumber<20, 20000>, formatNumber<20, 20000>},
    {11, "BH", 0x4147002D, 9, [](A& a, const Values& v) { return a.SetBH(v[0]); },
     [](A& a, Values& v) { return a.GetBH(&v[0]); }, parseNumber<20, 20000>, formatNumber<20, 20000>},
    {12, "CA", 0x4147002E, 11, [](A& a, const Values& v) { return a.SetCA(v[0], v[1]); },
     [](A& a, Values& v) { return a.GetCA(&v[0], &v[1]); }, parseCA, formatCA},
    {13, "CB", 0x4147002F, 13, [](A& a, const Values& v) { return a.SetCB(v[0], v[1], v[2]); },
     [](A& a, Values& v) { return a.GetCB(&v[0], &v[1], &v[2]); }, parseCB, formatCB},
    {14, "CC", 0x41470030, 15, [](A& a, const Values& v) { return a.SetCC(v[0], v[1], v[2]); },
     [](A& a, Values& v) { return a.GetCC(&v[0], &v[1], &v[2]); }, parseCC, formatCC},
    {15, "CD", 0x41470031, 17, [](A& a, const Values& v) { return a.SetCD(v[0], v[1]); },
     [](A& a, Values& v) { return a.GetCD(&v[0], &v[1]); }, parseCD, formatCD},
    {16, "CE", 0x41470032, 19,
     [](A& a, const Values& v) { return a.SetCE(v[0], v[1], v[2], v[3], v[4], v[5], v[6]); },
     [](A& a, Values& v) { return a.GetCE(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]); }, parseCE, formatCE},
    {17, "CF", 0x41470033, 21, [](A& a, const Values& v) { return a.SetCF(v[0]); },
     [](A& a, Values& v) { return a.GetCF(&v[0]); }, parseChoice<1>, formatChoice<1>},
    {18, "CG", 0x41470034, 23, [](A& a, const Values& v) { return a.SetCG(v[0]); },
     [](A& a, Values& v) { return a.GetCG(&v[0]); }, parseChoice<2>, formatChoice<2>},
    {19, "CH", 0x41470035, 25,
     [](A& a, const Values& v) { return a.SetCH(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); },
     [](A& a, Values& v) { return a.GetCH(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]); }, parseCH,
     formatCH},
    {25, "CN", 0x41470036, 39, [](A& a, const Values& v) { return a.SetCN(v[0], v[1]); },
     [](A& a, Values& v) { return a.GetCN(&v[0], &v[1]); }, parseCN, formatCN},
    {45, "CQ", 0x41470037, 43, [](A& a, const Values& v) { return a.SetCQ(v[0]); },
     [](A& a, Values& v) { return a.GetCQ(&v[0]); }, parseChoice<1>, formatChoice<1>},
    {32, "CS", 0x41470038, 45, [](A& a, const Values& v) { return a.SetCS(v[0]); },
     [](A& a, Values& v) { return a.GetCS(&v[0]); }, parseChoice<2>, formatChoice<2>},
    {27, "SA", 0x41470039, 47, [](A& a, const Values& v) { return a.SetSA(v[0], v[1]); },
     [](A& a, Values& v) { return a.GetSA(&v[0], &v[1]); }, parseSA, formatSA},
    {28, "SB", 0x4147003A, 49, [](A& a, const Values& v) { return a.SetSB(v[0]); },
     [](A& a, Values& v) { return a.GetSB(&v[0]); }, parseChoice<1>, formatChoice<1>},
    {29, "SC", 0x4147003B, 51, [](A& a, const Values& v) { return a.SetSC(v[0]); },
     [](A& a, Values& v) { return a.GetSC(&v[0]); }, parseChoice<1>, formatChoice<1>},
    {30, "SR", 0x4147003C, 53, [](A& a, const Values& v) { return a.SetSR(v[0]); },
     [](A& a, Values& v) { return a.GetSR(&v[0]); }, parseChoice<3>, formatChoice<3>},
};

}  // namespace

// The span refers to the static table, so it stays valid while the module is loaded and needs no
// release.
std::span<const Handler> handlers() { return kHandlers; }

// Scans the rows one by one, since they are not sorted by id: 45 stands before 32. The ids must
// stay unique, as the first match wins; the result points into the table and is not to be freed.
const Handler* findHandler(std::uint32_t id) {
    for (const Handler& h : kHandlers)
        if (h.id == id) return &h;
    return nullptr;
}

}  // namespace tvrcom::gateway
