// The registry's persistent store in <root>/registry:
//   hive.dat      the last compacted image (hive_format.h)
//   hive.prev     the image before it, the fallback when hive.dat is damaged
//   journal.dat   every change since hive.dat, one checksummed record each
//
// A change is appended to the journal before it is applied and answered, so
// a killed server loses nothing it acknowledged (the kernel keeps the
// written bytes; no fsync is needed for that). Compaction writes a new
// image to a temporary file, syncs it, keeps the old image as hive.prev and
// renames the new one into place, then empties the journal; at every moment
// hive.dat is a complete image, and replaying the journal over it skips
// records it already includes (by sequence number).
//
// Damaged files are never deleted: a hive that does not load is renamed to
// hive.dat.bad-<time> (and hive.prev tried next); a journal with a damaged
// record is replayed up to it and renamed to journal.dat.bad-<time>. So is
// a journal that does not follow the loaded image (it goes on after the
// damaged hive.dat, not after hive.prev) or holds a change that does not
// apply: the changes from there on are logged, not applied, so that the
// registry is always a state that existed. A record torn at the very end
// (a kill while appending, never answered) is cut off and logged.
#pragma once

#include "change_generation.h"
#include "registry_tree.h"

#include "tvr/platform/unique_fd.h"

#include <deque>
#include <filesystem>
#include <unordered_map>

namespace tvr::plat::server::registry {

class Store {
public:
    explicit Store(std::filesystem::path dir);
    ~Store();

    // Loads hive and journal, repairing as above; never fails: with nothing
    // loadable the registry starts empty. Problems go to the server log.
    void load();

    const Tree& tree() const { return tree_; }

    // Checks, journals and applies one change (its time is set here).
    // ERROR_CANTWRITE when the journal cannot be written; nothing changes then.
    DWORD mutate(Mutation& m, Applied* applied = nullptr);

    // Writes the image and empties the journal. ERROR_CANTWRITE on failure
    // (the journal keeps every change then).
    DWORD compact();

    // Compacts when anything changed since the last image.
    void close();

    // The last change a client (by token) asked for, with what it did.
    struct Done {
        std::uint32_t requestId = 0;
        Applied applied;
    };
    // The client's last change if it was request `requestId`, else null.
    const Done* done(std::uint64_t clientToken, std::uint32_t requestId) const;

    // Journal size at which a change triggers compaction, unless the image
    // is larger: then the journal may grow to the image's size, so that the
    // cost of writing the image spread over the changes before it stays the
    // same however large the registry is.
    static constexpr std::size_t kCompactAt = 1 << 20;

private:
    bool loadImage(const std::filesystem::path& file, bool& missing);
    void setAside(const std::filesystem::path& file);
    // Applies the journal's changes that follow the loaded image. damaged:
    // the journal has to be set aside (damage inside it, a gap in the
    // sequence, or a change that does not apply). keep: bytes of the
    // journal that stay (a torn last record is cut off).
    std::size_t replayJournal(bool& damaged, std::size_t& keep);

    void remember(const Mutation& m, const Applied& applied);

    std::filesystem::path dir_;
    std::unordered_map<std::uint64_t, Done> done_;  // by client token
    std::deque<std::uint64_t> doneOrder_;           // oldest first, to bound done_
    Tree tree_;
    std::uint64_t sequence_ = 0;
    UniqueFd journal_;
    std::size_t journalBytes_ = 0;
    std::size_t imageBytes_ = 0;  // of the image last loaded or written
    bool dirty_ = false;
    ChangeGeneration generation_;
};

}  // namespace tvr::plat::server::registry
