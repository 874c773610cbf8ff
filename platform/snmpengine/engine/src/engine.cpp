#include "message.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tvr::snmpengine {

std::uint32_t Port::milliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Port::setTimer(std::uint32_t) {}

namespace {

constexpr std::int32_t kMaxBulkRepetitions = 0x7FFFFFFF;
constexpr std::size_t kPoolSize = 16;
// GetBulk into a region: how many names one request may guess ahead.
constexpr std::int32_t kMaxGuesses = 24;

}  // namespace

// One request from decode to its completion routine. A run goes through
// steps; a step ends when the request is answered or when it waits for
// batches forwarded to regions, and the step that follows runs on the
// thread that delivers the last answer (or the time-out).
class RequestRun {
public:
    explicit RequestRun(Engine& engine) : e_(engine) {}

    // Takes the packet, decodes it and counts what receive counts; false
    // when the request ends here (dropped, counted).
    bool accept(std::span<const std::uint8_t> packet, const Completion& done);
    bool writer() const { return r_.type == PduType::Set; }
    // Runs until the request ends (true) or waits for regions (false).
    // The caller owns the run (busy_).
    bool advance();
    // One batch's answer or time-out; true when the caller is to go on
    // with the run (the last answer came while nobody owned it).
    bool record(std::size_t batch, RegionReply&& reply, bool timedOut);
    void drop() {
        if (done_.dropped) done_.dropped(done_.cookie);
    }

    std::atomic<int> refs{0};

private:
    enum class Phase : std::uint8_t { Start, Read, BulkFirst, BulkRound, SetTest, SetCommit, SetUndo, End };
    enum class SlotState : std::uint8_t { Open, Waiting, Done };

    // One binding of the request in flight.
    struct Slot {
        Oid asked;      // the name a GetNext or endOfMibView answer reports
        Oid cursor;     // where a walk goes on
        bool inclusive = false;
        bool ended = false;  // endOfMibView reached
        Oid regionEnd;  // the end of the region piece being asked
        Oid name;
        Value value;
        SlotState state = SlotState::Open;
        // Set: where the binding belongs and what it held.
        OidSpace::Target target;
        Value previous;
        bool applied = false;
        // GetBulk: answers a region gave for the rounds to come, each the
        // successor of the one before (the first of `name`), and whether
        // guessing the next names still pays.
        std::vector<VarBind> ahead;
        std::size_t aheadAt = 0;
        bool guessing = true;
    };
    struct Batch {
        RegionHandler* region = nullptr;
        std::uint32_t timeoutMs = 0;
        std::vector<RegionItem> items;
        std::vector<std::size_t> slots;
        // Per item: how many guessed items follow it (guessed items: 0 and
        // flagged in `guessed`).
        std::vector<std::uint32_t> guesses;
        std::vector<bool> guessed;
        bool anyGuess = false;
        bool answered = false;
        bool timedOut = false;
        RegionReply reply;
    };

    bool isV1() const { return r_.version == 0; }
    void fail(ErrorStatus status, std::size_t slot);
    Batch& batchFor(RegionHandler* region);
    Batch& setBatchFor(RegionHandler* region);
    void resolveGet(std::size_t i);
    void resolveNext(std::size_t i);
    std::int32_t roundsAhead() const;
    void guessAhead(Batch& b, std::size_t i);
    void takeGuesses(const Batch& b, std::size_t k, Slot& s);
    void applyRead(const Batch& b);
    bool dispatch(RegionOp op);
    void cleanup();
    bool readStep();
    void encodeSlots(std::size_t from, std::size_t to);
    void appendRound();
    bool setStep();
    void undoLocal(std::size_t before);
    void finish();

    Engine& e_;
    OidSpace* space_ = nullptr;  // the tree of the request's context
    Request r_;
    Completion done_;
    std::vector<std::uint8_t> packet_;
    Phase phase_ = Phase::Start;
    std::vector<Slot> slots_;
    std::vector<Batch> batches_;
    std::size_t batchCount_ = 0;
    std::vector<RegionHandler*> involved_;  // Set: the regions of the request
    ErrorStatus status_ = ErrorStatus::noError;
    std::int32_t index_ = 0;
    std::vector<std::uint8_t> varBinds_;
    std::vector<std::uint8_t> one_;
    std::vector<std::uint8_t> out_;
    std::uint32_t found_ = 0;
    // GetBulk.
    std::size_t nonRepeaters_ = 0;
    std::int32_t repetitions_ = 0;
    std::int32_t round_ = 0;
    bool full_ = false;
    std::size_t lastRound_ = 0;     // bytes the last round added
    std::int32_t guessRounds_ = 0;  // rounds a repeater may guess this pass
    // Set.
    ErrorStatus setStatus_ = ErrorStatus::noError;
    std::size_t setFailed_ = 0;

