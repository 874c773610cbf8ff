// A recording stand-in of the outside imager kit for the wrapper's test:
// every ordinal keeps its number and argument words and answers with a
// result made of them.
#include <cstdint>

#define KIT_EXPORT extern "C" __attribute__((visibility("default")))

using Word = std::uintptr_t;

namespace {
int g_ordinal = 0;
int g_count = 0;
Word g_words[9] = {};

std::int32_t Record(int ordinal, int count, const Word* words) {
    g_ordinal = ordinal;
    g_count = count;
    for (int i = 0; i < 9; ++i) g_words[i] = i < count ? words[i] : 0;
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
