// Internal: the objects behind file, serial-port and device handles. The
// handle table holds a StreamHandle; calls take the Stream out of it, so a
// call blocked in a stream does not keep the handle alive, and closing the
// last handle tells the stream at once (close() wakes blocked calls).
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/types.h"

#include <memory>
#include <string_view>

namespace tvr::plat {

class Stream {
public:
    virtual ~Stream() = default;
    virtual BOOL read(void* buffer, DWORD size, DWORD* done) = 0;
    virtual BOOL write(const void* buffer, DWORD size, DWORD* done) = 0;
    virtual DWORD seek(LONG distance, LONG* distanceHigh, DWORD method) {
        (void)distance, (void)distanceHigh, (void)method;
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0xFFFFFFFFu;
    }
    virtual DWORD size(DWORD* high) {
        (void)high;
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0xFFFFFFFFu;
    }
    virtual BOOL flush() { return TRUE; }
    // The last handle went away.
    virtual void close() {}
};

class StreamHandle final : public KernelObject {
public:
    StreamHandle(ObjectKind kind, std::shared_ptr<Stream> stream)
        : kind_(kind), stream_(std::move(stream)) {}
    ~StreamHandle() override { stream_->close(); }
    ObjectKind kind() const override { return kind_; }
    const std::shared_ptr<Stream>& stream() const { return stream_; }

private:
    ObjectKind kind_;
    std::shared_ptr<Stream> stream_;
};

// The stream behind a handle of the given kind (any stream kind when
// Other), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Stream> streamOf(HANDLE handle, ObjectKind wanted = ObjectKind::Other);

template <typename T>
std::shared_ptr<T> streamAs(HANDLE handle, ObjectKind wanted) {
    return std::dynamic_pointer_cast<T>(streamOf(handle, wanted));
}

// Openers behind CreateFileW. Each returns a handle or INVALID_HANDLE_VALUE
// with the last error set.
HANDLE openSerialPort(int number, DWORD access);
HANDLE openStreamDevice(std::u16string_view name, DWORD access, DWORD shareMode);

}  // namespace tvr::plat