    // Whether the run has gone to a region (and keeps others out as a
    // reader or the writer until it ends).
    bool parked_ = false;
    // Ownership of the run between steps.
    std::mutex m_;
    bool busy_ = true;
    std::size_t outstanding_ = 0;

    friend class Engine;
    friend class RunRef;
};

RunRef::RunRef(RequestRun* run) : p_(run) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
}

RunRef::RunRef(const RunRef& other) : p_(other.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
}

RunRef::~RunRef() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) p_->e_.recycle(p_);
}

bool RequestRun::accept(std::span<const std::uint8_t> packet, const Completion& done) {
    done_ = done;
    packet_.assign(packet.begin(), packet.end());
    phase_ = Phase::Start;
    status_ = ErrorStatus::noError;
    index_ = 0;
    found_ = 0;
    busy_ = true;
    parked_ = false;
    outstanding_ = 0;
    batchCount_ = 0;
    involved_.clear();
    varBinds_.clear();

    Engine& e = e_;
    e.count(Counter::InPkts);
    const DecodeResult decoded = decodeRequest(packet_, r_);
    if (decoded != DecodeResult::Ok) {
        e.count(decoded == DecodeResult::BadVersion ? Counter::InBadVersions : Counter::InASNParseErrs);
        drop();
        return false;
    }
    switch (e.port_.checkAccess(r_.type, r_.community)) {
    case Access::Allowed:
        space_ = e.port_.treeOf(r_.community);
        if (space_ == nullptr) space_ = &e.space_;
        break;
    case Access::BadCommunityName:
        e.count(Counter::InBadCommunityNames);
        drop();
        return false;
    case Access::BadCommunityUse:
        e.count(Counter::InBadCommunityUses);
        drop();
        return false;
    case Access::Refused:
        drop();
        return false;
    }
    if (r_.type != PduType::GetBulk && r_.type != PduType::TrapV1) {
        switch (r_.field2) {
        case 1: e.count(Counter::InTooBigs); break;
        case 2: e.count(Counter::InNoSuchNames); break;
        case 3: e.count(Counter::InBadValues); break;
        case 4: e.count(Counter::InReadOnlys); break;
        case 5: e.count(Counter::InGenErrs); break;
        default: break;
        }
    }
    switch (r_.type) {
    case PduType::Get: e.count(Counter::InGetRequests); return true;
    case PduType::GetNext: e.count(Counter::InGetNexts); return true;
    case PduType::Set: e.count(Counter::InSetRequests); return true;
    case PduType::GetBulk: return true;
    case PduType::Response: e.count(Counter::InGetResponses); break;
    case PduType::TrapV1:
    case PduType::TrapV2: e.count(Counter::InTraps); break;
    default: break;
    }
    // Nothing an agent answers: responses, traps, informs and reports.
    drop();
    return false;
}

void RequestRun::fail(ErrorStatus status, std::size_t slot) {
    // readOnly is an SNMPv1 status: SNMPv2c managers hear notWritable.
    if (!isV1() && status == ErrorStatus::readOnly) status = ErrorStatus::notWritable;
    status_ = isV1() ? toV1(status) : status;
    index_ = static_cast<std::int32_t>(slot + 1);
}

RequestRun::Batch& RequestRun::batchFor(RegionHandler* region) {
    for (std::size_t i = 0; i < batchCount_; ++i) {
        if (batches_[i].region == region) return batches_[i];
    }
    if (batchCount_ == batches_.size()) batches_.emplace_back();
    Batch& b = batches_[batchCount_++];
    b.region = region;
    b.timeoutMs = region->timeoutMs();
    b.items.clear();
    b.slots.clear();
    b.guesses.clear();
    b.guessed.clear();
    b.anyGuess = false;
    b.answered = false;
    b.timedOut = false;
    b.reply = {};
    return b;
}

// A Set's batch: regions of one set group share it.
RequestRun::Batch& RequestRun::setBatchFor(RegionHandler* region) {
    const void* group = region->setGroup();
    for (std::size_t i = 0; i < batchCount_; ++i) {
        Batch& b = batches_[i];
        if (b.region != region && b.region->setGroup() != group) continue;
        b.timeoutMs = std::max(b.timeoutMs, region->timeoutMs());
        return b;
    }
    return batchFor(region);
}

void RequestRun::resolveGet(std::size_t i) {
    Slot& s = slots_[i];
    const Oid& name = r_.varBinds[i].name;
    const OidSpace::Target t = space_->lookupHeld(name);
    if (t.region != nullptr) {
        Batch& b = batchFor(t.region);
        b.items.push_back({name, true, {}, {}});
        b.slots.push_back(i);
        b.guesses.push_back(0);
        b.guessed.push_back(false);
        s.state = SlotState::Waiting;
        return;
    }
    if (t.local != nullptr) {
        t.local->read(name, s.value);
    } else {
        s.value.tag = ber::kNoSuchObject;
    }
    s.state = SlotState::Done;
}

