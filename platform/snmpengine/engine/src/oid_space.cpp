/*
 * Keeps registrations of OID subtrees and answers which handler or region owns a name and which
 * object comes next. Registering and unregistering edit the registration list and then rebuild
 * pieces_, a sorted list of ranges that do not overlap, each with one owner; lookups and walks
 * only search those pieces. Changes hold the mutex exclusively and readers hold it shared, so a
 * reader sees the pieces from before a change or after it. The Held variants take no lock and need
 * the caller to hold it.
 */
#include "tvr/snmpengine/engine.h"

#include <algorithm>
#include <map>

namespace tvr::snmpengine {

namespace {

// The first OID after every OID of `subtree`; empty when the subtree runs
// to the end of the space (all its arcs are 2^32-1).
Oid afterSubtree(OidView subtree) {
    Oid end(subtree.begin(), subtree.end());
    while (!end.empty() && end.back() == 0xFFFFFFFFu) end.pop_back();
    // {1,3,5} gives {1,3,6}, while {1,3,0xFFFFFFFF} first loses its last arc and gives {1,4}.
    // Without that step the increment would wrap to 0 and the end would sort before the start.
    if (!end.empty()) ++end.back();
    return end;
}

struct OidLess {
    bool operator()(const Oid& a, const Oid& b) const { return compareOid(a, b) < 0; }
};

}  // namespace

std::uint32_t OidSpace::registerSubtree(OidView subtree, std::uint8_t priority, Handler& handler) {
    return add(subtree, priority, &handler, nullptr);
}

std::uint32_t OidSpace::registerSubtree(OidView subtree, std::uint8_t priority, RegionHandler& region) {
    return add(subtree, priority, nullptr, &region);
}

std::uint32_t OidSpace::add(OidView subtree, std::uint8_t priority, Handler* handler, RegionHandler* region) {
    std::unique_lock lock(mutex_);
    for (const auto& r : registrations_) {
        // Two equal subtrees with equal priority would leave no rule for choosing the owner, so
        // the second is refused with 0, and rebuild can rely on there being no ties.
        if (r.priority == priority && compareOid(r.subtree, subtree) == 0) return 0;
    }
    const std::uint32_t id = nextId_++;
    registrations_.push_back({id, Oid(subtree.begin(), subtree.end()), priority, handler, region});
    if (region != nullptr) regions_.fetch_add(1, std::memory_order_relaxed);
    rebuild();
    return id;
}

bool OidSpace::unregister(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    const auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](auto& r) { return r.id == id; });
    if (it == registrations_.end()) return false;
    if (it->region != nullptr) regions_.fetch_sub(1, std::memory_order_relaxed);
    registrations_.erase(it);
    rebuild();
    return true;
}

// Registrations are subtrees, so any two are nested or apart: between two
// neighbouring boundaries (a start or an end of some subtree) one owner
// holds throughout, the best registration holding the left boundary.
void OidSpace::rebuild() {
    // Points into registrations_, which does not change during this call. The pieces copy the
    // handler and region pointers out, so a later push_back or erase leaves them intact.
    std::map<Oid, const Registration*, OidLess> best;
    std::vector<Oid> bounds;
    for (const auto& r : registrations_) {
        auto [it, fresh] = best.emplace(r.subtree, &r);
        if (!fresh && r.priority < it->second->priority) it->second = &r;
        bounds.push_back(r.subtree);
        Oid end = afterSubtree(r.subtree);
        if (!end.empty()) bounds.push_back(std::move(end));
    }
    std::sort(bounds.begin(), bounds.end(), OidLess{});
    // Nested or adjacent subtrees can share a boundary, and a repeated one would make an empty
    // piece. unique only drops neighbours, hence the sort first.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    pieces_.clear();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const Oid& at = bounds[i];
        const Registration* owner = nullptr;
        // Tries the longest prefix first, so the most specific subtree wins. With {1,3} and
        // {1,3,6} registered, the boundary {1,3,6} finds itself, {1,3,7} falls back to {1,3}, and
        // {1,4} finds nothing and stays a gap.
        for (std::size_t len = at.size(); len > 0 && owner == nullptr; --len) {
            const auto it = best.find(Oid(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(len)));
            if (it != best.end()) owner = it->second;
        }
        if (owner == nullptr) continue;
        Oid end = i + 1 < bounds.size() ? bounds[i + 1] : Oid{};
        // Touching pieces of one owner are joined, so its handler is asked once for the whole
        // range. Comparing the end with the new start keeps a gap from being bridged.
        if (!pieces_.empty() && pieces_.back().handler == owner->handler && pieces_.back().region == owner->region &&
            compareOid(pieces_.back().end, at) == 0) {
            pieces_.back().end = std::move(end);
        } else {
            pieces_.push_back({at, std::move(end), owner->handler, owner->region});
        }
    }
}

