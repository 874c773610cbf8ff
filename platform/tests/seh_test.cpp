/*
 * Checks that RaiseException throws a C++ StructuredException and that callGuarded turns it into a
 * return code. callGuarded runs its first argument; when a StructuredException leaves it, the
 * second argument receives the exception and its code is returned. A normal return gives 0, and
 * the standard exception tried here passes through to the caller.
 */
#include "tvr/platform/seh.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using tvr::plat::callGuarded;
using tvr::plat::StructuredException;

TEST(StructuredExceptions, RoundTripThroughCallGuarded) {
    const std::uintptr_t params[] = {11, 22, 33};
    DWORD seenCode = 0;
    std::uintptr_t seenSecond = 0;
    DWORD seenCount = 0;
    const DWORD code = callGuarded([&] { RaiseException(0xC104001Bu, EXCEPTION_NONCONTINUABLE, 3, params); },
                                   [&](const StructuredException& e) {
                                       seenCode = e.code();
                                       seenCount = e.parameterCount();
                                       seenSecond = e.parameter(1);
                                       EXPECT_EQ(e.flags(), EXCEPTION_NONCONTINUABLE);
                                       EXPECT_EQ(e.parameter(3), 0u);  // past the count
                                       EXPECT_NE(std::string(e.what()).find("0xC104001B"), std::string::npos);
                                   });
    EXPECT_EQ(code, 0xC104001Bu);
    EXPECT_EQ(seenCode, 0xC104001Bu);
    EXPECT_EQ(seenCount, 3u);
    EXPECT_EQ(seenSecond, 22u);
}

TEST(StructuredExceptions, NormalReturnAndOtherExceptions) {
    // One counter serves both calls: neither a normal return nor a foreign exception may reach the
    // handler.
    int filtered = 0;
    EXPECT_EQ(callGuarded([] {}, [&](const StructuredException&) { ++filtered; }), 0u);
    EXPECT_THROW(callGuarded([] { throw std::runtime_error("x"); }, [&](const StructuredException&) { ++filtered; }),
                 std::runtime_error);
    EXPECT_EQ(filtered, 0);
}

TEST(StructuredExceptions, ParametersAreCutToFifteen) {
    std::uintptr_t params[20];
    // Each value is its index plus 100, so parameter 14 must read 114, while 15 must read 0 and
    // not the 115 passed in.
    for (std::uintptr_t i = 0; i < 20; ++i) params[i] = i + 100;
    try {
        RaiseException(0xE0000001u, 0, 20, params);
        FAIL() << "RaiseException returned";
    } catch (const StructuredException& e) {
        EXPECT_EQ(e.parameterCount(), EXCEPTION_MAXIMUM_PARAMETERS);
        EXPECT_EQ(e.parameter(14), 114u);
        EXPECT_EQ(e.parameter(15), 0u);
    }
    // A count without parameters carries none.
    const StructuredException empty(1, 0, 5, nullptr);
    EXPECT_EQ(empty.parameterCount(), 0u);
}