// Walks the local pieces from the slot's cursor; a region piece on the way
// becomes an item of that region's batch.
void RequestRun::resolveNext(std::size_t i) {
    Slot& s = slots_[i];
    if (s.aheadAt < s.ahead.size()) {
        // A region answered this round already, with an earlier one.
        VarBind& vb = s.ahead[s.aheadAt++];
        s.name = std::move(vb.name);
        s.value = std::move(vb.value);
        s.state = SlotState::Done;
        return;
    }
    OidSpace::RegionStop stop;
    for (;;) {
        const OidSpace::Step step = space_->walkHeld(s.cursor, s.inclusive, s.name, s.value, stop);
        if (step == OidSpace::Step::End) {
            s.ended = true;
            s.name = s.asked;
            s.value.tag = ber::kEndOfMibView;
            s.state = SlotState::Done;
            return;
        }
        if (step == OidSpace::Step::Region) {
            Batch& b = batchFor(stop.region);
            s.regionEnd = stop.end;
            const bool inside = !stop.include && stop.start == s.cursor;
            b.items.push_back({std::move(stop.start), stop.include, std::move(stop.end), {}});
            b.slots.push_back(i);
            b.guesses.push_back(0);
            b.guessed.push_back(false);
            if (inside) guessAhead(b, i);
            s.state = SlotState::Waiting;
            return;
        }
        // v1 managers cannot read Counter64: a v1 walk steps over them.
        if (!isV1() || s.value.tag != ber::kCounter64) {
            s.state = SlotState::Done;
            return;
        }
        s.cursor = s.name;
        s.inclusive = false;
    }
}

// GetBulk: how many rounds after this one a repeater may guess: those the
// answer still has room for (a round costing what the last one did), the
// guesses of one request shared among its repeaters.
std::int32_t RequestRun::roundsAhead() const {
    const std::size_t repeaters = slots_.size() - nonRepeaters_;
    if (repeaters == 0) return 0;
    std::size_t perRound = lastRound_;
    if (perRound == 0) {
        for (std::size_t j = nonRepeaters_; j < slots_.size(); ++j) perRound += slots_[j].cursor.size() + 24;
    }
    const std::size_t used = responseSize(r_, 0, 0, varBinds_.size());
    const std::size_t room = used >= e_.maxMessage_ ? 0 : (e_.maxMessage_ - used) / std::max<std::size_t>(perRound, 1);
    const std::int64_t left = static_cast<std::int64_t>(repetitions_) - round_ - 1;
    const std::int64_t share = kMaxGuesses / static_cast<std::int64_t>(repeaters);
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min({left, static_cast<std::int64_t>(room) - 1, share})));
}

// A GetBulk repeater whose walk stays inside a region: the names of the
// rounds to come are guessed as the last sub-identifier counting on (a
// table's integer rows), and asked in the same batch. Which guesses were
// right shows in the answers: each that names the guess after it.
void RequestRun::guessAhead(Batch& b, std::size_t i) {
    Slot& s = slots_[i];
    if (phase_ != Phase::BulkRound || i < nonRepeaters_ || !s.guessing || s.cursor.empty()) return;
    const std::int32_t rounds = guessRounds_;
    const Oid end = b.items.back().end;
    std::uint32_t n = 0;
    Oid guess = s.cursor;
    for (std::int32_t k = 0; k < rounds; ++k) {
        if (guess.back() == 0xFFFFFFFFu) break;
        ++guess.back();
        if (!end.empty() && compareOid(guess, end) >= 0) break;
        b.items.push_back({guess, false, end, {}});
        b.slots.push_back(i);
        b.guesses.push_back(0);
        b.guessed.push_back(true);
        ++n;
    }
    b.guesses[b.items.size() - 1 - n] = n;
    b.anyGuess = b.anyGuess || n > 0;
}