OidSpace::Target OidSpace::lookup(OidView name) const {
    std::shared_lock lock(mutex_);
    return lookupHeld(name);
}

OidSpace::Target OidSpace::lookupHeld(OidView name) const {
    // The last piece starting at or before name, if name lies before its end.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), name,
                               [](OidView n, const Piece& p) { return compareOid(n, p.start) < 0; });
    if (it == pieces_.begin()) return {};
    --it;
    if (!it->end.empty() && compareOid(name, it->end) >= 0) return {};
    return {it->handler, it->region};
}

// Null for a name nobody owns and also for one owned by a region, whose pieces carry no handler.
Handler* OidSpace::owner(OidView name) const { return lookup(name).local; }

OidSpace::Step OidSpace::walk(OidView after, bool inclusive, Oid& name, Value& value, RegionStop& stop) const {
    std::shared_lock lock(mutex_);
    return walkHeld(after, inclusive, name, value, stop);
}

OidSpace::Step OidSpace::walkHeld(OidView after, bool inclusive, Oid& name, Value& value, RegionStop& stop) const {
    // The first piece that ends after `after` (holds it when inclusive).
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), after, [](OidView n, const Piece& p) {
        return p.end.empty() || compareOid(n, p.end) < 0;
    });
    for (; it != pieces_.end(); ++it) {
        const bool inside = compareOid(after, it->start) >= 0;
        const OidView from = inside ? after : OidView(it->start);
        // When `after` lies before the piece, the piece's own start has not been visited yet and
        // must count as a candidate.
        const bool include = inside ? inclusive : true;
        if (it->region != nullptr) {
            stop.region = it->region;
            // Copied, because `from` may view a piece that a rebuild replaces once the lock is
            // gone.
            stop.start.assign(from.begin(), from.end());
            stop.include = include;
            stop.end = it->end;
            return Step::Region;
        }
        // A handler with nothing left in its range passes the search on to the next piece. It runs
        // under the shared lock, so it must not register or unregister on this space.
        if (it->handler->next(from, include, it->end, name, value)) return Step::Found;
    }
    return Step::End;
}

bool OidSpace::next(OidView after, Oid& name, Value& value) const {
    std::shared_lock lock(mutex_);
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), after, [](OidView n, const Piece& p) {
        return p.end.empty() || compareOid(n, p.end) < 0;
    });
    for (; it != pieces_.end(); ++it) {
        // This walk covers local handlers only and steps over pieces owned by a region, where
        // walkHeld stops and reports them.
        if (it->handler == nullptr) continue;
        const bool inside = compareOid(after, it->start) >= 0;
        if (it->handler->next(inside ? after : OidView(it->start), !inside, it->end, name, value)) return true;
    }
    return false;
}

std::vector<OidSpace::Piece> OidSpace::pieces() const {
    std::shared_lock lock(mutex_);
    return pieces_;
}

}  // namespace tvr::snmpengine
