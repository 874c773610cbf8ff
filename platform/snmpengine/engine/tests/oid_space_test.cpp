// The OID space against a brute-force model of "most specific, then the
// lower priority value", over random registrations.
#include "harness.h"

#include <gtest/gtest.h>

#include <random>

namespace tvr::snmpengine::test {
namespace {

// A handler that answers every instance of its own set of leaves.
struct Region {
    Oid subtree;
    std::uint8_t priority;
    LeafGroup leaves;
    std::vector<Oid> names;
};

Oid randomOid(std::mt19937& rng, std::size_t minLen, std::size_t maxLen) {
    std::uniform_int_distribution<std::size_t> len(minLen, maxLen);
    // Only four arc values, so that nested subtrees and exact duplicates turn up often.
    std::uniform_int_distribution<std::uint32_t> arc(0, 3);
    Oid o{1, 3};
    const std::size_t n = len(rng);
    while (o.size() < n) o.push_back(arc(rng));
    return o;
}

// The model: the region owning `name` by scanning every registration.
Region* modelOwner(const std::vector<std::unique_ptr<Region>>& regions, OidView name) {
    Region* best = nullptr;
    for (const auto& r : regions) {
        if (!hasPrefix(name, r->subtree)) continue;
        // A longer subtree wins, and at equal length the lower priority value. Both cannot be
        // equal, because the space has refused that registration.
        if (best == nullptr || r->subtree.size() > best->subtree.size() ||
            (r->subtree.size() == best->subtree.size() && r->priority < best->priority))
            best = r.get();
    }
    return best;
}

TEST(OidSpace, OwnerAndNextAgreeWithTheBruteForceModel) {
    // A fixed seed repeats the same rounds, so a failure can be run again.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Held by pointer so the LeafGroup registered with the space keeps its address while the
        // vector grows. Declared before the space, so the groups also outlive it.
        std::vector<std::unique_ptr<Region>> regions;
        OidSpace space;
        std::uniform_int_distribution<int> count(1, 12), prio(0, 3), leaves(0, 6);
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            auto r = std::make_unique<Region>();
            r->subtree = randomOid(rng, 2, 5);
            r->priority = static_cast<std::uint8_t>(prio(rng));
            // A refused duplicate must stay out of the model as well, or the two would disagree.
            if (space.registerSubtree(r->subtree, r->priority, r->leaves) == 0) continue;
            const int k = leaves(rng);
            for (int j = 0; j < k; ++j) {
                Oid leaf = r->subtree;
                const Oid tail = randomOid(rng, 3, 5);
                // Drops the fixed {1,3} of the tail and keeps its one to three random arcs:
                // subtree {1,3,2} with tail {1,3,0,1} gives {1,3,2,0,1}.
                leaf.insert(leaf.end(), tail.begin() + 2, tail.end());
                r->leaves.add(leaf, Value::integer(static_cast<std::int32_t>(regions.size())));
            }
            regions.push_back(std::move(r));
        }
        // Every leaf visible in the model: held by the region that owns it.
        std::vector<std::pair<Oid, const Region*>> visible;
        for (const auto& r : regions) {
            Oid name;
            Value v;
            Oid at = r->subtree;
            bool inclusive = true;
            // The first step may return the subtree's own name; later ones must exclude the last
            // name, or the loop would find it again forever. The empty limit leaves the walk
            // open-ended.
            while (r->leaves.next(at, inclusive, {}, name, v)) {
                // A leaf covered by a more specific or better placed registration is still in its
                // group, but the space must not show it.
                if (modelOwner(regions, name) == r.get()) visible.emplace_back(name, r.get());
                at = name;
                inclusive = false;
            }
        }
        // Nested regions interleave their leaves, and the upper_bound below needs them in OID
        // order.
        std::sort(visible.begin(), visible.end(), [](auto& a, auto& b) { return compareOid(a.first, b.first) < 0; });

        for (int probe = 0; probe < 200; ++probe) {
            const Oid from = randomOid(rng, 1, 7);
            Region* expected = modelOwner(regions, from);
            EXPECT_EQ(space.owner(from), expected ? static_cast<Handler*>(&expected->leaves) : nullptr);
            // The first visible leaf strictly after the probe, which is what next must return.
            const auto it = std::upper_bound(visible.begin(), visible.end(), from,
                                             [](const Oid& f, auto& e) { return compareOid(f, e.first) < 0; });
            Oid name;
            Value v;
            const bool found = space.next(from, name, v);
            // An ASSERT, because `it` is dereferenced below when something was found.
            ASSERT_EQ(found, it != visible.end());
            if (found) {
                EXPECT_EQ(name, it->first);
            }
        }
        // A full walk gives exactly the visible leaves, strictly increasing.
        std::vector<Oid> walked;
        // {0} sorts before every name in the test, as they all begin with {1,3}.
        Oid at{0};
        Oid name;
        Value v;
        while (space.next(at, name, v)) {
            // Also ends the loop if next ever returns a name that does not advance.
            ASSERT_TRUE(walked.empty() || compareOid(walked.back(), name) < 0);
            walked.push_back(name);
            at = name;
        }
        ASSERT_EQ(walked.size(), visible.size());
    }
}

TEST(OidSpace, UnregisteringUncoversTheRegistrationBelowAndRefusesADuplicate) {
    LeafGroup low, high;
    const Oid subtree{1, 3, 6, 1, 4, 1, 7};
    OidSpace space;
    const auto a = space.registerSubtree(subtree, 100, low);
    const auto b = space.registerSubtree(subtree, 10, high);
    // Same subtree and same priority as `b`, so it is refused although the handler differs.
    EXPECT_EQ(space.registerSubtree(subtree, 10, low), 0u);
    // Priority 10 beats 100, so `high` hides `low` until it is unregistered.
    EXPECT_EQ(space.owner(Oid{1, 3, 6, 1, 4, 1, 7, 1}), &high);
    EXPECT_TRUE(space.unregister(b));
    EXPECT_EQ(space.owner(Oid{1, 3, 6, 1, 4, 1, 7, 1}), &low);
    EXPECT_TRUE(space.unregister(a));
    EXPECT_FALSE(space.unregister(a));
    EXPECT_EQ(space.owner(Oid{1, 3, 6, 1, 4, 1, 7, 1}), nullptr);
    // A subtree of all-ones arcs runs to the end of the space.
    const auto c = space.registerSubtree(Oid{2, 0xFFFFFFFFu}, 1, low);
    EXPECT_NE(c, 0u);
    // afterSubtree drops the all-ones arc and makes the end {3}, so this name falls inside the
    // piece, while {2,5} sorts before its start.
    EXPECT_EQ(space.owner(Oid{2, 0xFFFFFFFFu, 5}), &low);
    EXPECT_EQ(space.owner(Oid{2, 5}), nullptr);
}

}  // namespace
}  // namespace tvr::snmpengine::test
