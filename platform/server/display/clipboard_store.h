// The device clipboard as the display service keeps it: one opener (a
// thread of a client) at a time, and the data of each format, at most
// win::wire::kMaxClipboard bytes, written and read in pieces.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tvr::plat::server::display {

class ClipboardStore {
public:
    // ERROR_SUCCESS, or ERROR_ACCESS_DENIED while another thread holds it.
    DWORD open(std::uint64_t client, std::uint32_t tid);
    // ERROR_CLIPBOARD_NOT_OPEN unless the caller holds it.
    DWORD close(std::uint64_t client, std::uint32_t tid);
    DWORD empty(std::uint64_t client, std::uint32_t tid);
    // A piece of a format's data; the format holds the whole once offset +
    // piece reaches total. A piece sent again (a retried request) is taken
    // once. ERROR_NOT_ENOUGH_MEMORY for a total beyond the bound,
    // ERROR_INVALID_PARAMETER for a piece out of order or past total.
    DWORD write(std::uint64_t client, std::uint32_t tid, std::uint32_t format, std::uint32_t total,
                std::uint32_t offset, std::span<const std::uint8_t> piece);
    // Up to `most` bytes from offset; ERROR_FILE_NOT_FOUND for a format it
    // does not hold.
    DWORD read(std::uint64_t client, std::uint32_t tid, std::uint32_t format, std::uint32_t offset, std::size_t most,
               std::uint32_t* total, std::vector<std::uint8_t>* piece) const;
    std::vector<std::uint32_t> formats() const;
    // The client went: its opening ends and its unfinished writes go.
    void clientGone(std::uint64_t client);

private:
    bool holds(std::uint64_t client, std::uint32_t tid) const;

    bool open_ = false;
    std::uint64_t client_ = 0;
    std::uint32_t tid_ = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> data_;
    struct Pending {
        std::uint32_t total = 0;
        std::uint32_t lastOffset = 0;  // of the piece taken last
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::uint32_t, Pending> pending_;  // the opener's formats being written
};

}  // namespace tvr::plat::server::display
