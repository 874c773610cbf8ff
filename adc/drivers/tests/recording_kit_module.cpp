// A recording stand-in of the outside imager kit for the wrapper's test:
// every ordinal keeps its number and argument words and answers with a
// result made of them. It also keeps a journal of its calls, for the tests
// that check what a KWAL setting turns into at the kit: a line per call
// with the ordinal and, once the test asks for it, the selected entries
// of the flag arrays the enable, disable and default ordinals read.
#include "fake_journal.h"

#include <cstdint>
#include <string>

#define KIT_EXPORT extern "C" __attribute__((visibility("default")))

using Word = std::uintptr_t;

namespace {
int g_ordinal = 0;
int g_count = 0;
Word g_words[9] = {};
bool g_readFlags = false;  // the first word of 22, 23 and 24 is a flag array
tvr::drv::test::CallJournal g_journal;
constexpr int kSymbologies = 100;

// The non-zero entries of a flag array: "3,8", "none", or "all but 8" when
// most are set.
std::string Selected(const std::uint32_t* flags) {
    int set = 0;
    for (int i = 0; i < kSymbologies; ++i) set += flags[i] != 0;
    const bool most = set > kSymbologies / 2;
    std::string s;
    for (int i = 0; i < kSymbologies; ++i) {
        if ((flags[i] != 0) == most) continue;
        if (!s.empty()) s += ',';
        s += std::to_string(i);
    }
    if (most) return s.empty() ? "all" : "all but " + s;
    return s.empty() ? "none" : s;
}

void Journal(int ordinal, const Word* words) {
    std::string line = "OemOrdinal" + std::to_string(ordinal);
    if (g_readFlags && (ordinal == 22 || ordinal == 23 || ordinal == 24) && words[0] != 0) {
        line += " " + Selected(reinterpret_cast<const std::uint32_t*>(words[0]));
    } else if (ordinal == 4) {
        line += " " + std::to_string(words[0]) + " " + std::to_string(words[1]);
    } else if (ordinal == 73) {
        line += " " + std::to_string(words[0]);
    }
    g_journal.Note(line);
}

std::int32_t Record(int ordinal, int count, const Word* words) {
    g_ordinal = ordinal;
    g_count = count;
    for (int i = 0; i < 9; ++i) g_words[i] = i < count ? words[i] : 0;
    Journal(ordinal, words);
    return 1000 + ordinal;
}
}  // namespace

#define KIT_ORDINAL4(n)                                                  \
    KIT_EXPORT std::int32_t OemOrdinal##n(Word a, Word b, Word c, Word d) { \
        const Word w[4] = {a, b, c, d};                                  \
        return Record(n, 4, w);                                          \
    }

KIT_ORDINAL4(4)
KIT_ORDINAL4(22)
KIT_ORDINAL4(23)
KIT_ORDINAL4(24)
KIT_ORDINAL4(34)
KIT_ORDINAL4(45)
KIT_ORDINAL4(46)
KIT_ORDINAL4(54)
KIT_ORDINAL4(64)
KIT_ORDINAL4(73)

KIT_EXPORT std::int32_t OemOrdinal118(Word a, Word b, Word c, Word d, Word e, Word f, Word g, Word h, Word i) {
    const Word w[9] = {a, b, c, d, e, f, g, h, i};
    return Record(118, 9, w);
}

// The last call: its ordinal, its word count and its words.
KIT_EXPORT int KitLastCall(Word* words) {
    for (int i = 0; i < 9; ++i) words[i] = g_words[i];
    return g_ordinal * 100 + g_count;
}

// The journal: whether to read the flag arrays from now on, and the lines
// since the last call (copied, cut to size).
KIT_EXPORT void KitReadFlags(int on) { g_readFlags = on != 0; }

KIT_EXPORT std::uint32_t KitTakeJournal(char* out, std::uint32_t size) { return g_journal.Take(out, size); }
