// The small vector behind OIDs and octet strings: contents stay right when
// they move between the object and a pool block, in every pairing of the
// two, and when an operation reads from the vector it changes.
#include "tvr_SmallVector.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using Small = tvr::snmp::SmallVector<unsigned, 4>;

Small filled(std::size_t n, unsigned first) {
    Small v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(first + static_cast<unsigned>(i));
    return v;
}

std::vector<unsigned> contents(const Small& v) { return std::vector<unsigned>(v.begin(), v.end()); }

std::vector<unsigned> run(std::size_t n, unsigned first) {
    std::vector<unsigned> out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Sizes in the object (0, 1, 4) and in a block (5, 9).
constexpr std::size_t kSizes[] = {0, 1, 4, 5, 9};

TEST(SnmpSmallVector, CopiesMovesAndSwapsAcrossTheInlineLimit) {
    for (std::size_t a : kSizes) {
        for (std::size_t b : kSizes) {
            const std::string label = std::to_string(a) + " with " + std::to_string(b);
            Small x = filled(a, 100);
            Small y = filled(b, 200);
            x.swap(y);
            EXPECT_EQ(contents(x), run(b, 200)) << label;
            EXPECT_EQ(contents(y), run(a, 100)) << label;

            Small copied = filled(b, 300);
            copied = x;
            EXPECT_EQ(contents(copied), run(b, 200)) << label;
            Small moved = filled(a, 400);
            moved = std::move(copied);
            EXPECT_EQ(contents(moved), run(b, 200)) << label;
            EXPECT_TRUE(copied.empty()) << label;
            copied.push_back(7);  // a moved-from vector is usable
            EXPECT_EQ(contents(copied), (std::vector<unsigned>{7})) << label;
        }
    }
}

TEST(SnmpSmallVector, ReadingFromItselfWhileGrowingOrShrinking) {
    for (std::size_t n : kSizes) {
        const std::string label = std::to_string(n);
        Small v = filled(n, 1);
        v.append(v.begin(), v.end());  // may move to a block while reading
        std::vector<unsigned> twice = run(n, 1);
        twice.insert(twice.end(), twice.begin(), twice.end());
        EXPECT_EQ(contents(v), twice) << label;

        if (n > 1) {
            v.assign(v.begin() + 1, v.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(contents(v), run(n - 1, 2)) << label;
        }
        v.resize(n + 6);  // grows with zeros
        EXPECT_EQ(v.size(), n + 6) << label;
        EXPECT_EQ(v[n + 5], 0u) << label;
        v.append(3, 9u);
        EXPECT_EQ(v[v.size() - 1], 9u) << label;
    }
}

}  // namespace