// The answers of one read batch into their slots; a GetNext item the region
// could not answer goes on after the region's piece.
void RequestRun::applyRead(const Batch& b) {
    if (!b.timedOut && b.reply.status != ErrorStatus::noError && b.anyGuess) {
        // Perhaps a guess the region could not take: asked again without.
        for (std::size_t i : b.slots) {
            slots_[i].guessing = false;
            slots_[i].state = SlotState::Open;
        }
        return;
    }
    if (b.timedOut || b.reply.status != ErrorStatus::noError) {
        const std::uint32_t at = b.reply.index;
        const std::size_t slot = at >= 1 && at <= b.slots.size() ? b.slots[at - 1] : b.slots.front();
        if (status_ == ErrorStatus::noError) fail(b.timedOut ? ErrorStatus::genErr : b.reply.status, slot);
        for (std::size_t i : b.slots) slots_[i].state = SlotState::Done;
        return;
    }
    for (std::size_t k = 0; k < b.slots.size(); ++k) {
        if (b.guessed[k]) continue;
        Slot& s = slots_[b.slots[k]];
        const VarBind* vb = k < b.reply.varBinds.size() ? &b.reply.varBinds[k] : nullptr;
        if (r_.type == PduType::Get) {
            if (vb != nullptr) {
                s.value = vb->value;
            } else {
                s.value = Value::exception(ber::kNoSuchObject);
            }
            s.state = SlotState::Done;
            continue;
        }
        const RegionItem& item = b.items[k];
        // An answer outside the asked range counts as none: the walk must
        // strictly increase and stay in the region's piece.
        bool usable = vb != nullptr && !vb->value.isException();
        if (usable) {
            const int c = compareOid(vb->name, item.name);
            usable = (c > 0 || (c == 0 && item.include)) && (item.end.empty() || compareOid(vb->name, item.end) < 0);
        }
        if (usable && !(isV1() && vb->value.tag == ber::kCounter64)) {
            s.name = vb->name;
            s.value = vb->value;
            s.state = SlotState::Done;
            if (b.guesses[k] > 0) takeGuesses(b, k, s);
            continue;
        }
        if (usable) {
            s.cursor = vb->name;  // v1: step over the Counter64
            s.inclusive = false;
        } else if (item.end.empty()) {
            s.ended = true;
            s.name = s.asked;
            s.value.tag = ber::kEndOfMibView;
            s.state = SlotState::Done;
            continue;
        } else {
            s.cursor = item.end;
            s.inclusive = true;
        }
        s.state = SlotState::Open;
    }
}

// The guessed items after item k that chain on from its answer become the
// slot's answers of the rounds to come.
void RequestRun::takeGuesses(const Batch& b, std::size_t k, Slot& s) {
    s.ahead.clear();
    s.aheadAt = 0;
    const Oid* previous = &s.name;
    for (std::size_t g = k + 1; g <= k + b.guesses[k] && g < b.reply.varBinds.size(); ++g) {
        const RegionItem& item = b.items[g];
        const VarBind& vb = b.reply.varBinds[g];
        if (item.name != *previous || vb.value.isException() || compareOid(vb.name, item.name) <= 0 ||
            (!item.end.empty() && compareOid(vb.name, item.end) >= 0))
            break;
        s.ahead.push_back(vb);
        previous = &s.ahead.back().name;
    }
    // Not even the first guess was right: the names do not count on here.
    if (s.ahead.empty()) s.guessing = false;
}

// Sends the batches built by the last pass; true when some are waiting.
bool RequestRun::dispatch(RegionOp op) {
    if (batchCount_ == 0) return false;
    RunRef self(this);
    e_.park(*this);
    {
        std::lock_guard hold(m_);
        outstanding_ = batchCount_;
    }
    for (std::size_t i = 0; i < batchCount_; ++i) {
        Batch& b = batches_[i];
        for (std::size_t k = 0; k < b.items.size(); ++k) {
            if (op == RegionOp::TestSet || op == RegionOp::CommitSet) b.items[k].value = r_.varBinds[b.slots[k]].value;
        }
        const RegionTicket ticket = e_.enlist(self, i, b.region, b.timeoutMs);
        b.region->forward(op, b.items, ticket);
    }
    return true;
}

// The end of a Set transaction for every region it touched.
void RequestRun::cleanup() {
    for (RegionHandler* region : involved_) {
        for (std::size_t i = 0; i < batchCount_; ++i) {
            if (batches_[i].region == region) region->forward(RegionOp::CleanupSet, batches_[i].items, 0);
        }
    }
}

void RequestRun::encodeSlots(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        Slot& s = slots_[i];
        if (r_.type == PduType::Get) {
            if (isV1() && (s.value.isException() || s.value.tag == ber::kCounter64)) return fail(ErrorStatus::noSuchName, i);
            if (!s.value.isException()) ++found_;
            if (!encodeVarBind(r_.varBinds[i].name, s.value, varBinds_)) return fail(ErrorStatus::genErr, i);
            continue;
        }
        if (s.ended) {
            if (isV1()) return fail(ErrorStatus::noSuchName, i);
            encodeVarBind(s.asked, s.value, varBinds_);
            continue;
        }
        ++found_;
        if (!encodeVarBind(s.name, s.value, varBinds_)) return fail(ErrorStatus::genErr, i);
    }
}

// One round of GetBulk repeaters onto the answer, cut at the first binding
// that does not fit, so a bulk answer is shortened rather than refused.
void RequestRun::appendRound() {
    const std::size_t limit = e_.maxMessage_;
    const std::size_t before = varBinds_.size();
    for (std::size_t j = nonRepeaters_; j < slots_.size(); ++j) {
        Slot& s = slots_[j];
        one_.clear();
        const bool got = !s.ended;
        if (!encodeVarBind(got ? OidView(s.name) : OidView(s.asked), s.value, one_)) return fail(ErrorStatus::genErr, j);
        if (responseSize(r_, 0, 0, varBinds_.size() + one_.size()) > limit) {
            full_ = true;
            break;
        }
        varBinds_.insert(varBinds_.end(), one_.begin(), one_.end());
        if (got) ++found_;
    }
    lastRound_ = varBinds_.size() - before;
}

