/*
 * Keeps the registry in memory and on disk, as an image plus a journal of the changes made since.
 * A change is checked, appended to the journal, applied to the tree and announced through the
 * generation counter, in that order. compact() writes the tree as a new image and then empties the
 * journal. load() goes the other way: the image, else the previous image, else an empty tree, and
 * then the journal. sequence_ ties the two files together: it numbers the last change in the tree,
 * and replay applies only the record that follows it.
 */
#include "registry_store.h"

#include "crc32.h"
#include "hive_format.h"
#include "log.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/server_protocol.h"
#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace fs = std::filesystem;

namespace tvr::plat::server::registry {
namespace {

constexpr std::uint32_t kRecordMagic = 0x4A525654;  // "TVRJ"
constexpr std::size_t kRecordHead = 16;             // magic, length, sequence
constexpr std::size_t kMaxRecord = wire::kMaxMessage + 1024;

std::uint64_t fileTimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 100-ns units from 1601-01-01 to 1970-01-01.
    constexpr std::uint64_t kEpochDelta = 116444736000000000ull;
    return kEpochDelta + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

// missing tells an absent file from one that cannot be read; load() sets only the latter aside.
bool readFile(const fs::path& file, std::vector<std::uint8_t>& out, bool& missing) {
    missing = false;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        missing = errno == ENOENT;
        return false;
    }
    out.clear();
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.insert(out.end(), buf, buf + n);
    }
}

bool writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Builds the number byte by byte, so p needs no alignment and the host's byte order does not
// matter: 01 02 00 00 gives 1 + 2 * 256 = 513.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

Store::Store(fs::path dir) : dir_(std::move(dir)) {}

Store::~Store() = default;

void Store::setAside(const fs::path& file) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    fs::path target = file;
    target += std::string(".bad-") + stamp;
    // rename() would replace an existing target, so a name already taken in the same second gets
    // -1, then -2, and so on.
    for (int i = 1; fs::exists(target); ++i) {
        target = file;
        target += std::string(".bad-") + stamp + "-" + std::to_string(i);
    }
    if (::rename(file.c_str(), target.c_str()) == 0)
        logLine("registry: kept the damaged file as %s", target.c_str());
    else
        logLine("registry: cannot rename %s aside: %s", file.c_str(), std::strerror(errno));
}

