// Global memory blocks and the device clipboard, whose data the display
// service keeps (tvr/platform/clipboard.h).
#include "tvr/platform/clipboard.h"

#include "win_internal.h"

#include "tvr/platform/server_connection.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

namespace cwire = tvr::win::wire;

// Owns the memory of one block, so erasing its map entry frees it. The size is what was asked for,
// without the extra byte newBlock adds.
struct GlobalBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    SIZE_T size = 0;
    int locks = 0;
    bool clipboards = false;  // handed to or by the clipboard: not the caller's to free
};

// A block's address is both its handle and its key here. The mutex guards the map and the list
// alike, and is not held during calls to the service.
struct GlobalHeap {
    std::mutex mutex;
    std::map<const void*, GlobalBlock> blocks;
    std::vector<HGLOBAL> handedOut;  // GetClipboardData's, freed at the next opening
};

// Created on first use and not destroyed, so it can still be used while static objects are torn
// down at exit.
GlobalHeap& globalHeap() {
    static GlobalHeap* h = new GlobalHeap;
    return *h;
}

DWORD clipboardCall(cwire::Op op, const std::vector<std::uint8_t>& payload, tvr::plat::wire::Message* reply = nullptr) {
    return tvr::plat::ServerConnection::instance().call(cwire::kService, static_cast<std::uint16_t>(op), payload,
                                                          reply);
}

// The body of the open, close and empty requests. Reads and writes begin with the same thread id.
std::vector<std::uint8_t> threadPayload() {
    tvr::plat::wire::WireWriter w;
    w.u32(GetCurrentThreadId());
    return w.take();
}

// Lets a BOOL function fail in one return statement. Given ERROR_SUCCESS it answers FALSE with a
// cleared error.
BOOL failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HGLOBAL newBlock(SIZE_T bytes, bool zero, bool clipboards) {
    // Checked before the extra byte is added, so that the sum cannot wrap round.
    if (bytes > kGlobalMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The extra byte gives a request for 0 bytes some storage too. Running out of memory yields
    // null rather than an exception, and becomes an error code below.
    std::unique_ptr<std::uint8_t[]> p(zero ? new (std::nothrow) std::uint8_t[bytes + 1]()
                                           : new (std::nothrow) std::uint8_t[bytes + 1]);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Taken before the pointer is moved into the map, after which p is empty.
    void* address = p.get();
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    h.blocks[address] = GlobalBlock{std::move(p), bytes, 0, clipboards};
    return address;
}

}  // namespace

// Of the flags only GMEM_ZEROINIT has an effect.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return newBlock(bytes, (flags & GMEM_ZEROINIT) != 0, false); }

