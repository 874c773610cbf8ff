// The outside kit's wrapper library over a recording kit: each of the
// eleven named exports reaches its kit ordinal with exactly its four (or,
// for Decode, nine) argument words and returns the kit's result.
#include "tvr/platform/module.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Word = std::uintptr_t;
using Fn4 = std::int32_t (*)(Word, Word, Word, Word);
using Fn9 = std::int32_t (*)(Word, Word, Word, Word, Word, Word, Word, Word, Word);
using LastCallFn = int (*)(Word*);

TEST(HhpWrapper, EveryExportPassesItsWordsUnchanged) {
    HMODULE wrapper = LoadLibraryW(u"DrvHhpWrapperRecording.dll");
    ASSERT_NE(wrapper, nullptr);
    HMODULE kit = LoadLibraryW(u"DrvRecordingKit.dll");
    ASSERT_NE(kit, nullptr);
    auto lastCall = reinterpret_cast<LastCallFn>(GetProcAddressW(kit, u"KitLastCall"));
    ASSERT_NE(lastCall, nullptr);
    // Words with bits in every byte, pointers' upper halves included.
    const Word words[9] = {0x0102030405060708u, 0xF1F2F3F4F5F6F7F8u, 0x1111222233334444u, 0x8000000000000001u,
                           5, 0xDEADBEEFCAFEF00Du, 7, 0x7FFFFFFFFFFFFFFFu, 9};
    const struct {
        const char16_t* name;
        int ordinal;
    } exports[] = {
        {u"GetMaxMessageChars", 34}, {u"DisableSymbology", 23}, {u"DefaultSymbology", 24},
        {u"EnableSymbology", 22},    {u"EnableSymbologyAll", 46}, {u"SetupCode128", 4},
        {u"DisableSymbologyAll", 45}, {u"GetSetupCode128", 73},  {u"GetImageData", 54},
        {u"StartIntellImgXfer", 64},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.ordinal);
        auto fn = reinterpret_cast<Fn4>(GetProcAddressW(wrapper, e.name));
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(words[0], words[1], words[2], words[3]), 1000 + e.ordinal);
        Word seen[9] = {};
        EXPECT_EQ(lastCall(seen), e.ordinal * 100 + 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], words[i]) << i;
    }
    auto decode = reinterpret_cast<Fn9>(GetProcAddressW(wrapper, u"Decode"));
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode(words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7], words[8]), 1118);
    Word seen[9] = {};
    EXPECT_EQ(lastCall(seen), 118 * 100 + 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(seen[i], words[i]) << i;
    // Only the named exports: the ordinals stay the kit's.
    EXPECT_EQ(GetProcAddressW(wrapper, u"OemOrdinal34"), nullptr);
    FreeLibrary(kit);
    FreeLibrary(wrapper);
}

}  // namespace
