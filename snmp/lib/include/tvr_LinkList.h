// Doubly linked list with one built-in cursor, and Enumeration cursors for
// walks that run side by side. Header-only, so that any library can use it
// without linking the SNMP manager library. The list owns its nodes, never
// the elements (T is a pointer type in every use). Nodes come from the heap
// in blocks (8 nodes, then twice as many each time, up to 64; a node is
// made when first used) and a removed node is kept for the next element,
// so filling a list costs a few allocations rather than one per element;
// the blocks go when the list does. A list made with new is itself a
// block of the node heap.
//
// The usual walk: reset(), then currentElement() while hasMoreElements();
// remove() during the walk drops the element just returned and keeps the
// walk on track. An Enumeration whose node is removed moves back to the
// node before it, as the built-in cursor does; one whose list is destroyed
// reports no more elements.
//
// Failures write "Exception: ..." under TVRLIST_LOG_CODE to the event log
// and raise TVRLIST_E_NO_MEMORY or TVRLIST_E_INVALID_NODE (non-continuable).
#pragma once

#include "TVREventLog.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/types.h"

#include <algorithm>
#include <cstddef>
#include <new>

inline constexpr DWORD TVRLIST_LOG_CODE = 0x01980000;
inline constexpr DWORD TVRLIST_E_NO_MEMORY = 0xC1980000;
inline constexpr DWORD TVRLIST_E_INVALID_NODE = 0xC1980001;

namespace tvr::snmp::list_detail {
[[noreturn]] inline void fail(DWORD code, const char* text) {
    TVRLogString(TVRLIST_LOG_CODE, "%s", text);
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
}  // namespace tvr::snmp::list_detail

namespace tvr::snmp {
// Where list nodes come from by default: the global heap.
struct GlobalHeap {
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }
};
}  // namespace tvr::snmp