// Get, GetNext and GetBulk: resolve every open slot, wait for regions,
// repeat; GetBulk goes round by round.
bool RequestRun::readStep() {
    // The space is held steady while this step walks it, and let go
    // before batches go out to regions.
    auto steady = space_->reading();
    for (;;) {
        if (phase_ == Phase::Start) {
            const std::size_t count = r_.varBinds.size();
            slots_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                Slot& s = slots_[i];
                s.state = SlotState::Open;
                s.ended = false;
                s.inclusive = false;
                s.ahead.clear();
                s.aheadAt = 0;
                s.guessing = true;
                if (r_.type != PduType::Get) {
                    s.asked = r_.varBinds[i].name;
                    s.cursor = s.asked;
                }
            }
            if (r_.type == PduType::GetBulk) {
                nonRepeaters_ = static_cast<std::size_t>(std::clamp<std::int32_t>(r_.field2, 0, static_cast<std::int32_t>(count)));
                repetitions_ = std::clamp<std::int32_t>(r_.field3, 0, kMaxBulkRepetitions);
                round_ = 0;
                full_ = false;
                lastRound_ = 0;
                // The repeaters wait for the first round.
                for (std::size_t j = nonRepeaters_; j < count; ++j) slots_[j].state = SlotState::Done;
                phase_ = Phase::BulkFirst;
            } else {
                phase_ = Phase::Read;
            }
        }
        if (status_ != ErrorStatus::noError) return true;
        batchCount_ = 0;
        if (phase_ == Phase::BulkRound) guessRounds_ = roundsAhead();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].state != SlotState::Open) continue;
            if (r_.type == PduType::Get) {
                resolveGet(i);
            } else {
                resolveNext(i);
            }
        }
        if (batchCount_ > 0) {
            steady.unlock();
            dispatch(r_.type == PduType::Get ? RegionOp::Get : RegionOp::GetNext);
            return false;
        }
        if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.state != SlotState::Done; }))
            continue;  // answers sent some walks on into the next piece
        if (status_ != ErrorStatus::noError) return true;

        if (phase_ == Phase::Read) {
            encodeSlots(0, slots_.size());
            return true;
        }
        if (phase_ == Phase::BulkFirst) {
            encodeSlots(0, nonRepeaters_);
            // The non-repeaters must fit whole (else tooBig, decided later).
            if (status_ != ErrorStatus::noError || responseSize(r_, 0, 0, varBinds_.size()) > e_.maxMessage_) return true;
            phase_ = Phase::BulkRound;
        } else {
            appendRound();
            if (status_ != ErrorStatus::noError || full_) return true;
            ++round_;
        }
        // The next round from where each repeater got to; once all have
        // reached the end of the view, later rounds add nothing.
        bool open = false;
        for (std::size_t j = nonRepeaters_; j < slots_.size(); ++j) {
            Slot& s = slots_[j];
            if (s.ended) continue;
            if (phase_ == Phase::BulkRound && round_ > 0) s.asked = s.name;
            s.cursor = s.asked;
            s.inclusive = false;
            s.state = SlotState::Open;
            open = true;
        }
        if (!open || round_ >= repetitions_) return true;
    }
}

void RequestRun::undoLocal(std::size_t before) {
    for (std::size_t k = before; k-- > 0;) {
        Slot& s = slots_[k];
        if (!s.applied) continue;
        s.applied = false;
        if (s.target.local->undo(r_.varBinds[k].name, s.previous) != ErrorStatus::noError)
            setStatus_ = ErrorStatus::undoFailed;
    }
}