// Sets tree_, sequence_ and imageBytes_ together, and only when the whole file decodes; on failure
// they keep their former values.
bool Store::loadImage(const fs::path& file, bool& missing) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(file, bytes, missing)) {
        if (!missing) logLine("registry: cannot read %s: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    std::string reason;
    std::uint64_t sequence = 0;
    if (!decodeHive(bytes, tree_, sequence, reason)) {
        logLine("registry: refused hive %s: %s", file.c_str(), reason.c_str());
        return false;
    }
    sequence_ = sequence;
    imageBytes_ = bytes.size();
    return true;
}

namespace {

// One change in words, for the log of what a recovery did not apply.
std::string describe(const Mutation& m, std::uint64_t sequence) {
    static const char* const roots[] = {"HKCR", "HKCU", "HKLM"};
    static const char* const kinds[] = {"", "create key", "set value", "delete value", "delete key"};
    std::string path = roots[static_cast<std::size_t>(m.root) % 3];
    for (const auto& part : m.path) path += "\\" + str::toUtf8(part);
    std::string out = "change " + std::to_string(sequence) + " (" + kinds[static_cast<int>(m.kind) % 5] + " " +
                      path;
    if (m.kind == Mutation::Kind::SetValue || m.kind == Mutation::Kind::DeleteValue)
        out += " value \"" + str::toUtf8(m.name) + "\"";
    return out + ")";
}

}  // namespace

// Applies the journal to the loaded image and returns how many changes it applied. keep is the
// length load() leaves in the file: all of it when every record is sound, up to the torn record
// when the end is cut short, and 0 when damaged is set, since the whole file is then set aside.
std::size_t Store::replayJournal(bool& damaged, std::size_t& keep) {
    damaged = false;
    std::vector<std::uint8_t> bytes;
    bool missing = false;
    keep = 0;
    if (!readFile(dir_ / "journal.dat", bytes, missing)) return 0;
    std::size_t pos = 0, replayed = 0;
    // Set when the journal stops matching the loaded image: what follows
    // is not applied, only logged.
    const char* refused = nullptr;
    while (pos < bytes.size()) {
        const char* problem = nullptr;
        const std::size_t left = bytes.size() - pos;
        const std::uint8_t* p = bytes.data() + pos;
        std::uint32_t length = 0;
        bool torn = false;
        if (left < kRecordHead + 4) {
            problem = "torn record at the end";
            // Fewer than 4 bytes cannot show a marker, so they pass for a torn write; with 4 or
            // more the marker must match.
            torn = left < 4 || le32(p) == kRecordMagic;
        } else if (le32(p) != kRecordMagic) {
            problem = "bad record marker";
        } else if ((length = le32(p + 4)) > kMaxRecord) {
            problem = "record length out of bounds";
        } else if (length > left - kRecordHead - 4) {
            // A payload of 10 makes a record of 16 + 10 + 4 = 30 bytes; with 25 left, 10 > 25 - 16
            // - 4 = 5, so its end is missing. The first test left at least 20 bytes, so the
            // subtraction cannot wrap.
            problem = "record length beyond the end";
            torn = true;
        } else if (crc32({p + 4, kRecordHead - 4 + length}) != le32(p + kRecordHead + length)) {
            // The checksum starts at the length field, so it covers length, sequence and payload;
            // mutate() computes it over the same range.
            problem = "record checksum mismatch";
        }
        Mutation m;
        if (!problem && !decodeMutation({p + kRecordHead, length}, m)) problem = "undecodable record";
        if (problem && torn && !refused) {
            // A write cut short at the end (a kill or a full disk while
            // appending): that change was never answered; cut it off.
            logLine("registry: cut off a torn change of %zu bytes at the end of the journal (%zu changes replayed)",
                    left, replayed);
            keep = pos;
            return replayed;
        }
        if (problem) {
            logLine("registry: journal damaged at byte %zu (%s); %zu changes replayed, the rest is not loaded",
                    pos, problem, replayed);
            damaged = true;
            break;
        }
        const std::uint64_t sequence = static_cast<std::uint64_t>(le32(p + 8)) |
                                       static_cast<std::uint64_t>(le32(p + 12)) << 32;
        // Moves on before the tests below, because each of them may continue with the next record.
        pos += kRecordHead + length + 4;
        if (refused) {
            logLine("registry: not applied: %s", describe(m, sequence).c_str());
            continue;
        }
        // Such records remain when compact() replaced the hive but the journal was not emptied
        // afterwards.
        if (sequence <= sequence_) continue;  // already in the image
        // With the hive at 40, record 41 is applied; a record 42 in its place is refused, and so
        // is the rest.
        if (sequence != sequence_ + 1) {
            // The changes in between are not in this image (an older one
            // loaded in place of a damaged hive): applying the rest would
            // build a registry that never existed.
            refused = "the journal does not follow the loaded hive";
            logLine("registry: %s (it goes on from change %llu, the hive ends at change %llu)", refused,
                    static_cast<unsigned long long>(sequence), static_cast<unsigned long long>(sequence_));
            logLine("registry: not applied: %s", describe(m, sequence).c_str());
            continue;
        }
        if (const DWORD r = tree_.check(m); r != ERROR_SUCCESS) {
            refused = "a journal change does not apply to the loaded hive";
            logLine("registry: %s (error %u)", refused, static_cast<unsigned>(r));
            logLine("registry: not applied: %s", describe(m, sequence).c_str());
            continue;
        }
        sequence_ = sequence;
        // Also rebuilds the memory of answered requests, so that a retry of a change still in the
        // journal is recognised after a restart.
        remember(m, tree_.apply(m));
        ++replayed;
    }
    if (refused) damaged = true;
    keep = damaged ? 0 : bytes.size();
    return replayed;
}

void Store::load() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    ::chmod(dir_.c_str(), 0700);
    tree_.clear();
    sequence_ = 0;
    done_.clear();
    doneOrder_.clear();

    bool repaired = false;
    bool missing = false;
    const fs::path hive = dir_ / "hive.dat", prev = dir_ / "hive.prev";
    if (!loadImage(hive, missing)) {
        if (!missing) {
            setAside(hive);
            repaired = true;
        }
        tree_.clear();
        bool prevMissing = false;
        if (loadImage(prev, prevMissing)) {
            logLine("registry: loaded the previous hive %s", prev.c_str());
            repaired = true;
        } else {
            tree_.clear();
            // With no image the count starts at 0, so a journal that begins with change 1 still
            // replays in full.
            sequence_ = 0;
            if (!prevMissing) {
                setAside(prev);
                repaired = true;
            }
            if (!missing || !prevMissing) logLine("registry: no loadable hive; starting from an empty registry");
        }
    }
    bool damaged = false;
    std::size_t keep = 0;
    const std::size_t replayed = replayJournal(damaged, keep);
    if (damaged) setAside(dir_ / "journal.dat");

    journal_.reset(::open((dir_ / "journal.dat").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!journal_) logLine("registry: cannot open the journal: %s", std::strerror(errno));
    struct stat st{};
    journalBytes_ = (journal_ && ::fstat(journal_.get(), &st) == 0) ? static_cast<std::size_t>(st.st_size) : 0;
    if (journal_ && !damaged && keep < journalBytes_) {
        // New changes go after the last whole one, not after a torn tail.
        if (::ftruncate(journal_.get(), static_cast<off_t>(keep)) == 0) journalBytes_ = keep;
        repaired = true;
    }
    dirty_ = journalBytes_ > 0 || replayed > 0;
    // Folds the replayed journal into a new image, so that new changes start on an empty journal.
    if (repaired || damaged || dirty_) compact();
    generation_.open(dir_ / regwire::kGenerationFileName);
}

DWORD Store::mutate(Mutation& m, Applied* applied) {
    // Set before encoding, because replay applies the recorded time instead of a new one.
    m.time = fileTimeNow();
    if (const DWORD r = tree_.check(m); r != ERROR_SUCCESS) return r;
    if (!journal_) return ERROR_CANTWRITE;

    const std::vector<std::uint8_t> payload = encodeMutation(m);
    wire::WireWriter record;
    record.u32(kRecordMagic).u32(static_cast<std::uint32_t>(payload.size())).u64(sequence_ + 1);
    auto& bytes = record.data();
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    record.u32(crc32({bytes.data() + 4, bytes.size() - 4}));
    // A failed write may leave part of a record; cutting back to journalBytes_ keeps the next
    // record directly behind the last whole one. The tree and sequence_ are still unchanged here.
    if (!writeAll(journal_.get(), bytes)) {
        logLine("registry: journal write failed: %s", std::strerror(errno));
        (void)!::ftruncate(journal_.get(), static_cast<off_t>(journalBytes_));
        return ERROR_CANTWRITE;
    }
    ++sequence_;
    journalBytes_ += bytes.size();
    dirty_ = true;
    const Applied result = tree_.apply(m);
    // Every change of the store passes here: clients' cached answers end
    // with it, before the change is answered.
    generation_.bump();
    remember(m, result);
    if (applied) *applied = result;
    // The result is not looked at: the change is already in the journal, so a failed compaction
    // does not undo it. Letting the journal grow to the size of the image keeps rewrites rare for
    // a large registry.
    if (journalBytes_ >= std::max(kCompactAt, imageBytes_)) compact();
    return ERROR_SUCCESS;
}

DWORD Store::compact() {
    const std::vector<std::uint8_t> image = encodeHive(tree_, sequence_);
    const fs::path tmp = dir_ / "hive.tmp", hive = dir_ / "hive.dat", prev = dir_ / "hive.prev",
                   prevTmp = dir_ / "hive.prev.tmp";
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The data has to reach the disk before the rename makes it the hive; otherwise a power
        // loss could leave a short file under that name.
        if (!fd || !writeAll(fd.get(), image) || ::fsync(fd.get()) != 0) {
            logLine("registry: cannot write %s: %s", tmp.c_str(), std::strerror(errno));
            ::unlink(tmp.c_str());
            return ERROR_CANTWRITE;
        }
    }
    // Keep the image being replaced; hive.dat itself is never absent.
    ::unlink(prevTmp.c_str());
    // The link gives the old image a second name, and the rename swaps it in as hive.prev in one
    // step. With no hive yet, link() fails and hive.prev stays as it is.
    if (::link(hive.c_str(), prevTmp.c_str()) == 0) ::rename(prevTmp.c_str(), prev.c_str());
    if (::rename(tmp.c_str(), hive.c_str()) != 0) {
        logLine("registry: cannot replace %s: %s", hive.c_str(), std::strerror(errno));
        return ERROR_CANTWRITE;
    }
    if (UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    // The journal may go only after the new image is in place. If this fails, replay skips the old
    // records by their sequence.
    if (journal_ && ::ftruncate(journal_.get(), 0) == 0) journalBytes_ = 0;
    imageBytes_ = image.size();
    dirty_ = false;
    return ERROR_SUCCESS;
}

void Store::remember(const Mutation& m, const Applied& applied) {
    if (m.clientToken == 0) return;
    // Enough for every process of a device, with room to spare.
    constexpr std::size_t kRemembered = 4096;
    // One entry per client: a newer change replaces the older one, and a token already known keeps
    // its place in doneOrder_.
    const auto [it, added] = done_.insert_or_assign(m.clientToken, Done{m.requestId, applied});
    (void)it;
    if (!added) return;
    doneOrder_.push_back(m.clientToken);
    if (doneOrder_.size() > kRemembered) {
        done_.erase(doneOrder_.front());
        doneOrder_.pop_front();
    }
}

const Store::Done* Store::done(std::uint64_t clientToken, std::uint32_t requestId) const {
    if (clientToken == 0) return nullptr;
    const auto it = done_.find(clientToken);
    // Only the last change remembered for the client can match; an older request id gives null.
    return it != done_.end() && it->second.requestId == requestId ? &it->second : nullptr;
}

void Store::close() {
    if (dirty_) compact();
}

}  // namespace tvr::plat::server::registry
