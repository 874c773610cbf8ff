// File mappings: a memfd (unnamed) or a data file in the object's directory
// (named), mapped shared.
#include "tvr/platform/mapping.h"

#include "objects_internal.h"
#include "tvr/platform/errors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace tvr::plat {
namespace {

// Creates shared memory objects and maps views of them into the process. A mapping wraps an
// ObjectCore that supplies its size and file descriptor; handles reach it through the handle
// table, and each mapped view is recorded by base address with a reference of its own. Memory
// therefore stays mapped after the last handle closes, until UnmapViewOfFile removes the record.
class MappingObject final : public KernelObject {
public:
    explicit MappingObject(std::unique_ptr<ObjectCore> core) : core_(std::move(core)) {}
    ObjectKind kind() const override { return ObjectKind::FileMapping; }
    std::uint64_t size() const { return core_->state().mappingSize; }
    int fd() const { return core_->dataFd(); }

private:
    std::unique_ptr<ObjectCore> core_;
};

// Views keep their mapping alive after its handles are closed.
struct View {
    std::size_t length;
    std::shared_ptr<MappingObject> mapping;
};
// Live views by the exact address mmap returned; the mutex guards the map, not the mapped memory.
struct Views {
    std::mutex mutex;
    std::map<const void*, View> byBase;
};
// Never deleted, so views can still be unmapped during static destruction.
Views& views() {
    static auto* v = new Views;
    return *v;
}

std::shared_ptr<KernelObject> makeMapping(std::unique_ptr<ObjectCore> core) {
    return std::make_shared<MappingObject>(std::move(core));
}

}  // namespace

// Gives 0 for an unknown handle and for a handle to another kind of object.
std::uint64_t mappingSize(HANDLE handle) {
    auto m = std::dynamic_pointer_cast<MappingObject>(lookupHandle(handle));
    return m ? m->size() : 0;
}

}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0) {
        SetLastError(e);
        return nullptr;
    }
    // Only memory-backed mappings are supported, which callers ask for with INVALID_HANDLE_VALUE.
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Keeps the page protection and drops flag bits above the low byte.
    const DWORD access = protect & 0xFF;
    if (access != PAGE_READWRITE && access != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // High and low halves form one 64-bit size: high 1 and low 0 is 4 GiB.
    const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > kMaxMappingSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (n.empty()) {
        auto core = ObjectCore::makeUnnamed(ObjectKind::FileMapping);
        if (!core) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        const int fd = ::memfd_create("tvr-mapping", MFD_CLOEXEC);
        // A new memfd is empty, and touching a page beyond its end raises SIGBUS, so it gets its
        // full size before anyone can map it.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            // The core has not been given the descriptor yet, so it must be closed here.
            if (fd >= 0) ::close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        core->setDataFd(fd);
        core->state().mappingSize = size;
        return handleForResult({makeMapping(std::move(core)), false, 0});
    }
    NamedRequest req{n, ObjectKind::FileMapping, true, size, nullptr, makeMapping};
    return handleForResult(openNamedObject(req));
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
    std::u16string_view n;
    // Opening needs a name to look up, so an empty one is an error here, while CreateFileMappingW
    // takes it as a request for an unnamed mapping.
    if (const DWORD e = checkObjectName(name, n); e != 0 || n.empty()) {
        SetLastError(e != 0 ? e : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h =
        handleForResult(openNamedObject({n, ObjectKind::FileMapping, false, 0, nullptr, makeMapping}));
    // Clears any code left by the steps before, so a valid handle comes with no error.
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto mapping = std::dynamic_pointer_cast<MappingObject>(lookupHandle(handle));
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    const std::uint64_t size = mapping->size();
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset. The offset >= size test must precede the subtraction,
    // which would otherwise wrap. With size 10000 and 4096-byte pages, offset 8192 allows up to
    // 1808 bytes.
    if (offset % page != 0 || offset >= size || bytes > size - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes means the rest of the mapping: 1808 in the example above.
    const std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(size - offset);
    const int prot = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0 || access == FILE_MAP_ALL_ACCESS
                         ? PROT_READ | PROT_WRITE
                         : PROT_READ;
    // Compared whole, not by bit: on Windows FILE_MAP_ALL_ACCESS includes the FILE_MAP_COPY bit,
    // and a bit test would make such views private and hide their writes from other views.
    const int flags = access == FILE_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
    void* base = ::mmap(nullptr, length, prot, flags, mapping->fd(), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Views& v = views();
    std::lock_guard lock(v.mutex);
    v.byBase.emplace(base, View{length, std::move(mapping)});
    return base;
}

BOOL UnmapViewOfFile(const void* baseAddress) {
    View view;
    {
        Views& v = views();
        std::lock_guard lock(v.mutex);
        // Only the base address of a view is accepted, not an address inside it.
        auto it = v.byBase.find(baseAddress);
        if (it == v.byBase.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        // The record must go before munmap: once the range is free, another thread's mmap may
        // return the same base, and its emplace would fail against the old entry.
        v.byBase.erase(it);
    }
    ::munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;  // `view` may close the mapping here, outside the lock
}
