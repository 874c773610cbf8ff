// Recycled small blocks for the objects a packet turns into: values,
// bindings, list nodes and OID sub-id arrays are made and freed by the
// dozen for every packet, so each thread keeps the blocks it frees in
// per-size free lists (16-byte classes up to 512 bytes, at most kKeep
// blocks a class) and hands them out again. Bigger blocks, and every block
// once the thread is ending, go to the global heap. A block may be freed on
// another thread than the one that made it.
//
// Part of SnmpTypes. Under the address, thread and memory sanitizers the
// pool is off and every block goes to the heap, so that they still see
// each one.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#ifndef TVR_SNMPTYPES_API
#define TVR_SNMPTYPES_API __attribute__((visibility("default")))
#endif

namespace tvr::snmp::pool {

// A block of at least `size` bytes; std::bad_alloc when none is left.
TVR_SNMPTYPES_API void* allocate(std::size_t size);
// Gives back a block of allocate(size); null is ignored.
TVR_SNMPTYPES_API void deallocate(void* p, std::size_t size) noexcept;

// The calling thread's lists looked up once, for code that makes or frees
// many blocks in a row. A Local serves the thread that made it and must
// not outlive it; its blocks mix freely with those of allocate/deallocate.
class TVR_SNMPTYPES_API Local {
public:
    Local() noexcept;
    void* allocate(std::size_t size);
    void deallocate(void* p, std::size_t size) noexcept;

private:
    // The thread's free lists; unused where the pool hands each block to
    // operator new (the sanitizer builds).
    [[maybe_unused]] void* lists_;
};

// A standard allocator over the pool, for the small arrays of values.
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(pool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { pool::deallocate(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

// The pool as a node heap of tvr_LinkList.
struct Heap {
    static void* allocate(std::size_t size) { return pool::allocate(size); }
    static void deallocate(void* p, std::size_t size) noexcept { pool::deallocate(p, size); }
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace tvr::snmp::pool

// Class-scope allocation functions over the pool.
#define TVR_SNMP_POOLED                                                                         \
    static void* operator new(std::size_t size) { return ::tvr::snmp::pool::allocate(size); } \
    static void operator delete(void* p, std::size_t size) noexcept { ::tvr::snmp::pool::deallocate(p, size); }