// Set: test every binding (local ones here, region ones by TestSet), then
// commit the regions and, once they agreed, set the local ones in order;
// on a failure undo what was applied, last first, and let the regions undo
// theirs. The answer names the first failing binding: a region refusing
// at commit with its own status, otherwise commitFailed.
bool RequestRun::setStep() {
    const std::size_t count = r_.varBinds.size();
    for (;;) {
        switch (phase_) {
        case Phase::Start: {
            slots_.resize(count);
            batchCount_ = 0;
            setFailed_ = count;
            setStatus_ = ErrorStatus::noError;
            for (std::size_t i = 0; i < count; ++i) {
                Slot& s = slots_[i];
                s.applied = false;
                s.target = space_->lookup(r_.varBinds[i].name);
                if (s.target.local != nullptr) s.target.local->beginSet();
            }
            for (std::size_t i = 0; i < count; ++i) {
                Slot& s = slots_[i];
                if (s.target.region != nullptr) {
                    Batch& b = setBatchFor(s.target.region);
                    b.items.push_back({r_.varBinds[i].name, true, {}, {}});
                    b.slots.push_back(i);
                    b.guesses.push_back(0);
                    b.guessed.push_back(false);
                    if (std::find(involved_.begin(), involved_.end(), b.region) == involved_.end())
                        involved_.push_back(b.region);
                    continue;
                }
                if (setFailed_ < count) continue;
                // No registration holds the name: nothing sharing its prefix
                // can be created or modified here (RFC 3416 4.2.5, step 3).
                const ErrorStatus st = s.target.local == nullptr ? ErrorStatus::notWritable
                                                                 : s.target.local->test(r_.varBinds[i].name, r_.varBinds[i].value);
                if (st != ErrorStatus::noError) {
                    setFailed_ = i;
                    setStatus_ = st;
                }
            }
            for (std::size_t i = 0; i < count && setFailed_ == count; ++i) {
                Slot& s = slots_[i];
                if (s.target.local == nullptr) continue;
                const ErrorStatus st = s.target.local->testComplete(r_.varBinds[i].name);
                if (st != ErrorStatus::noError) {
                    setFailed_ = i;
                    setStatus_ = st;
                }
            }
            phase_ = Phase::SetTest;
            if (dispatch(RegionOp::TestSet)) return false;
            break;
        }
        case Phase::SetTest: {
            for (std::size_t i = 0; i < batchCount_; ++i) {
                const Batch& b = batches_[i];
                if (!b.timedOut && b.reply.status == ErrorStatus::noError) continue;
                const std::uint32_t at = b.reply.index;
                const std::size_t slot = at >= 1 && at <= b.slots.size() ? b.slots[at - 1] : b.slots.front();
                if (slot < setFailed_) {
                    setFailed_ = slot;
                    setStatus_ = b.timedOut ? ErrorStatus::genErr : b.reply.status;
                }
            }
            if (setFailed_ < count) {
                cleanup();
                fail(setStatus_, setFailed_);
                return true;
            }
            // Every binding passed: the regions commit first, in the
            // batches their tests used; the local objects, which cannot
            // refuse a tested value later, are set once the regions agreed.
            phase_ = Phase::SetCommit;
            for (std::size_t i = 0; i < batchCount_; ++i) {
                batches_[i].answered = false;
                batches_[i].timedOut = false;
                batches_[i].reply = {};
            }
            if (dispatch(RegionOp::CommitSet)) return false;
            break;
        }
        case Phase::SetCommit: {
            bool failed = false;
            for (std::size_t i = 0; i < batchCount_; ++i) {
                const Batch& b = batches_[i];
                if (!b.timedOut && b.reply.status == ErrorStatus::noError) continue;
                const std::uint32_t at = b.reply.index;
                const std::size_t slot = at >= 1 && at <= b.slots.size() ? b.slots[at - 1] : b.slots.front();
                if (!failed || slot < setFailed_) {
                    setFailed_ = slot;
                    // A region that refuses the value at commit names its
                    // own status; one that never answered failed the commit.
                    setStatus_ = b.timedOut ? ErrorStatus::commitFailed : b.reply.status;
                }
                failed = true;
            }
            if (!failed) {
                for (std::size_t i = 0; i < count; ++i) {
                    Slot& s = slots_[i];
                    if (s.target.local == nullptr) continue;
                    const Oid& name = r_.varBinds[i].name;
                    s.target.local->read(name, s.previous);
                    if (s.target.local->set(name, r_.varBinds[i].value) != ErrorStatus::noError) {
                        setStatus_ = ErrorStatus::commitFailed;
                        setFailed_ = i;
                        undoLocal(i);
                        failed = true;
                        break;
                    }
                    s.applied = true;
                }
            }
            if (!failed) {
                cleanup();
                e_.count(Counter::InTotalSetVars, static_cast<std::uint32_t>(count));
                for (const VarBind& vb : r_.varBinds) encodeVarBind(vb.name, vb.value, varBinds_);
                return true;
            }
            phase_ = Phase::SetUndo;
            for (std::size_t i = 0; i < batchCount_; ++i) {
                batches_[i].answered = false;
                batches_[i].timedOut = false;
                batches_[i].reply = {};
            }
            if (dispatch(RegionOp::UndoSet)) return false;
            break;
        }
        case Phase::SetUndo: {
            for (std::size_t i = 0; i < batchCount_; ++i) {
                const Batch& b = batches_[i];
                if (b.timedOut || b.reply.status != ErrorStatus::noError) setStatus_ = ErrorStatus::undoFailed;
            }
            cleanup();
            fail(setStatus_, setFailed_);
            return true;
        }
        default: return true;
        }
    }
}

