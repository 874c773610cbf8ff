// Memory and file streams of the image export.
#include "image_stream.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"

#include <algorithm>
#include <cstring>

namespace k7p {

// Gives the image export one interface over a memory block or a file, chosen here by the mode. A
// memory stream moves position_ between start_ and end_, does not own its block, and needs
// setMemorySize before anything can be transferred. A file stream owns its handle and closes it in
// the destructor. Both report a short count instead of failing, and for files lastError_ keeps the
// reason, which flush later checks.
std::unique_ptr<ImageStream> ImageStream::open(const void* nameOrPointer, const char* mode) {
    if (nameOrPointer == nullptr || mode == nullptr) return nullptr;
    std::unique_ptr<ImageStream> s(new ImageStream);
    if (std::strcmp(mode, "mm") == 0) {
        s->kind_ = Kind::Memory;
        // All three pointers start equal, so reads and writes transfer nothing until the size is
        // set. The const is cast away because one class serves both sources and targets.
        s->start_ = s->position_ = s->end_ = static_cast<std::uint8_t*>(const_cast<void*>(nameOrPointer));
        return s;
    }
    const bool reads = std::strchr(mode, 'r') != nullptr;
    const bool writes = std::strchr(mode, 'w') != nullptr;
    if (!reads && !writes) return nullptr;
    const DWORD access = (reads ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0);
    // Reading needs an existing file and writing alone empties one, while both letters together
    // keep the content or create the file.
    const DWORD creation = reads && writes ? OPEN_ALWAYS : (reads ? OPEN_EXISTING : CREATE_ALWAYS);
    HANDLE h = CreateFileW(static_cast<LPCWSTR>(nameOrPointer), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    s->kind_ = Kind::File;
    s->file_ = h;
    return s;
}

ImageStream::~ImageStream() {
    if (file_ != nullptr) CloseHandle(file_);
}

void ImageStream::setMemorySize(std::size_t size) {
    // The position stays where it is, so the new size must not lie below it: read and write take
    // end_ - position_ as an unsigned count.
    if (kind_ == Kind::Memory) end_ = start_ + size;
}

std::size_t ImageStream::read(void* buffer, std::size_t size) {
    if (kind_ == Kind::Memory) {
        const std::size_t n = std::min<std::size_t>(size, std::size_t(end_ - position_));
        if (n > 0) std::memcpy(buffer, position_, n);
        position_ += n;
        return n;
    }
    std::size_t done = 0;
    while (done < size) {
        // ReadFile counts in a DWORD, so larger requests go in pieces of at most 1 GiB.
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file_, static_cast<std::uint8_t*>(buffer) + done, chunk, &got, nullptr)) {
            // A failure without a system code is stored as 1, because 0 means that no transfer has
            // failed.
            lastError_ = GetLastError() != 0 ? GetLastError() : 1;
            break;
        }
        // Success with no bytes is the end of the file and leaves lastError_ alone.
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::size_t ImageStream::write(const void* buffer, std::size_t size) {
    if (kind_ == Kind::Memory) {
        const std::size_t n = std::min<std::size_t>(size, std::size_t(end_ - position_));
        if (n > 0) std::memcpy(position_, buffer, n);
        position_ += n;
        return n;
    }
    std::size_t done = 0;
    while (done < size) {
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        DWORD put = 0;
        // A write that succeeds with no bytes counts as a failure; otherwise the loop would never
        // end.
        if (!WriteFile(file_, static_cast<const std::uint8_t*>(buffer) + done, chunk, &put, nullptr) || put == 0) {
            lastError_ = GetLastError() != 0 ? GetLastError() : 1;
            break;
        }
        done += put;
    }
    return done;
}

int ImageStream::readByte() {
    std::uint8_t b = 0;
    return read(&b, 1) == 1 ? b : -1;
}

std::uint64_t ImageStream::position() const {
    if (kind_ == Kind::Memory) return std::uint64_t(position_ - start_);
    LONG high = 0;
    // A move by 0 from the current place changes nothing and returns the position in two halves:
    // high 1 and low 0x10 make 0x100000010.
    const DWORD low = SetFilePointer(file_, 0, &high, FILE_CURRENT);
    return std::uint64_t(std::uint32_t(high)) << 32 | low;
}

std::uint64_t ImageStream::size() const {
    if (kind_ == Kind::Memory) return std::uint64_t(end_ - start_);
    DWORD high = 0;
    // INVALID_FILE_SIZE can also be the low half of a real length, so only an error set after this
    // reset tells the two apart. A failed query gives 0.
    SetLastError(0);
    const DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) return 0;
    return std::uint64_t(high) << 32 | low;
}

bool ImageStream::flush() {
    // Writes go straight to the file: nothing is held back here, so a flush
    // only reports whether every write went through.
    return lastError_ == 0;
}

}  // namespace k7p
