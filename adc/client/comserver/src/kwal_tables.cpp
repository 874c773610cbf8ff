// The nine conversion tables, written as their rules read: "P1=0 P2=0 :
// N1=0" (parameter character 1 is "0" and 2 is "0": N-string position 1
// gets "0"), "P2-" for an absent parameter character, "(set)" for a rule
// that queries do not use. Each table is laid out once into its grid.
#include "kwal_conversion.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tvrcom::kwal {
namespace {

// Turns rules written as text into the byte grids that the conversions read. Each spec function
// supplies a header and its rule texts, parseRule splits a text into condition and output pairs,
// and build lays every rule into one grid column. The nine results live in a Registry that the
// first tableFor call constructs and later calls share. A rule text that does not parse, or a
// header that does not match its rules, aborts the process during that first call, so a changed
// rule list needs its header counts changed with it.
struct Pair {
    std::uint8_t position;
    std::uint8_t character;
};

// One grid column before it is laid out: when goes to the parameter rows and then to the N-string
// rows, also for queries, which read the two the other way round.
struct Rule {
    bool setOnly = false;
    std::vector<Pair> when;
    std::vector<Pair> then;
};

// One rule from its written form. The forms are constants of this file;
// a malformed one is a programming error caught by the table tests.
Rule parseRule(std::string_view text) {
    Rule rule;
    bool output = false;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(at, end - at);
        at = end;
        if (token == "(set)") {
            rule.setOnly = true;
            continue;
        }
        if (token == ":") {
            output = true;
            continue;
        }
        // The leading letter is skipped unchecked; whether a pair is a condition or an output
        // depends only on its place before or after ":". For "N14=1" the digits end at index 3,
        // giving position 14 and character '1'.
        std::size_t digits = 1;
        unsigned position = 0;
        while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9')
            position = position * 10 + static_cast<unsigned>(token[digits++] - '0');
        // kAbsentChar stays in place for the "-" form; only "=" followed by exactly one character
        // replaces it.
        Pair pair{static_cast<std::uint8_t>(position), kAbsentChar};
        if (digits + 2 == token.size() && token[digits] == '=')
            pair.character = static_cast<std::uint8_t>(token[digits + 1]);
        else if (!(digits + 1 == token.size() && token[digits] == '-'))
            std::abort();
        (output ? rule.then : rule.when).push_back(pair);
    }
    return rule;
}

// The header holds parameter rows, N-string rows, set rules and query rules. A pair takes two
// rows, so the row counts are twice the most pairs a rule has on that side.
struct Spec {
    std::array<std::uint8_t, 4> header;
    std::vector<std::string> rules;
};