void RequestRun::finish() {
    const std::size_t limit = e_.maxMessage_;
    if (status_ != ErrorStatus::noError) {
        // An error answer carries the request's varbinds as they came.
        varBinds_.clear();
        for (const VarBind& vb : r_.varBinds) {
            if (!encodeVarBind(vb.name, vb.value, varBinds_)) break;
        }
    }
    if (r_.type != PduType::Set && status_ == ErrorStatus::noError) e_.count(Counter::InTotalReqVars, found_);
    if (responseSize(r_, static_cast<std::int32_t>(status_), index_, varBinds_.size()) > limit) {
        // tooBig with index 0: v1 repeats the request's varbinds, v2 sends
        // none (RFC 3416 section 4.2.1).
        status_ = ErrorStatus::tooBig;
        index_ = 0;
        varBinds_.clear();
        if (isV1()) {
            for (const VarBind& vb : r_.varBinds) encodeVarBind(vb.name, vb.value, varBinds_);
        }
        if (responseSize(r_, 1, 0, varBinds_.size()) > limit) {
            e_.count(Counter::SilentDrops);
            drop();
            return;
        }
    }
    encodeResponse(r_, static_cast<std::int32_t>(status_), index_, varBinds_, out_);
    switch (status_) {
    case ErrorStatus::tooBig: e_.count(Counter::OutTooBigs); break;
    case ErrorStatus::noSuchName: e_.count(Counter::OutNoSuchNames); break;
    case ErrorStatus::badValue: e_.count(Counter::OutBadValues); break;
    case ErrorStatus::genErr: e_.count(Counter::OutGenErrs); break;
    default: break;
    }
    e_.count(Counter::OutGetResponses);
    e_.count(Counter::OutPkts);
    if (done_.send) done_.send(done_.cookie, out_);
}

bool RequestRun::advance() {
    for (;;) {
        if (phase_ != Phase::Start) {
            // Answers came in for the batches of the last pass.
            if (r_.type != PduType::Set) {
                for (std::size_t i = 0; i < batchCount_; ++i) applyRead(batches_[i]);
            }
        }
        const bool ended = writer() ? setStep() : readStep();
        if (ended) {
            finish();
            phase_ = Phase::End;
            return true;
        }
        std::lock_guard hold(m_);
        if (outstanding_ > 0) {
            busy_ = false;
            return false;
        }
        // Every batch was answered while it was being sent: go on here.
    }
}

bool RequestRun::record(std::size_t batch, RegionReply&& reply, bool timedOut) {
    std::lock_guard hold(m_);
    if (batch >= batchCount_ || batches_[batch].answered) return false;
    Batch& b = batches_[batch];
    b.answered = true;
    b.timedOut = timedOut;
    b.reply = std::move(reply);
    if (--outstanding_ > 0 || busy_) return false;
    busy_ = true;
    return true;
}

Engine::Engine(Port& port, OidSpace& space, std::size_t maxMessage)
    : port_(port), space_(space), maxMessage_(maxMessage) {}

Engine::~Engine() {
    // An answer being delivered on another thread finishes first: its run
    // goes back to the pool on the way out.
    while (delivering_.load() > 0) std::this_thread::yield();
    std::unordered_map<RegionTicket, Waiting> waiting;
    {
        std::lock_guard hold(waiting_);
        waiting.swap(tickets_);
    }
    // A run waiting on several batches is ended once.
    std::vector<RequestRun*> ended;
    for (auto& [ticket, w] : waiting) {
        w.region->cancel(ticket);
        if (std::find(ended.begin(), ended.end(), w.run.get()) == ended.end()) {
            ended.push_back(w.run.get());
            w.run->drop();
        }
    }
    waiting.clear();
    std::deque<RunRef> queued;
    {
        std::lock_guard hold(admit_);
        queued.swap(queue_);
    }
    for (const RunRef& run : queued) run->drop();
    queued.clear();
    for (RequestRun* run : pool_) delete run;
}

RunRef Engine::acquire() {
    RequestRun* run = nullptr;
    {
        std::lock_guard hold(poolLock_);
        if (!pool_.empty()) {
            run = pool_.back();
            pool_.pop_back();
        }
    }
    return RunRef(run != nullptr ? run : new RequestRun(*this));
}

void Engine::recycle(RequestRun* run) {
    {
        std::lock_guard hold(poolLock_);
        if (pool_.size() < kPoolSize) {
            pool_.push_back(run);
            return;
        }
    }
    delete run;
}

void Engine::receive(std::span<const std::uint8_t> packet, const Completion& done) {
    RunRef run = acquire();
    if (!run->accept(packet, done)) return;
    start(std::move(run));
}

void Engine::start(RunRef run) {
    const bool writer = run->writer();
    {
        std::lock_guard hold(admit_);
        const bool queued = !queue_.empty() || parkedWriter_ || (writer && parkedReaders_ > 0);
        if (queued) {
            if (queue_.size() >= kMaxQueued) {
                run->drop();
                return;
            }
            queue_.push_back(std::move(run));
            return;
        }
    }
    step(run);
}

