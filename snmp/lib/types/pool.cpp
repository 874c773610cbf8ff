/*
 * Recycles small memory blocks through per-thread free lists, so that a freed block can serve a
 * later request of its size class without a lock or a heap call. Requests of 0 or over 512 bytes
 * go straight to operator new, and in a sanitizer build everything does. The free call must be
 * given the size used at allocation, because blocks carry no header and the size alone picks the
 * list.
 */
#include "tvr_SnmpPool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVR_SNMP_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TVR_SNMP_POOL_OFF 1
#endif
#endif

namespace tvr::snmp::pool {

#ifndef TVR_SNMP_POOL_OFF
namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 32;
constexpr std::size_t kLargest = kGrain * kClasses;
// Blocks kept per class and thread; the rest go back to the heap.
constexpr std::size_t kKeep = 512;

struct Block {
    Block* next;
};

// Trivially destructible, so that it stays usable after the thread's
// other thread-local objects are gone (frees then go to the heap).
struct Lists {
    Block* head[kClasses];
    std::size_t count[kClasses];
    bool registered;
    bool closed;
};

thread_local Lists lists{};

// Gives the thread's blocks back to the heap when the thread ends.
struct Drain {
    // closed is set first, so that a block freed later in the thread's shutdown is not put on a
    // list nobody will empty.
    ~Drain() {
        lists.closed = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (lists.head[c] != nullptr) {
                Block* b = lists.head[c];
                lists.head[c] = b->next;
                ::operator delete(b);
            }
            lists.count[c] = 0;
        }
    }
};

void registerDrain() {
    // The function-local object is constructed on the first pass, which makes its destructor run
    // at thread end.
    thread_local Drain drain;
    (void)drain;
    lists.registered = true;
}

}  // namespace
#endif

#ifndef TVR_SNMP_POOL_OFF
namespace {

void* allocateFrom(Lists& l, std::size_t size) {
    if (size != 0 && size <= kLargest) {
        // Size 40 gives class 39 / 16 = 2, whose blocks are 48 bytes; size 16 stays in class 0.
        const std::size_t c = (size - 1) / kGrain;
        if (Block* b = l.head[c]; b != nullptr) {
            l.head[c] = b->next;
            --l.count[c];
            return b;
        }
        // The full class size is taken, so that the block fits any later request of that class.
        return ::operator new((c + 1) * kGrain);
    }
    return ::operator new(size);
}

void deallocateTo(Lists& l, void* p, std::size_t size) noexcept {
    if (p == nullptr) return;
    if (size != 0 && size <= kLargest) {
        const std::size_t c = (size - 1) / kGrain;
        if (!l.closed && l.count[c] < kKeep) {
            if (!l.registered) registerDrain();
            auto* b = static_cast<Block*>(p);
            b->next = l.head[c];
            l.head[c] = b;
            ++l.count[c];
            return;
        }
    }
    ::operator delete(p);
}

}  // namespace

void* allocate(std::size_t size) { return allocateFrom(lists, size); }
void deallocate(void* p, std::size_t size) noexcept { deallocateTo(lists, p, size); }

// Keeps the address of the constructing thread's lists, so a Local must stay on that thread.
Local::Local() noexcept : lists_(&lists) {}
void* Local::allocate(std::size_t size) { return allocateFrom(*static_cast<Lists*>(lists_), size); }
void Local::deallocate(void* p, std::size_t size) noexcept { deallocateTo(*static_cast<Lists*>(lists_), p, size); }
#else
void* allocate(std::size_t size) { return ::operator new(size); }
void deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }

Local::Local() noexcept : lists_(nullptr) {}
void* Local::allocate(std::size_t size) { return ::operator new(size); }
void Local::deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

}  // namespace tvr::snmp::pool
