// The export's streams: a memory block or a file behind one interface.
// A memory stream always has an end; reads and writes stop there.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace k7p {

class ImageStream {
public:
    enum class Kind : std::uint32_t { Memory = 1, File = 4 };

    // mode "mm": memory at pointer (its size set with setMemorySize, 0
    // until then); "rb", "wb" (or both letters): the file of that wide name.
    // Null when the file cannot be opened.
    static std::unique_ptr<ImageStream> open(const void* nameOrPointer, const char* mode);
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    Kind kind() const { return kind_; }
    void setMemorySize(std::size_t size);
    // Bytes transferred; fewer at the end of a block or on a file error.
    std::size_t read(void* buffer, std::size_t size);
    std::size_t write(const void* buffer, std::size_t size);
    // The next byte, or -1 at the end.
    int readByte();
    std::uint64_t position() const;
    // Bytes of the whole stream: a memory block's size, a file's length.
    std::uint64_t size() const;
    // Memory: where the stream stands now (the rows of a memory source are
    // read in place).
    const std::uint8_t* here() const { return position_; }
    // False when a write to the file failed.
    bool flush();
    // The system error of the last failed file transfer (1 when none was given).
    DWORD lastError() const { return lastError_; }

private:
    ImageStream() = default;

    Kind kind_ = Kind::Memory;
    std::uint8_t* start_ = nullptr;
    std::uint8_t* position_ = nullptr;
    std::uint8_t* end_ = nullptr;
    HANDLE file_ = nullptr;
    DWORD lastError_ = 0;
};

}  // namespace k7p