// The pointer returned equals the handle. The lock count matters to the clipboard functions, which
// keep a locked block in place instead of freeing it.
void* GlobalLock(HGLOBAL memory) {
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    const auto it = h.blocks.find(memory);
    if (it == h.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++it->second.locks;
    return it->second.bytes.get();
}

// FALSE means either failure or the last lock released, and the last error tells them apart. After
// two locks, the first unlock gives TRUE, the second FALSE with ERROR_SUCCESS, the third FALSE
// with ERROR_NOT_LOCKED.
BOOL GlobalUnlock(HGLOBAL memory) {
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    const auto it = h.blocks.find(memory);
    if (it == h.blocks.end()) return failWith(ERROR_INVALID_HANDLE);
    if (it->second.locks == 0) return failWith(ERROR_NOT_LOCKED);
    --it->second.locks;
    SetLastError(ERROR_SUCCESS);
    return it->second.locks > 0 ? TRUE : FALSE;
}

// Returns null on success and the handle itself on failure. For a null handle both look alike, and
// only the last error shows the failure.
HGLOBAL GlobalFree(HGLOBAL memory) {
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    const auto it = h.blocks.find(memory);
    if (it == h.blocks.end() || it->second.clipboards) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    h.blocks.erase(it);
    return nullptr;
}

// An empty block also gives 0, but without setting an error.
SIZE_T GlobalSize(HGLOBAL memory) {
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    const auto it = h.blocks.find(memory);
    if (it == h.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

// The owner is only checked, not passed on. A successful opening ends the life of blocks handed
// out by earlier reads, so pointers to them must not be kept unless locked.
BOOL OpenClipboard(HWND owner) {
    if (owner != nullptr && !IsWindow(owner)) return failWith(ERROR_INVALID_WINDOW_HANDLE);
    const DWORD status = clipboardCall(cwire::Op::ClipboardOpen, threadPayload());
    if (status != ERROR_SUCCESS) return failWith(status);
    // What GetClipboardData handed out before is the clipboard's no longer.
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    for (HGLOBAL m : h.handedOut) {
        const auto it = h.blocks.find(m);
        if (it == h.blocks.end()) continue;
        if (it->second.locks == 0) h.blocks.erase(it);
        else it->second.clipboards = false;  // still locked: the caller's to free now
    }
    h.handedOut.clear();
    return TRUE;
}

// Blocks handed out by GetClipboardData stay valid after closing; they go at the next opening.
BOOL CloseClipboard() {
    const DWORD status = clipboardCall(cwire::Op::ClipboardClose, threadPayload());
    return status == ERROR_SUCCESS ? TRUE : failWith(status);
}

BOOL EmptyClipboard() {
    const DWORD status = clipboardCall(cwire::Op::ClipboardEmpty, threadPayload());
    return status == ERROR_SUCCESS ? TRUE : failWith(status);
}

// Copies the block, sends the copy in pieces, and only then takes the block over. On failure it
// remains the caller's. After success an unlocked block is already freed, so the returned handle
// serves only as a sign of success.
HANDLE SetClipboardData(UINT format, HANDLE memory) {
    if (format != CF_UNICODETEXT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Copied under the mutex, so that the heap need not stay locked during the calls below.
    std::vector<std::uint8_t> data;
    {
        GlobalHeap& h = globalHeap();
        std::lock_guard lock(h.mutex);
        const auto it = memory != nullptr ? h.blocks.find(memory) : h.blocks.end();
        if (it == h.blocks.end() || it->second.clipboards) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (it->second.size > kClipboardMaxBytes) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        data.assign(it->second.bytes.get(), it->second.bytes.get() + it->second.size);
    }
    std::size_t offset = 0;
    // Runs at least once, so empty data still sends a write with total 0. Data of two full pieces
    // and 10 bytes goes out in three writes, the last carrying 10.
    do {
        const std::size_t n = std::min(data.size() - offset, cwire::kClipboardPiece);
        tvr::plat::wire::WireWriter w;
        w.u32(GetCurrentThreadId()).u32(format).u32(static_cast<std::uint32_t>(data.size()));
        w.u32(static_cast<std::uint32_t>(offset)).bytes(std::span<const std::uint8_t>(data.data() + offset, n));
        const DWORD status = clipboardCall(cwire::Op::ClipboardWrite, w.take());
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return nullptr;
        }
        offset += n;
    } while (offset < data.size());
    // The block is the clipboard's now; one still locked waits for its unlock.
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    // Looked up afresh, because the mutex was released during the calls and another thread may
    // have freed the block.
    const auto it = h.blocks.find(memory);
    if (it != h.blocks.end()) {
        if (it->second.locks == 0) h.blocks.erase(it);
        else it->second.clipboards = true;
    }
    return memory;
}

// Fetches the data piece by piece into a vector, then hands it out in a block that GlobalFree
// refuses and a later OpenClipboard releases.
HANDLE GetClipboardData(UINT format) {
    if (format != CF_UNICODETEXT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::vector<std::uint8_t> data;
    std::uint32_t total = 0;
    do {
        tvr::plat::wire::WireWriter w;
        // The number of bytes received so far is the offset of the next piece.
        w.u32(GetCurrentThreadId()).u32(format).u32(static_cast<std::uint32_t>(data.size()));
        tvr::plat::wire::Message reply;
        const DWORD status = clipboardCall(cwire::Op::ClipboardRead, w.take(), &reply);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return nullptr;
        }
        tvr::plat::wire::WireReader in(reply.payload);
        total = in.u32();
        const std::vector<std::uint8_t> piece = in.bytes();
        // An empty piece while bytes are still due is refused, since the loop would make no
        // progress on it.
        if (!in.ok() || total > kClipboardMaxBytes || piece.size() > total - data.size() ||
            (piece.empty() && data.size() < total)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        data.insert(data.end(), piece.begin(), piece.end());
    } while (data.size() < total);
    HGLOBAL m = newBlock(data.size(), false, true);
    if (m == nullptr) return nullptr;
    if (!data.empty()) std::memcpy(m, data.data(), data.size());
    GlobalHeap& h = globalHeap();
    std::lock_guard lock(h.mutex);
    // Recorded so that the next opening can find the block and free it.
    h.handedOut.push_back(m);
    return m;
}

// Other formats are turned down without asking the service, with the last error cleared: absence
// is not a failure.
BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_UNICODETEXT) return failWith(ERROR_SUCCESS);
    tvr::plat::wire::Message reply;
    const DWORD status = clipboardCall(cwire::Op::ClipboardFormats, {}, &reply);
    if (status != ERROR_SUCCESS) return failWith(status);
    tvr::plat::wire::WireReader in(reply.payload);
    const std::uint32_t count = in.u32();
    // The reader's state is tested on each round, so a count larger than the payload ends the loop
    // early.
    for (std::uint32_t i = 0; in.ok() && i < count; ++i)
        if (in.u32() == format) return TRUE;
    return FALSE;
}
