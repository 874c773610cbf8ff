/*
 * Keeps one clipboard in memory for many clients and lets one thread of one client hold it at a
 * time. Reading or changing the data needs that hold; listing the formats does not. A write
 * gathers its pieces in pending_ and moves them to data_ once the total is reached, so a reader
 * finds the old data or the whole new data. Closing drops unfinished writes and keeps finished
 * ones.
 */
#include "clipboard_store.h"

#include "tvr/platform/errors.h"
#include "tvr/win/display_wire.h"

#include <algorithm>
#include <cstring>

namespace tvr::plat::server::display {

namespace {
constexpr DWORD kClipboardNotOpen = 1418;  // ERROR_CLIPBOARD_NOT_OPEN
}

bool ClipboardStore::holds(std::uint64_t client, std::uint32_t tid) const {
    return open_ && client_ == client && tid_ == tid;
}

DWORD ClipboardStore::open(std::uint64_t client, std::uint32_t tid) {
    // The holder may open again: its unfinished writes stay, and one close still ends the hold, as
    // openings are not counted.
    if (open_ && !holds(client, tid)) return ERROR_ACCESS_DENIED;
    open_ = true;
    client_ = client;
    tid_ = tid;
    return ERROR_SUCCESS;
}

DWORD ClipboardStore::close(std::uint64_t client, std::uint32_t tid) {
    if (!holds(client, tid)) return kClipboardNotOpen;
    open_ = false;
    pending_.clear();
    return ERROR_SUCCESS;
}

DWORD ClipboardStore::empty(std::uint64_t client, std::uint32_t tid) {
    if (!holds(client, tid)) return kClipboardNotOpen;
    data_.clear();
    pending_.clear();
    return ERROR_SUCCESS;
}

DWORD ClipboardStore::write(std::uint64_t client, std::uint32_t tid, std::uint32_t format, std::uint32_t total,
                            std::uint32_t offset, std::span<const std::uint8_t> piece) {
    if (!holds(client, tid)) return kClipboardNotOpen;
    if (total > win::wire::kMaxClipboard) return ERROR_NOT_ENOUGH_MEMORY;
    // offset > total is tested before the subtraction, which is unsigned: offset 12 of total 10
    // would otherwise wrap to a huge remainder.
    if (format == 0 || piece.size() > win::wire::kClipboardPiece || offset > total || piece.size() > total - offset)
        return ERROR_INVALID_PARAMETER;
    if (offset == 0) {
        // A first piece sent again after its data was complete changes nothing.
        const auto done = data_.find(format);
        if (piece.size() == total && done != data_.end() && done->second.size() == total &&
            std::equal(piece.begin(), piece.end(), done->second.begin()) && pending_.count(format) == 0)
            return ERROR_SUCCESS;
        // Offset 0 starts the format afresh and drops pieces gathered before; data_ keeps the old
        // bytes until the new ones are complete.
        pending_[format] = Pending{total, 0, {}};
    }
    const auto it = pending_.find(format);
    if (it == pending_.end()) {
        // The last piece sent again, after the data went in.
        const auto done = data_.find(format);
        if (done != data_.end() && done->second.size() == total && offset + piece.size() == total) return ERROR_SUCCESS;
        return ERROR_INVALID_PARAMETER;
    }
    Pending& p = it->second;
    if (p.total != total) return ERROR_INVALID_PARAMETER;
    // With total 10 in pieces of 4, 4 and 2, the second one sent twice finds lastOffset 4 and 4 +
    // 4 = 8 bytes held, so nothing is appended. The last test lets an empty piece at the end
    // through, which is how a total of 0 gets stored.
    if (offset == p.lastOffset && offset + piece.size() == p.bytes.size() && offset != p.bytes.size())
        return ERROR_SUCCESS;  // the piece taken last, sent again
    if (offset != p.bytes.size()) return ERROR_INVALID_PARAMETER;
    p.lastOffset = offset;
    p.bytes.insert(p.bytes.end(), piece.begin(), piece.end());
    if (p.bytes.size() == p.total) {
        data_[format] = std::move(p.bytes);
        pending_.erase(it);
    }
    return ERROR_SUCCESS;
}

DWORD ClipboardStore::read(std::uint64_t client, std::uint32_t tid, std::uint32_t format, std::uint32_t offset,
                           std::size_t most, std::uint32_t* total, std::vector<std::uint8_t>* piece) const {
    if (!holds(client, tid)) return kClipboardNotOpen;
    const auto it = data_.find(format);
    if (it == data_.end()) return ERROR_FILE_NOT_FOUND;
    // An offset equal to the size is valid and yields an empty piece.
    if (offset > it->second.size()) return ERROR_INVALID_PARAMETER;
    const std::size_t n = std::min(most, it->second.size() - offset);
    *total = static_cast<std::uint32_t>(it->second.size());
    piece->assign(it->second.begin() + offset, it->second.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return ERROR_SUCCESS;
}

std::vector<std::uint32_t> ClipboardStore::formats() const {
    std::vector<std::uint32_t> out;
    for (const auto& [format, bytes] : data_) out.push_back(format);
    return out;
}

void ClipboardStore::clientGone(std::uint64_t client) {
    // The thread is not compared, since a hold by any thread of this client has to end.
    if (open_ && client_ == client) {
        open_ = false;
        pending_.clear();
    }
}

}  // namespace tvr::plat::server::display