// Holds for 0 to 99 and keeps the leading zero: 2 becomes "02".
std::string twoDigits(int value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The counts add up as 1 rule for "00", 16 for the even pairs 02 to 32 and 5 for 95 to 99, which
// makes the 22 query rules; the 5 set-only rules bring the total to 27.
Spec specCA() {
    Spec s{{4, 10, 27, 22}, {"P1=0 P2=0 : N1=0"}};
    for (int pair = 2; pair <= 32; pair += 2) {
        const std::string d = twoDigits(pair);
        s.rules.push_back(std::string("P1=") + d[0] + " P2=" + d[1] + " : N1=1 N5=0 N6=" + d[0] + " N7=" + d[1] +
                          " N14=1");
    }
    s.rules.insert(s.rules.end(), {
        "P1=9 P2=5 : N1=1 N2=1",
        "P1=9 P2=6 : N1=1 N3=1 N4=0 N14=0",
        "P1=9 P2=7 : N1=1 N3=0 N14=0",
        "P1=9 P2=8 : N1=1 N2=2",
        "P1=9 P2=9 : N1=1 N3=1 N4=1 N14=0",
        "(set) P1=0 P2- : N1=0",
    });
    // A single digit is accepted as short for the pair with a leading zero: "2" stores the same as
    // "02", and a query answers "02".
    for (char d : {'2', '4', '6', '8'})
        s.rules.push_back(std::string("(set) P1=") + d + " P2- : N1=1 N5=0 N6=0 N7=" + d + " N14=1");
    return s;
}

// Each parameter character has rules of its own, so their outputs combine: "210" gives "10NN11".
Spec specCB() {
    return {{2, 4, 10, 10},
            {"P1=0 : N1=0", "P1=1 : N1=1 N5=0", "P1=2 : N1=1 N5=1", "P1=3 : N1=1 N5=4", "P1=4 : N1=1 N5=5",
             "P2=0 : N6=0", "P2=1 : N6=1", "P3=0 : N2=0", "P3=1 : N2=1", "P3=2 : N2=2"}};
}

Spec specCC() {
    Spec s{{4, 8, 45, 35}, {"P1=0 : N2=0", "P1=1 : N2=1", "P2=0 P3=0 : N1=0"}};
    for (int pair = 1; pair <= 32; ++pair) {
        const std::string d = twoDigits(pair);
        s.rules.push_back(std::string("P2=") + d[0] + " P3=" + d[1] + " : N1=1 N5=0 N6=" + d[0] + " N7=" + d[1]);
    }
    // Lets the leading zero of the pair be left out: "15" stores the same "11NN005" as "105".
    for (char d = '1'; d <= '9'; ++d)
        s.rules.push_back(std::string("(set) P2=") + d + " P3- : N1=1 N5=0 N6=0 N7=" + d);
    s.rules.push_back("(set) P2=0 P3- : N1=0");
    return s;
}

// A switched-off setting is stored alike for "0", "00", "01" and "02", but a query answers "0",
// because the only query rule for N1=0 has an absent second character, which ends the output.
Spec specCD() {
    return {{4, 6, 12, 9},
            {"P1=1 P2=1 : N1=1 N3=2", "P1=1 P2=2 : N1=1 N3=4", "P1=2 P2=0 : N1=1 N2=1 N3=0",
             "P1=2 P2=1 : N1=1 N2=1 N3=2", "P1=2 P2=2 : N1=1 N2=1 N3=4", "P1=3 P2=0 : N1=1 N2=2 N8=0",
             "P1=3 P2=1 : N1=1 N2=2 N8=1", "P1=3 P2=2 : N1=1 N2=2 N8=2", "P1=0 P2- : N1=0",
             "(set) P1=0 P2=1 : N1=0", "(set) P1=0 P2=2 : N1=0", "(set) P1=0 P2=0 : N1=0"}};
}

// Several characters stand for a group of N-string positions that must agree. If N12 and N13
// differ, no rule supplies the sixth character, and a query that still finds the seventh is
// refused for the gap.
Spec specCE() {
    return {{2, 8, 18, 18},
            {"P1=0 : N1=0 N4=0", "P1=1 : N1=1 N4=1", "P1=2 : N1=1 N4=0", "P2=0 : N2=0", "P2=1 : N2=1",
             "P3=0 : N3=0", "P3=1 : N3=1", "P4=0 : N5=0", "P4=1 : N5=1 N6=0 N7=0", "P4=2 : N5=1 N6=1 N7=1",
             "P4=3 : N5=1 N6=1 N7=0", "P4=4 : N5=1 N6=0 N7=1", "P5=0 : N8=0 N9=0 N10=0 N11=0",
             "P5=1 : N8=1 N9=1 N10=1 N11=1", "P6=0 : N12=0 N13=0", "P6=1 : N12=1 N13=1", "P7=0 : N14=0",
             "P7=1 : N14=1"}};
}

Spec specCG() { return {{2, 4, 3, 3}, {"P1=0 : N1=0", "P1=1 : N1=1 N2=1", "P1=2 : N1=1 N2=2"}}; }

// Rules overlap here, so a longer one repeats the outputs of the shorter ones it extends and the
// results agree. "811" applies three rules and gives "10N12NNNN1".
Spec specCH() {
    return {{6, 10, 10, 10},
            {"P1=0 : N1=0", "P1=1 : N1=1 N2=0 N4=0", "P1=2 : N1=1 N2=1 N4=0", "P1=8 : N1=1 N2=0 N4=1",
             "P1=8 P2=0 : N1=1 N2=0 N4=1 N10=0", "P1=8 P2=1 : N1=1 N2=0 N4=1 N10=1",
             "P1=8 P2=0 P3=0 : N1=1 N2=0 N4=1 N10=0 N5=0", "P1=8 P2=0 P3=1 : N1=1 N2=0 N4=1 N10=0 N5=2",
             "P1=8 P2=1 P3=0 : N1=1 N2=0 N4=1 N10=1 N5=0", "P1=8 P2=1 P3=1 : N1=1 N2=0 N4=1 N10=1 N5=2"}};
}

// Unlike CD, a query of N1=0 answers with two characters, "00", while a set also takes the short
// "0".
Spec specCI() {
    return {{4, 4, 4, 3},
            {"P1=0 P2=0 : N1=0", "P1=3 P2=0 : N1=1 N2=1", "P1=3 P2=1 : N1=1 N2=0", "(set) P1=0 P2- : N1=0"}};
}

Spec specCN() {
    return {{2, 4, 6, 6},
            {"P1=0 : N1=0", "P1=1 : N1=1 N2=0", "P1=2 : N1=1 N2=1", "P1=3 : N1=1 N2=2", "P2=0 : N3=0",
             "P2=1 : N3=1"}};
}

// Writes the pairs into rows [first, first + rows) of one column; unused
// cells stay kEndOfPairs.
void layPairs(std::vector<std::uint8_t>& grid, std::size_t columns, std::size_t column, std::size_t first,
              std::size_t rows, const std::vector<Pair>& pairs) {
    // Without this limit, surplus condition pairs would run into the N-string rows below them.
    if (pairs.size() * 2 > rows) std::abort();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Cells are stored row by row. In CA, with 27 columns, the second output pair of column 1
        // (N5=0) puts its position in row 6 at index 6 * 27 + 1 = 163 and its character one row
        // further, at 190.
        grid[(first + 2 * i) * columns + column] = pairs[i].position;
        grid[(first + 2 * i + 1) * columns + column] = pairs[i].character;
    }
}

