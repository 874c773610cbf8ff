#include "tvr_SnmpMibTree.h"

#include <utility>

tvr_SnmpMibTree::tvr_SnmpMibTree(unsigned capacity, unsigned growthStep)
    : capacity_(capacity == 0 ? 1 : capacity), growthStep_(growthStep == 0 ? 1 : growthStep) {
    entries_ = std::make_unique<Entry[]>(capacity_);
}

tvr_SnmpMibTree::~tvr_SnmpMibTree() = default;

namespace {

// tvr_SnmpOID::compare over an entry's cached sub-ids.
int compareEntry(const tvr_SnmpMibTree::Entry& entry, const tvr_SnmpOID& oid) {
    const ULONG* b = oid.data();
    const int nb = oid.countSubIDs();
    const int shared = entry.count < nb ? entry.count : nb;
    for (int i = 0; i < shared; ++i)
        if (entry.ids[i] != b[i]) return entry.ids[i] < b[i] ? -1 : 1;
    if (entry.count == nb) return 0;
    return entry.count < nb ? -1 : 1;
}

}  // namespace

const tvr_SnmpMibTree::Entry* tvr_SnmpMibTree::binarySearch(const tvr_SnmpOID& oid, const Entry* entries, int count) {
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const int c = compareEntry(entries[middle], oid);
        if (c == 0) return &entries[middle];
        if (c < 0) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

int tvr_SnmpMibTree::upperBound(const tvr_SnmpOID& oid, const Entry* entries, int count) {
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const int c = compareEntry(entries[middle], oid);
        if (c == 0) return middle + 1;
        if (c < 0) low = middle + 1;
        else high = middle;
    }
    return low;
}

void tvr_SnmpMibTree::grow() {
    const unsigned capacity = capacity_ + growthStep_;
    auto larger = std::make_unique<Entry[]>(capacity);
    for (int i = 0; i < count_; ++i) larger[i] = std::move(entries_[i]);
    entries_ = std::move(larger);
    capacity_ = capacity;
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::add(const tvr_SnmpOID& oid, void* handler) {
    if (binarySearch(oid, entries_.get(), count_) != nullptr) return Result{ALREADY_PRESENT, nullptr, {}};
    if (static_cast<unsigned>(count_) == capacity_) grow();
    const int at = upperBound(oid, entries_.get(), count_);
    for (int i = count_; i > at; --i) entries_[i] = std::move(entries_[i - 1]);
    auto stored = std::make_unique<tvr_SnmpOID>(oid);
    const ULONG* ids = stored->data();
    const int count = stored->countSubIDs();
    entries_[at] = Entry{std::move(stored), handler, ids, count};
    ++count_;
    return found(entries_[at]);
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::remove(const tvr_SnmpOID& oid) {
    const Entry* entry = binarySearch(oid, entries_.get(), count_);
    if (entry == nullptr) return Result{};
    const int at = static_cast<int>(entry - entries_.get());
    Result result = found(*entry);
    for (int i = at; i + 1 < count_; ++i) entries_[i] = std::move(entries_[i + 1]);
    --count_;
    entries_[count_] = Entry{};
    return result;
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::replace(const tvr_SnmpOID& oid, void* handler) {
    Entry* entry = const_cast<Entry*>(binarySearch(oid, entries_.get(), count_));
    if (entry == nullptr) return Result{};
    Result result = found(*entry);
    entry->handler = handler;
    return result;
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::get(const tvr_SnmpOID& oid) const {
    const Entry* entry = binarySearch(oid, entries_.get(), count_);
    return entry != nullptr ? found(*entry) : Result{};
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::getNext(const tvr_SnmpOID& oid) const {
    const int at = upperBound(oid, entries_.get(), count_);
    return at < count_ ? found(entries_[at]) : Result{};
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::getPreviousToNext(const tvr_SnmpOID& oid) const {
    const int at = upperBound(oid, entries_.get(), count_);
    return at > 0 ? found(entries_[at - 1]) : Result{};
}

tvr_SnmpMibTree::Result tvr_SnmpMibTree::getBaseOID(const tvr_SnmpOID& oid) const {
    for (int i = upperBound(oid, entries_.get(), count_) - 1; i >= 0; --i)
        if (oid.inFamily(*entries_[i].oid)) return found(entries_[i]);
    return Result{};
}

bool tvr_SnmpMibTree::exists(const tvr_SnmpOID& oid) const { return binarySearch(oid, entries_.get(), count_) != nullptr; }