// Heap: static allocate(size) and deallocate(p, size) for the nodes.
template <typename T, typename Heap = tvr::snmp::GlobalHeap>
class tvr_LinkList {
    struct Node {
        Node* prev = nullptr;
        Node* next = nullptr;
        T element{};
    };
    // A block of nodes as it came from the heap: this header, then the nodes.
    struct Block {
        Block* next;
        std::size_t count;
        Node* nodes() { return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(this) + kNodesAt); }
    };
    static constexpr std::size_t kNodesAt = (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    static constexpr std::size_t kFirstBlock = 8;
    static constexpr std::size_t kLargestBlock = 64;

public:
    class Enumeration {
    public:
        explicit Enumeration(const tvr_LinkList& list) : list_(&list), node_(const_cast<Node*>(&list.head_)) { attach(); }
        Enumeration(const Enumeration& other) : list_(other.list_), node_(other.node_) { attach(); }
        Enumeration& operator=(const Enumeration& other) {
            if (this != &other) {
                detach();
                list_ = other.list_;
                node_ = other.node_;
                attach();
            }
            return *this;
        }
        ~Enumeration() { detach(); }

        bool hasMoreElements() const { return list_ != nullptr && node_->next != nullptr; }
        T& nextElement() {
            if (!hasMoreElements())
                tvr::snmp::list_detail::fail(TVRLIST_E_INVALID_NODE, "Exception: tvr_LinkList class Enumeration - Invalid node\n");
            node_ = node_->next;
            return node_->element;
        }

    private:
        friend class tvr_LinkList;
// The list keeps the address of every live Enumeration, also of one on the
// stack; the destructor takes it out again, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        void attach() {
            if (list_ == nullptr) return;
            nextEnum_ = list_->enums_;
            list_->enums_ = this;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        void detach() {
            if (list_ == nullptr) return;
            for (Enumeration** p = &list_->enums_; *p != nullptr; p = &(*p)->nextEnum_) {
                if (*p == this) {
                    *p = nextEnum_;
                    break;
                }
            }
            list_ = nullptr;
        }

        const tvr_LinkList* list_;
        Node* node_;
        Enumeration* nextEnum_ = nullptr;
    };

    // A list made with new comes from the node heap too.
    static void* operator new(std::size_t size) { return Heap::allocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { Heap::deallocate(p, size); }

    tvr_LinkList() = default;
    tvr_LinkList(const tvr_LinkList&) = delete;
    tvr_LinkList& operator=(const tvr_LinkList&) = delete;
    ~tvr_LinkList() {
        for (Enumeration* e = enums_; e != nullptr; e = e->nextEnum_) e->list_ = nullptr;
        for (Node* n = head_.next; n != nullptr;) {
            Node* next = n->next;
            n->~Node();
            n = next;
        }
        for (Node* n = spare_; n != nullptr;) {
            Node* next = n->next;
            n->~Node();
            n = next;
        }
        while (blocks_ != nullptr) {
            Block* b = blocks_;
            blocks_ = b->next;
            Heap::deallocate(b, kNodesAt + b->count * sizeof(Node));
        }
    }

    int getCount() const { return count_; }

    void append(const T& element) {
        Node* n = newNode("Exception: tvr_LinkList<T>::append - Unable to allocate memory\n", element);
        n->prev = tail_;
        tail_->next = n;
        tail_ = n;
        ++count_;
    }

    // Before the cursor's node, or first when the cursor is on the head.
    void insert(const T& element) {
        Node* n = newNode("Exception: tvr_LinkList<T>::insert - Unable to allocate memory\n", element);
        Node* after = cursor_ == &head_ ? &head_ : cursor_->prev;
        n->prev = after;
        n->next = after->next;
        if (after->next != nullptr) after->next->prev = n;
        else tail_ = n;
        after->next = n;
        ++count_;
    }

    void reset() { cursor_ = &head_; }
    bool hasMoreElements() const { return cursor_->next != nullptr; }

    // Moves the cursor on and returns that node's element.
    T& currentElement() {
        if (cursor_->next == nullptr)
            tvr::snmp::list_detail::fail(TVRLIST_E_INVALID_NODE, "Exception: tvr_LinkList<T>::currentElement - Invalid node\n");
        cursor_ = cursor_->next;
        return cursor_->element;
    }

    // 0-based.
    T& getElementAt(int index) const {
        if (index < 0 || index >= count_)
            tvr::snmp::list_detail::fail(TVRLIST_E_INVALID_NODE, "Exception: tvr_LinkList<T>::getElementAt - Invalid node\n");
        Node* n = head_.next;
        for (int i = 0; i < index; ++i) n = n->next;
        return n->element;
    }

    // Unlinks the cursor's node; the cursor moves to the node before it.
    void remove() {
        if (cursor_ == &head_)
            tvr::snmp::list_detail::fail(TVRLIST_E_INVALID_NODE, "Exception: tvr_LinkList<T>::remove - Invalid node\n");
        Node* gone = cursor_;
        gone->prev->next = gone->next;
        if (gone->next != nullptr) gone->next->prev = gone->prev;
        else tail_ = gone->prev;
        cursor_ = gone->prev;
        for (Enumeration* e = enums_; e != nullptr; e = e->nextEnum_)
            if (e->node_ == gone) e->node_ = gone->prev;
        gone->element = T{};
        gone->prev = nullptr;
        gone->next = spare_;
        spare_ = gone;
        --count_;
    }

    // Unlinks every node (kept for reuse); the cursor and every Enumeration
    // go back to the head.
    void removeAll() {
        for (Node* n = head_.next; n != nullptr;) {
            Node* next = n->next;
            n->element = T{};
            n->prev = nullptr;
            n->next = spare_;
            spare_ = n;
            n = next;
        }
        head_.next = nullptr;
        tail_ = &head_;
        cursor_ = &head_;
        count_ = 0;
        for (Enumeration* e = enums_; e != nullptr; e = e->nextEnum_) e->node_ = &head_;
    }

private:
    // A removed node if there is one, else the next unused one of the
    // newest block (a new block when that is used up).
    Node* newNode(const char* failure, const T& element) {
        Node* n;
        if (spare_ != nullptr) {
            n = spare_;
            spare_ = n->next;
            n->next = nullptr;
        } else {
            if (fresh_ == freshEnd_) addBlock(failure);
            n = ::new (static_cast<void*>(fresh_++)) Node;
        }
        n->element = element;
        return n;
    }
    // A new block, whose nodes are made as they are needed.
    void addBlock(const char* failure) {
        const std::size_t count = blocks_ == nullptr ? kFirstBlock : std::min(2 * blocks_->count, kLargestBlock);
        void* raw = nullptr;
        try {
            raw = Heap::allocate(kNodesAt + count * sizeof(Node));
        } catch (const std::bad_alloc&) {
            tvr::snmp::list_detail::fail(TVRLIST_E_NO_MEMORY, failure);
        }
        Block* b = ::new (raw) Block{blocks_, count};
        blocks_ = b;
        fresh_ = b->nodes();
        freshEnd_ = fresh_ + count;
    }

    Node head_;
    Block* blocks_ = nullptr;
    Node* spare_ = nullptr;  // nodes not in the list, linked by next
    Node* fresh_ = nullptr;  // the newest block's nodes not made yet
    Node* freshEnd_ = nullptr;
    Node* tail_ = &head_;
    Node* cursor_ = &head_;
    int count_ = 0;
    // Enumerations of this list; mutable because a walk of a const list
    // registers itself.
    mutable Enumeration* enums_ = nullptr;
};