struct Built {
    std::vector<std::uint8_t> grid;
    Table table;
};

Built build(const Spec& spec) {
    Built b;
    const auto& h = spec.header;
    b.table = {h[0], h[1], h[2], h[3], {}};
    const std::size_t columns = b.table.columns();
    // The written rules must be as many as the header says, the query rules
    // the first of them.
    if (spec.rules.size() != columns) std::abort();
    b.grid.assign((h[0] + h[1]) * columns, kEndOfPairs);
    for (std::size_t c = 0; c < columns; ++c) {
        const Rule rule = parseRule(spec.rules[c]);
        // fromNString tries only the first queryRules columns, so the "(set)" rules have to be
        // exactly the columns after them.
        if (rule.setOnly != (c >= h[3])) std::abort();
        layPairs(b.grid, columns, c, 0, h[0], rule.when);
        layPairs(b.grid, columns, c, h[0], h[1], rule.then);
    }
    // The span refers to the storage of this local vector, so it holds only while that storage
    // lives; Registry sets it again for the stored copy.
    b.table.grid = b.grid;
    return b;
}

// Owns the grids that the spans point into. The order of the build calls must match kLetters in
// tableFor, because the letter's index there selects the table.
struct Registry {
    std::array<Built, 9> tables;
    Registry()
        : tables{build(specCA()), build(specCB()), build(specCC()), build(specCD()), build(specCE()),
                 build(specCG()), build(specCH()), build(specCI()), build(specCN())} {
        // The copies moved the vectors: point the spans at their final homes.
        for (auto& t : tables) t.table.grid = t.grid;
    }
};

}  // namespace

// The function-local static is constructed once, even when several threads call at the same time,
// and the returned pointer stays valid until static objects are destroyed at exit.
const Table* tableFor(char second) {
    static const Registry registry;
    static constexpr std::string_view kLetters = "ABCDEGHIN";
    const std::size_t index = kLetters.find(second);
    if (second == '\0' || index == std::string_view::npos) return nullptr;
    return &registry.tables[index].table;
}

}  // namespace tvrcom::kwal