void Engine::park(RequestRun& run) {
    if (run.parked_) return;
    run.parked_ = true;
    std::lock_guard hold(admit_);
    run.writer() ? (void)(parkedWriter_ = true) : (void)++parkedReaders_;
}

void Engine::step(const RunRef& run) {
    const bool writer = run->writer();
    bool ended = true;
    if (writer ? port_.enterWrite() : port_.enterRead()) {
        ended = run->advance();
        writer ? port_.leaveWrite() : port_.leaveRead();
    } else {
        run->drop();
    }
    if (!ended || !run->parked_) return;
    run->parked_ = false;
    {
        std::lock_guard hold(admit_);
        writer ? (void)(parkedWriter_ = false) : (void)--parkedReaders_;
        if (draining_ || queue_.empty()) return;
        draining_ = true;
    }
    drain();
}

// Runs what the queue's front allows, in order: readers unless a Set waits
// for a region, a Set once no request waits for one. One thread drains at a
// time; requests ending meanwhile only change the counts it looks at.
void Engine::drain() {
    for (;;) {
        RunRef next;
        {
            std::lock_guard hold(admit_);
            const bool blocked = queue_.empty() || parkedWriter_ || (queue_.front()->writer() && parkedReaders_ > 0);
            if (blocked) {
                draining_ = false;
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        step(next);
    }
}

RegionTicket Engine::enlist(const RunRef& run, std::size_t batch, RegionHandler* region, std::uint32_t timeoutMs) {
    RegionTicket ticket;
    std::uint32_t since = 0;
    {
        std::lock_guard hold(waiting_);
        ticket = nextTicket_++;
        since = port_.milliseconds();
        tickets_.emplace(ticket, Waiting{run, batch, region, since, timeoutMs});
    }
    armFor(since, timeoutMs);
    return ticket;
}

void Engine::answer(RegionTicket ticket, RegionReply reply) {
    const Delivering delivering(*this);
    Waiting w;
    {
        std::lock_guard hold(waiting_);
        const auto it = tickets_.find(ticket);
        if (it == tickets_.end()) return;
        w = std::move(it->second);
        tickets_.erase(it);
    }
    if (w.run->record(w.batch, std::move(reply), false)) step(w.run);
}

void Engine::timerExpired() {
    const Delivering delivering(*this);
    {
        std::lock_guard call(timerCall_);
        timerArmed_ = false;
    }
    std::vector<Waiting> expired;
    std::vector<RegionTicket> ids;
    {
        std::lock_guard hold(waiting_);
        const std::uint32_t now = port_.milliseconds();
        for (auto it = tickets_.begin(); it != tickets_.end();) {
            if (static_cast<std::uint32_t>(now - it->second.since) >= it->second.timeout) {
                ids.push_back(it->first);
                expired.push_back(std::move(it->second));
                it = tickets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::size_t i = 0; i < expired.size(); ++i) {
        expired[i].region->cancel(ids[i]);
        if (expired[i].run->record(expired[i].batch, RegionReply{ErrorStatus::genErr, 0, {}}, true)) step(expired[i].run);
    }
    armTimer();
}

// One port timer for the earliest time-out.
void Engine::armTimer() {
    std::lock_guard call(timerCall_);
    std::uint32_t wait = 0;
    std::uint32_t now = 0;
    bool any = false;
    {
        std::lock_guard hold(waiting_);
        now = port_.milliseconds();
        for (const auto& [ticket, w] : tickets_) {
            const std::uint32_t gone = now - w.since;
            const std::uint32_t left = gone >= w.timeout ? 0 : w.timeout - gone;
            if (!any || left < wait) wait = left;
            any = true;
        }
    }
    if (!any) return;
    timerArmed_ = true;
    timerDue_ = now + wait;
    port_.setTimer(wait);
}

// A new batch: the timer moves only when the batch's time-out ends before
// the one asked for. A timer left over from answered batches just finds
// nothing to expire and asks for the next.
void Engine::armFor(std::uint32_t since, std::uint32_t timeoutMs) {
    std::lock_guard call(timerCall_);
    const std::uint32_t due = since + timeoutMs;
    if (timerArmed_ && static_cast<std::int32_t>(due - timerDue_) >= 0) return;
    const std::uint32_t gone = port_.milliseconds() - since;
    timerArmed_ = true;
    timerDue_ = due;
    port_.setTimer(gone >= timeoutMs ? 0 : timeoutMs - gone);
}

std::size_t Engine::waitingRequests() const {
    std::lock_guard hold(waiting_);
    std::vector<const RequestRun*> runs;
    for (const auto& [ticket, w] : tickets_) {
        if (std::find(runs.begin(), runs.end(), w.run.get()) == runs.end()) runs.push_back(w.run.get());
    }
    return runs.size();
}

std::size_t Engine::queuedRequests() const {
    std::lock_guard hold(admit_);
    return queue_.size();
}

}  // namespace tvr::snmpengine
