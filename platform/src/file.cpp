// CreateFileW and the calls common to files, serial ports and devices.
// Files live in the device file system under the device root.
#include "stream.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/file.h"
#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace tvr::plat {
namespace {

// Opens names as host files, serial ports or stream devices, and carries out the handle calls on
// whichever was opened. CreateFileW sorts the name with deviceKind and, for a plain file, openFile
// wraps a host descriptor in a FileStream behind a handle. The later calls get the Stream back
// through streamOf and forward to its virtual methods, so they need not know what kind it is.
// Failures are reported through the last error, with host errno values translated by errnoToError.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Several host errors share one code. EISDIR counts as access denied, which is also what openFile
// and DeleteFileW report when they find a directory themselves.
DWORD errnoToError(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// Owns the descriptor and closes it on destruction. Reads, writes and flushes are checked against
// the access the caller asked for, not the mode of the descriptor, because openFile may have to
// open the file with more rights than were requested.
class FileStream final : public Stream {
public:
    FileStream(int fd, DWORD access) : fd_(fd), access_(access) {}
    ~FileStream() override { ::close(fd_); }

    BOOL read(void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (!(access_ & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
        if (size > 0 && buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        auto* p = static_cast<std::uint8_t*>(buffer);
        DWORD got = 0;
        // Host reads may come up short, so this goes on until the request is filled or the file
        // ends. At the end of the file the call still succeeds, with a count of 0.
        while (got < size) {
            const ssize_t n = ::read(fd_, p + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errnoToError(errno));
            if (n == 0) break;
            got += static_cast<DWORD>(n);
        }
        if (done) *done = got;
        return TRUE;
    }

    BOOL write(const void* buffer, DWORD size, DWORD* done) override {
        if (done) *done = 0;
        if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
        if (size > 0 && buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        DWORD put = 0;
        while (put < size) {
            const ssize_t n = ::write(fd_, p + put, size - put);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Bytes written before the error are in the file, so their count is reported even
                // though the call fails.
                if (done) *done = put;
                return fail(errnoToError(errno));
            }
            put += static_cast<DWORD>(n);
        }
        if (done) *done = put;
        return TRUE;
    }

    DWORD seek(LONG distance, LONG* distanceHigh, DWORD method) override {
        if (method > FILE_END) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        // With a high part, the two halves form one signed 64-bit distance: high -1 and low -1
        // mean -1, while high 0 and low -1 mean 4294967295. Without one, the low part is itself
        // signed. The casts to DWORD stop a negative low half from spreading its sign over the
        // high half.
        const std::int64_t offset =
            distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                     static_cast<DWORD>(distance))
                         : std::int64_t{distance};
        std::int64_t base = 0;
        if (method == FILE_CURRENT) base = ::lseek(fd_, 0, SEEK_CUR);
        if (method == FILE_END) {
            struct stat st{};
            // A failed fstat becomes -1 and shares the check below with a failed lseek.
            base = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
        }
        if (base < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return INVALID_SET_FILE_POINTER;
        }
        const std::int64_t target = base + offset;
        // Tested before the host call, so that the caller gets the specific error and the file
        // position stays where it was.
        if (target < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
        if (::lseek(fd_, target, SEEK_SET) < 0) {
            SetLastError(errnoToError(errno));
            return INVALID_SET_FILE_POINTER;
        }
        // A target of 0x100000005 stores 1 here and returns 5.
        if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
        SetLastError(ERROR_SUCCESS);  // the low part may itself be 0xFFFFFFFF
        return static_cast<DWORD>(target);
    }

    DWORD size(DWORD* high) override {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) {
            SetLastError(errnoToError(errno));
            return INVALID_FILE_SIZE;
        }
        const auto s = static_cast<std::uint64_t>(st.st_size);
        if (high) *high = static_cast<DWORD>(s >> 32);
        // A low half of 0xFFFFFFFF looks the same as INVALID_FILE_SIZE, so the cleared error is
        // what tells a real size from a failure.
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(s);
    }

    BOOL flush() override {
        if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
        if (::fsync(fd_) != 0) return fail(errnoToError(errno));
        return TRUE;
    }

private:
    const int fd_;
    const DWORD access_;
};

// "COM1:".."COM9:" gives 1..9; other "XXXn:" names give 0; files -1.
int deviceKind(std::u16string_view name) {
    // Only names of exactly five characters can be devices: "COM10:" has six and is treated as a
    // file.
    if (name.size() != 5 || name[4] != u':' || name[3] < u'0' || name[3] > u'9') return -1;
    for (int i = 0; i < 3; ++i) {
        const char16_t c = name[i];
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return -1;
    }
    // "COM0:" fails this test and falls through to 0, so it is opened as a stream device and not
    // as a port.
    if (str::equalsIgnoreCase(name.substr(0, 3), u"COM") && name[3] != u'0') return name[3] - u'0';
    return 0;
}

HANDLE openFile(std::u16string_view name, DWORD access, DWORD creation) {
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Truncating an existing file requires write access from the caller; CREATE_ALWAYS, which may
    // also truncate, does not.
    if (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto host = toHostPath(name);
    struct stat st{};
    // Noted before the open, because a successful open with O_CREAT does not tell whether it made
    // the file. The final last error depends on it.
    const bool existed = ::stat(host.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The host reports ENOENT both for a missing file and for a missing folder; looking at the
    // parent first lets the missing folder have its own error.
    if (!existed) {
        struct stat parent{};
        if (::stat(host.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    int flags = O_CLOEXEC;
    // A handle with neither right, used only for queries, is opened read-only, as the host has no
    // mode without access.
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    switch (creation) {
    // O_EXCL makes the host itself refuse an existing file, so the check holds even if the file
    // appeared after the stat above.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    // OPEN_EXISTING adds no flag, so a missing file fails in open with ENOENT.
    default: break;
    }
    // Truncation needs write access on the host even for a query handle.
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) == O_RDONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    const int fd = ::open(host.c_str(), flags, 0600);
    if (fd < 0) {
        SetLastError(errnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    // FileStream gets the requested access, not the flags, so a descriptor widened for truncation
    // grants the caller nothing extra.
    HANDLE h = insertHandle(std::make_shared<StreamHandle>(ObjectKind::File, std::make_shared<FileStream>(fd, access)));
    // Here ERROR_ALREADY_EXISTS goes with a valid handle: it is information for the caller, not a
    // failure.
    const bool reportExisting = existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace

// ObjectKind::Other accepts a stream of whatever kind; another value must match exactly. The
// caller shares ownership of the result, so the stream outlives a handle closed by another thread
// during the call.
std::shared_ptr<Stream> streamOf(HANDLE handle, ObjectKind wanted) {
    auto object = lookupHandleAs<StreamHandle>(handle);
    if (!object || (wanted != ObjectKind::Other && object->kind() != wanted)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object->stream();
}

}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD,
                   HANDLE) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view n(name);
    if (n.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The creation mode matters only for files; ports and devices are opened without it.
    const int kind = deviceKind(n);
    if (kind > 0) return openSerialPort(kind, access);
    if (kind == 0) return openStreamDevice(n, access, shareMode);
    return openFile(n, access, creation);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    // Cleared before the other checks, so that the count is 0 even when the handle turns out to be
    // bad.
    if (read) *read = 0;
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    auto stream = streamOf(handle);
    return stream ? stream->read(buffer, toRead, read) : FALSE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
    if (written) *written = 0;
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    auto stream = streamOf(handle);
    return stream ? stream->write(buffer, toWrite, written) : FALSE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
    auto stream = streamOf(handle);
    return stream ? stream->seek(distance, distanceHigh, method) : INVALID_SET_FILE_POINTER;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    auto stream = streamOf(handle);
    return stream ? stream->size(sizeHigh) : INVALID_FILE_SIZE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto stream = streamOf(handle);
    return stream ? stream->flush() : FALSE;
}

BOOL DeleteFileW(LPCWSTR name) {
    if (name == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (*name == 0) return fail(ERROR_PATH_NOT_FOUND);
    const auto host = toHostPath(name);
    struct stat st{};
    // lstat looks at a link itself, as unlink does, so a link whose target is gone can still be
    // deleted.
    if (::lstat(host.c_str(), &st) != 0) {
        struct stat parent{};
        const bool parentOk = ::stat(host.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
        // A missing file in an existing folder and a missing folder get different errors, as in
        // openFile.
        return fail(parentOk ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (::unlink(host.c_str()) != 0) return fail(errnoToError(errno));
    return TRUE;
}
