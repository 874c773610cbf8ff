#include "tvr_SnmpMibTree.h"

#include <algorithm>
#include <utility>

tvr_SnmpMibTree::tvr_SnmpMibTree(unsigned capacity, unsigned growthStep)
    : capacity_(capacity == 0 ? 1 : capacity), growthStep_(growthStep == 0 ? 1 : growthStep) {
    entries_ = std::make_unique<Entry[]>(capacity_);
}

tvr_SnmpMibTree::~tvr_SnmpMibTree() = default;

namespace {

// tvr_SnmpOID::compare over an entry, from sub-id `from` on (the caller
// knows the ones before are equal); `shared` gets how many leading sub-ids
// the two have in common.
int compareEntry(const tvr_SnmpMibTree::Entry& entry, const ULONG* b, int nb, int from, int& shared) {
    const int common = entry.count < nb ? entry.count : nb;
    const int inHead = common < tvr_SnmpMibTree::kHeadIds ? common : tvr_SnmpMibTree::kHeadIds;
    int i = from;
    for (; i < inHead; ++i)
        if (entry.head[i] != b[i]) {
            shared = i;
            return entry.head[i] < b[i] ? -1 : 1;
        }
    if (i < common) {
        const ULONG* ids = entry.oid->data();
        for (; i < common; ++i)
            if (ids[i] != b[i]) {
                shared = i;
                return ids[i] < b[i] ? -1 : 1;
            }
    }
    shared = common;
    if (entry.count == nb) return 0;
    return entry.count < nb ? -1 : 1;
}

// The search over the sorted entries. Every entry between the last one
// known to be smaller and the first one known to be larger shares with the
// OID at least the shorter of those two entries' common prefixes with it,
// so each comparison starts there instead of at the first sub-id (the
// registered OIDs of one agent share long prefixes). Returns the index of
// an equal entry with `equal` set, or else the first greater entry's.
int searchEntries(const tvr_SnmpOID& oid, const tvr_SnmpMibTree::Entry* entries, int count, bool& equal) {
    const ULONG* b = oid.data();
    const int nb = oid.countSubIDs();
    int low = 0, high = count, sharedLow = 0, sharedHigh = 0;
    equal = false;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        // Both entries the next step may compare, fetched while this one is.
        __builtin_prefetch(&entries[low + (middle - low) / 2]);
        __builtin_prefetch(&entries[middle + 1 + (high - middle - 1) / 2]);
        int shared = 0;
        const int c = compareEntry(entries[middle], b, nb, sharedLow < sharedHigh ? sharedLow : sharedHigh, shared);
        if (c == 0) {
            equal = true;
            return middle;
        }
        if (c < 0) {
            low = middle + 1;
            sharedLow = shared;
        } else {
            high = middle;
            sharedHigh = shared;
        }
    }
    return low;
}

}  // namespace

const tvr_SnmpMibTree::Entry* tvr_SnmpMibTree::binarySearch(const tvr_SnmpOID& oid, const Entry* entries, int count) {
    bool equal = false;
    const int at = searchEntries(oid, entries, count, equal);
    return equal ? &entries[at] : nullptr;
}

int tvr_SnmpMibTree::upperBound(const tvr_SnmpOID& oid, const Entry* entries, int count) {
    bool equal = false;
    const int at = searchEntries(oid, entries, count, equal);
    return equal ? at + 1 : at;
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
    // The copy first: if it fails, the table is as it was.
    Entry added;
    added.oid = std::make_unique<tvr_SnmpOID>(oid);
    added.handler = handler;
    added.count = oid.countSubIDs();
    std::copy_n(oid.data(), added.count < kHeadIds ? added.count : kHeadIds, added.head);
    const int at = upperBound(oid, entries_.get(), count_);
    for (int i = count_; i > at; --i) entries_[i] = std::move(entries_[i - 1]);
    entries_[at] = std::move(added);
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

int tvr_SnmpMibTree::getNext(const tvr_SnmpOID& oid, Result& result) const {
    const int at = upperBound(oid, entries_.get(), count_);
    result.oid.setInclude(false);
    if (at == count_) {
        result.status = NOT_FOUND;
        result.handler = nullptr;
        result.oid.setValue(u"");
        return NOT_FOUND;
    }
    // A found entry is greater than some OID, so never the empty one.
    const Entry& entry = entries_[at];
    result.status = FOUND;
    result.handler = entry.handler;
    result.oid.setValue(entry.count, entry.oid->data());
    return FOUND;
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
